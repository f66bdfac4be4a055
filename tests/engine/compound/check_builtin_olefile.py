#!/usr/bin/env python3
"""Sets every built-in property a compound file has a place for on a sample of corpus workbooks, Word
documents and presentations, through quillset-cli --set, and reads the copies with python3-olefile, a reader
independent of ours: each value must be the one set, and every stream but the two property sets the
source's bytes. The copies and what they hold are listed in OUTPUT_DIR/expected.json for the
LibreOffice check (../check_every_property_libreoffice.py).

usage: check_builtin_olefile.py QUILLSET_CLI WORKBOOK_CORPUS DOCUMENT_CORPUS OUTPUT_DIR"""
import datetime
import json
import os
import struct
import sys

try:
    import olefile
except ImportError:
    print("python3-olefile is not installed")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_copies_olefile import CODECS, SUMMARY, DOCUMENT, expected_as_olefile_reports, streams  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from quillset_cli import set_properties  # noqa: E402

PER_KIND = 6
USER_DEFINED = bytes.fromhex("05d5cdd59c2e1b10939708002b2cf9ae")

TEXTS = {  # property: (value, get_metadata attribute, stream)
    "Author": ("Ann \u00c5uthor", "author", SUMMARY),
    "Template": ("Normal.dotm", "template", SUMMARY),
    "LastModifiedBy": ("Caf\u00e9 Editor", "last_saved_by", SUMMARY),
    "Revision": ("17", "revision_number", SUMMARY),
    "Application": ("Ledger Tool 3", "creating_application", SUMMARY),
}
DATES = {
    "LastPrinted": ("1969-07-20T20:17:40Z", "last_printed"),
    "Created": ("1850-03-04T05:06:07Z", "create_time"),
    "Modified": ("2999-12-31T23:59:59Z", "last_saved_time"),
}
EDITING_TIME = ("PT2H30M", 9000)  # olefile gives total_edit_time in seconds
# olefile's get_metadata() names the document summary ids from 0x19 up one below where the format puts
# them (content_type is 0x19 there, 0x1A in the format and in the Windows property system), so these
# four are read from its getproperties() by id.
DOCUMENT_TEXTS = {"ContentType": ("Report", 0x1A), "ContentStatus": ("Draft", 0x1B),
                  "Language": ("en-GB", 0x1C), "Version": ("1.2.3", 0x1D)}
HYPERLINK_BASE = "https://example.org/b\u00e4se/"


def sample(corpus, extension):
    names = []
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as manifest:
        header = manifest.readline().rstrip("\n").split("\t")
        for line in manifest:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            odd = row.get("odd", "")
            if (row["file"].lower().endswith(extension) and row["format"].lower() == "cfb/ole"
                    and row["encrypted"] == "no" and "damaged" not in odd and "fuzzer" not in odd):
                names.append(os.path.join(corpus, row["file"]))
    return sorted(names)


def hyperlink_base(stream):
    """The user-defined section's _PID_LINKBASE: a VT_BLOB of a terminated UTF-16 string."""
    count = struct.unpack_from("<I", stream, 24)[0]
    for index in range(count):
        if stream[28 + 20 * index:44 + 20 * index] != USER_DEFINED:
            continue
        start = struct.unpack_from("<I", stream, 44 + 20 * index)[0]
        pairs = struct.unpack_from("<I", stream, start + 4)[0]
        table = dict(struct.unpack_from("<II", stream, start + 8 + 8 * i) for i in range(pairs))
        code_page = struct.unpack_from("<H", stream, start + table[1] + 4)[0] if 1 in table else 1252
        at = start + table[0]
        names = {}
        for _ in range(struct.unpack_from("<I", stream, at)[0]):
            pid, length = struct.unpack_from("<II", stream, at + 4)
            unit = 2 if code_page == 1200 else 1
            raw = stream[at + 12:at + 12 + length * unit]
            codec = CODECS.get(code_page, "cp%d" % code_page)
            names.setdefault(raw.decode(codec, errors="replace").rstrip("\0"), pid)
            at += 8 + length * unit + ((-length * unit) % 4 if unit == 2 else 0)
        value = start + table[names["_PID_LINKBASE"]]
        kind, size = struct.unpack_from("<H2xI", stream, value)
        if kind != 0x41:
            return "type %#x" % kind
        return stream[value + 8:value + 8 + size].decode("utf-16-le").rstrip("\0")
    return None


def as_datetime(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")


def check(source, copy):
    failures = []
    with olefile.OleFileIO(copy) as ole:
        meta = ole.get_metadata()
        summary_cp = (meta.codepage or 1252) & 0xFFFF
        document_cp = (meta.codepage_doc or 1252) & 0xFFFF
        for name, (text, attribute, _) in TEXTS.items():
            if getattr(meta, attribute) != expected_as_olefile_reports(text, summary_cp):
                failures.append("%s is %r" % (attribute, getattr(meta, attribute)))
        for name, (text, attribute) in DATES.items():
            if getattr(meta, attribute) != as_datetime(text):
                failures.append("%s is %r" % (attribute, getattr(meta, attribute)))
        if meta.total_edit_time != EDITING_TIME[1]:
            failures.append("total_edit_time is %r" % meta.total_edit_time)
        by_id = ole.getproperties(DOCUMENT)
        for name, (text, pid) in DOCUMENT_TEXTS.items():
            if by_id.get(pid) != expected_as_olefile_reports(text, document_cp):
                failures.append("%s (%#x) is %r" % (name, pid, by_id.get(pid)))
        linked = hyperlink_base(ole.openstream(DOCUMENT).read())
        if linked != HYPERLINK_BASE:
            failures.append("_PID_LINKBASE is %r" % linked)
        copied = streams(ole)
    with olefile.OleFileIO(source) as ole:
        original = streams(ole)
    for path, data in original.items():
        if path not in (SUMMARY, DOCUMENT) and copied.get(path) != data:
            failures.append("stream %r differs from the source" % path)
    extra = set(copied) - set(original) - {SUMMARY, DOCUMENT}
    if extra:
        failures.append("unexpected streams %r" % sorted(extra))
    return failures


def main(cli, workbooks, documents, output):
    os.makedirs(output, exist_ok=True)
    edits = {name: value[0] for name, value in {**TEXTS, **DATES, **DOCUMENT_TEXTS}.items()}
    edits.update(TotalEditingTime=EDITING_TIME[0], HyperlinkBase=HYPERLINK_BASE)
    failures = compared = 0
    expected = []
    for corpus, extension in ((workbooks, ".xls"), (documents, ".doc"), (documents, ".ppt")):
        done = 0
        for source in sample(corpus, extension):
            if done == PER_KIND:
                break
            copy = os.path.join(output, "copy-" + os.path.basename(source))
            code, message = set_properties(cli, source, copy, edits)
            if code == 1 and "Cannot open" in message:  # not a document the engine opens: not in the sample
                continue
            done += 1
            problems = [message or "exit status %d" % code] if code else check(source, copy)
            if not code:
                expected.append({"kind": extension[1:], "source": source, "file": copy, "values": edits})
            for problem in problems:
                print("%s: %s" % (os.path.basename(source), problem))
            failures += len(problems)
        print("%s: compared %d" % (extension, done))
        compared += done
        if done < PER_KIND:
            print("%s: fewer than %d files in the sample" % (extension, PER_KIND))
            failures += 1
    with open(os.path.join(output, "expected.json"), "w", encoding="utf-8") as handle:
        json.dump(expected, handle, ensure_ascii=False, indent=1)
    print("compared %d, %d failures" % (compared, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    if not os.path.isdir(sys.argv[2]) or not os.path.isdir(sys.argv[3]):
        print("the corpus is missing")
        sys.exit(77)
    sys.exit(main(*sys.argv[1:]))
