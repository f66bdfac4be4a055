#!/usr/bin/env python3
"""Runs quillset-cli on generated worst-case workbooks and reports time and peak memory.

Each case is one package of at most 64 MB made to cost as much as its content can: deep nesting, many
attributes, many elements, many or long zip entries, big content types and relationships. Every case
runs twice, `--show` and a set of Title and Company, each under GNU time. The goal for every run is
at most 10 s and 256 MB peak resident memory, whether the file is saved or refused. See README.md.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
import zipfile
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

GENERATOR_VERSION = "3"
TIME = "/usr/bin/time"  # GNU time, Debian package "time"
MAX_SECONDS = 10.0
MAX_PEAK_MB = 256.0
TITLE = "Worst case"

CORE_NS = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
DC_NS = "http://purl.org/dc/elements/1.1/"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
MAIN_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
CORE_TYPE = "application/vnd.openxmlformats-package.core-properties+xml"
APP_TYPE = "application/vnd.openxmlformats-officedocument.extended-properties+xml"
CORE_REL = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
APP_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties"
MAIN_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"


def content_types(extra="", root_attributes="", core=True):
    overrides = f'<Override PartName="/xl/workbook.xml" ContentType="{MAIN_TYPE}"/>'
    if core:
        overrides += f'<Override PartName="/docProps/core.xml" ContentType="{CORE_TYPE}"/>'
    overrides += f'<Override PartName="/docProps/app.xml" ContentType="{APP_TYPE}"/>'
    return (f'{DECL}<Types{root_attributes} xmlns="{CT_NS}">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            f"{overrides}{extra}</Types>")


def relationships(extra="", root_attributes="", core=True):
    rels = f'<Relationship Id="rId1" Type="{MAIN_REL}" Target="xl/workbook.xml"/>'
    if core:
        rels += f'<Relationship Id="rId2" Type="{CORE_REL}" Target="docProps/core.xml"/>'
    rels += f'<Relationship Id="rId3" Type="{APP_REL}" Target="docProps/app.xml"/>'
    return f'{DECL}<Relationships{root_attributes} xmlns="{REL_NS}">{rels}{extra}</Relationships>'


def core(children="<dc:creator>Someone</dc:creator>", root_attributes=""):
    return (f'{DECL}<cp:coreProperties{root_attributes} xmlns:cp="{CORE_NS}" xmlns:dc="{DC_NS}">'
            f"{children}</cp:coreProperties>")


APP = (f'{DECL}<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">'
       "<Company>Old company</Company></Properties>")
WORKBOOK = ('<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            '<sheets/></workbook>')


def write_package(path, parts, stored=()):
    """parts: name -> text or bytes, in order; names in stored are written without compression."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, allowZip64=False) as archive:
        for name, data in parts.items():
            if isinstance(data, str):
                data = data.encode()
            method = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
            archive.writestr(zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6)), data, compress_type=method)


def package(**overrides):
    parts = {"[Content_Types].xml": content_types(), "_rels/.rels": relationships(), "xl/workbook.xml": WORKBOOK,
             "docProps/core.xml": core(), "docProps/app.xml": APP}
    parts.update(overrides)
    return {name: data for name, data in parts.items() if data is not None}


def nested(depth, name="a"):
    return f"<{name}>" * depth + f"</{name}>" * depth


def declarations(count, prefix="n"):
    return "".join(f' xmlns:{prefix}{i}="urn:{prefix}{i}"' for i in range(count))


def many_entries(path):
    parts = package()
    # More than 65,535 entries need the ZIP64 end records.
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=True) as archive:
        for name, data in parts.items():
            archive.writestr(name, data)
        for i in range(199_990):
            archive.writestr(zipfile.ZipInfo(f"x/{i}"), b"")


def many_entries_named_long(path):
    parts = package()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=True) as archive:
        for name, data in parts.items():
            archive.writestr(name, data)
        for i in range(199_990):
            archive.writestr(zipfile.ZipInfo(f"x/{i:06d}" + "n" * 100), b"")


def long_names(path):
    parts = package()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=False) as archive:
        for name, data in parts.items():
            archive.writestr(name, data)
        for i in range(480):
            archive.writestr(zipfile.ZipInfo(f"x/{i:05d}" + "n" * 65_000), b"")


def big_stored_blob(path):
    write_package(path, package(**{"xl/media/blob.bin": os.urandom(60_000_000)}), stored={"xl/media/blob.bin"})


def real_overrides(size):
    items, total, i = [], 0, 0
    while total < size:
        item = f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="application/xml"/>'
        items.append(item)
        total += len(item)
        i += 1
    return "".join(items)


@dataclass
class Case:
    name: str
    description: str
    make: Callable[[Path], None]


CASES = [
    Case("deep-title", "49,990 nested elements in dc:title (the most a core part may hold)",
         lambda p: write_package(p, package(**{"docProps/core.xml": core(f"<dc:title>{nested(49_990)}</dc:title>")}))),
    Case("deep-title-refused", "500,000 nested elements in dc:title",
         lambda p: write_package(p, package(**{"docProps/core.xml": core(f"<dc:title>{nested(500_000)}</dc:title>")}))),
    Case("deep-sheet", "8,000,000 nested elements in a part the engine only copies",
         lambda p: write_package(p, package(**{"xl/worksheets/sheet1.xml": nested(8_000_000)}))),
    # Children whose names need their namespace looked up, declared after many other declarations.
    Case("core-namespace-walk", "49,000 namespace declarations on the core root, then 50,000 z:title children",
         lambda p: write_package(p, package(**{"docProps/core.xml": core(
             "<z:title/>" * 50_000, declarations(49_000) + ' xmlns:z="urn:z"')}))),
    Case("core-many-attributes", "99,000 attributes on the core root",
         lambda p: write_package(p, package(**{"docProps/core.xml": core(
             "", "".join(f' a{i}="v"' for i in range(99_000)))}))),
    Case("core-attributes-then-elements", "60,000 attributes on the core root, then 13,000 children of two each",
         lambda p: write_package(p, package(**{"docProps/core.xml": core(
             '<cp:x a="" b=""/>' * 13_000, "".join(f' a{i}="v"' for i in range(60_000)))}))),
    Case("core-many-elements", "99,000 empty elements in the core part",
         lambda p: write_package(p, package(**{"docProps/core.xml": core("<cp:x/>" * 99_000)}))),
    Case("core-big-text", "a core part of 4 MiB of text (the most that is read)",
         lambda p: write_package(p, package(**{"docProps/core.xml": core(
             "<dc:description>" + "lorem ipsum " * 349_000 + "</dc:description>")}))),
    Case("types-namespace-walk", "content types: 220,000 declarations, 220,000 children; a core part to add",
         lambda p: write_package(p, package(**{
             "[Content_Types].xml": content_types("<x/>" * 220_000, declarations(220_000), core=False),
             "_rels/.rels": relationships(core=False), "docProps/core.xml": None}))),
    Case("rels-namespace-walk", "relationships: 160,000 declarations, 160,000 children; a core part to add",
         lambda p: write_package(p, package(**{
             "[Content_Types].xml": content_types(core=False),
             "_rels/.rels": relationships("<Relationship/>" * 160_000, declarations(160_000), core=False),
             "docProps/core.xml": None}))),
    Case("types-and-rels-many-elements",
         "content types and relationships of 499,000 empty elements each; a core part to add",
         lambda p: write_package(p, package(**{
             "[Content_Types].xml": content_types("<a/>" * 499_000, core=False),
             "_rels/.rels": relationships("<a/>" * 499_000, core=False), "docProps/core.xml": None}))),
    Case("types-and-rels-many-texts",
         "content types and relationships of 249,000 empty elements each, with text between",
         lambda p: write_package(p, package(**{
             "[Content_Types].xml": content_types("<a/> " * 249_000, core=False),
             "_rels/.rels": relationships("<a/> " * 249_000, core=False), "docProps/core.xml": None}))),
    Case("types-big", "content types of 8 MiB of overrides (the most that is read)",
         lambda p: write_package(p, package(**{"[Content_Types].xml": content_types(
             real_overrides((8 << 20) - 1000))}))),
    Case("types-and-rels-32MiB", "content types and relationships of 32 MiB of empty elements each",
         lambda p: write_package(p, package(**{
             "[Content_Types].xml": content_types("<a/>" * (8 << 20)),
             "_rels/.rels": relationships("<a/>" * (8 << 20))}))),
    Case("many-entries", "200,000 zip entries (the most that is read)", many_entries),
    Case("many-entries-named-long", "200,000 zip entries of 108-byte names (a 59 MB file)", many_entries_named_long),
    Case("long-names", "480 entries of 65,000-byte names (a 62 MB central directory)", long_names),
    Case("big-stored-blob", "a 60 MB stored entry", big_stored_blob),
]


def prepare(case, folder):
    path = folder / f"{case.name}.xlsx"
    stamp = folder / f".{case.name}.made"
    key = f"{GENERATOR_VERSION} {case.description}"
    if not (path.exists() and stamp.exists() and stamp.read_text() == key):
        print(f"making {case.name} ...", file=sys.stderr, flush=True)
        case.make(path)
        stamp.write_text(key)
    return path


@dataclass
class Run:
    seconds: float
    peak_mb: float
    status: int
    output: str


def measure(argv, folder):
    peak_file = folder / "peak"
    timed = [TIME, "-f", "%M", "-o", str(peak_file), *argv]
    started = time.perf_counter()
    process = subprocess.run(timed, capture_output=True, check=False)
    seconds = time.perf_counter() - started
    output = (process.stdout + process.stderr).decode(errors="replace")
    return Run(seconds, int(peak_file.read_text().split()[-1]) / 1024, process.returncode, output)


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", type=Path, default=here.parent / "build" / "src" / "cli" / "quillset-cli",
                        help="the quillset-cli binary (default: build/src/cli/quillset-cli)")
    parser.add_argument("--workdir", type=Path,
                        default=Path(os.environ.get("TMPDIR", "/tmp")) / "quillset-worstcase",
                        help="where the cases and the copies go (default: $TMPDIR/quillset-worstcase)")
    parser.add_argument("--cases", default=",".join(c.name for c in CASES),
                        help="comma-separated cases to run (default: all)")
    args = parser.parse_args()

    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is missing: install the Debian package \"time\"")
    if not os.access(args.cli, os.X_OK):
        sys.exit(f"no quillset-cli at {args.cli}; build it or pass --cli")
    wanted = args.cases.split(",")
    unknown = set(wanted) - {c.name for c in CASES}
    if unknown:
        sys.exit(f"unknown case(s): {', '.join(sorted(unknown))}")
    root = args.workdir.resolve()
    cases_folder = root / "cases"
    cases_folder.mkdir(parents=True, exist_ok=True)
    out = root / "out"
    cli = str(args.cli.resolve())

    rows = []
    all_met = True
    for case in (c for c in CASES if c.name in wanted):
        path = prepare(case, cases_folder)
        show = measure([cli, "--show", str(path)], root)
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        save = measure([cli, "--output", str(out), "--title", TITLE, "--company", "Worst Co", "--", str(path)], root)
        if save.status == 0:
            # A save that reports success must give a copy that reads back with the new Title.
            check = subprocess.run([cli, "--show", str(out / path.name)], capture_output=True, check=False)
            lines = check.stdout.decode(errors="replace").splitlines()
            saved_title = lines[-1].split("\t")[1] if check.returncode == 0 and len(lines) > 1 else None
            outcome = "saved" if saved_title == TITLE else f"BAD COPY ({saved_title!r})"
        elif save.status == 1 and "Cannot open" in save.output:
            outcome = "refused: " + save.output.strip().split('": ', 1)[-1][:70]
        else:
            outcome = f"FAILED (exit {save.status})"
        leftovers = [p.name for p in out.iterdir() if p.name != path.name]
        if leftovers:
            outcome += f"; left {leftovers}"
        met = (all(r.seconds <= MAX_SECONDS and r.peak_mb <= MAX_PEAK_MB for r in (show, save))
               and not outcome.startswith(("BAD", "FAILED")) and not leftovers)
        all_met &= met
        rows.append((case.name, f"{path.stat().st_size / 1e6:.2f}", f"{show.seconds:.2f}", f"{show.peak_mb:.1f}",
                     f"{save.seconds:.2f}", f"{save.peak_mb:.1f}", "yes" if met else "NO", outcome))
        shutil.rmtree(out, ignore_errors=True)

    header = ("case", "MB", "show s", "show peak MB", "set s", "set peak MB", "met", "outcome of the set")
    widths = [max(len(r[i]) for r in [header, *rows]) for i in range(len(header))]
    print(f"goal: at most {MAX_SECONDS:g} s and {MAX_PEAK_MB:g} MB a run; load average {os.getloadavg()[0]:.1f}")
    for row in [header, *rows]:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    for case in (c for c in CASES if c.name in wanted):
        print(f"  {case.name}: {case.description}")
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
