#!/usr/bin/env python3
"""Reads the documents' corpus copies with readers independent of the engine: Python's zipfile and
ElementTree for Office Open XML and OpenDocument packages, olefile for compound files. Each copy must give
the eight values (and the custom property, where the engine set one), and every other zip entry or
compound-file stream must be the source's, byte for byte."""
import json
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_corpus_copies import properties as ooxml_properties  # noqa: E402

try:
    import olefile
except ImportError:
    olefile = None

OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
META = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
DC = "http://purl.org/dc/elements/1.1/"
ODF_ELEMENTS = {"Title": (DC, "title"), "Subject": (DC, "subject"), "Comments": (DC, "description"),
                "Author": (META, "initial-creator")}
ODF_FIELDS = {"Manager": ("Manager",), "Company": ("Company",), "Category": ("OOXMLCorePropertyCategory", "Category")}
CODECS = {1200: "utf-16-le", 65001: "utf-8", 10000: "mac_roman"}


# OpenDocument has no escape of its own: the engine writes _xHHHH_ only for a character XML 1.0 cannot hold,
# and every other such text is literal.
ODF_ESCAPE = re.compile(r"_x(000[0-8BbCcEeFf]|001[0-9A-Fa-f]|[Ff]{3}[EeFf])_")


def decode_odf(text):
    return ODF_ESCAPE.sub(lambda match: chr(int(match.group(1), 16)), text) if text is not None else None


def text_of(element):
    return decode_odf("".join(element.itertext())) if element is not None else ""


def odf_properties(path):
    """The eight values and the user-defined fields of meta.xml, read the way the engine maps them."""
    with zipfile.ZipFile(path) as archive:
        meta = ET.fromstring(archive.read("meta.xml")).find("{%s}meta" % OFFICE)
    values = {prop: text_of(meta.find("{%s}%s" % element)) for prop, element in ODF_ELEMENTS.items()}
    values["Keywords"] = "; ".join(text_of(k) for k in meta.findall("{%s}keyword" % META))
    fields = [(decode_odf(f.get("{%s}name" % META)), f.get("{%s}value-type" % META), text_of(f))
              for f in meta.findall("{%s}user-defined" % META)]
    for prop, names in ODF_FIELDS.items():
        found = [value for name in names for (field, _, value) in fields if field == name]
        values[prop] = found[0] if found else ""
    return values, {name: (kind, value) for name, kind, value in fields}


def raw_entries(path):
    """Each entry's name and stored bytes (compressed data as the file holds it), in the file's order."""
    entries = []
    with zipfile.ZipFile(path) as archive, open(path, "rb") as handle:
        for info in archive.infolist():
            handle.seek(info.header_offset)
            header = handle.read(30)
            name_length, extra_length = struct.unpack("<HH", header[26:30])
            handle.seek(info.header_offset + 30 + name_length + extra_length)
            entries.append((info.filename, info.compress_type, handle.read(info.compress_size)))
    return entries


def compare_entries(copy, source, may_change):
    failures = []
    before, after = raw_entries(source), raw_entries(copy)
    if [e[0] for e in after[:len(before)]] != [e[0] for e in before]:
        failures.append("entry order or names differ")
    for (name, method, data), (_, new_method, new_data) in zip(before, after):
        if name not in may_change and (data != new_data or method != new_method):
            failures.append("entry %s differs from the source" % name)
    for name, _, _ in after[len(before):]:
        if name not in may_change:
            failures.append("unexpected new entry %s" % name)
    return failures


def check_odf(copy, expected, custom):
    failures = []
    values, fields = odf_properties(copy["file"])
    failures += ["%s is %r, expected %r" % (p, values[p][:60], v[:60]) for p, v in expected.items() if values[p] != v]
    if copy["custom"] and fields.get(custom[0]) != ("string", custom[1]):
        failures.append("custom property is %r" % (fields.get(custom[0]),))
    first = raw_entries(copy["source"])[0]
    if first[0] == "mimetype" and raw_entries(copy["file"])[0][:2] != ("mimetype", zipfile.ZIP_STORED):
        failures.append("mimetype is no longer the first entry, stored")
    return failures + compare_entries(copy["file"], copy["source"], {"meta.xml", "META-INF/manifest.xml"})


PROPERTY_ROOTS = (b"coreProperties", b"extended-properties", b"extendedProperties", b"custom-properties",
                  b"customProperties")


def is_property_part(archive, info):
    if not info.filename.lower().endswith(".xml") or info.file_size >= (4 << 20):
        return False
    try:
        start = archive.read(info)[:4096]
    except zipfile.BadZipFile:  # a source's damaged entry: its stored bytes are compared all the same
        return False
    return any(root in start for root in PROPERTY_ROOTS)


def property_parts(path):
    with zipfile.ZipFile(path) as archive:
        return {i.filename for i in archive.infolist()
                if i.filename.lower() in ("[content_types].xml", "_rels/.rels") or is_property_part(archive, i)}


def check_ooxml(copy, expected, _custom):
    values = ooxml_properties(copy["file"])
    failures = ["%s is %r, expected %r" % (p, values[p][:60], v[:60]) for p, v in expected.items() if values[p] != v]
    # The property parts (every one of a kind the package names, and new ones) and the package parts that
    # name them may change; nothing else.
    may_change = property_parts(copy["source"]) | property_parts(copy["file"])
    return failures + compare_entries(copy["file"], copy["source"], may_change)


def olefile_text(text, code_page):
    # olefile returns a VT_LPSTR's bytes with every NUL byte removed, also in Unicode sections.
    return text.encode(CODECS.get(code_page, "cp%d" % code_page)).replace(b"\x00", b"")


def ole_streams(path):
    with olefile.OleFileIO(path) as ole:
        return {"/".join(p): ole.openstream(p).read() for p in ole.listdir(streams=True, storages=False)}


def check_compound(copy, expected, _custom):
    failures = []
    with olefile.OleFileIO(copy["file"]) as ole:
        meta = ole.get_metadata()
    summary_cp, document_cp = (meta.codepage or 1252) & 0xFFFF, (meta.codepage_doc or 1252) & 0xFFFF
    for prop, value in expected.items():
        code_page = document_cp if prop in ("Manager", "Company", "Category") else summary_cp
        got = getattr(meta, prop.lower())
        # An absent property reads as None; olefile keeps a Unicode string's terminator.
        got = b"" if got is None else got.rstrip("\x00").encode(CODECS.get(code_page, "cp%d" % code_page)) \
            if isinstance(got, str) else got
        if got != olefile_text(value, code_page):
            failures.append("%s is %r, expected %r (code page %d)" % (prop, (got or b"")[:60], value[:60], code_page))
    property_sets = {"\x05SummaryInformation", "\x05DocumentSummaryInformation"}
    before, after = ole_streams(copy["source"]), ole_streams(copy["file"])
    failures += ["stream %r differs" % p for p, data in before.items() if p not in property_sets and after.get(p) != data]
    extra = set(after) - set(before) - property_sets
    return failures + (["unexpected streams %r" % sorted(extra)] if extra else [])


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        data = json.load(handle)
    if olefile is None:
        print("python3-olefile is not installed")
        return 77
    checkers = {"odf": check_odf, "ooxml": check_ooxml, "compound": check_compound}
    counts, failures = {}, 0
    for copy in data["copies"]:
        try:
            problems = checkers[copy["kind"]](copy, data["values"], data["custom"])
        except Exception as error:  # report and count every unreadable copy
            problems = ["unreadable: %r" % error]
        for problem in problems:
            print("FAIL %s: %s" % (os.path.basename(copy["file"]), problem))
        failures += len(problems)
        counts[copy["kind"]] = counts.get(copy["kind"], 0) + 1
    print("checked %s copies, %d failures" % (counts, failures))
    return 1 if failures or sum(counts.values()) < 90 else 0


if __name__ == "__main__":
    sys.exit(main())
