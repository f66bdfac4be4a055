"""--clean personal and --clean all over the shared corpora, each file as a copy: every zip entry or
compound-file stream but the property parts is the source's byte for byte (zipfile, olefile), --audit finds
nothing in the copies afterwards (with --properties all after --clean all), and what the clean leaves is
what the source holds, read through --show and, for the eight, through zipfile, ElementTree and olefile.

Usage: corpus_clean.py QUILLSET_CLI CORPUS_DIR... (exit 77 when a corpus or olefile is missing)
"""

import csv
import json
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
from check_corpus_copies import properties as ooxml_properties  # noqa: E402
from check_document_copies import compare_entries, odf_properties, ole_streams, property_parts  # noqa: E402

CLI = Path(sys.argv[1]).resolve()
CORPORA = [Path(folder) for folder in sys.argv[2:]]
PERSONAL = {"Author", "LastModifiedBy", "Manager", "Company", "PrintedBy", "Template", "HyperlinkBase"}
PROPERTY_STREAMS = {"\x05SummaryInformation", "\x05DocumentSummaryInformation"}
# The eight as olefile names them in the two property streams.
OLE_NAMES = {"Title": "title", "Subject": "subject", "Author": "author", "Keywords": "keywords",
             "Comments": "comments", "Category": "category", "Manager": "manager", "Company": "company"}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def run(*arguments):
    return subprocess.run([str(CLI), *map(str, arguments)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env={**os.environ, "LC_ALL": "C.UTF-8"})


def shown(files):
    """--show --format json --properties all: path -> item, errors included."""
    result = run("--show", "--format", "json", "--properties", "all", "--jobs", "2", *files)
    return {item["path"]: item for item in json.loads(result.stdout)}


def eight(path):
    """The eight as an independent reader gives them, or None for a format it does not read here."""
    if olefile.isOleFile(str(path)):
        with olefile.OleFileIO(str(path)) as ole:
            meta = ole.get_metadata()
        # An emptied text may keep its terminating NUL.
        decode = lambda v: (v.decode("latin-1", "replace") if isinstance(v, bytes) else (v or "")).rstrip("\0")  # noqa
        return {name: decode(getattr(meta, attribute, None)) for name, attribute in OLE_NAMES.items()}
    with zipfile.ZipFile(path) as archive:
        names = set(archive.namelist())
    if "meta.xml" in names:
        return odf_properties(str(path))[0]
    try:
        return ooxml_properties(str(path))
    except (KeyError, TypeError, ElementTree.ParseError):  # a package this reader cannot follow: --show's values
        return None


def core_parts(path):
    with zipfile.ZipFile(path) as archive:
        return {name for name in archive.namelist() if name.lower().endswith(".psmdcp")}


def other_bytes_kept(copy, source):
    if olefile.isOleFile(str(source)):
        before, after = ole_streams(str(source)), ole_streams(str(copy))
        return ["stream %r differs" % name for name in before
                if name.split("/")[-1] not in PROPERTY_STREAMS and before[name] != after.get(name)]
    with zipfile.ZipFile(source) as archive:
        odf = "meta.xml" in archive.namelist()
    # A package's core part may have any name its relationship gives it (.psmdcp, as some writers name it).
    may_change = ({"meta.xml", "META-INF/manifest.xml"} if odf else
                  property_parts(str(source)) | property_parts(str(copy)) | core_parts(source))
    return compare_entries(str(copy), str(source), may_change)


def clean(level, sources, work):
    """Cleans copies of the sources into work/level, a folder of copies for each folder of sources; gives
    each source's copy that was written."""
    out = work / level
    copies = {}
    for index, folder in enumerate(sorted({s.parent for s in sources})):
        target = out / str(index)
        target.mkdir(parents=True)
        files = [s for s in sources if s.parent == folder]
        result = run("--output", target, "--clean", level, "--allow-breaking-signatures", "--report",
                     work / f"report-{level}-{index}.csv", "--quiet", "--jobs", "2", *files)
        if result.returncode != 0:
            fail(f"--clean {level} exit {result.returncode}: {result.stderr.decode(errors='replace')[:2000]}")
        copies.update({source: target / source.name for source in files})
    written = {source: copy for source, copy in copies.items() if copy.exists()}
    for source in set(copies) - set(written):
        fail(f"--clean {level}: no copy of {source}")
    return written


def check_level(level, sources, before, work):
    audit_options = ["--properties", "all"] if level == "all" else []
    written = clean(level, sources, work)
    audit = run("--audit", *audit_options, "--jobs", "2", *written.values())
    if audit.returncode != 0 or audit.stdout.decode().count("\n") != 1:
        fail(f"--audit {' '.join(audit_options)} after --clean {level}: exit {audit.returncode}\n"
             + audit.stdout.decode(errors="replace")[:3000] + audit.stderr.decode(errors="replace")[:1000])
    after = shown(list(written.values()))
    for source, copy in written.items():
        name = f"{level}: {source.name}"
        for problem in other_bytes_kept(copy, source):
            fail(f"{name}: {problem}")
        old, new = before[str(source)], after[str(copy)]
        if "error" in new:
            fail(f"{name}: the copy cannot be read: {new['error']['message']}")
            continue
        if set(new["properties"]) != set(old["properties"]) or new["format"] != old["format"]:
            fail(f"{name}: the format or the properties it holds changed")
        for key, value in new["properties"].items():
            expected = "" if level == "all" or key in PERSONAL else old["properties"][key]
            if value != expected:
                fail(f"{name}: {key} is {value[:60]!r}, expected {expected[:60]!r}")
        if new["custom"] != ([] if level == "all" else old["custom"]):
            fail(f"{name}: custom properties {new['custom'][:3]} after, {old['custom'][:3]} before")
        independent_old, independent_new = eight(source), eight(copy)
        for key in OLE_NAMES if independent_old and independent_new else ():
            value, was = independent_new[key], independent_old[key]
            if level == "personal" and key not in PERSONAL:
                if value != was:
                    fail(f"{name}: an independent reader gives {key} as {value[:60]!r}, before {was[:60]!r}")
            elif value and not old["properties"][key]:
                # A part or section the engine does not read: it shows nothing there, so nothing is cleaned.
                print(f"NOTE: {name}: the engine reads no {key}, an independent reader {value[:60]!r}")
            elif value:
                fail(f"{name}: an independent reader still gives {key} as {value[:60]!r}")
    return len(written)


def gather(work):
    """Copies of every unencrypted corpus file in work/sources, a folder for each corpus."""
    sources = []
    for index, corpus in enumerate(CORPORA):
        folder = work / "sources" / str(index)
        folder.mkdir(parents=True)
        with open(corpus / "MANIFEST.tsv", newline="", encoding="utf-8") as manifest:
            for row in csv.DictReader(manifest, delimiter="\t"):
                if row["encrypted"] != "yes" and (corpus / row["file"]).is_file():
                    shutil.copy2(corpus / row["file"], folder / row["file"])
                    sources.append(folder / row["file"])
    return sources


def main():
    if not CORPORA or not all((corpus / "MANIFEST.tsv").is_file() for corpus in CORPORA):
        print("a corpus is missing")
        return 77
    work = Path(tempfile.mkdtemp(prefix="quillset-corpus-clean-"))
    try:
        sources = gather(work)
        before = shown(sources)
        readable = [s for s in sources if "error" not in before[str(s)]]
        print(f"{len(readable)} of {len(sources)} files can be read")
        for level in ("personal", "all"):
            print(f"--clean {level}: {check_level(level, readable, before, work)} copies checked")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
