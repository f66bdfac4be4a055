"""Runs the built quillset-cli under an address-space limit (RLIMIT_AS: 512 MB, 256 MB for a list)
on inputs built to cost as much as they can: a value that templates would expand far past what a
property part may hold, and a values table and a list of a million files. Each run must end with its
own reasons, never an abort, and the real files among them must be saved; a table that cannot fit in
64 MB stops the run with a reason. Not run in the sanitizer build, whose shadow memory cannot live
under such a limit.

Usage: cli_bounds.py QUILLSET_CLI BENCH_FOLDER [unittest arguments]
"""

import resource
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CLI = Path(sys.argv.pop(1)).resolve()
sys.path.insert(0, sys.argv.pop(1))
import documentgen  # noqa: E402

LIMIT = 512 * 1024 * 1024
LIST_LIMIT = 256 * 1024 * 1024  # a list costs less than a table: a path a file
ROWS = 1_000_000
REAL = 3  # the first rows name documents that exist; the others are missing


def limited_to(limit):
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def properties(title):
    return {name: "x" for name in ("Subject", "Author", "Manager", "Company", "Category", "Keywords",
                                   "Comments")} | {"Title": title}


class Bounds(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="quillset-bounds-"))
        self.out = self.folder / "out"
        self.out.mkdir()
        for i in range(REAL):
            documentgen.write_document(self.folder / f"real{i}.docx", 2000, i, properties("old"), "docx")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_limited(self, *arguments, limit=LIMIT):
        # Quiet: standard error holds the failure lines alone.
        return subprocess.run([str(CLI), "--quiet", *arguments], cwd=self.folder, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, preexec_fn=limited_to(limit))

    def names(self):
        return [f"real{i}.docx" for i in range(REAL)] + [f"missing/f{i:07}.docx" for i in range(ROWS - REAL)]

    def write_table(self):
        with open(self.folder / "million.csv", "w") as table:
            table.write("Path,Title\n")
            table.writelines(f"{name},T{i}\n" for i, name in enumerate(self.names()))

    def check_million(self, result, title_of):
        self.assertEqual(result.returncode, 1, result.stderr[-2000:])
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), ROWS - REAL, lines[-3:])
        self.assertTrue(all(line.endswith("does not exist") for line in lines), lines[-3:])
        for i in range(REAL):
            self.assertEqual(documentgen.docx_title(self.out / f"real{i}.docx"), title_of(i))

    def test_a_template_past_what_a_part_may_hold_is_refused(self):
        documentgen.write_document(self.folder / "big.docx", 2000, 7, properties("t" * (1 << 20)), "docx")
        result = self.run_limited("--output", "out", "--templates", "--title", "{old}" * 2000, "big.docx")
        self.assertEqual(result.returncode, 1, result.stderr[-2000:])
        self.assertEqual(result.stderr.decode(),
                         'big.docx: Cannot set Title of "big.docx": the value would be more than 4194304 bytes '
                         "(4 MiB) once expanded, the most a property part may hold\n")
        self.assertEqual(list(self.out.iterdir()), [])

    def test_a_table_of_a_million_rows(self):
        self.write_table()
        self.check_million(self.run_limited("--values", "million.csv", "--output", "out", "--jobs", "2"),
                           lambda i: f"T{i}")

    def test_a_table_that_does_not_fit_stops_the_run_with_a_reason(self):
        self.write_table()
        result = self.run_limited("--values", "million.csv", "--output", "out", limit=64 * 1024 * 1024)
        self.assertEqual(result.returncode, 1, result.stderr[-2000:])
        self.assertEqual(result.stderr.decode(), "quillset-cli: out of memory; the run stopped here\n")
        self.assertEqual(list(self.out.iterdir()), [])

    def test_a_list_of_a_million_files(self):
        (self.folder / "million.txt").write_text("".join(f"{name}\n" for name in self.names()))
        self.check_million(self.run_limited("--files-from", "million.txt", "--title", "New", "--output", "out",
                                            "--jobs", "2", limit=LIST_LIMIT), lambda i: "New")


if __name__ == "__main__":
    unittest.main()
