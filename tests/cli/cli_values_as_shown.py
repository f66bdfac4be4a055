#!/usr/bin/env python3
"""A values table that went through a spreadsheet program: cells it rewrote without an edit (line ends,
booleans, numbers, dates) change nothing; edited cells change only their properties, typed custom
properties keep their type or fail their row; reports and dry runs list only what changes.

Usage: cli_values_as_shown.py QUILLSET_CLI BENCH_DIR [unittest options]"""

import csv
import io
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from cli_end_to_end import CliTest, read_csv_text, tree_state  # noqa: E402
from cli_run_safety import add_custom_part  # noqa: E402

TYPED = [("Note", "first&#13;\nsecond"), ("Reviewed", "true", "bool"), ("AppVersion", "14.0300", "r8"),
         ("Due", "2024-01-05T00:00:00Z", "filetime")]


def as_a_spreadsheet_saves_it(text):
    """What a spreadsheet program's CSV export gives for cells nobody edited: LF line ends in cells,
    booleans in capitals, numbers without trailing zeros, a date without its time."""
    rows = read_csv_text(text)
    rewritten = {"true": "TRUE", "false": "FALSE", "14.0300": "14.03", "2024-01-05T00:00:00Z": "2024-01-05"}
    for row in rows[1:]:
        row[:] = [rewritten.get(cell, cell).replace("\r\n", "\n") for cell in row]
    out = io.StringIO(newline="")
    csv.writer(out).writerows(rows)
    return out.getvalue()


class ValuesAsShown(CliTest):
    def make_typed(self, name):
        book = self.make(name)
        add_custom_part(book, TYPED)
        self.assert_ok(self.run_cli("--in-place", "--title", "=1+1", "--comments", "a\r\nb", book))
        return book

    def shown(self, *books):
        result = self.run_cli("--show", "--format", "csv", *books)
        self.assert_ok(result)
        return result.stdout.decode()

    def test_a_table_saved_again_by_a_spreadsheet_program_changes_nothing(self):
        books = [self.make_typed("A.xlsx"), self.make_typed("B.xlsx")]
        shown = self.shown(*books)
        header = read_csv_text(shown)[0]
        self.assertEqual(read_csv_text(shown)[1][header.index("Title")], "'=1+1")
        table = self.dir / "values.csv"
        table.write_text(as_a_spreadsheet_saves_it(shown), encoding="utf-8", newline="")
        self.assertNotEqual(table.read_bytes().decode(), shown)
        before = tree_state(self.src)
        dry = self.run_cli("--values", table, "--dry-run")
        self.assert_ok(dry)
        self.assertEqual(dry.stdout.decode(), "Path\tProperty\tCurrent\tNew\n"
                         "files to change: 0, properties to change: 0, files unchanged: 2, files failing: 0\n")
        report = self.dir / "report.csv"
        self.assert_ok(self.run_cli("--values", table, "--in-place", "--report", report))
        self.assertEqual(tree_state(self.src), before)
        self.assertEqual(read_csv_text(report.read_bytes().decode()),
                         [["Path", "Property", "Before", "After", "Outcome"]])

    def test_edits_change_only_their_properties_and_typed_ones_fail_or_are_retyped(self):
        edited, failing = self.make_typed("Edited.xlsx"), self.make_typed("Failing.xlsx")
        rows = read_csv_text(as_a_spreadsheet_saves_it(self.shown(edited, failing)))
        header = rows[0]
        rows[1][header.index("Comments")] = "x\r\ny"
        rows[1][header.index("Title")] = "'@here"
        rows[1][header.index("custom:Note")] = ""
        rows[2][header.index("custom:Reviewed")] = "perhaps"
        table = self.dir / "values.csv"
        with open(table, "w", newline="", encoding="utf-8") as out:
            csv.writer(out).writerows(rows)
        reason = (f"Cannot set custom:Reviewed of \"{failing}\": \"perhaps\" is not a boolean (true, false, 1 or 0),"
                  " as the property is (--retype makes it a text property)")
        dry = self.run_cli("--values", table, "--dry-run")
        self.assertEqual(dry.returncode, 1)
        self.assertEqual(dry.stdout.decode(), "Path\tProperty\tCurrent\tNew\n"
                         f"{edited}\tTitle\t=1+1\t@here\n"
                         f"{edited}\tComments\ta\\r\\nb\tx\\r\\ny\n"
                         f"{edited}\tcustom:Note\tfirst\\r\\nsecond\t(removed)\n"
                         f"{failing}\t(failed)\t\t{reason}\n"
                         "files to change: 1, properties to change: 3, files unchanged: 0, files failing: 1\n")
        report = self.dir / "report.csv"
        result = self.run_cli("--values", table, "--output", self.out, "--report", report)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(read_csv_text(report.read_bytes().decode()), [
            ["Path", "Property", "Before", "After", "Outcome"],
            [str(edited), "Title", "=1+1", "@here", "written"],
            [str(edited), "Comments", "a\r\nb", "x\r\ny", "written"],
            [str(edited), "custom:Note", "first\r\nsecond", "", "removed"],
            [str(failing), "", "", "", "failed: " + reason],
        ])
        self.assertFalse((self.out / "Failing.xlsx").exists())
        # The copy shows the edited row, modulo what the spreadsheet program rewrote; the removed column is gone.
        shown = read_csv_text(as_a_spreadsheet_saves_it(self.shown(self.out / "Edited.xlsx")))
        table_row = {column: cell.replace("\r\n", "\n") for column, cell in zip(header, rows[1])}
        del table_row["Path"], table_row["custom:Note"]
        self.assertEqual(dict(zip(shown[0][1:], shown[1][1:])), table_row)
        # The line ends the user typed are the ones written.
        self.assertIn('"Comments": "x\\r\\ny"', self.run_cli("--show", "--format", "json", self.out / "Edited.xlsx")
                      .stdout.decode())

        retyped = self.run_cli("--values", table, "--output", self.out, "--retype", "--report", report)
        self.assert_ok(retyped)
        json_rows = self.run_cli("--show", "--format", "json", self.out / "Failing.xlsx").stdout.decode()
        self.assertIn('{"name": "Reviewed", "type": "text", "value": "perhaps"}', json_rows)
        self.assertIn('{"name": "AppVersion", "type": "number", "value": "14.0300"}', json_rows)

    def test_changed_typed_values_keep_their_types_and_show_as_written(self):
        book = self.make_typed("Typed.xlsx")
        rows = read_csv_text(as_a_spreadsheet_saves_it(self.shown(book)))
        header = rows[0]
        rows[1][header.index("custom:Reviewed")] = "FALSE"
        rows[1][header.index("custom:AppVersion")] = "15.50"
        rows[1][header.index("custom:Due")] = "2024-02-29"
        table = self.dir / "values.csv"
        with open(table, "w", newline="", encoding="utf-8") as out:
            csv.writer(out).writerows(rows)
        changes = [("custom:AppVersion", "14.0300", "15.5"),
                   ("custom:Due", "2024-01-05T00:00:00Z", "2024-02-29T00:00:00Z"),
                   ("custom:Reviewed", "true", "false")]
        dry = self.run_cli("--values", table, "--dry-run")
        self.assert_ok(dry)
        self.assertEqual(dry.stdout.decode(), "Path\tProperty\tCurrent\tNew\n" +
                         "".join(f"{book}\t{name}\t{old}\t{new}\n" for name, old, new in changes) +
                         "files to change: 1, properties to change: 3, files unchanged: 0, files failing: 0\n")
        report = self.dir / "report.csv"
        self.assert_ok(self.run_cli("--values", table, "--in-place", "--report", report))
        self.assertEqual(read_csv_text(report.read_bytes().decode()),
                         [["Path", "Property", "Before", "After", "Outcome"]] +
                         [[str(book), name, old, new, "written"] for name, old, new in changes])
        json_rows = self.run_cli("--show", "--format", "json", book).stdout.decode()
        for typed in ['{"name": "Reviewed", "type": "boolean", "value": "false"}',
                      '{"name": "AppVersion", "type": "number", "value": "15.5"}',
                      '{"name": "Due", "type": "date", "value": "2024-02-29T00:00:00Z"}']:
            self.assertIn(typed, json_rows)


if __name__ == "__main__":
    unittest.main()
