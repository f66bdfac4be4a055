"""Runs the built quillset-cli where a run could lose data or report wrongly: an output over a file of
the run, writes on standard output that fail, values tables whose columns name one property twice,
the dry run beside the run, and --show's table fed back. Files are made here (the bench's workbook
generator, zipfile) and checked byte for byte or read back with zipfile, independently of the engine.

Usage: cli_run_safety.py QUILLSET_CLI BENCH_FOLDER [unittest arguments]
"""

import csv
import os
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
# Takes QUILLSET_CLI and BENCH_FOLDER off the arguments, as it does when run itself.
from cli_end_to_end import CLI, ORIGINAL, CliTest, read_csv_text, tree_state  # noqa: E402

CUSTOM_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties"
FMTID = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}"


def add_custom_part(path, properties):
    """Rewrites a package with a custom properties part holding (name, text) pairs as given, or (name, text,
    type) with a type of the part's vt: namespace (lpwstr, bool, r8, filetime...)."""
    items = "".join(f'<property fmtid="{FMTID}" pid="{pid}" name="{name}"><vt:{kind}>{text}</vt:{kind}></property>'
                    for pid, (name, text, kind) in enumerate(((*p, "lpwstr")[:3] for p in properties), start=2))
    custom = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
              '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" '
              'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">' + items +
              "</Properties>")
    with zipfile.ZipFile(path) as archive:
        entries = [(info, archive.read(info)) for info in archive.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for info, data in entries:
            if info.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", b'<Override PartName="/docProps/custom.xml" ContentType="'
                                    b'application/vnd.openxmlformats-officedocument.custom-properties+xml"/></Types>')
            elif info.filename == "_rels/.rels":
                data = data.replace(b"</Relationships>", b'<Relationship Id="rIdCustom" Type="' +
                                    CUSTOM_TYPE.encode() + b'" Target="docProps/custom.xml"/></Relationships>')
            archive.writestr(info, data)
        archive.writestr("docProps/custom.xml", custom)


def write_text_document(path, fields=()):
    """An OpenDocument text: mimetype first and stored, content, manifest and meta.xml with the fields."""
    office = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
    meta_ns = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
    user = "".join(f'<meta:user-defined meta:name="{name}">{text}</meta:user-defined>' for name, text in fields)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text",
                         compress_type=zipfile.ZIP_STORED)
        archive.writestr("content.xml", f'<?xml version="1.0" encoding="UTF-8"?><office:document-content '
                         f'xmlns:office="{office}" office:version="1.3"><office:body><office:text/></office:body>'
                         "</office:document-content>")
        archive.writestr("meta.xml", f'<?xml version="1.0" encoding="UTF-8"?><office:document-meta '
                         f'xmlns:office="{office}" xmlns:meta="{meta_ns}" xmlns:dc="http://purl.org/dc/elements/1.1/" '
                         f'office:version="1.3"><office:meta><dc:title>Old title</dc:title>{user}</office:meta>'
                         "</office:document-meta>")
        archive.writestr("META-INF/manifest.xml", '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
                         'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
                         'manifest:version="1.3"><manifest:file-entry manifest:full-path="/" '
                         'manifest:media-type="application/vnd.oasis.opendocument.text"/><manifest:file-entry '
                         'manifest:full-path="content.xml" manifest:media-type="text/xml"/><manifest:file-entry '
                         'manifest:full-path="meta.xml" manifest:media-type="text/xml"/></manifest:manifest>')


def read_report(path):
    with open(path, encoding="utf-8", newline="") as text:
        return read_csv_text(text.read())


class OutputsOverInputs(CliTest):
    def test_an_output_that_is_a_file_of_the_run_is_a_usage_error_that_touches_nothing(self):
        book = self.make("book.xlsx")
        other = self.make("other.xlsx")
        (self.src / "link.xlsx").symlink_to(book)
        os.link(book, self.src / "hard.xlsx")
        table = self.src / "values.csv"
        table.write_text(f"Path,Title\n{book},T\n")
        listing = self.src / "list.txt"
        listing.write_text(f"{book}\n")
        cases = [
            ("a FILE", ["--output", self.out, "--author", "R", "--report", book, book]),
            ("another FILE, in place", ["--in-place", "--title", "X", "--report", other, book, other]),
            ("a FILE named another way", ["--output", self.out, "--report", f"{self.src}/./../src/book.xlsx", book]),
            ("a FILE through a link", ["--output", self.out, "--report", self.src / "link.xlsx", book]),
            ("a hard link of a FILE", ["--output", self.out, "--report", self.src / "hard.xlsx", book]),
            ("the values table", ["--output", self.out, "--values", table, "--report", table]),
            ("the list", ["--output", self.out, "--title", "X", "--files-from", listing, "--report", listing]),
            ("a copy the run writes", ["--output", self.out, "--title", "X", "--report", self.out / "other.xlsx",
                                       book, other]),
            ("a FILE, output folder the source folder", ["--output", self.src, "--title", "X", "--report", book,
                                                         book]),
            ("a FILE, dry run", ["--dry-run", "--title", "X", "--report", book, book]),
            # A copy may not be the table or the list either.
            ("a copy over the values table", ["--output", self.out, "--values", self.out / "book.xlsx"]),
            ("a copy over the list", ["--output", self.out, "--title", "X", "--files-from", self.out / "other.xlsx"]),
        ]
        (self.out / "book.xlsx").write_text(f"Path,Title\n{book},T\n")
        (self.out / "other.xlsx").write_text(f"{other}\n")
        for label, arguments in cases:
            with self.subTest(label):
                before = tree_state(self.dir)
                result = self.run_cli(*arguments)
                self.assertEqual(result.returncode, 2, result.stderr.decode())
                self.assertRegex(result.stderr.decode(), r'^quillset-cli: (--report|the copy) ".*" is .*: the run '
                                 r"would overwrite it\n$")
                self.assertEqual(tree_state(self.dir), before)
        # Another name in the same folder is fine.
        self.assert_ok(self.run_cli("--output", self.out, "--title", "X", "--report", self.src / "report.csv", book))


class FailedWritesOnStandardOutput(CliTest):
    def test_a_write_that_fails_is_a_failure_line_and_exit_1(self):
        book = self.make("book.xlsx")
        runs = [["--show", book], ["--show", "--format", "csv", book], ["--show", "--format", "json", book],
                ["--dry-run", "--quiet", "--title", "X", book], ["--help"], ["--version"]]
        for sink, reason in (("full disk", "No space left on device"), ("closed pipe", "Broken pipe")):
            for arguments in runs:
                with self.subTest(sink=sink, arguments=arguments[:3]):
                    if sink == "full disk":
                        output = os.open("/dev/full", os.O_WRONLY)
                    else:
                        reading, output = os.pipe()
                        os.close(reading)  # the reader is gone before anything is written
                    try:
                        result = subprocess.run([str(CLI), *map(str, arguments)], stdout=output,
                                                stderr=subprocess.PIPE, env={**os.environ, "LC_ALL": "C.UTF-8"})
                    finally:
                        os.close(output)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr.decode(), f"quillset-cli: cannot write to standard output: {reason}\n")


class ValuesTableColumns(CliTest):
    def test_two_columns_naming_one_property_are_a_usage_error_with_their_line(self):
        book = self.make("book.xlsx")
        tables = {
            "custom names in two cases": ("Path,custom:Name,custom:NAME\nbook.xlsx,1,2\n",
                                          'line 1: the columns "custom:Name" and "custom:NAME" name one property'),
            "a built-in name twice": ("Path,Title,Author,Title\nbook.xlsx,1,2,3\n",
                                      'line 1: the column "Title" is given twice'),
        }
        for label, (text, error) in tables.items():
            table = self.src / "values.csv"
            table.write_text(text)
            for target in (["--in-place"], ["--in-place", "--report", self.dir / "r.csv"], ["--output", self.out]):
                with self.subTest(label, target=target):
                    before = tree_state(self.dir)
                    result = self.run_cli("--values", table, *target)
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(result.stderr.decode(), f"quillset-cli: {table}: {error}\n")
                    self.assertEqual(tree_state(self.dir), before)
        # A column and an option naming one custom property in two cases.
        table.write_text("Path,custom:Dept\nbook.xlsx,x\n")
        result = self.run_cli("--values", table, "--in-place", "--custom", "DEPT=y")
        self.assertEqual(result.returncode, 2)
        self.assertIn('the column "custom:Dept" and --custom or --remove-custom Dept are both given',
                      result.stderr.decode())
        self.assertEqual(book.read_bytes(), self.src.joinpath("book.xlsx").read_bytes())


def read_only_copy_in_out(folder):
    shutil.copy(folder / "book.xlsx", folder / "out")
    os.chmod(folder / "out" / "book.xlsx", 0o444)


class DryRunBesideTheRun(CliTest):
    """Each case runs twice on fresh copies, once as a dry run: the outcomes, failures and exit must agree."""

    def prepare(self, folder):
        folder.mkdir()
        self.make("book.xlsx", folder=folder)
        with_custom = self.make("custom.xlsx", folder=folder)
        add_custom_part(with_custom, [("Keep", "k"), ("Gone", "g")])
        write_text_document(folder / "text.odt", [("Field", "f")])
        (folder / "sub").mkdir()
        self.make("book.xlsx", folder=folder / "sub")
        (folder / "out").mkdir()

    def run_both(self, arguments, setup=None, extra=()):
        outcomes = []
        for dry in (True, False):
            folder = self.dir / ("dry" if dry else "run")
            shutil.rmtree(folder, ignore_errors=True)
            self.prepare(folder)
            if setup:
                setup(folder)
            result = self.run_cli(*(["--dry-run"] if dry else []), "--report", self.dir / "report.csv", *extra,
                                  *arguments, cwd=folder)
            rows = read_report(self.dir / "report.csv")[1:]
            outcomes.append((result, rows))
        return outcomes

    def test_the_dry_run_reports_what_the_run_does(self):
        cases = [
            ("remove a custom property the file lacks", ["--in-place", "--remove-custom", "Absent", "book.xlsx",
                                                         "custom.xlsx"]),
            ("remove one it has", ["--output", "out", "--remove-custom", "gone", "custom.xlsx"]),
            ("a custom name this format keeps as a built-in",
             ["--output", "out", "--custom", "Manager=x", "--title", "T", "text.odt", "book.xlsx"]),
            ("a field of that format", ["--in-place", "--custom", "Field=new", "--remove-custom", "Other",
                                        "text.odt"]),
            ("two files of one name into one folder", ["--output", "out", "--title", "T", "book.xlsx",
                                                       "sub/book.xlsx"]),
            ("a listed file as another's copy", ["--output", ".", "--title", "T", "book.xlsx", "sub/book.xlsx"]),
            # Refusals of the save itself, which sees the target.
            ("a read-only file in the output folder", ["--output", "out", "--title", "T", "book.xlsx"],
             read_only_copy_in_out),
            ("a source with another hard link, in place", ["--in-place", "--title", "T", "book.xlsx"],
             lambda folder: os.link(folder / "book.xlsx", folder / "linked.xlsx")),
        ]
        for label, arguments, *setup in cases:
            for extra in ([], ["--report-all"]):
                with self.subTest(label, extra=extra):
                    self.check_dry_beside_run(self.run_both(arguments, *setup, extra=extra), bool(extra))

    def check_dry_beside_run(self, outcomes, all_rows):
        (dry, dry_rows), (run, run_rows) = outcomes
        self.assertEqual(dry.returncode, run.returncode, run.stderr.decode())
        self.assertEqual(dry.stderr.decode().replace("/dry/", "/run/"), run.stderr.decode())
        expected = [[path, prop, before, after,
                     "dry run" if outcome in ("written", "removed") else outcome.replace("/run/", "/dry/")]
                    for path, prop, before, after, outcome in run_rows]
        self.assertEqual(dry_rows, expected)
        # The dry run's lines: the new value as the report has it, "(removed)" only where it removes; a
        # failed file's reason (with --report-all, no line for it); the counts last.
        lines = [line.split("\t") for line in dry.stdout.decode().splitlines()[1:]]
        self.assertTrue(lines[-1][0].startswith("files to change: "), lines)
        if all_rows:
            failed = {row[0] for row in run_rows if row[4].startswith("failed")}
            shown = [[path, prop, before, "(removed)" if outcome == "removed" else after]
                     for path, prop, before, after, outcome in run_rows if path not in failed]
        else:
            shown = [[path, "(failed)", "", outcome.removeprefix("failed: ").replace("/run/", "/dry/")]
                     if outcome.startswith("failed") else [path, prop, before, "(removed)" if outcome == "removed" else after]
                     for path, prop, before, after, outcome in run_rows]
        self.assertEqual(lines[:-1], shown)


class ShowTableFedBack(CliTest):
    def test_whatever_show_lists_values_takes_back_unchanged(self):
        book = self.make("book.xlsx")
        add_custom_part(book, [("", "nameless"), ("Ref", "r1")])
        other = self.make("other.xlsx")
        add_custom_part(other, [("ref", "r2"), ("Dept", "")])
        sources = [book, other]
        before = [p.read_bytes() for p in sources]
        shown = self.run_cli("--show", "--format", "csv", *sources)
        self.assert_ok(shown)
        self.assertEqual(read_csv_text(shown.stdout.decode())[0][9:], ["custom:", "custom:Dept", "custom:Ref"])
        table = self.dir / "values.csv"
        table.write_bytes(shown.stdout)
        report = self.dir / "report.csv"
        self.assert_ok(self.run_cli("--values", table, "--in-place", "--report", report))
        self.assertEqual([p.read_bytes() for p in sources], before)
        self.assertEqual(read_report(report)[1:], [])
        self.assert_ok(self.run_cli("--values", table, "--output", self.out))
        again = self.run_cli("--show", "--format", "csv", *(self.out / p.name for p in sources))
        self.assertEqual([row[1:] for row in read_csv_text(again.stdout.decode())],
                         [row[1:] for row in read_csv_text(shown.stdout.decode())])


if __name__ == "__main__":
    unittest.main()
