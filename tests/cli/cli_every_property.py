"""Every built-in property on the built quillset-cli: --set NAME=VALUE and --unset, --properties for every
output of --show, a values table naming any property, {mtime}, --clean personal and all with their report
and dry-run rows, and --audit, on a workbook, a text document, an OpenDocument text and a legacy workbook
made here. Values are read back with zipfile and ElementTree, independently of the engine, where the
format is a package.

Usage: cli_every_property.py QUILLSET_CLI BENCH_FOLDER [unittest arguments]
"""

import csv
import datetime
import io
import json
import os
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
import documentgen  # noqa: E402
import legacygen  # noqa: E402
import workbookgen  # noqa: E402

ORIGINAL = {"Title": "Old title", "Subject": "Old subject", "Author": "Ada Author", "Manager": "Max Manager",
            "Company": "Tarnwick", "Category": "Reports", "Keywords": "q3; ledger", "Comments": "Draft"}
PERSONAL = ("Author", "LastModifiedBy", "Manager", "Company", "PrintedBy", "Template", "HyperlinkBase")
FILES = ("book.xlsx", "text.docx", "text.odt", "legacy.xls")
DC = "{http://purl.org/dc/elements/1.1/}"
EP = "{http://schemas.openxmlformats.org/officeDocument/2006/extended-properties}"
MAY_2024 = 1714555800  # 2024-05-01T09:30:00Z


def make(folder):
    """The four documents with the original values, each in folder."""
    workbookgen.write_workbook(folder / "book.xlsx", 4000, 1, ORIGINAL)
    documentgen.write_document(folder / "text.docx", 4000, 2, ORIGINAL, "docx")
    documentgen.write_document(folder / "text.odt", 4000, 3, ORIGINAL, "odt")
    legacygen.write_legacy_workbook(folder / "legacy.xls", 8000, 4, ORIGINAL)


def package_values(path):
    """The core and extended values of an Office Open XML package by element: tag -> text, read with zipfile."""
    values = {}
    with zipfile.ZipFile(path) as archive:
        for part in ("docProps/core.xml", "docProps/app.xml"):
            for element in ElementTree.fromstring(archive.read(part)):
                values[element.tag] = "".join(element.itertext())
    return values


class EveryProperty(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="quillset-every-"))
        self.addCleanup(shutil.rmtree, self.folder)
        make(self.folder)
        (self.folder / "out").mkdir()

    def run_cli(self, *arguments):
        return subprocess.run([str(CLI), *map(str, arguments)], cwd=self.folder, capture_output=True,
                              env={**os.environ, "LC_ALL": "C.UTF-8"})

    def shown(self, *files, properties="all"):
        """--show --format json of the files: path -> properties."""
        result = self.run_cli("--show", "--format", "json", "--properties", properties, *files)
        self.assertEqual(result.returncode, 0, result.stderr)
        return {item["path"]: item for item in json.loads(result.stdout)}

    def test_set_and_unset_by_name_in_every_format(self):
        result = self.run_cli("--output", "out", "--set", "title=New title", "--unset", "Company", "--set",
                              "custom:Dept=Sales", "--unset", "custom:Absent", "--report", "report.csv", *FILES)
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = self.shown(*("out/" + f for f in FILES))
        for file in FILES:
            with self.subTest(file=file):
                properties = shown["out/" + file]["properties"]
                self.assertEqual(properties["Title"], "New title")
                self.assertEqual(properties["Company"], "")
                self.assertEqual(properties["Author"], ORIGINAL["Author"])
                self.assertEqual(shown["out/" + file]["custom"], [{"name": "Dept", "type": "text", "value": "Sales"}])
        with open(self.folder / "report.csv", newline="", encoding="utf-8") as report:
            rows = [row for row in csv.DictReader(report) if row["Path"] == "book.xlsx"]
        self.assertEqual([(r["Property"], r["Before"], r["After"], r["Outcome"]) for r in rows],
                         [("Title", "Old title", "New title", "written"), ("Company", "Tarnwick", "", "removed"),
                          ("custom:Dept", "", "Sales", "written")])
        values = package_values(self.folder / "out/book.xlsx")
        self.assertEqual(values[DC + "title"], "New title")
        self.assertEqual(values.get(EP + "Company", ""), "")

    def test_a_property_the_format_has_no_place_for(self):
        # A package has no place for PrintedBy: a value fails the file, saying so; emptying asks nothing.
        result = self.run_cli("--output", "out", "--set", "PrintedBy=Ada", "book.xlsx")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b'book.xlsx: Cannot set PrintedBy of "book.xlsx": this format has no place for it',
                      result.stderr)
        self.assertFalse((self.folder / "out/book.xlsx").exists())
        result = self.run_cli("--output", "out", "--set", "PrintedBy=", "--unset", "HyperlinkBase", "--dry-run",
                              "book.xlsx")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"PrintedBy", result.stdout)

    def test_properties_pick_the_columns_of_every_output(self):
        tsv = self.run_cli("--show", "--properties", "Company,PrintedBy,title", "book.xlsx", "text.odt")
        self.assertEqual(tsv.stdout.decode().splitlines(),
                         ["Path\tCompany\tPrintedBy\tTitle", "book.xlsx\tTarnwick\t\tOld title",
                          "text.odt\tTarnwick\t\tOld title"])
        table = self.run_cli("--show", "--format", "csv", "--properties", "Title,PrintedBy", "book.xlsx")
        self.assertEqual(table.stdout.decode().splitlines(), ["Path,Title,PrintedBy", "book.xlsx,Old title,"])
        shown = self.shown("book.xlsx", properties="Title,PrintedBy")["book.xlsx"]["properties"]
        self.assertEqual(shown, {"Title": "Old title"})  # no place for PrintedBy: left out
        every = self.shown(*FILES)
        for file in FILES:
            self.assertTrue(set(ORIGINAL) <= set(every[file]["properties"]), file)
        default = self.run_cli("--show", "book.xlsx").stdout.decode().splitlines()[0]
        self.assertEqual(default, "Path\t" + "\t".join(ORIGINAL))

    def test_a_values_table_may_name_any_property(self):
        table = self.folder / "values.csv"
        table.write_text("Path,Title,PrintedBy\nbook.xlsx,From table,\ntext.docx,Other,Ada\n", encoding="utf-8")
        result = self.run_cli("--values", table, "--output", "out")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.shown("out/book.xlsx")["out/book.xlsx"]["properties"]["Title"], "From table")
        self.assertIn(b"Cannot set PrintedBy", result.stderr)
        self.assertFalse((self.folder / "out/text.docx").exists())

    def test_mtime_is_the_files_modification_time(self):
        for file in FILES:
            os.utime(self.folder / file, (MAY_2024, MAY_2024))
        result = self.run_cli("--output", "out", "--templates", "--set", "Comments=saved {mtime}", *FILES)
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = self.shown(*("out/" + f for f in FILES))
        for file in FILES:
            self.assertEqual(shown["out/" + file]["properties"]["Comments"], "saved 2024-05-01T09:30:00Z")

    def test_clean_personal_lists_each_removal_and_leaves_nothing_to_audit(self):
        audit = self.run_cli("--audit", *FILES)
        self.assertEqual(audit.returncode, 1)
        lines = audit.stdout.decode().splitlines()
        self.assertEqual(lines[0], "Path\tProperty\tValue")
        self.assertIn("text.odt\tAuthor\tAda Author", lines)
        self.assertIn("legacy.xls\tCompany\tTarnwick", lines)
        self.assertFalse(any("\tTitle\t" in line for line in lines))
        dry = self.run_cli("--clean", "personal", "--dry-run", *FILES)
        self.assertEqual(dry.returncode, 0, dry.stderr)
        for file in FILES:
            for name in ("Author", "Manager", "Company"):
                self.assertIn(f"{file}\t{name}\t{ORIGINAL[name]}\t(removed)", dry.stdout.decode().splitlines())
        self.assertEqual(list((self.folder / "out").iterdir()), [])

        result = self.run_cli("--clean", "personal", "--set", "Company=Kept Ltd", "--output", "out", "--report",
                              "report.csv", *FILES)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.folder / "report.csv", newline="", encoding="utf-8") as report:
            rows = {(r["Path"], r["Property"]): r["Outcome"] for r in csv.DictReader(report)}
        self.assertEqual(rows[("text.odt", "Author")], "removed")
        self.assertEqual(rows[("legacy.xls", "Company")], "written")
        copies = ["out/" + f for f in FILES]
        after = self.run_cli("--audit", *copies)
        self.assertEqual(after.returncode, 1)  # the Company set after the clean
        self.assertEqual(sorted(after.stdout.decode().splitlines()[1:]),
                         sorted(f"{c}\tCompany\tKept Ltd" for c in copies))
        shown = self.shown(*copies)
        for file in FILES:
            for name in ("Title", "Subject", "Category", "Keywords", "Comments"):
                self.assertEqual(shown["out/" + file]["properties"][name], ORIGINAL[name])
        values = package_values(self.folder / "out/text.docx")
        self.assertEqual(values.get(DC + "creator", ""), "")
        self.assertEqual(values[DC + "title"], ORIGINAL["Title"])

    def test_clean_all_removes_every_value_and_every_custom_property(self):
        first = self.run_cli("--in-place", "--custom", "Dept=Sales", "--custom", "Ref=A-1", *FILES)
        self.assertEqual(first.returncode, 0, first.stderr)
        result = self.run_cli("--clean", "all", "--set", "Title=Kept", "--output", "out", "--report", "report.csv",
                              *FILES)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.folder / "report.csv", newline="", encoding="utf-8") as report:
            rows = [(r["Path"], r["Property"], r["Outcome"]) for r in csv.DictReader(report)]
        self.assertIn(("text.docx", "custom:Ref", "removed"), rows)
        self.assertIn(("text.docx", "Keywords", "removed"), rows)
        copies = ["out/" + f for f in FILES]
        audit = self.run_cli("--audit", "--properties", "all", *copies)
        self.assertEqual(sorted(audit.stdout.decode().splitlines()[1:]), sorted(f"{c}\tTitle\tKept" for c in copies))
        self.assertEqual(audit.returncode, 1)
        for file, item in self.shown(*copies).items():
            self.assertEqual(item["custom"], [], file)
            self.assertEqual({k: v for k, v in item["properties"].items() if v}, {"Title": "Kept"}, file)

    def test_audit_exit_status(self):
        clean = self.run_cli("--output", "out", "--clean", "personal", *FILES)
        self.assertEqual(clean.returncode, 0, clean.stderr)
        self.assertEqual(self.run_cli("--audit", *("out/" + f for f in FILES)).returncode, 0)
        self.assertEqual(self.run_cli("--audit", "--properties", "Title", "out/book.xlsx").returncode, 1)
        (self.folder / "notes.txt").write_text("not a document")
        unreadable = self.run_cli("--audit", "out/book.xlsx", "notes.txt")
        self.assertEqual(unreadable.returncode, 1)
        self.assertIn(b"notes.txt: Cannot open", unreadable.stderr)
        self.assertEqual(self.run_cli("--audit", "--clean", "all", "book.xlsx").returncode, 2)
        before = {f: (self.folder / f).read_bytes() for f in FILES}
        self.run_cli("--audit", "--properties", "all", *FILES)
        self.assertEqual({f: (self.folder / f).read_bytes() for f in FILES}, before)

    # The generated workbook records LastModifiedBy "Bench", Created and Modified.
    def test_clean_personal_removes_last_modified_by(self):
        self.assertIn("book.xlsx\tLastModifiedBy\tBench", self.run_cli("--audit", "book.xlsx").stdout.decode())
        result = self.run_cli("--output", "out", "--clean", "personal", "--report", "report.csv", "book.xlsx")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("book.xlsx,LastModifiedBy,Bench,,removed", (self.folder / "report.csv").read_text())
        values = package_values(self.folder / "out/book.xlsx")
        self.assertNotIn("{http://schemas.openxmlformats.org/package/2006/metadata/core-properties}lastModifiedBy",
                         values)
        self.assertEqual(values["{http://purl.org/dc/terms/}created"], "2021-08-31T09:00:00Z")

    def test_clean_all_removes_the_dates(self):
        result = self.run_cli("--output", "out", "--clean", "all", "--dry-run", "book.xlsx")
        self.assertIn("book.xlsx\tCreated\t2021-08-31T09:00:00Z\t(removed)", result.stdout.decode())
        result = self.run_cli("--output", "out", "--clean", "all", "book.xlsx")
        self.assertEqual(result.returncode, 0, result.stderr)
        values = package_values(self.folder / "out/book.xlsx")
        self.assertNotIn("{http://purl.org/dc/terms/}created", values)
        self.assertNotIn("{http://purl.org/dc/terms/}modified", values)
        self.assertEqual(self.run_cli("--audit", "--properties", "all", "out/book.xlsx").returncode, 0)

    def test_set_a_date_and_show_it(self):
        self.assertEqual(self.shown("book.xlsx", properties="Created")["book.xlsx"]["properties"],
                         {"Created": "2021-08-31T09:00:00Z"})
        result = self.run_cli("--output", "out", "--set", "Created=2024-05-01T11:30:00+02:00", "--report",
                              "report.csv", "book.xlsx")
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = self.shown("out/book.xlsx", properties="Created")["out/book.xlsx"]["properties"]["Created"]
        self.assertEqual(datetime.datetime.fromisoformat(shown.replace("Z", "+00:00")),
                         datetime.datetime(2024, 5, 1, 9, 30, tzinfo=datetime.timezone.utc))


if __name__ == "__main__":
    unittest.main()
