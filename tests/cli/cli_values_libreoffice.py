#!/usr/bin/env python3
"""The values table of both corpora, opened and saved again by LibreOffice without an edit, in three ways
of importing CSV: what --values --dry-run then reports is only what LibreOffice changed in the text of
text properties (never a line end, a boolean, a number or a date of a typed custom property), every such
change named once, and nothing fails.

Usage: cli_values_libreoffice.py QUILLSET_CLI CORPUS_DIR DOCUMENT_CORPUS_DIR
Exit 77 (skipped) when LibreOffice is not installed."""

import csv
import io
import json
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from libreoffice import LibreOffice, find_soffice  # noqa: E402

# The import dialog's choices as filter options: comma, double quote, UTF-8, from line 1, English
# numbers; then detect special numbers (8th) and evaluate formulas (13th).
WAYS = {
    "default settings": "CSV:44,34,76,1,,1033,false,false,false,false,false,-1,false",
    "detect special numbers": "CSV:44,34,76,1,,1033,false,true,false,false,false,-1,false",
    "evaluate formulas": "CSV:44,34,76,1,,1033,false,false,false,false,false,-1,true",
}
EXPORT = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,false,false,false"


def run(cli, *arguments):
    return subprocess.run([str(cli), *map(str, arguments)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def cells_by_path(text):
    rows = list(csv.reader(io.StringIO(text, newline="")))
    return {row[0].lstrip("'"): dict(zip(rows[0], row)) for row in rows[1:]}


def lines_alike(text):
    return text.replace("\r\n", "\n").replace("\r", "\n")


def main():
    cli, corpora = Path(sys.argv[1]), [Path(p) for p in sys.argv[2:4]]
    if not find_soffice():
        print("LibreOffice is not installed")
        return 77
    files = sorted(str(p) for folder in corpora for p in folder.iterdir() if p.is_file() and p.suffix != ".tsv")
    failures = []
    with tempfile.TemporaryDirectory(prefix="quillset-values-lo-") as work:
        work = Path(work)
        listed = work / "files.txt"
        listed.write_text("".join(f + "\n" for f in files), encoding="utf-8")
        shown = run(cli, "--show", "--format", "csv", "--files-from", listed)
        table = work / "table.csv"
        table.write_bytes(shown.stdout)
        typed = {}
        for entry in json.loads(run(cli, "--show", "--format", "json", "--files-from", listed).stdout):
            for custom in entry.get("custom", []):
                typed[(entry["path"], "custom:" + custom["name"])] = custom["type"]
        original = cells_by_path(shown.stdout.decode())
        print(f"{len(original)} readable files in the table")
        office = LibreOffice(work)
        for way, infilter in WAYS.items():
            out = work / way.replace(" ", "-")
            office.convert([table], out, EXPORT, infilter)
            saved = next(out.iterdir(), None)
            if saved is None:
                failures.append(f"{way}: LibreOffice wrote no table")
                continue
            dry = run(cli, "--values", saved, "--dry-run")
            lines = dry.stdout.decode().splitlines()
            counts, changes = lines[-1], [line.split("\t") for line in lines[1:-1]]
            print(f"{way}: {counts}")
            if dry.returncode != 0 or not counts.endswith("files failing: 0"):
                failures.append(f"{way}: the dry run failed: {dry.stderr.decode(errors='replace')}")
            if f"properties to change: {len(changes)}," not in counts:
                failures.append(f"{way}: {len(changes)} lines but {counts}")
            resaved = cells_by_path(saved.read_text(encoding="utf-8"))
            for path, prop, before, after in changes:
                print(f"  {path}\t{prop}\t{before}\t{after}")
                kind = typed.get((path, prop), "text")
                if kind != "text":
                    failures.append(f"{way}: a {kind} property changed: {path} {prop} {before} -> {after}")
                if before.replace("\\r\\n", "\\n").replace("\\r", "\\n") == after.replace("\\r\\n", "\\n"):
                    failures.append(f"{way}: only line ends changed: {path} {prop}")
                if original[path][prop] == resaved[path][prop]:
                    failures.append(f"{way}: reported although LibreOffice kept the cell: {path} {prop}")
            # And the other way round: every text cell LibreOffice rewrote, beyond its line ends, is named.
            named = {(path, prop) for path, prop, *_ in changes}
            for path, cells in resaved.items():
                for prop, cell in cells.items():
                    if prop != "Path" and typed.get((path, prop), "text") == "text" \
                            and lines_alike(cell) != lines_alike(original[path][prop]) and (path, prop) not in named:
                        failures.append(f"{way}: LibreOffice rewrote {path} {prop}, the dry run does not say so")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
