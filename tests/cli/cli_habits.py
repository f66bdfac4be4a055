"""Runs the built quillset-cli the way a new user does: values tables saved in another encoding or with
another separator, the short options, usage errors, standard input and output in place of files, the
summary line, output on a terminal, kept times and --no-clobber. Workbooks are made by the bench's
generator and read back with zipfile, independently of the engine.

Usage: cli_habits.py QUILLSET_CLI BENCH_FOLDER [unittest arguments]
"""

import csv
import io
import os
import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
# Takes QUILLSET_CLI and BENCH_FOLDER off the arguments, as it does when run itself.
from cli_end_to_end import CLI, ORIGINAL, CliTest, read_properties  # noqa: E402

AUTHORS = ["Renée Çelik", "Jürgen Ørsted", "Zoë Ñúñez"]


class ValuesTableEncodings(CliTest):
    def books(self):
        return [self.make(f"Book{i}.xlsx") for i in range(len(AUTHORS))]

    def table(self, separator=",", header=("Path", "Author")):
        lines = [separator.join(header)] + [f"Book{i}.xlsx{separator}{a}" for i, a in enumerate(AUTHORS)]
        return "\r\n".join(lines) + "\r\n"

    def assert_authors_written(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        for i, author in enumerate(AUTHORS):
            self.assertEqual(read_properties(self.out / f"Book{i}.xlsx"), {**ORIGINAL, "Author": author})

    def test_a_table_that_is_not_utf8_is_refused_with_its_line_before_anything_is_written(self):
        self.books()
        table = self.src / "values.csv"
        # ASCII first row, so the first line that is not UTF-8 is the third.
        table.write_bytes(("Path,Author\r\nBook0.xlsx,Plain\r\n" + self.table().split("\r\n", 2)[2])
                          .encode("cp1252"))
        result = self.run_cli("--values", table, "--output", self.out)
        self.assertEqual(result.returncode, 2)
        message = result.stderr.decode()
        self.assertIn("line 3:", message)
        self.assertIn("--values-encoding", message)
        self.assertEqual(list(self.out.iterdir()), [])

    def test_other_encodings_are_read_when_named_and_utf16_by_its_byte_order_mark(self):
        cases = [("windows-1252", "cp1252", ["--values-encoding", "windows-1252"]),
                 ("latin-1", "latin-1", ["--values-encoding=latin-1"]),
                 ("utf-16 named", "utf-16", ["--values-encoding", "utf-16"]),
                 ("utf-16 by its mark", "utf-16", [])]
        self.books()
        for label, codec, options in cases:
            with self.subTest(label):
                for old in self.out.iterdir():
                    old.unlink()
                table = self.src / "values.csv"
                table.write_bytes(self.table().encode(codec))
                self.assert_authors_written(self.run_cli("--values", table, "--output", self.out, *options))

    def test_a_semicolon_or_tab_header_chooses_the_separator_and_names_match_in_any_case(self):
        self.books()
        for separator, header in ((";", ("path", "AUTHOR")), ("\t", ("Path", "author"))):
            with self.subTest(separator=separator):
                for old in self.out.iterdir():
                    old.unlink()
                table = self.src / "values.csv"
                table.write_text(self.table(separator, header), encoding="utf-8", newline="")
                self.assert_authors_written(self.run_cli("--values", table, "--output", self.out))

    def test_a_table_from_standard_input_takes_paths_from_the_current_folder(self):
        self.books()
        result = self.run_cli("--values", "-", "--output", self.out, stdin=self.table().encode(), cwd=self.src)
        self.assert_authors_written(result)


class Habits(CliTest):
    def test_short_options_answer_as_the_long_ones(self):
        for short, long in (("-h", "--help"), ("-V", "--version")):
            with self.subTest(short):
                answer = self.run_cli(short)
                self.assert_ok(answer)
                self.assertEqual(answer.stdout, self.run_cli(long).stdout)

    def test_a_usage_error_is_one_line_and_a_pointer_to_help(self):
        book = self.make("Book.xlsx")
        for arguments in (["--colour", "red", book], ["--title", "T", book], []):
            with self.subTest(arguments=arguments[:2]):
                result = self.run_cli(*arguments)
                self.assertEqual(result.returncode, 2)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[0].startswith("quillset-cli: "))
                self.assertEqual(lines[1], "Try 'quillset-cli --help' for more information.")

    def test_a_report_on_standard_output(self):
        book = self.make("Book.xlsx")
        result = self.run_cli("--output", self.out, "--title", "New", "--report", "-", book)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = list(csv.reader(io.StringIO(result.stdout.decode(), newline="")))
        self.assertEqual(rows, [["Path", "Property", "Before", "After", "Outcome"],
                                [str(book), "Title", "Old title", "New", "written"]])
        refused = self.run_cli("--output", self.out, "--title", "New", "--report", "-", "--dry-run", book)
        self.assertEqual(refused.returncode, 2)
        self.assertEqual(refused.stdout, b"")

    def test_a_run_ends_with_a_summary_that_quiet_leaves_out(self):
        changing = self.make("Changing.xlsx")
        same = self.make("Same.xlsx", {**ORIGINAL, "Title": "New"})
        missing = self.src / "Missing.xlsx"
        # The dry run first: the run changes the file.
        for extra, summary in ((["--dry-run"], "1 to write, 1 unchanged, 1 failed"),
                               ([], "1 written, 1 unchanged, 1 failed")):
            with self.subTest(extra=extra):
                result = self.run_cli("--in-place", "--title", "New", *extra, changing, same, missing)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.summary, summary)
        quiet = self.run_cli("--in-place", "--quiet", "--title", "Newer", changing, missing)
        self.assertEqual(quiet.returncode, 1)
        self.assertIsNone(quiet.summary)
        self.assertEqual(len(quiet.stderr.decode().splitlines()), 1)  # the failure line only

    def test_rows_on_a_terminal_never_share_a_line_with_the_progress(self):
        books = [self.make(f"{n}.xlsx") for n in ("first", "second", "third")]
        for arguments in (["--show"], ["--dry-run", "--title", "T"], ["--show", "--format", "csv"]):
            with self.subTest(arguments=arguments):
                result, shown = self.run_on_terminal(*arguments, "--jobs", "1", *books, output_too=True)
                self.assertEqual(result.returncode, 0)
                self.assertIn(b"[3/3] third.xlsx", shown)
                rows = [line for line in re.split(rb"\r\n|\r|\n", shown) if str(self.src).encode() in line]
                self.assertGreaterEqual(len(rows), 3, shown)
                for line in rows:
                    self.assertNotIn(b"]", line.split(str(self.src).encode())[0], shown)
        quiet, shown = self.run_on_terminal("--show", "--quiet", *books, output_too=True)
        self.assertEqual(quiet.returncode, 0)
        self.assertNotIn(b"[1/3]", shown)

    def test_kept_times_are_the_access_and_modification_times(self):
        # With --report the copy is read back after it is saved, which must not move its access time.
        for extra in ([], ["--report", self.dir / "report.csv"]):
            with self.subTest(extra=extra):
                book = self.make("Book.xlsx")
                os.utime(book, ns=(1_000_000_123_456_789, 1_200_000_987_654_321))
                result = self.run_cli("--output", self.out, "--keep-times", "--title", "New", *extra, book)
                self.assertEqual(result.returncode, 0, result.stderr)
                copy = os.stat(self.out / "Book.xlsx")
                self.assertEqual((copy.st_atime_ns, copy.st_mtime_ns),
                                 (1_000_000_123_456_789, 1_200_000_987_654_321))

    def test_no_clobber_keeps_a_file_in_the_output_folder_that_is_no_source(self):
        book = self.make("Book.xlsx")
        other = self.make("Other.xlsx")
        (self.out / "Book.xlsx").write_bytes(b"kept")
        result = self.run_cli("--output", self.out, "--no-clobber", "--title", "New", book, other)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"Book.xlsx", result.stderr)
        self.assertEqual((self.out / "Book.xlsx").read_bytes(), b"kept")
        self.assertEqual(read_properties(self.out / "Other.xlsx")["Title"], "New")
        # A source in its own folder is saved over itself all the same.
        in_own_folder = self.run_cli("--output", self.src, "--no-clobber", "--title", "New", book)
        self.assertEqual(in_own_folder.returncode, 0, in_own_folder.stderr)
        self.assertEqual(read_properties(book)["Title"], "New")
        self.assertEqual(self.run_cli("--in-place", "--no-clobber", "--title", "New", book).returncode, 2)


if __name__ == "__main__":
    unittest.main()
