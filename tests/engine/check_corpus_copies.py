#!/usr/bin/env python3
"""Reads the properties of the corpus copies with Python's own zip and XML readers (and openpyxl where
it is installed) and compares them with the values the engine was asked to write."""
import json
import re
import sys
import xml.etree.ElementTree as ET
import zipfile
from posixpath import normpath
from urllib.parse import unquote

CORE_NS = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
DC_NS = "http://purl.org/dc/elements/1.1/"
EXT_NS = ("http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
          "http://purl.oclc.org/ooxml/officeDocument/extendedProperties")
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CORE_TYPES = ("http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
              "http://schemas.openxmlformats.org/officedocument/2006/relationships/metadata/core-properties",
              "http://purl.oclc.org/ooxml/package/relationships/metadata/core-properties")
EXT_TYPES = ("http://schemas.openxmlformats.org/officedocument/2006/relationships/extended-properties",
             "http://purl.oclc.org/ooxml/officedocument/relationships/extendedproperties")
CORE_ELEMENTS = {"Title": (DC_NS, "title"), "Subject": (DC_NS, "subject"), "Author": (DC_NS, "creator"),
                 "Keywords": (CORE_NS, "keywords"), "Comments": (DC_NS, "description"),
                 "Category": (CORE_NS, "category")}


def decode(text):
    """Undoes the _xHHHH_ escape, joining surrogate pairs."""
    units = []
    pos = 0
    pattern = re.compile(r"_x([0-9A-Fa-f]{4})_")
    out = []
    while pos < len(text):
        match = pattern.match(text, pos)
        if match:
            units.append(int(match.group(1), 16))
            pos = match.end()
            continue
        if units:
            out.append(b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", "replace"))
            units = []
        out.append(text[pos])
        pos += 1
    if units:
        out.append(b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", "replace"))
    return "".join(out)


def member(archive, name):
    wanted = name.lstrip("/").replace("\\", "/").lower()
    for info in archive.infolist():
        if info.filename.replace("\\", "/").lower() == wanted:
            return archive.read(info)
    return None


def properties(path):
    values = {}
    with zipfile.ZipFile(path) as archive:
        rels = ET.fromstring(member(archive, "_rels/.rels"))
        targets = {}
        for rel in rels.iter("{%s}Relationship" % REL_NS):
            kind = rel.get("Type").lower()
            target = normpath(unquote(rel.get("Target")).replace("\\", "/").lstrip("/"))
            if kind in (t.lower() for t in CORE_TYPES):
                targets["core"] = target
            elif kind in EXT_TYPES:
                targets["ext"] = target
        core = ET.fromstring(member(archive, targets["core"]))
        for prop, (ns, local) in CORE_ELEMENTS.items():
            found = core.findall("{%s}%s" % (ns, local))
            assert len(found) <= 1, "%s appears %d times" % (prop, len(found))
            values[prop] = decode("".join(found[0].itertext())) if found else ""
        ext = ET.fromstring(member(archive, targets["ext"]))
        ns = ext.tag[1:].split("}")[0]
        assert ns in EXT_NS, ns
        for prop in ("Manager", "Company"):
            found = ext.findall("{%s}%s" % (ns, prop))
            values[prop] = decode("".join(found[0].itertext())) if found else ""
    values["core part"] = targets["core"]
    return values


def is_open_document(path):
    with zipfile.ZipFile(path) as archive:
        return "META-INF/manifest.xml" in archive.namelist()


def odf_values(path):
    """An OpenDocument spreadsheet's values, read as the documents' checker reads them."""
    from check_document_copies import odf_properties
    values = odf_properties(path)[0]
    values["core part"] = "meta.xml"
    return values


def openpyxl_check(path, expected):
    """openpyxl reads the core properties itself; it keeps _xHHHH_ escapes, so compare the plain ones."""
    try:
        import openpyxl
    except ImportError:
        return None
    try:
        workbook = openpyxl.load_workbook(path, read_only=True)
    except Exception:  # openpyxl reads fewer kinds of workbook than the engine; not this check's concern
        return None
    props = workbook.properties
    got = {"Title": props.title, "Author": props.creator, "Keywords": props.keywords}
    workbook.close()
    return {k: (v, expected[k]) for k, v in got.items() if (v or "") != expected[k]}


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        data = json.load(handle)
    expected = data["values"]
    copies = data["copies"]
    if len(copies) < 100:
        print("too few copies: %d" % len(copies))
        return 1
    failures = 0
    by_openpyxl = 0
    for copy in copies:
        try:
            got = properties(copy["file"]) if not is_open_document(copy["file"]) else odf_values(copy["file"])
        except Exception as error:  # report and count every unreadable copy
            print("FAIL %s: %s" % (copy["file"], error))
            failures += 1
            continue
        for prop, value in expected.items():
            # XML parsers turn a carriage return into a line feed; the engine writes it as _x000D_.
            if got[prop] != value:
                print("FAIL %s: %s is %r, expected %r" % (copy["file"], prop, got[prop][:80], value[:80]))
                failures += 1
        # openpyxl looks for the core properties only at their usual name.
        usual = got["core part"].lower() == "docprops/core.xml"
        mismatches = openpyxl_check(copy["file"], expected) if usual else None
        if mismatches is not None:
            by_openpyxl += 1
            for prop, (value, wanted) in mismatches.items():
                print("FAIL (openpyxl) %s: %s is %r, expected %r" % (copy["file"], prop, value, wanted))
                failures += 1
    print("%d copies checked with zipfile and ElementTree, %d also with openpyxl, %d failures"
          % (len(copies), by_openpyxl, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
