#!/usr/bin/env python3
"""Times quillset-cli on many custom-property edits of one file, at a size and at a quarter of it.

Cases: a .docx given N custom columns by a values table and then given all of them again (each a
replacement), the same on a legacy .xls (the compound property sets .doc files share), and an .odt
whose meta.xml holds M user-defined fields of one name in alternating case, set once and removed
once. Time linear in the number of properties makes the full size take about four times the
quarter; the goal is at most eight times (quadratic work gives sixteen) and 10 s. Below half a second
for the full size the start of the program outweighs the edits, and only the 10 s count. See
README.md.
"""

import argparse
import csv
import json
import os
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import documentgen
import legacygen

TIME = "/usr/bin/time"  # GNU time, Debian package "time"
MAX_SECONDS = 10.0
MAX_RATIO = 8.0
PROPERTIES = {name: name.lower() for name in ("Title", "Subject", "Author", "Manager", "Company", "Category",
                                              "Keywords", "Comments")}


def measure(argv, folder):
    peak_file = folder / "peak"
    started = time.perf_counter()
    process = subprocess.run([TIME, "-f", "%M", "-o", str(peak_file), *argv], capture_output=True, check=False)
    seconds = time.perf_counter() - started
    if process.returncode != 0:
        sys.exit(f"{' '.join(argv[:3])}... failed: {process.stderr.decode(errors='replace')[-500:]}")
    return seconds, int(peak_file.read_text().split()[-1]) / 1024


def custom_count(cli, path):
    shown = subprocess.run([cli, "--show", "--format", "json", str(path)], capture_output=True, check=True)
    return len(json.loads(shown.stdout)[0]["custom"])


def table(path, source, count, prefix):
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["Path"] + [f"custom:c{i}" for i in range(count)])
        writer.writerow([str(source)] + [f"{prefix}{i}" for i in range(count)])


def columns_case(cli, folder, source, count):
    """Adds count text properties, then replaces them all; the runs' times and peaks."""
    runs = []
    current = source
    for round_, prefix in enumerate(("v", "w")):
        out = folder / f"out{round_}"
        out.mkdir(exist_ok=True)
        table(folder / "table.csv", current, count, prefix)
        runs.append(measure([cli, "--values", str(folder / "table.csv"), "--output", str(out)], folder))
        current = out / source.name
        if custom_count(cli, current) != count:
            sys.exit(f"{current} does not hold the {count} properties set")
    return runs


def one_name_case(cli, folder, count):
    """An .odt with count fields of one name: set (all but the first go), then removed from the source."""
    source = folder / "fields.odt"
    documentgen.write_document(folder / "plain.odt", 20_000, 1, PROPERTIES, "odt")
    with zipfile.ZipFile(folder / "plain.odt") as plain, zipfile.ZipFile(source, "w") as out:
        for info in plain.infolist():
            data = plain.read(info.filename)
            if info.filename == "meta.xml":
                fields = "".join(f'<meta:user-defined meta:name="{"Dup" if i % 2 else "dUP"}">{i}</meta:user-defined>'
                                 for i in range(count))
                data = data.replace(b"</office:meta>", fields.encode() + b"</office:meta>")
            out.writestr(info, data, compress_type=info.compress_type)
    runs = []
    for round_, edit in enumerate((["--custom", "dup=one"], ["--remove-custom", "DUP"])):
        out = folder / f"out{round_}"
        out.mkdir(exist_ok=True)
        runs.append(measure([cli, *edit, "--output", str(out), str(source)], folder))
        if custom_count(cli, out / source.name) != 1 - round_:
            sys.exit(f"{out / source.name} does not hold what was asked")
    return runs


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", type=Path, default=here.parent / "build" / "src" / "cli" / "quillset-cli")
    parser.add_argument("--workdir", type=Path,
                        default=Path(os.environ.get("TMPDIR", "/tmp")) / "quillset-customedits")
    args = parser.parse_args()
    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is missing: install the Debian package \"time\"")
    cli = str(args.cli.resolve())

    def docx(folder, count):
        documentgen.write_document(folder / "doc.docx", 20_000, 1, PROPERTIES, "docx")
        return columns_case(cli, folder, folder / "doc.docx", count)

    def xls(folder, count):
        legacygen.write_legacy_workbook(folder / "book.xls", 20_000, 1, PROPERTIES)
        return columns_case(cli, folder, folder / "book.xls", count)

    cases = [("docx, custom columns (add, replace)", docx, 10_000),
             (".xls, custom columns (add, replace)", xls, 4_000),
             (".odt, fields of one name (set, remove)", lambda f, n: one_name_case(cli, f, n), 24_000)]
    print("| case | size | runs (s) | peak (MB) | quarter size (s) | ratio |")
    print("| --- | --- | --- | --- | --- | --- |")
    all_met = True
    for index, (name, run, size) in enumerate(cases):
        results = {}
        for n in (size // 4, size):
            folder = args.workdir / f"case{index}-{n}"
            folder.mkdir(parents=True, exist_ok=True)
            results[n] = run(folder, n)
        full, quarter = results[size], results[size // 4]
        ratio = sum(s for s, _ in full) / max(sum(s for s, _ in quarter), 1e-3)
        measurable = sum(s for s, _ in full) >= 0.5
        met = (ratio <= MAX_RATIO or not measurable) and all(s <= MAX_SECONDS for s, _ in full)
        all_met = all_met and met
        print(f"| {name} | {size:,} | {', '.join(f'{s:.2f}' for s, _ in full)} | "
              f"{max(p for _, p in full):.0f} | {', '.join(f'{s:.2f}' for s, _ in quarter)} | "
              f"{ratio:.1f}{'' if met else ' (missed)'} |")
    sys.exit(0 if all_met else 1)


if __name__ == "__main__":
    main()
