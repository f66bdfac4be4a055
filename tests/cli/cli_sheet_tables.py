"""Runs the built quillset-cli with values tables kept as workbooks: --show --format xlsx and ods, read
back by --values as the CSV table is, edited cells written, and (with --libreoffice) the same tables
after LibreOffice opened and saved them in either format. Workbooks are made by the bench's generator;
the tables are looked into with zipfile, independently of the engine.

Usage: cli_sheet_tables.py QUILLSET_CLI BENCH_FOLDER [--libreoffice] [unittest arguments]
"""

import csv
import io
import os
import re
import sys
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
WITH_LIBREOFFICE = "--libreoffice" in sys.argv
if WITH_LIBREOFFICE:
    sys.argv.remove("--libreoffice")
# Takes QUILLSET_CLI and BENCH_FOLDER off the arguments, as it does when run itself.
from cli_end_to_end import ORIGINAL, CliTest, read_properties  # noqa: E402
import libreoffice  # noqa: E402

# Texts a spreadsheet program would take for numbers, dates, formulas or booleans, unless kept as text.
TRICKY = [
    {**ORIGINAL, "Title": "00123", "Subject": "1/2", "Keywords": "=1+1", "Comments": "two\nlines"},
    {**ORIGINAL, "Title": "TRUE", "Subject": "2024-01-05", "Keywords": "1e5", "Author": "Renée Çelik 見出し"},
    {**ORIGINAL, "Title": "14.0300", "Subject": "-3", "Keywords": "@home", "Comments": "  spaced \"quoted\"  "},
]
BOOKS = [f"Book{i}.xlsx" for i in range(len(TRICKY))]


class SheetTableTest(CliTest):
    def setUp(self):
        super().setUp()
        for name, properties in zip(BOOKS, TRICKY):
            self.make(name, properties)
        self.assert_ok(self.run_cli("--in-place", "--quiet", "--custom", "Ref=00123", self.src / BOOKS[0]))

    def show(self, form):
        result = self.run_cli("--show", "--format", form, *[self.src / b for b in BOOKS])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def dry_run(self, table):
        # Every planned cell, not only the changes: the tables must read back alike cell for cell.
        result = self.run_cli("--values", table, "--dry-run", "--report-all", "--output", self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def saved(self, form, data, name=None):
        path = self.dir / (name or f"table.{form}")
        path.write_bytes(data)
        return path


class ShowAsWorkbook(SheetTableTest):
    def test_xlsx_and_ods_read_back_as_the_csv_table_does(self):
        expected = self.dry_run(self.saved("csv", self.show("csv")))
        self.assertIn(b"00123", expected)
        for form in ("xlsx", "ods"):
            with self.subTest(form):
                self.assertEqual(self.dry_run(self.saved(form, self.show(form))), expected)

    def test_xlsx_holds_text_cells_and_the_typed_header(self):
        with zipfile.ZipFile(io.BytesIO(self.show("xlsx"))) as book:
            strings = book.read("xl/sharedStrings.xml").decode()
            sheet = book.read("xl/worksheets/sheet1.xml").decode()
        self.assertIn("<t>custom:Ref (text)</t>", strings)
        self.assertIn("<t>00123</t>", strings)
        self.assertNotIn("<v>123</v>", sheet)
        self.assertEqual(re.findall(r'<c r="[A-Z]+\d+"(?: s="\d+")? t="([a-zA-Z]+)"', sheet),
                         ["s"] * len(re.findall(r'<c r="[A-Z]+\d+"(?: s="\d+")? t=', sheet)))
        self.assertIn('state="frozen"', sheet)

    def test_ods_is_a_package_with_its_kind_first_and_stored(self):
        with zipfile.ZipFile(io.BytesIO(self.show("ods"))) as book:
            first = book.infolist()[0]
            self.assertEqual((first.filename, first.compress_type), ("mimetype", zipfile.ZIP_STORED))
            content = book.read("content.xml").decode()
        self.assertIn("custom:Ref (text)", content)
        self.assertNotIn('office:value-type="float"', content)

    def test_a_workbook_is_read_by_its_content_whatever_its_name(self):
        expected = self.dry_run(self.saved("csv", self.show("csv")))
        self.assertEqual(self.dry_run(self.saved("xlsx", self.show("xlsx"), name="values.csv")), expected)

    def test_a_workbook_for_a_terminal_is_a_usage_error_before_any_file_is_read(self):
        missing = self.src / "no such book.xlsx"
        for form in ("xlsx", "ods"):
            with self.subTest(form):
                result, shown = self.run_on_terminal("--show", "--format", form, missing, output_too=True)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(shown.decode().replace("\r\n", "\n"),
                                 f"quillset-cli: --format {form} is a binary workbook; write it with -o FILE or "
                                 "redirect standard output\nTry 'quillset-cli --help' for more information.\n")
        # A terminal for messages alone is no reason: the table goes to the pipe.
        result, shown = self.run_on_terminal("--show", "--quiet", "--format", "ods", *[self.src / b for b in BOOKS])
        self.assertEqual((result.returncode, shown), (0, b""))
        self.assertTrue(result.stdout.startswith(b"PK"))

    def test_output_file_takes_the_table_and_may_not_be_a_file_of_the_run(self):
        expected = self.dry_run(self.saved("csv", self.show("csv")))
        for option in ("-o", "--output-file"):
            with self.subTest(option):
                table = self.dir / "kept.ods"
                result = self.run_cli("--show", "--format", "ods", option, table, *[self.src / b for b in BOOKS])
                self.assertEqual((result.returncode, result.stdout), (0, b""), result.stderr)
                self.assertEqual(self.dry_run(table), expected)
        before = (self.src / BOOKS[1]).read_bytes()
        result = self.run_cli("--show", "--format", "xlsx", "-o", self.src / BOOKS[1], *[self.src / b for b in BOOKS])
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"the run would overwrite it", result.stderr)
        self.assertEqual((self.src / BOOKS[1]).read_bytes(), before)


def replaced_in_package(data, part, old, new):
    """The package with one text of one part replaced, every other entry copied."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w") as target:
        for info in source.infolist():
            body = source.read(info)
            if info.filename == part:
                assert old.encode() in body, (part, old)
                body = body.replace(old.encode(), new.encode())
            target.writestr(info, body)
    return out.getvalue()


class EditedWorkbook(SheetTableTest):
    def test_an_edited_cell_is_written_and_the_others_kept(self):
        cases = [("xlsx", "xl/sharedStrings.xml", "<t>Old author</t>", "<t>Ørsted &amp; \"Co\"</t>"),
                 ("ods", "content.xml", "<text:p>Old author</text:p>", "<text:p>Ørsted &amp; \"Co\"</text:p>")]
        for form, part, old, new in cases:
            with self.subTest(form):
                for copy in self.out.iterdir():
                    copy.unlink()
                table = self.saved(form, replaced_in_package(self.show(form), part, old, new))
                result = self.run_cli("--values", table, "--output", self.out)
                self.assertEqual(result.returncode, 0, result.stderr)
                for name, properties in zip(BOOKS, TRICKY):
                    want = {**properties, "Author": "Ørsted & \"Co\""} if properties["Author"] == "Old author" \
                        else properties
                    self.assertEqual(read_properties(self.out / name), want, name)

    def test_a_damaged_workbook_is_a_usage_error_that_writes_nothing(self):
        data = self.show("xlsx")
        table = self.saved("xlsx", data[: len(data) // 2])
        result = self.run_cli("--values", table, "--output", self.out)
        self.assertEqual(result.returncode, 2)
        self.assertIn(str(table).encode(), result.stderr)
        self.assertEqual(list(self.out.iterdir()), [])

    def test_an_encoding_for_a_workbook_is_a_usage_error(self):
        table = self.saved("ods", self.show("ods"))
        result = self.run_cli("--values", table, "--values-encoding", "latin-1", "--output", self.out)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"is a workbook", result.stderr)
        self.assertEqual(list(self.out.iterdir()), [])


@unittest.skipUnless(WITH_LIBREOFFICE, "LibreOffice's round trips run with --libreoffice")
class SavedByLibreOffice(SheetTableTest):
    """A table opened and saved by LibreOffice, in its own format or the other, reads as before."""

    def test_every_way_reads_back_as_the_csv_table(self):
        expected = self.dry_run(self.saved("csv", self.show("csv")))
        office = libreoffice.LibreOffice(self.dir)
        ways = [("xlsx", "xlsx:Calc MS Excel 2007 XML"), ("ods", "ods:calc8"), ("xlsx", "ods:calc8"),
                ("ods", "xlsx:Calc MS Excel 2007 XML")]
        for source, kind in ways:
            with self.subTest(f"{source} saved as {kind.split(':')[0]}"):
                table = self.saved(source, self.show(source), name=f"from-{source}.{source}")
                converted = self.dir / f"{source}-to-{kind.split(':')[0]}"
                office.convert([table], converted, kind)
                saved = converted / f"from-{source}.{kind.split(':')[0]}"
                self.assertTrue(saved.exists(), f"LibreOffice wrote no {saved.name}")
                self.assertEqual(self.dry_run(saved), expected)

    def test_the_corpora_tables_change_nothing_after_every_way(self):
        """Over every readable file of both corpora: a table LibreOffice opened and saved without an edit,
        in its own format or the other, changes nothing and fails nothing."""
        corpus = Path(os.environ.get("QUILLSET_CORPUS_DIR", ""))
        folders = [f for f in (corpus, corpus.parent / "corpus-documents") if corpus.name and f.is_dir()]
        if not folders:
            self.skipTest("no corpus")
        files = sorted(p for f in folders for p in f.iterdir()
                       if p.is_file() and p.name != "MANIFEST.tsv" and p.suffix != ".md")

        def table(form):
            result = self.run_cli("--show", "--format", form, "--", *files)
            self.assertIn(result.returncode, (0, 1), result.stderr)  # unreadable files are left out
            return self.saved(form, result.stdout, name=f"corpus.{form}")

        readable = len(list(csv.reader(io.StringIO(table("csv").read_text(encoding="utf-8"), newline="")))) - 1
        self.assertGreater(readable, 350)
        nothing = (f"Path\tProperty\tCurrent\tNew\nfiles to change: 0, properties to change: 0, files unchanged: "
                   f"{readable}, files failing: 0\n").encode()
        office = libreoffice.LibreOffice(self.dir)
        ways = [("xlsx", "xlsx:Calc MS Excel 2007 XML"), ("ods", "ods:calc8"), ("xlsx", "ods:calc8"),
                ("ods", "xlsx:Calc MS Excel 2007 XML")]
        for source, kind in ways:
            target = kind.split(":")[0]
            with self.subTest(f"{source} saved as {target}"):
                converted = self.dir / f"corpus-{source}-to-{target}"
                office.convert([table(source)], converted, kind)
                saved = converted / f"corpus.{target}"
                self.assertTrue(saved.exists(), f"LibreOffice wrote no {saved.name}")
                result = self.run_cli("--values", saved, "--dry-run", "--output", self.out)
                print(f"{source} saved as {target}: {result.stdout.decode().splitlines()[-1]}")
                self.assertEqual((result.returncode, result.stdout), (0, nothing), result.stderr)


if __name__ == "__main__":
    if WITH_LIBREOFFICE and not libreoffice.find_soffice():
        print("LibreOffice is not installed")
        sys.exit(77)
    unittest.main()
