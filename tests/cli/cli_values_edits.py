#!/usr/bin/env python3
"""The values table of both corpora as .xlsx, .ods and CSV, with one edit in each row (non-ASCII text, a
line break, a quote, an emptied cell, a changed boolean custom property, a changed number custom
property), opened and saved again by LibreOffice in its own format, then given to --values --output
with --report: exactly the edits are written, every custom property keeps its type, the report has one
row per changed property and one per failed file, and nothing else changes.

The workbooks are edited in their XML (zipfile and minidom), the CSV with the csv module; what the copies
hold is read back through --show --format csv and json and compared with the rules of --values (line
ends alike, typed values by value).

Usage: cli_values_edits.py QUILLSET_CLI CORPUS_DIR DOCUMENT_CORPUS_DIR [--without-typed]
--without-typed (or QUILLSET_WITHOUT_TYPED=1) leaves out the boolean and number edits.
Exit 77 (skipped) when LibreOffice is not installed."""

import csv
import datetime
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path
from xml.dom import minidom

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from libreoffice import LibreOffice, find_soffice  # noqa: E402

BUILTIN = ["Title", "Subject", "Author", "Manager", "Company", "Category", "Keywords", "Comments"]
WAYS = {
    "xlsx": "xlsx:Calc MS Excel 2007 XML",
    "ods": "ods:calc8",
    # Default import settings, as cli_values_libreoffice's first way.
    "csv": "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,false,false,false",
}
CSV_IMPORT = "CSV:44,34,76,1,,1033,false,false,false,false,false,-1,false"
PROTECTED = re.compile(r"'*[=+\-@\t\r]")


def run(cli, *arguments):
    return subprocess.run([str(cli), *map(str, arguments)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def shown_cell(cell):
    """A CSV table's cell as the user sees it: one apostrophe less where --show protected it."""
    return cell[1:] if cell.startswith("'") and PROTECTED.match(cell[1:]) else cell


def csv_rows(text):
    return list(csv.reader(io.StringIO(text, newline="")))


def by_path(rows):
    header = rows[0]
    return {shown_cell(row[0]): {h: shown_cell(c) for h, c in zip(header[1:], row[1:])} for row in rows[1:]}


# ---- the comparison rules of --values

def lines_alike(text):
    return text.replace("\r\n", "\n").replace("\r", "\n")


def as_boolean(text):
    return {"true": True, "1": True, "false": False, "0": False}.get(text.strip().lower())


def as_number(text):
    try:
        return float(text)
    except ValueError:
        return None


def as_instant(text):
    try:
        moment = datetime.datetime.fromisoformat(text.strip().replace("Z", "+00:00"))
    except ValueError:
        return None
    return moment if moment.tzinfo else moment.replace(tzinfo=datetime.timezone.utc)


READERS = {"boolean": as_boolean, "integer": as_number, "number": as_number, "date": as_instant}


def alike(a, b, kind):
    read = READERS.get(kind)
    if read and read(a) is not None and read(b) is not None:
        return read(a) == read(b)
    return lines_alike(a) == lines_alike(b)


# ---- one edit per row

def flipped(value):
    return "false" if as_boolean(value) else "true"


def bumped(value, kind):
    return str(int(as_number(value)) + 1) if kind == "integer" else repr(as_number(value) + 0.25)


def typed_column(cells, types, kinds):
    """The row's first custom property of one of the kinds whose cell reads as its type."""
    for name, kind in types.items():
        if kind in kinds and READERS[kind](cells.get(name, "")) is not None:
            return name, kind
    return None


def candidates(cells, types):
    """Each kind of edit that this row can take: (kind, column, new text)."""
    found = {
        "non-ASCII": ("Title", "Ærø – 見出し ✓"),
        "line break": ("Comments", "first line\nsecond line"),
        "quote": ("Subject", 'a "quoted" word'),
    }
    filled = [name for name in BUILTIN if cells.get(name, "")]
    if filled:
        found["emptied"] = (filled[0], "")
    boolean = typed_column(cells, types, ("boolean",))
    if boolean:
        found["boolean"] = (boolean[0], flipped(cells[boolean[0]]))
    number = typed_column(cells, types, ("integer", "number"))
    if number:
        found["number"] = (number[0], bumped(cells[number[0]], number[1]))
    return {kind: edit for kind, edit in found.items() if not alike(cells.get(edit[0], ""), edit[1], "text")}


def plan_edits(table, types, with_typed):
    """Path -> (kind, column, text): the kind of each row is the one used least so far among those it can
    take, so that the few rows with typed properties get typed edits and the others cycle."""
    kinds = ["non-ASCII", "line break", "quote", "emptied"] + (["boolean", "number"] if with_typed else [])
    used = {kind: 0 for kind in kinds}
    edits = {}
    for path, cells in table.items():
        found = candidates(cells, types.get(path, {}))
        usable = [kind for kind in kinds if kind in found]
        kind = min(usable, key=lambda k: (used[k], kinds.index(k)))
        used[kind] += 1
        edits[path] = (kind, *found[kind])
    return edits, used


# ---- the edits made in each kind of table

def column_index(reference):
    number = 0
    for letter in re.match(r"[A-Z]+", reference).group(0):
        number = number * 26 + ord(letter) - 64
    return number - 1


def column_name(index):
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(65 + rest) + name
    return name


def repacked(data, replaced):
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            target.writestr(info, replaced.get(info.filename, source.read(info)))
    return out.getvalue()


def edited_xlsx(data, cells):
    """cells: (row from 0, column from 0) -> text. A new text is a new shared string; an emptied cell
    keeps only its style."""
    with zipfile.ZipFile(io.BytesIO(data)) as book:
        strings = minidom.parseString(book.read("xl/sharedStrings.xml"))
        sheet = minidom.parseString(book.read("xl/worksheets/sheet1.xml"))
    table = strings.documentElement
    for row in sheet.getElementsByTagName("row"):
        number = int(row.getAttribute("r")) - 1
        present = {column_index(c.getAttribute("r")): c for c in row.getElementsByTagName("c")}
        for (r, column), text in cells.items():
            if r != number:
                continue
            cell = present.get(column)
            if cell is None:
                cell = sheet.createElement("c")
                cell.setAttribute("r", f"{column_name(column)}{number + 1}")
                later = [c for k, c in sorted(present.items()) if k > column]
                row.insertBefore(cell, later[0] if later else None)
            while cell.firstChild:
                cell.removeChild(cell.firstChild)
            if cell.hasAttribute("t"):
                cell.removeAttribute("t")
            if text:
                item, t = strings.createElement("si"), strings.createElement("t")
                t.setAttribute("xml:space", "preserve")
                t.appendChild(strings.createTextNode(text))
                item.appendChild(t)
                table.appendChild(item)
                value = sheet.createElement("v")
                value.appendChild(sheet.createTextNode(str(len(table.getElementsByTagName("si")) - 1)))
                cell.setAttribute("t", "s")
                cell.appendChild(value)
    for attribute in ("count", "uniqueCount"):
        table.setAttribute(attribute, str(len(table.getElementsByTagName("si"))))
    return repacked(data, {"xl/sharedStrings.xml": strings.toxml("UTF-8"),
                           "xl/worksheets/sheet1.xml": sheet.toxml("UTF-8")})


def edited_ods(data, cells):
    """cells as for edited_xlsx; a text is a string cell of one paragraph per line."""
    with zipfile.ZipFile(io.BytesIO(data)) as book:
        content = minidom.parseString(book.read("content.xml"))
    table = content.getElementsByTagName("table:table")[0]
    for number, row in enumerate(table.getElementsByTagName("table:table-row")):
        row_cells = [c for c in row.childNodes if c.nodeName == "table:table-cell"]
        assert not any(c.hasAttribute("table:number-columns-repeated") for c in row_cells), "repeated cells"
        for (r, column), text in cells.items():
            if r != number:
                continue
            cell = row_cells[column]
            while cell.firstChild:
                cell.removeChild(cell.firstChild)
            if cell.hasAttribute("office:value-type"):
                cell.removeAttribute("office:value-type")
            if text:
                cell.setAttribute("office:value-type", "string")
                for line in text.split("\n"):
                    paragraph = content.createElement("text:p")
                    paragraph.appendChild(content.createTextNode(line))
                    cell.appendChild(paragraph)
    return repacked(data, {"content.xml": content.toxml("UTF-8")})


def edited_csv(data, cells):
    rows = csv_rows(data.decode("utf-8"))
    for (r, column), text in cells.items():
        rows[r][column] = text
    out = io.StringIO(newline="")
    csv.writer(out).writerows(rows)
    return out.getvalue().encode("utf-8")


EDITORS = {"xlsx": edited_xlsx, "ods": edited_ods, "csv": edited_csv}


# ---- checks of one way

class Way:
    def __init__(self, cli, work, form, failures):
        self.cli, self.work, self.form, self.failures = cli, work / form, form, failures
        self.work.mkdir()

    def fail(self, text):
        self.failures.append(f"{self.form}: {text}")

    def expected_table(self, edited, saved, types):
        """What each copy should show: the edited table, but for a cell LibreOffice rewrote (a CSV table's
        text only; never a typed value, never in a workbook), which the user then saves as it shows."""
        if saved is None:
            return edited
        expected = {}
        for path, cells in edited.items():
            expected[path] = dict(cells)
            for name, cell in saved.get(path, {}).items():
                kind = types.get(path, {}).get(name, "text")
                if not alike(cell, cells.get(name, ""), kind):
                    if kind != "text":
                        self.fail(f"LibreOffice rewrote the {kind} {path} {name}: {cells.get(name)!r} -> {cell!r}")
                    expected[path][name] = cell
        return expected

    def check_report(self, report, changes, failure_lines):
        """Checks the report against the changes and the failure lines the run printed; gives the files that
        failed."""
        rows = csv_rows(report.read_text(encoding="utf-8"))
        if rows[0] != ["Path", "Property", "Before", "After", "Outcome"]:
            self.fail(f"report header {rows[0]}")
        failed = [r[0] for r in rows[1:] if not r[1]]
        if len(set(failed)) != len(failed) or len(failed) != failure_lines:
            self.fail(f"{len(failed)} failure rows for {failure_lines} failure lines: {failed}")
        for path, _, _, _, outcome in (r for r in rows[1:] if not r[1]):
            if not outcome.startswith("failed: "):
                self.fail(f"report outcome {outcome!r} for the file {path}")
        listed = sorted((r[0], r[1]) for r in rows[1:] if r[1])
        wanted = sorted(key for key in changes if key[0] not in failed)
        for extra in sorted(set(listed) - set(wanted)) + [k for k in set(listed) if listed.count(k) > 1]:
            self.fail(f"report row for an unchanged or doubled property: {extra}")
        for missing in sorted(set(wanted) - set(listed)):
            self.fail(f"no report row for the changed property {missing}")
        for path, prop, _, after, outcome in (r for r in rows[1:] if r[1]):
            if outcome != "written":
                self.fail(f"report outcome {outcome!r} for {path} {prop}")
            if (path, prop) in changes and not alike(after, changes[(path, prop)][1], "text"):
                self.fail(f"report gives {after!r} for {path} {prop}, the table {changes[(path, prop)][1]!r}")
        return set(failed)

    def check_copies(self, out, expected, written, types, source_json):
        copies = sorted(out.iterdir())
        if sorted(c.name for c in copies) != sorted(Path(p).name for p in written):
            self.fail(f"{len(copies)} copies for {len(written)} files written")
        listed = self.work / "copies.txt"
        listed.write_text("".join(f"{c}\n" for c in copies), encoding="utf-8")
        shown = run(self.cli, "--show", "--format", "csv", "--files-from", listed)
        if shown.returncode != 0:
            self.fail(f"the copies do not show: {shown.stderr.decode(errors='replace')}")
        source_of = {Path(p).name: p for p in written}
        for copy, cells in by_path(csv_rows(shown.stdout.decode("utf-8"))).items():
            path = source_of[Path(copy).name]
            want = expected[path]
            for name in sorted(set(cells) | set(want)):
                kind = types.get(path, {}).get(name, "text")
                if not alike(cells.get(name, ""), want.get(name, ""), kind):
                    self.fail(f"{path} {name}: the copy holds {cells.get(name)!r}, the table {want.get(name)!r}")
        copied = json.loads(run(self.cli, "--show", "--format", "json", "--files-from", listed).stdout)
        for entry in copied:
            before = source_json[source_of[Path(entry["path"]).name]]
            kinds = sorted((c["name"], c["type"]) for c in entry.get("custom", []))
            if kinds != sorted((c["name"], c["type"]) for c in before.get("custom", [])):
                self.fail(f"{entry['path']}: custom properties {kinds}, before "
                          f"{sorted((c['name'], c['type']) for c in before.get('custom', []))}")
        return len(copied)


def main():
    arguments = [a for a in sys.argv[1:] if a != "--without-typed"]
    with_typed = "--without-typed" not in sys.argv and os.environ.get("QUILLSET_WITHOUT_TYPED") != "1"
    cli, corpora = Path(arguments[0]), [Path(p) for p in arguments[1:3]]
    if not find_soffice():
        print("LibreOffice is not installed")
        return 77
    files = sorted(str(p) for folder in corpora for p in folder.iterdir()
                   if p.is_file() and p.name != "MANIFEST.tsv" and p.suffix != ".md")
    failures = []
    with tempfile.TemporaryDirectory(prefix="quillset-values-edits-") as work:
        work = Path(work)
        listed = work / "files.txt"
        listed.write_text("".join(f + "\n" for f in files), encoding="utf-8")
        source_json = {e["path"]: e for e in json.loads(run(cli, "--show", "--format", "json", "--files-from",
                                                            listed).stdout) if "properties" in e}
        types = {path: {"custom:" + c["name"]: c["type"] for c in e.get("custom", [])}
                 for path, e in source_json.items()}
        csv_table = run(cli, "--show", "--format", "csv", "--files-from", listed).stdout
        header = csv_rows(csv_table.decode("utf-8"))[0]
        original = by_path(csv_rows(csv_table.decode("utf-8")))
        paths = list(original)
        edits, used = plan_edits(original, types, with_typed)
        print(f"{len(paths)} readable files; edits: {used}" + ("" if with_typed else " (typed kinds left out)"))
        edited = {path: {**cells, edits[path][1]: edits[path][2]} for path, cells in original.items()}
        cells = {(paths.index(path) + 1, header.index(column)): text for path, (_, column, text) in edits.items()}
        # The files no change may be made to at all (a signed one): the only ones that may fail.
        plain = run(cli, "--dry-run", "--title", "x", "--files-from", listed).stdout.decode("utf-8")
        unchangeable = {line.split("\t")[0] for line in plain.splitlines()
                        if line.split("\t")[1:2] == ["(failed)"] and line.split("\t")[0] in original}
        office = LibreOffice(work)
        for form, kind in WAYS.items():
            way = Way(cli, work, form, failures)
            table = way.work / f"table.{form}"
            shown = run(cli, "--show", "--format", form, "--files-from", listed)
            table.write_bytes(EDITORS[form](shown.stdout, cells))
            office.convert([table], way.work / "saved", kind, CSV_IMPORT if form == "csv" else None)
            saved = way.work / "saved" / table.name
            if not saved.exists():
                way.fail("LibreOffice wrote no table")
                continue
            resaved = by_path(csv_rows(saved.read_text(encoding="utf-8"))) if form == "csv" else None
            expected = way.expected_table(edited, resaved, types)
            changes = {(path, name): (original[path].get(name, ""), cell)
                       for path, row in expected.items() for name, cell in row.items()
                       if not alike(cell, original[path].get(name, ""), types.get(path, {}).get(name, "text"))}
            out, report = way.work / "out", way.work / "report.csv"
            out.mkdir()
            result = run(cli, "--values", saved, "--output", out, "--report", report, "--quiet")
            lines = result.stderr.decode("utf-8").splitlines()
            for line in lines:
                print(f"  {form} failed: {line}")
            failed = way.check_report(report, changes, len(lines))
            if failed != unchangeable:
                way.fail(f"failed {sorted(failed)}, but only {sorted(unchangeable)} cannot be changed")
            if result.returncode != (1 if lines else 0):
                way.fail(f"exit {result.returncode}: {result.stderr.decode(errors='replace')}")
            written = [p for p in paths if p not in failed]
            copied = way.check_copies(out, expected, written, types, source_json)
            print(f"{form}: {len(changes)} properties to change, {len(written)} files written, "
                  f"{copied} copies compared, {len(failed)} failed")
    for failure in failures[:200]:
        print("FAIL " + failure)
    if len(failures) > 200:
        print(f"FAIL and {len(failures) - 200} more")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
