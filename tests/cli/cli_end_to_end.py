"""Runs the built quillset-cli on small workbooks made here and reads the results back with zipfile
and ElementTree, independently of the engine.

Usage: cli_end_to_end.py QUILLSET_CLI BENCH_FOLDER [unittest arguments]
"""

import csv
import datetime
import io
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path
from xml.etree import ElementTree

CLI = Path(sys.argv.pop(1)).resolve()
sys.path.insert(0, sys.argv.pop(1))
import workbookgen  # noqa: E402

PROPERTY_NAMES = ("Title", "Subject", "Author", "Manager", "Company", "Category", "Keywords", "Comments")
REL_NS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
CORE_TYPE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
APP_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties"
DC = "{http://purl.org/dc/elements/1.1/}"
CP = "{http://schemas.openxmlformats.org/package/2006/metadata/core-properties}"
EP = "{http://schemas.openxmlformats.org/officeDocument/2006/extended-properties}"
ELEMENTS = {"Title": DC + "title", "Subject": DC + "subject", "Author": DC + "creator",
            "Keywords": CP + "keywords", "Comments": DC + "description", "Category": CP + "category",
            "Manager": EP + "Manager", "Company": EP + "Company"}

ORIGINAL = {"Title": "Old title", "Subject": "Old subject", "Author": "Old author", "Manager": "Old manager",
            "Company": "Old company", "Category": "Old category", "Keywords": "old; keywords",
            "Comments": "Old comments"}


# The last line of a run that writes: written (or "to write" in a dry run), unchanged, failed.
# An OpenDocument manifest whose content is password-protected.
LOCKED_MANIFEST = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
    '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
    '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml">'
    '<manifest:encryption-data manifest:checksum-type="SHA1" manifest:checksum="AAAA"/>'
    "</manifest:file-entry></manifest:manifest>")
SUMMARY = re.compile(rb"quillset-cli: (\d+ (?:written|to write), \d+ unchanged, \d+ failed)\n\Z")


def read_properties(path):
    """The eight values as the package holds them, parts found through the package relationships."""
    with zipfile.ZipFile(path) as archive:
        rels = ElementTree.fromstring(archive.read("_rels/.rels"))
        targets = {r.get("Type"): r.get("Target").lstrip("/") for r in rels.iter(REL_NS + "Relationship")}
        values = {}
        for rel_type in (CORE_TYPE, APP_TYPE):
            root = ElementTree.fromstring(archive.read(targets[rel_type]))
            for name, tag in ELEMENTS.items():
                element = root.find(tag)
                if element is not None:
                    values[name] = "".join(element.itertext())
    return values


def unescape_xml_form(text):
    """Turns the _xHHHH_ form that workbooks use for control characters back into characters."""
    import re
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def raw_entries(path):
    """Every entry but the two property parts: name -> (method, CRC, compressed bytes)."""
    entries = {}
    with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
        for info in archive.infolist():
            if info.filename in ("docProps/core.xml", "docProps/app.xml"):
                continue
            raw.seek(info.header_offset + 26)
            name_length = int.from_bytes(raw.read(2), "little")
            extra_length = int.from_bytes(raw.read(2), "little")
            raw.seek(info.header_offset + 30 + name_length + extra_length)
            entries[info.filename] = (info.compress_type, info.CRC, raw.read(info.compress_size))
    return entries


class CliTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="quillset-cli-test-"))
        self.src = self.dir / "src"
        self.out = self.dir / "out"
        self.src.mkdir()
        self.out.mkdir()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def make(self, name, properties=ORIGINAL, size=12_000, folder=None):
        path = (folder or self.src) / name
        workbookgen.write_workbook(path, size, seed=len(name), properties=properties)
        return path

    def run_cli(self, *arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=None, cwd=None):
        """Runs the program; the summary line that ends a run's standard error is taken off into
        result.summary (None without one), so that tests of the other lines see them alone."""
        result = subprocess.run([str(CLI), *map(str, arguments)], stdout=stdout, stderr=stderr,
                                input=stdin, cwd=cwd, env={**os.environ, "LC_ALL": "C.UTF-8"})
        result.summary = None
        if result.stderr is not None:
            found = SUMMARY.search(result.stderr)
            if found:
                result.summary = found.group(1).decode()
                result.stderr = result.stderr[:found.start()]
        return result

    def run_on_terminal(self, *arguments, output_too=False):
        """Runs with standard error (and standard output, output_too) on a terminal; gives the result and
        what the terminal received."""
        leader, follower = pty.openpty()
        try:
            result = self.run_cli(*arguments, stderr=follower,
                                  **({"stdout": follower} if output_too else {}))
            os.close(follower)
            follower = None
            shown = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            if follower is not None:
                os.close(follower)
            os.close(leader)
        return result, shown

    def assert_ok(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(result.stderr, b"")


class WriteProperties(CliTest):
    def test_all_eight_set_and_every_other_entry_kept(self):
        source = self.make("Book.xlsx")
        before = source.read_bytes()
        wanted = {"Title": "Jahresübersicht – 2024", "Subject": "a & b < c > d \" e ' f",
                  "Author": "x" * 2000, "Manager": "Ménager", "Company": "", "Category": "tab\there",
                  "Keywords": "one; two", "Comments": "line 1\nline 2"}
        arguments = ["--output", self.out]
        for name, value in wanted.items():
            arguments += [f"--{name.lower()}", value]
        self.assert_ok(self.run_cli(*arguments, source))

        copy = self.out / "Book.xlsx"
        self.assertEqual({k: unescape_xml_form(v) for k, v in read_properties(copy).items()}, wanted)
        self.assertEqual(raw_entries(copy), raw_entries(source))
        self.assertEqual(source.read_bytes(), before, "the source changed")

    def test_options_left_out_keep_their_values(self):
        cases = [
            ("nothing", [], {}),
            ("company only", ["--company", "Tarnwick"], {"Company": "Tarnwick"}),
            ("empty text empties", ["--keywords", "", "--comments="], {"Keywords": "", "Comments": ""}),
            ("text that looks like an option", ["--subject", "--author"], {"Subject": "--author"}),
        ]
        source = self.make("Book.xlsx")
        for label, options, changed in cases:
            with self.subTest(label):
                self.assert_ok(self.run_cli("--output", self.out, *options, source))
                self.assertEqual(read_properties(self.out / "Book.xlsx"), {**ORIGINAL, **changed})

    def test_no_option_gives_a_byte_identical_copy(self):
        source = self.make("Book.xlsx")
        self.assert_ok(self.run_cli("--output", self.out, source))
        self.assertEqual((self.out / "Book.xlsx").read_bytes(), source.read_bytes())

    def test_title_from_filename_keeps_the_extension(self):
        source = self.make("Q3 Report.xlsx")
        self.assert_ok(self.run_cli("--title-from-filename", "--output", self.out, source))
        self.assertEqual(read_properties(self.out / "Q3 Report.xlsx")["Title"], "Q3 Report.xlsx")

    def test_many_files_and_an_output_folder_with_trailing_slash(self):
        sources = [self.make(f"Book {i}.xlsx") for i in range(5)]
        self.assert_ok(self.run_cli("--output", f"{self.out}//", "--author", "Many", *sources))
        self.assertEqual(sorted(p.name for p in self.out.iterdir()), sorted(p.name for p in sources))
        for source in sources:
            self.assertEqual(read_properties(self.out / source.name)["Author"], "Many")

    def test_output_folder_equal_to_source_folder_replaces_the_source(self):
        source = self.make("Book.xlsx")
        self.assert_ok(self.run_cli("--output", self.src, "--title", "In place", source))
        self.assertEqual(read_properties(source)["Title"], "In place")
        self.assertEqual([p.name for p in self.src.iterdir()], ["Book.xlsx"])

    def test_existing_target_is_replaced(self):
        source = self.make("Book.xlsx")
        (self.out / "Book.xlsx").write_bytes(b"old content")
        self.assert_ok(self.run_cli("--output", self.out, "--title", "New", source))
        self.assertEqual(read_properties(self.out / "Book.xlsx")["Title"], "New")

    def test_failed_files_give_one_line_each_and_exit_1(self):
        good = self.make("Good.xlsx")
        not_a_workbook = self.src / "Notes.xlsx"
        not_a_workbook.write_text("just text\n")
        missing = self.src / "Missing.xlsx"
        result = self.run_cli("--output", self.out, "--title", "T", not_a_workbook, good, missing)

        self.assertEqual(result.returncode, 1)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        for line, path in zip(lines, (not_a_workbook, missing)):
            self.assertTrue(line.startswith(f"{path}: "), line)
            self.assertGreater(len(line), len(f"{path}: "), line)
        self.assertEqual([p.name for p in self.out.iterdir()], ["Good.xlsx"])
        self.assertEqual(read_properties(self.out / "Good.xlsx")["Title"], "T")


class SameNameInOneRun(CliTest):
    """Two listed workbooks give one target: the first copy stays, the second is refused with a line
    that names both sources, and a listed workbook is never replaced by another's copy."""

    def failure_lines(self, result):
        return result.stderr.decode().splitlines()

    def test_second_source_of_a_name_is_refused_and_the_first_copy_stays(self):
        (self.dir / "a").mkdir()
        (self.dir / "b").mkdir()
        first = self.make("Book.xlsx", {**ORIGINAL, "Author": "First"}, folder=self.dir / "a")
        second = self.make("Book.xlsx", {**ORIGINAL, "Author": "Second"}, folder=self.dir / "b")
        result = self.run_cli("--output", self.out, "--title", "T", first, second)

        self.assertEqual(result.returncode, 1)
        lines = self.failure_lines(result)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(f"{second}: "), lines[0])
        self.assertIn(f'"{first}"', lines[0])
        self.assertEqual([p.name for p in self.out.iterdir()], ["Book.xlsx"])
        self.assertEqual(read_properties(self.out / "Book.xlsx")["Author"], "First")
        self.assertEqual(read_properties(self.out / "Book.xlsx")["Title"], "T")

    def test_a_listed_workbook_in_the_output_folder_is_never_replaced(self):
        (self.dir / "other").mkdir()
        (self.dir / "link").symlink_to(self.out)
        cases = [
            ("other first", lambda kept, other: [other, kept]),
            ("other last", lambda kept, other: [kept, other]),
            ("listed through a link to the output folder", lambda kept, other: [other, self.dir / "link" / kept.name]),
        ]
        for label, order in cases:
            with self.subTest(label):
                for stale in self.out.iterdir():
                    stale.unlink()
                kept = self.make("Book.xlsx", {**ORIGINAL, "Author": "Kept"}, folder=self.out)
                other = self.make("Book.xlsx", {**ORIGINAL, "Author": "Other"}, folder=self.dir / "other")
                listed = order(kept, other)
                result = self.run_cli("--output", self.out, "--title", "T", "--", *listed)

                self.assertEqual(result.returncode, 1)
                lines = self.failure_lines(result)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(f"{other}: "), lines[0])
                self.assertIn(str(kept.name), lines[0])
                # The listed workbook is still itself, saved over itself with the new title.
                self.assertEqual([p.name for p in self.out.iterdir()], ["Book.xlsx"])
                self.assertEqual(read_properties(kept)["Author"], "Kept")
                self.assertEqual(read_properties(kept)["Title"], "T")
                self.assertEqual(read_properties(other)["Author"], "Other")

    def test_a_file_from_before_the_run_that_is_not_listed_is_replaced(self):
        source = self.make("Book.xlsx", {**ORIGINAL, "Author": "Source"})
        self.make("Book.xlsx", {**ORIGINAL, "Author": "Old copy"}, folder=self.out)
        self.assert_ok(self.run_cli("--output", self.out, "--title", "T", source))
        self.assertEqual(read_properties(self.out / "Book.xlsx")["Author"], "Source")


class EscapedNames(CliTest):
    """Names with a line break, a tab or a terminal command appear escaped as --show writes them."""

    NAME = "two\nlines\t\x1b[31mred\x1b]0;title\x07.xlsx"
    ESCAPED = "two\\nlines\\t\\x1b[31mred\\x1b]0;title\\x07.xlsx"

    def test_failure_line_is_one_line_without_control_characters(self):
        bad = self.src / self.NAME
        bad.write_text("not a workbook\n")
        result = self.run_cli("--output", self.out, "--title", "T", bad)
        self.assertEqual(result.returncode, 1)
        text = result.stderr.decode()
        self.assertEqual(text.count("\n"), 1, text)
        self.assertTrue(text.startswith(f"{self.src}/{self.ESCAPED}: "), text)
        self.assertFalse(any(ord(c) < 0x20 for c in text[:-1]), repr(text))

    def test_progress_line_shows_the_name_escaped(self):
        source = self.make(self.NAME)
        result, shown = self.run_on_terminal("--output", self.out, "--title", "T", source)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"[1/1] " + self.ESCAPED.encode(), shown)
        self.assertNotIn(b"\x1b[31m", shown)
        self.assertNotIn(b"\x07", shown)


class UsageErrors(CliTest):
    def test_usage_errors_exit_2_and_touch_nothing(self):
        source = self.make("Book.xlsx")
        before = source.read_bytes()
        a_file = self.dir / "plain-file"
        a_file.write_text("x")
        cases = [
            ("missing output folder", ["--output", self.dir / "nowhere", "--title", "T", source]),
            ("output is a file", ["--output", a_file, "--title", "T", source]),
            ("title conflict", ["--output", self.out, "--title", "T", "--title-from-filename", source]),
            ("unknown option", ["--output", self.out, "--colour", "red", source]),
            ("no output", ["--title", "T", source]),
            ("no files", ["--output", self.out, "--title", "T"]),
            ("no arguments", []),
            ("show with output", ["--show", "--output", self.out, source]),
        ]
        for label, arguments in cases:
            with self.subTest(label):
                result = self.run_cli(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.decode().startswith("quillset-cli: "), result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(list(self.out.iterdir()), [])
                self.assertFalse((self.dir / "nowhere").exists())
                self.assertEqual(source.read_bytes(), before)

    def test_help_and_version(self):
        help_result = self.run_cli("--help")
        self.assert_ok(help_result)
        self.assertTrue(help_result.stdout.decode().startswith("Usage: quillset-cli (--output DIR | --in-place)"))
        self.assertIn("--title-from-filename", help_result.stdout.decode())
        version = self.run_cli("--version")
        self.assert_ok(version)
        self.assertRegex(version.stdout.decode(), r"^quillset-cli \d+\.\d+\.\d+\n$")


class Show(CliTest):
    HEADER = "Path\t" + "\t".join(PROPERTY_NAMES) + "\n"

    def test_values_are_escaped_one_line_per_file(self):
        tricky = {"Title": "tab\there", "Subject": "two\nlines", "Author": "back\\slash", "Manager": "cr\rhere",
                  "Company": "plain", "Category": "", "Keywords": "\\t is not a tab", "Comments": "Ünïcode"}
        first = self.make("First.xlsx", tricky)
        second = self.make("Second\tname.xlsx", ORIGINAL)
        result = self.run_cli("--show", first, second)
        self.assert_ok(result)
        expected = (self.HEADER +
                    f"{first}\ttab\\there\ttwo\\nlines\tback\\\\slash\tcr\\rhere\tplain\t\t\\\\t is not a tab\tÜnïcode\n"
                    + str(second).replace("\t", "\\t") + "\t" + "\t".join(ORIGINAL[n] for n in PROPERTY_NAMES) + "\n")
        self.assertEqual(result.stdout.decode(), expected)

    def test_values_written_by_the_cli_read_back_the_same(self):
        source = self.make("Book.xlsx")
        self.assert_ok(self.run_cli("--output", self.out, "--comments", "a\tb\nc\rd\\e", "--manager", "", source))
        result = self.run_cli("--show", self.out / "Book.xlsx")
        self.assert_ok(result)
        fields = result.stdout.decode().splitlines()[1].split("\t")
        self.assertEqual(len(fields), 9)
        self.assertEqual(fields[PROPERTY_NAMES.index("Comments") + 1], "a\\tb\\nc\\rd\\\\e")
        self.assertEqual(fields[PROPERTY_NAMES.index("Manager") + 1], "")

    def test_a_failing_file_is_reported_and_the_others_shown(self):
        good = self.make("Good.xlsx")
        bad = self.src / "Bad.xlsx"
        bad.write_bytes(b"PK\x03\x04 truncated")
        result = self.run_cli("--show", bad, good)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.decode().splitlines()[0] + "\n", self.HEADER)
        self.assertEqual(result.stdout.decode().splitlines()[1].split("\t")[0], str(good))
        self.assertEqual(len(result.stdout.decode().splitlines()), 2)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(f"{bad}: "), lines)


class CorpusShow(CliTest):
    """--show over every real workbook of the corpus: one line on standard output or one report on
    standard error per file, and the values its manifest lists (the manifest writes them with the
    same escapes, trimmed of surrounding spaces). Fuzzer test cases are left out of the comparison:
    their values come from damaged bytes, which readers may decode differently."""

    def test_show_agrees_with_the_manifest(self):
        corpus = Path(os.environ["QUILLSET_CORPUS_DIR"])
        with open(corpus / "MANIFEST.tsv", newline="", encoding="utf-8") as manifest:
            rows = list(csv.DictReader(manifest, delimiter="\t", quoting=csv.QUOTE_NONE))
        self.assertGreater(len(rows), 0)
        paths = [str(corpus / row["file"]) for row in rows]
        result = self.run_cli("--show", "--", *paths)
        self.assertIn(result.returncode, (0, 1))

        lines = result.stdout.decode().split("\n")
        self.assertEqual(lines[0], "Path\t" + "\t".join(PROPERTY_NAMES))
        self.assertEqual(lines[-1], "")
        shown = {}
        for line in lines[1:-1]:
            fields = line.split("\t")
            self.assertEqual(len(fields), 9, line)
            shown[fields[0]] = fields[1:]
        failed = [line.split(": ", 1)[0] for line in result.stderr.decode().splitlines()]
        self.assertEqual(result.returncode, 1 if failed else 0)
        self.assertEqual(sorted([*shown, *failed]), sorted(paths), "every file once, either shown or reported")
        self.assertGreater(len(shown), len(rows) // 2)

        for row, path in zip(rows, paths):
            if path in shown and "fuzzer-testcase" not in row["odd"]:
                with self.subTest(row["file"]):
                    expected = [row[name.lower()] for name in PROPERTY_NAMES]
                    self.assertEqual([value.strip(" ") for value in shown[path]], expected)


class Jobs(CliTest):
    """Several jobs give the same exit status, the same bytes on both streams and the same saved copies
    as one job, refusals of same-name saves included."""

    def scenario(self):
        """A fresh tree: good files, failing files and same-name sources mixed; gives the arguments."""
        run = self.dir / "run"
        if run.exists():
            shutil.rmtree(run)
        out = run / "out"
        for folder in ("a", "b", "c", "out"):
            (run / folder).mkdir(parents=True)
        files = []
        for i in range(40):
            if i % 9 == 4:
                bad = run / "a" / f"Text {i}.xlsx"
                bad.write_text("just text\n")
                files.append(bad)
            elif i % 11 == 6:
                files.append(run / "a" / f"Missing {i}.xlsx")
            else:
                files.append(self.make(f"Book {i}.xlsx", {**ORIGINAL, "Author": f"a{i}"}, folder=run / "a"))
        # The first of a name is slow to save, so that a later one of the name would finish first.
        files.insert(3, self.make("Same.xlsx", {**ORIGINAL, "Author": "first"}, size=12_000_000, folder=run / "b"))
        files.insert(4, self.make("Same.xlsx", {**ORIGINAL, "Author": "second"}, folder=run / "c"))
        files.append(self.make("Same.xlsx", {**ORIGINAL, "Author": "third"}, folder=run / "a"))
        # A failed first of a name leaves the name to the next.
        (run / "b" / "Once.xlsx").write_text("not a workbook\n")
        files.insert(5, run / "b" / "Once.xlsx")
        files.insert(30, self.make("Once.xlsx", {**ORIGINAL, "Author": "once"}, folder=run / "c"))
        # A listed workbook in the output folder is never replaced by another's copy.
        files.insert(8, self.make("Kept.xlsx", {**ORIGINAL, "Author": "other"}, folder=run / "c"))
        files.insert(25, self.make("Kept.xlsx", {**ORIGINAL, "Author": "kept"}, size=2_000_000, folder=out))
        return out, files

    def outcome(self, jobs, *options, terminal=False):
        out, files = self.scenario()
        arguments = [f"--jobs={jobs}", *options, "--", *files]
        if terminal:
            result, shown = self.run_on_terminal(*arguments)
            stderr = shown
        else:
            result = self.run_cli(*arguments)
            stderr = result.stderr
        saved = {p.name: read_properties(p)["Author"] for p in sorted(out.iterdir())} if "--show" not in options else {}
        return result.returncode, result.stdout, stderr, saved

    def test_several_jobs_do_what_one_job_does(self):
        out = self.dir / "run" / "out"
        for label, options, terminal in [
            ("write", ["--output", out, "--title", "T"], False),
            ("write on a terminal", ["--output", out, "--title", "T"], True),
            ("show", ["--show"], False),
        ]:
            with self.subTest(label):
                one = self.outcome(1, *options, terminal=terminal)
                self.assertEqual(one[0], 1)
                self.assertGreater(len(one[2]), 0)
                if label == "write":
                    self.assertEqual(one[3]["Same.xlsx"], "first")
                    self.assertEqual(one[3]["Once.xlsx"], "once")
                    self.assertEqual(one[3]["Kept.xlsx"], "kept")
                    self.assertEqual(len(one[2].decode().splitlines()), 12, one[2].decode())
                if label == "show":
                    self.assertEqual(len(one[1].decode().splitlines()), 1 + 38)
                for jobs in (2, 4):
                    self.assertEqual(self.outcome(jobs, *options, terminal=terminal), one, f"{jobs} jobs")


class Progress(CliTest):
    def test_progress_only_on_a_terminal(self):
        sources = [self.make(f"Book {i}.xlsx") for i in range(2)]
        self.assert_ok(self.run_cli("--output", self.out, "--title", "T", *sources))

        result, shown = self.run_on_terminal("--output", self.out, "--title", "T", *sources)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"[1/2] Book 0.xlsx", shown)
        self.assertIn(b"[2/2] Book 1.xlsx", shown)


def read_csv_text(text):
    return list(csv.reader(io.StringIO(text, newline="")))


def tree_state(folder):
    """Every file below the folder: relative name -> (bytes, modification time in ns, mode)."""
    state = {}
    for path in sorted(Path(folder).rglob("*")):
        info = path.lstat()
        state[str(path.relative_to(folder))] = (path.read_bytes() if path.is_file() else None, info.st_mtime_ns,
                                                info.st_mode)
    return state


TRICKY = {"Title": "Jahresübersicht – 2024", "Subject": "a, \"quoted\" b", "Author": "two\nlines",
          "Manager": "", "Company": "tab\there", "Category": "back\\slash", "Keywords": " spaced ",
          "Comments": "日本語"}


class ShowFormats(CliTest):
    def test_csv_gives_the_texts_exactly_as_stored(self):
        first = self.make("First.xlsx", TRICKY)
        second = self.make("Second, \"name\".xlsx", ORIGINAL)
        result = self.run_cli("--show", "--format", "csv", first, second)
        self.assert_ok(result)
        text = result.stdout.decode("utf-8")
        self.assertTrue(text.startswith("Path,Title,Subject,Author,Manager,Company,Category,Keywords,Comments\r\n"))
        rows = read_csv_text(text)
        self.assertEqual(rows[1], [str(first), *(TRICKY[n] for n in PROPERTY_NAMES)])
        self.assertEqual(rows[2], [str(second), *(ORIGINAL[n] for n in PROPERTY_NAMES)])
        self.assertEqual(len(rows), 3)
        # The writer quotes as Python's csv module does, so an edited file written back by it compares equal.
        again = io.StringIO(newline="")
        csv.writer(again).writerows(rows)
        self.assertEqual(again.getvalue(), text)

    def test_json_gives_format_values_and_errors(self):
        good = self.make("Good.xlsx", TRICKY)
        bad = self.src / "Bad.xlsx"
        bad.write_text("not a workbook\n")
        result = self.run_cli("--show", "--format=json", good, bad)
        self.assertEqual(result.returncode, 1)
        shown = json.loads(result.stdout.decode("utf-8"))
        self.assertEqual(len(shown), 2)
        self.assertEqual(shown[0]["path"], str(good))
        self.assertEqual(shown[0]["format"], "Office Open XML workbook")
        self.assertEqual(shown[0]["properties"], TRICKY)
        self.assertIsInstance(shown[0]["custom"], list)
        self.assertEqual(set(shown[1]), {"path", "error"})
        self.assertEqual(shown[1]["path"], str(bad))
        self.assertEqual(shown[1]["error"]["kind"], "not-a-document")
        self.assertIn("not an office document", shown[1]["error"]["message"])
        self.assertTrue(result.stderr.decode().startswith(f"{bad}: "))

    def test_json_names_the_kind_of_each_failure(self):
        missing = self.src / "Gone.xlsx"
        cut = self.src / "Cut.xlsx"
        cut.write_bytes(self.make("Whole.xlsx").read_bytes()[:300])
        locked = self.src / "Locked.odt"
        with zipfile.ZipFile(locked, "w") as archive:
            archive.writestr("mimetype", "application/vnd.oasis.opendocument.text")
            archive.writestr("META-INF/manifest.xml", LOCKED_MANIFEST)
            archive.writestr("content.xml", bytes(64))
        result = self.run_cli("--show", "--format=json", missing, cut, locked)
        self.assertEqual(result.returncode, 1)
        shown = json.loads(result.stdout.decode("utf-8"))
        self.assertEqual([(item["path"], item["error"]["kind"]) for item in shown],
                         [(str(missing), "not-found"), (str(cut), "damaged"), (str(locked), "encrypted")])
        # The message is the failure's text, as its line on standard error gives it.
        self.assertEqual(result.stderr.decode(), "".join(f"{item['path']}: {item['error']['message']}\n"
                                                         for item in shown))

    def test_tsv_stays_the_default(self):
        source = self.make("Book.xlsx")
        self.assertEqual(self.run_cli("--show", source).stdout, self.run_cli("--show", "--format", "tsv", source).stdout)


class ValuesFromCsv(CliTest):
    def show_csv(self, *paths):
        result = self.run_cli("--show", "--format", "csv", *paths)
        self.assert_ok(result)
        return result.stdout.decode("utf-8")

    def test_edited_cells_and_only_those_change(self):
        names = ["A.xlsx", "B.xlsx", "C.xlsx"]
        sources = [self.make(name, ORIGINAL) for name in names]
        rows = read_csv_text(self.show_csv(*sources))
        header = rows[0]
        rows[1][header.index("Title")] = "Neuer Titel – ü"
        rows[2][header.index("Comments")] = "line 1\nline 2, \"quoted\""
        rows[3][header.index("Author")] = ""
        table = self.dir / "values.csv"
        with open(table, "w", newline="", encoding="utf-8") as out:
            csv.writer(out).writerows(rows)
        self.assert_ok(self.run_cli("--values", table, "--output", self.out))

        copies = [self.out / name for name in names]
        expected = [[str(c), *r[1:]] for c, r in zip(copies, rows[1:])]
        self.assertEqual(read_csv_text(self.show_csv(*copies))[1:], expected)
        for source, copy in zip(sources, copies):
            self.assertEqual(raw_entries(copy), raw_entries(source))

    def test_relative_paths_come_from_the_tables_folder_and_absent_columns_stay(self):
        self.make("Book.xlsx", ORIGINAL)
        table = self.src / "values.csv"
        table.write_text("Keywords,Path\r\nnew; words,Book.xlsx\r\n", encoding="utf-8")
        self.assert_ok(self.run_cli("--values", table, "--output", self.out, cwd=self.dir))
        self.assertEqual(read_properties(self.out / "Book.xlsx"), {**ORIGINAL, "Keywords": "new; words"})

    def test_a_missing_file_fails_its_row_only(self):
        self.make("Book.xlsx", ORIGINAL)
        table = self.src / "values.csv"
        table.write_text("Path,Title\nMissing.xlsx,T1\nBook.xlsx,T2\n", encoding="utf-8")
        result = self.run_cli("--values", table, "--output", self.out)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().count("\n"), 1)
        self.assertTrue(result.stderr.decode().startswith(f"{self.src}/Missing.xlsx: "))
        self.assertEqual(read_properties(self.out / "Book.xlsx")["Title"], "T2")

    def test_malformed_tables_are_usage_errors_with_their_line(self):
        source = self.make("Book.xlsx")
        cases = [
            ("unbalanced quote", "Path,Title\nBook.xlsx,\"open\nOther.xlsx,T\n", "line 2: a quoted field is not closed"),
            ("unknown column", "Path,Title,Colour\nBook.xlsx,T,red\n", "line 1: unknown column \"Colour\""),
            ("duplicate path", "Path,Title\nBook.xlsx,T\n\"x\ny.xlsx\",U\n./Book.xlsx,V\n",
             "line 5: the file \"" + str(self.src) + "/./Book.xlsx\" is given again (first on line 2)"),
            ("text after a quote", "Path,Title\nBook.xlsx,\"T\"x\n", "line 2: text after the closing quote"),
            ("row too wide", "Path,Title\nBook.xlsx,T,U\n", "line 2: the row has 3 fields, the header 2"),
            ("unknown placeholder", "Path,Title\nBook.xlsx,{titel}\n", "line 2: unknown placeholder {titel}"),
        ]
        before = tree_state(self.dir)
        table = self.src / "values.csv"
        for label, text, error in cases:
            with self.subTest(label):
                table.write_text(text, encoding="utf-8")
                before = tree_state(self.dir)
                result = self.run_cli("--values", table, "--output", self.out, "--templates")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.decode().startswith(f"quillset-cli: {table}: {error}"), result.stderr)
                self.assertEqual(tree_state(self.dir), before)
        self.assertEqual(list(self.out.iterdir()), [])
        self.assertTrue(source.exists())


class CustomProperties(CliTest):
    """Custom properties set on the command line, shown as CSV columns and JSON, and fed back from CSV."""

    def test_set_show_and_feed_back(self):
        first = self.make("First.xlsx", ORIGINAL)
        second = self.make("Second.xlsx", ORIGINAL)
        self.assert_ok(self.run_cli("--in-place", "--custom", "zeta=last", "--custom", "Dept=Sales, \"East\"", first))
        self.assert_ok(self.run_cli("--in-place", "--custom", "Ref=A\nB", second))

        result = self.run_cli("--show", "--format", "json", first, second)
        self.assert_ok(result)
        shown = json.loads(result.stdout.decode())
        self.assertEqual(shown[0]["custom"], [{"name": "zeta", "type": "text", "value": "last"},
                                              {"name": "Dept", "type": "text", "value": "Sales, \"East\""}])
        self.assertEqual(shown[1]["custom"], [{"name": "Ref", "type": "text", "value": "A\nB"}])

        result = self.run_cli("--show", "--format", "csv", first, second)
        self.assert_ok(result)
        rows = read_csv_text(result.stdout.decode())
        self.assertEqual(rows[0][9:], ["custom:Dept", "custom:Ref", "custom:zeta"])
        self.assertEqual([r[9:] for r in rows[1:]], [["Sales, \"East\"", "", "last"], ["", "A\nB", ""]])

        # Fed back unchanged, nothing changes; an emptied cell removes, a new one creates.
        rows[1][9] = ""
        rows[2][11] = "new"
        table = self.dir / "values.csv"
        with open(table, "w", newline="", encoding="utf-8") as out:
            csv.writer(out).writerows(rows)
        report = self.dir / "report.csv"
        self.assert_ok(self.run_cli("--values", table, "--in-place", "--report", report))
        again = self.run_cli("--show", "--format", "csv", first, second)
        self.assertEqual(read_csv_text(again.stdout.decode()), [rows[0][:9] + ["custom:Ref", "custom:zeta"],
                                                                rows[1][:9] + ["", "last"],
                                                                rows[2][:9] + ["A\nB", "new"]])
        with open(report, encoding="utf-8", newline="") as text:
            changed = [row for row in read_csv_text(text.read())[1:] if row[4] != "unchanged"]
        self.assertEqual(changed, [[str(first), "custom:Dept", "Sales, \"East\"", "", "removed"],
                                   [str(second), "custom:zeta", "", "new", "written"]])

    def test_remove_custom(self):
        source = self.make("Book.xlsx", ORIGINAL)
        self.assert_ok(self.run_cli("--in-place", "--custom", "A=1", "--custom", "B=2", source))
        self.assert_ok(self.run_cli("--in-place", "--remove-custom", "a", source))
        shown = json.loads(self.run_cli("--show", "--format", "json", source).stdout.decode())
        self.assertEqual([c["name"] for c in shown[0]["custom"]], ["B"])


class Templates(CliTest):
    def test_each_placeholder(self):
        folder = self.dir / "Reports 2024"
        folder.mkdir()
        first = self.make("Q3 Report.xlsx", ORIGINAL, folder=folder)
        second = self.make("notes.v2.xlsm", {**ORIGINAL, "Keywords": "k"}, folder=folder)
        today = datetime.date.today().isoformat()
        cases = [
            ("name", "{name}", ["Q3 Report.xlsx", "notes.v2.xlsm"]),
            ("stem", "{stem}", ["Q3 Report", "notes.v2"]),
            ("ext", "{ext}", ["xlsx", "xlsm"]),
            ("folder", "{folder}", ["Reports 2024", "Reports 2024"]),
            ("index", "No. {index}", ["No. 1", "No. 2"]),
            ("date", "{date}", [today, today]),
            ("old", "{old}; audited", ["old; keywords; audited", "k; audited"]),
            ("braces", "{{stem}} }}", ["{stem} }", "{stem} }"]),
        ]
        for label, value, expected in cases:
            with self.subTest(label):
                self.assert_ok(self.run_cli("--output", self.out, "--templates", "--keywords", value, first, second))
                got = [read_properties(self.out / p.name)["Keywords"] for p in (first, second)]
                self.assertEqual(got, expected)

    def test_braces_are_literal_without_templates_and_unknown_ones_are_refused(self):
        source = self.make("Book.xlsx")
        self.assert_ok(self.run_cli("--output", self.out, "--title", "{stem}", source))
        self.assertEqual(read_properties(self.out / "Book.xlsx")["Title"], "{stem}")
        (self.out / "Book.xlsx").unlink()
        result = self.run_cli("--output", self.out, "--templates", "--title", "{stm}", source)
        self.assertEqual(result.returncode, 2)
        self.assertIn("unknown placeholder {stm}", result.stderr.decode())
        self.assertEqual(list(self.out.iterdir()), [])


class OnlyEmptyDryRunAndReport(CliTest):
    def test_only_empty_sets_only_empty_properties(self):
        source = self.make("Book.xlsx", {**ORIGINAL, "Manager": "", "Category": ""})
        self.assert_ok(self.run_cli("--output", self.out, "--only-empty", "--manager", "M", "--title", "T",
                                    "--category", "C", source))
        self.assertEqual(read_properties(self.out / "Book.xlsx"), {**ORIGINAL, "Manager": "M", "Category": "C"})

    def test_dry_run_prints_current_and_new_and_writes_nothing(self):
        first = self.make("First.xlsx", ORIGINAL)
        second = self.make("Second.xlsx", {**ORIGINAL, "Title": "tab\there"})
        missing = self.src / "Missing.xlsx"
        changes = (f"{first}\tTitle\tOld title\tFirst\n", f"{second}\tTitle\ttab\\there\tSecond\n")
        unchanged = (f"{first}\tAuthor\tOld author\tOld author\n", f"{second}\tAuthor\tOld author\tOld author\n")
        counts = "files to change: 2, properties to change: 2, files unchanged: 0, files failing: 1\n"
        failed = f"{missing}\t(failed)\t\tCannot open \"{missing}\": the file does not exist\n"
        cases = [([], changes[0] + changes[1] + failed + counts),
                 (["--report-all"], changes[0] + unchanged[0] + changes[1] + unchanged[1] + counts)]
        for target in (["--output", self.out], ["--in-place"], []):
            for extra, expected in cases:
                with self.subTest(target=target, extra=extra):
                    before = tree_state(self.dir)
                    result = self.run_cli("--dry-run", *extra, *target, "--templates", "--title", "{stem}", "--author",
                                          "Old author", first, second, missing)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout.decode(), "Path\tProperty\tCurrent\tNew\n" + expected)
                    self.assertEqual(tree_state(self.dir), before)

    def test_report_gives_every_outcome(self):
        good = self.make("Good.xlsx", ORIGINAL)
        (self.dir / "other").mkdir()
        same_name = self.make("Good.xlsx", ORIGINAL, folder=self.dir / "other")
        missing = self.src / "Missing.xlsx"
        not_found = "failed: Cannot open \"" + str(missing) + "\": the file does not exist"
        for all_rows in (False, True):
            with self.subTest(all_rows=all_rows):
                shutil.rmtree(self.out)
                self.out.mkdir()
                report = self.dir / "report.csv"
                result = self.run_cli("--output", self.out, "--report", report, *(["--report-all"] if all_rows else []),
                                      "--title", "Old title", "--author", "New, \"A\"", "--jobs", "1", good, missing,
                                      same_name)
                self.assertEqual(result.returncode, 1)
                with open(report, encoding="utf-8", newline="") as text:
                    rows = read_csv_text(text.read())
                refused = result.stderr.decode().splitlines()[1].split(": ", 1)[1]
                self.assertIn("already saved it from", refused)
                if all_rows:
                    self.assertEqual(rows, [
                        ["Path", "Property", "Before", "After", "Outcome"],
                        [str(good), "Title", "Old title", "Old title", "unchanged"],
                        [str(good), "Author", "Old author", "New, \"A\"", "written"],
                        [str(missing), "Title", "", "", not_found],
                        [str(missing), "Author", "", "", not_found],
                        [str(same_name), "Title", "Old title", "Old title", "unchanged"],
                        [str(same_name), "Author", "Old author", "New, \"A\"", "failed: " + refused],
                    ])
                else:
                    self.assertEqual(rows, [
                        ["Path", "Property", "Before", "After", "Outcome"],
                        [str(good), "Author", "Old author", "New, \"A\"", "written"],
                        [str(missing), "", "", "", not_found],
                        [str(same_name), "", "", "", "failed: " + refused],
                    ])

    def test_a_dry_runs_report_says_what_would_be_written(self):
        source = self.make("Book.xlsx", ORIGINAL)
        with tempfile.TemporaryDirectory() as elsewhere:
            report = Path(elsewhere) / "report.csv"
            before = tree_state(self.dir)
            self.assert_ok(self.run_cli("--dry-run", "--report", report, "--title", "Old title", "--subject", "S",
                                        source))
            self.assertEqual(tree_state(self.dir), before)
            with open(report, encoding="utf-8", newline="") as text:
                self.assertEqual(read_csv_text(text.read())[1:], [[str(source), "Subject", "Old subject", "S", "dry run"]])

    def test_report_rows_keep_the_order_of_the_files_with_several_jobs(self):
        sources = [self.make(f"Book {i}.xlsx", ORIGINAL) for i in range(12)]
        reports = []
        for jobs in (1, 4):
            report = self.dir / f"report-{jobs}.csv"
            out = self.dir / f"out-{jobs}"
            out.mkdir()
            self.assert_ok(self.run_cli("--output", out, "--jobs", jobs, "--report", report, "--templates",
                                        "--title", "{index}", *sources))
            with open(report, encoding="utf-8", newline="") as text:
                reports.append(read_csv_text(text.read()))
        self.assertEqual(reports[0], reports[1])
        self.assertEqual([row[0] for row in reports[0][1:]], [str(s) for s in sources])


class InPlace(CliTest):
    def test_in_place_with_and_without_keep_times(self):
        for keep in (True, False):
            with self.subTest(keep_times=keep):
                source = self.make("Book.xlsx", ORIGINAL)
                os.chmod(source, 0o640)
                os.utime(source, ns=(1_000_000_000_000_000_000, 1_000_000_000_123_456_789))
                entries = raw_entries(source)
                options = ["--keep-times"] if keep else []
                self.assert_ok(self.run_cli("--in-place", *options, "--title", "In place", source))
                self.assertEqual(read_properties(source)["Title"], "In place")
                self.assertEqual(raw_entries(source), entries)
                info = source.stat()
                self.assertEqual(info.st_mode & 0o777, 0o640)
                self.assertEqual(info.st_mtime_ns == 1_000_000_000_123_456_789, keep)
                self.assertEqual(sorted(p.name for p in self.src.iterdir()), ["Book.xlsx"])

    def test_a_workbook_that_would_not_change_is_not_written(self):
        source = self.make("Book.xlsx", ORIGINAL)
        before = tree_state(self.src)
        self.assert_ok(self.run_cli("--in-place", "--title", "Old title", source))
        self.assertEqual(tree_state(self.src), before)


class FilesFrom(CliTest):
    NAMES = ["with space.xlsx", "with \"quotes\" and 'single'.xlsx", "two\nlines.xlsx", "-dash.xlsx"]

    def test_lists_with_odd_names(self):
        sources = [self.make(name, ORIGINAL) for name in self.NAMES]
        by_nul = b"".join(bytes(s) + b"\0" for s in sources)
        by_line = b"".join(bytes(s) + b"\n" for s in sources if "\n" not in s.name)
        listed = self.dir / "list"
        cases = [
            ("NUL from standard input", ["--files-from", "-", "-0"], by_nul, sources, None),
            ("NUL from a file", ["--files-from", listed, "-0"], None, sources, by_nul),
            ("lines from standard input", ["--files-from=-"], by_line, [s for s in sources if "\n" not in s.name],
             None),
            ("lines from a file", ["--files-from", listed], None, [s for s in sources if "\n" not in s.name], by_line),
        ]
        for label, options, stdin, expected, content in cases:
            with self.subTest(label):
                if content is not None:
                    listed.write_bytes(content)
                for stale in self.out.iterdir():
                    stale.unlink()
                self.assert_ok(self.run_cli("--output", self.out, "--title", "Listed", *options, stdin=stdin))
                self.assertEqual(sorted(p.name for p in self.out.iterdir()), sorted(p.name for p in expected))
                for source in expected:
                    self.assertEqual(read_properties(self.out / source.name)["Title"], "Listed")

    def test_show_from_a_list(self):
        sources = [self.make(name, ORIGINAL) for name in self.NAMES]
        result = self.run_cli("--show", "--format", "csv", "--files-from", "-", "-0",
                              stdin=b"".join(bytes(s) + b"\0" for s in sources))
        self.assert_ok(result)
        self.assertEqual([row[0] for row in read_csv_text(result.stdout.decode())[1:]], [str(s) for s in sources])


if __name__ == "__main__":
    unittest.main()
