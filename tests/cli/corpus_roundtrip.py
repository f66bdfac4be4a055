"""The spreadsheet round trip over the corpus: --show --format csv of every readable workbook, a
different cell edited in each row (non-ASCII text, a line break, a quote, an emptied cell, and with
--custom a custom property), --values into copies, and --show --format csv of the copies equal to the
edited table exactly. Every zip entry and compound-file stream but the property parts (meta.xml and its
manifest in OpenDocument files) is byte-identical to its source, read with zipfile and olefile, and custom
properties read back through them too.

Usage: corpus_roundtrip.py QUILLSET_CLI CORPUS_DIR [--custom [--libreoffice]]
With --libreoffice a sample of the copies that got the custom property, of both formats, is converted
by LibreOffice and the property read from what it wrote; a copy whose conversion LibreOffice's limits
stopped is skipped by name (tests/support/libreoffice.py). Exit 77 when the corpus, olefile or
LibreOffice is missing.
"""

import csv
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path
from xml.etree import ElementTree

try:
    import olefile
except ImportError:
    print("olefile is missing")
    sys.exit(77)

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "engine"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from check_corpus_copies import is_open_document  # noqa: E402
from check_document_copies import compare_entries, odf_properties  # noqa: E402
from libreoffice import LibreOffice, Tally, find_soffice  # noqa: E402

CLI = Path(sys.argv[1]).resolve()
CORPUS = Path(sys.argv[2])
WITH_CUSTOM = "--custom" in sys.argv[3:]
WITH_LIBREOFFICE = "--libreoffice" in sys.argv[3:]
LIBREOFFICE_SAMPLE = 5  # of each format
CUSTOM_NAME = "Quillset check"
PROPERTY_PARTS = {"docProps/core.xml", "docProps/app.xml", "docProps/custom.xml"}
PROPERTY_STREAMS = {"\x05SummaryInformation", "\x05DocumentSummaryInformation"}
CUSTOM_NS = "{http://schemas.openxmlformats.org/officeDocument/2006/custom-properties}"

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def run(*arguments, cwd):
    return subprocess.run([str(CLI), *map(str, arguments)], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env={**os.environ, "LC_ALL": "C.UTF-8"})


def rows_of(text):
    return list(csv.reader(io.StringIO(text, newline="")))


def text_of(rows):
    out = io.StringIO(newline="")
    csv.writer(out).writerows(rows)
    return out.getvalue()


def zip_entries(path):
    """name -> (method, CRC, raw compressed bytes) for every entry."""
    entries = {}
    with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
        for info in archive.infolist():
            raw.seek(info.header_offset + 26)
            name_length = int.from_bytes(raw.read(2), "little")
            extra_length = int.from_bytes(raw.read(2), "little")
            raw.seek(info.header_offset + 30 + name_length + extra_length)
            entries[info.filename] = (info.compress_type, info.CRC, raw.read(info.compress_size))
    return entries


def ole_streams(path):
    with olefile.OleFileIO(str(path)) as ole:
        return {"/".join(name): ole.openstream(name).read() for name in ole.listdir(streams=True, storages=False)}


def normal(name):
    return name.replace("\\", "/").lstrip("/").lower()


def property_targets(entries, archive):
    """The parts the package relationships name as its property parts, by normal name."""
    rels = [name for name in entries if normal(name) == "_rels/.rels"]
    if not rels:
        return set()
    targets = set()
    for item in ElementTree.fromstring(archive.read(rels[0])).iter():
        kind = item.get("Type") or ""
        if kind.endswith(("/metadata/core-properties", "/extended-properties", "/custom-properties")):
            targets.add(normal(item.get("Target") or ""))
    return targets


def check_kept(source, copy):
    """Every entry or stream but the property parts is as it was; where the copy's package names other
    property parts than the source's, its relationships and content types may differ too."""
    if zipfile.is_zipfile(source) and is_open_document(source):
        for problem in compare_entries(copy, source, {"meta.xml", "META-INF/manifest.xml"}):
            fail(f"{copy.name}: {problem}")
    elif olefile.isOleFile(str(source)):
        before, after = ole_streams(source), ole_streams(copy)
        for name in set(before) | set(after):
            if name not in PROPERTY_STREAMS and before.get(name) != after.get(name):
                fail(f"{copy.name}: stream {name!r} differs")
    elif zipfile.is_zipfile(source):
        before, after = zip_entries(source), zip_entries(copy)
        with zipfile.ZipFile(source) as a, zipfile.ZipFile(copy) as b:
            old_parts, new_parts = property_targets(before, a), property_targets(after, b)
        added = {normal(n) for n in set(after) - set(before)}
        allowed = old_parts | new_parts | added
        if new_parts != old_parts or added:
            allowed |= {"[content_types].xml", "_rels/.rels"}
        if added - new_parts or set(before) - set(after):
            fail(f"{copy.name}: entries added or lost: {sorted(added - new_parts)}, {sorted(set(before) - set(after))}")
        for name in before:
            if normal(name) not in allowed and before[name] != after.get(name):
                fail(f"{copy.name}: entry {name} differs")


def user_defined_properties(data):
    """name -> text of the user-defined section of a document summary property set (its second
    section), for text values; read here from the bytes, apart from the engine."""
    u32 = lambda at: int.from_bytes(data[at:at + 4], "little")
    if u32(24) < 2:
        return {}
    section = u32(28 + 20 + 16)
    count = u32(section + 4)
    offsets = {u32(section + 8 + 8 * i): section + u32(section + 12 + 8 * i) for i in range(count)}
    codepage = 1252
    if 1 in offsets:
        codepage = int.from_bytes(data[offsets[1] + 4:offsets[1] + 6], "little")
    encoding = {1200: "utf-16-le", 65001: "utf-8", 10000: "mac_roman"}.get(codepage, f"cp{codepage}")
    names = {}
    if 0 in offsets:
        at = offsets[0]
        for _ in range(u32(at)):
            ident, length = u32(at + 4), u32(at + 8)
            size = length * 2 if codepage == 1200 else length
            names[ident] = data[at + 12:at + 12 + size].decode(encoding).rstrip("\0")
            at += 8 + (size + 3) // 4 * 4 if codepage == 1200 else 8 + size
    values = {}
    for ident, at in offsets.items():
        if ident in names:
            kind, length = u32(at), u32(at + 4)
            if kind == 0x1E:
                values[names[ident]] = data[at + 8:at + 8 + length].decode(encoding).rstrip("\0")
            elif kind == 0x1F:
                values[names[ident]] = data[at + 8:at + 8 + 2 * length].decode("utf-16-le").rstrip("\0")
    return values


def custom_read_independently(path):
    """The custom property's value as zipfile and ElementTree or olefile read it, None when absent."""
    if olefile.isOleFile(str(path)):
        with olefile.OleFileIO(str(path)) as ole:
            if not ole.exists("\x05DocumentSummaryInformation"):
                return None
            return user_defined_properties(ole.openstream("\x05DocumentSummaryInformation").read()).get(CUSTOM_NAME)
    with zipfile.ZipFile(path) as archive:
        if is_open_document(path):
            return odf_properties(path)[1].get(CUSTOM_NAME, (None, None))[1] if "meta.xml" in archive.namelist() else None
        for name in archive.namelist():
            if normal(name) == "docprops/custom.xml":
                root = ElementTree.fromstring(archive.read(name))
                for item in root.iter(CUSTOM_NS + "property"):
                    if item.get("name") == CUSTOM_NAME:
                        return "".join(item.itertext())
    return None


def custom_read_by_libreoffice(copies, work, tally):
    """name -> the custom property as LibreOffice reads it from each copy (flat ODF meta); a copy whose
    conversion was stopped by LibreOffice's limits is skipped."""
    office, flat = LibreOffice(work), work / "flat"
    office.convert(copies, flat, "fods")
    meta_ns = "{urn:oasis:names:tc:opendocument:xmlns:meta:1.0}"
    read = {}
    for copy in copies:
        if str(copy) in office.skipped:
            tally.skip(copy)
            continue
        tally.compare(copy)
        converted = flat / (copy.stem + ".fods")
        if not converted.exists():
            read[copy.name] = "(not converted)"
            continue
        read[copy.name] = None
        for item in ElementTree.parse(converted).iter(meta_ns + "user-defined"):
            if item.get(meta_ns + "name") == CUSTOM_NAME:
                read[copy.name] = "".join(item.itertext())
    return read


def edit(rows):
    """A different kind of edit in each row; gives the names whose custom cell was set."""
    header = rows[0]
    column = {name: header.index(name) for name in header}
    custom_set = set()
    for k, row in enumerate(rows[1:]):
        kind = k % 5
        if kind == 0:
            row[column["Title"]] = f"Prüfung – 検査 {k}"
        elif kind == 1:
            row[column["Comments"]] = "first line\nsecond line"
        elif kind == 2:
            row[column["Subject"]] = 'He said "yes", twice'
        elif kind == 3:
            filled = [name for name in header[1:9] if row[column[name]]]
            if filled:
                row[column[filled[0]]] = ""
            else:
                row[column["Keywords"]] = "no value was set"
        elif WITH_CUSTOM:
            row[column["custom:" + CUSTOM_NAME]] = f"checked {k}, \"ok\""
            custom_set.add(row[0])
        else:
            row[column["Category"]] = "Kategorie ✓"
    return custom_set


def main():
    manifest = CORPUS / "MANIFEST.tsv"
    if not manifest.is_file():
        print("no corpus at", CORPUS)
        return 77
    if WITH_LIBREOFFICE and not find_soffice():
        print("LibreOffice (soffice) is not installed")
        return 77
    with open(manifest, newline="", encoding="utf-8") as listed:
        names = [row["file"] for row in csv.DictReader(listed, delimiter="\t", quoting=csv.QUOTE_NONE)]
    work = Path(tempfile.mkdtemp(prefix="quillset-roundtrip-"))
    try:
        src, out = work / "src", work / "out"
        src.mkdir()
        out.mkdir()
        for name in names:
            shutil.copyfile(CORPUS / name, src / name)
        shown = run("--show", "--format", "csv", "--", *names, cwd=src)
        rows = rows_of(shown.stdout.decode("utf-8"))
        readable = [row[0] for row in rows[1:]]
        print(f"{len(readable)} of {len(names)} corpus files readable")
        if len(readable) < len(names) // 2:
            fail("fewer than half of the corpus is readable")
        if WITH_CUSTOM:
            if "custom:" + CUSTOM_NAME not in rows[0]:
                # The custom columns come in the order of their names, without regard to case.
                customs = rows[0][9:] + ["custom:" + CUSTOM_NAME]
                at = 9 + sorted(customs, key=lambda name: name[7:].lower()).index("custom:" + CUSTOM_NAME)
                for row in rows:
                    row.insert(at, "custom:" + CUSTOM_NAME if row is rows[0] else "")
        custom_set = edit(rows)
        edited = text_of(rows)
        (src / "values.csv").write_text(edited, encoding="utf-8", newline="")

        written = run("--values", "values.csv", "--output", out, "--report", work / "report.csv", cwd=src)
        if written.returncode != 0:
            fail("--values failed:\n" + written.stderr.decode(errors="replace"))
        again = run("--show", "--format", "csv", "--", *readable, cwd=out)
        if again.returncode != 0:
            fail("--show of the copies failed:\n" + again.stderr.decode(errors="replace"))
        shown_again = again.stdout.decode("utf-8")
        if shown_again != edited:
            for before, after in zip(rows, rows_of(shown_again)):
                if before != after:
                    fail(f"row differs:\n  edited {before}\n  copies {after}")
                    break
            else:
                fail("the copies' table differs from the edited one")
        with open(work / "report.csv", encoding="utf-8", newline="") as report:
            outcomes = [row[4] for row in rows_of(report.read())[1:]]
        if outcomes.count("written") != len(readable) or set(outcomes) - {"written", "unchanged"}:
            fail(f"the report has {outcomes.count('written')} written of {len(readable)}: {sorted(set(outcomes))}")
        for name in readable:
            check_kept(src / name, out / name)
            if name in custom_set:
                value = custom_read_independently(out / name)
                row = next(r for r in rows if r[0] == name)
                if value != row[rows[0].index("custom:" + CUSTOM_NAME)]:
                    fail(f"{name}: custom property reads {value!r} independently")
        if WITH_LIBREOFFICE:
            compound = sorted(n for n in custom_set if olefile.isOleFile(str(out / n)))
            packages = sorted(n for n in custom_set if n not in compound)
            sample = compound[:LIBREOFFICE_SAMPLE] + packages[:LIBREOFFICE_SAMPLE]
            wanted = {n: next(r for r in rows if r[0] == n)[rows[0].index("custom:" + CUSTOM_NAME)] for n in sample}
            tally = Tally(out / n for n in sample)
            for name, value in custom_read_by_libreoffice([out / n for n in sample], work, tally).items():
                print(f"LibreOffice reads {name}: {value!r}")
                if value != wanted[name]:
                    fail(f"{name}: LibreOffice reads the custom property as {value!r}, not {wanted[name]!r}")
            if not tally.finish():
                fail("LibreOffice's files are not all accounted for")
    finally:
        shutil.rmtree(work)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


sys.exit(main())
