#!/usr/bin/env python3
"""Every built-in property set through quillset-cli on a sample of the corpora's packages and OpenDocument
files (up to two of each kind), read back by Python's own zip and XML readers at the place each format
keeps it (the engine's README), with every other entry byte for byte as in the source; then every one
unset on the copy, which must leave no element or field of it. The copies and what they hold are listed
in OUTPUT/expected.json for the LibreOffice check (check_every_property_libreoffice.py).

usage: check_every_property.py QUILLSET_CLI CORPUS DOCUMENT_CORPUS OUTPUT
Exit 77 (skipped) when neither corpus is there."""
import csv
import json
import os
import re
import shutil
import sys
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_corpus_copies import CORE_TYPES, EXT_NS, EXT_TYPES, REL_NS, decode, member  # noqa: E402
from check_document_copies import compare_entries, odf_properties, property_parts  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quillset_cli import set_properties  # noqa: E402

CP = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
DC = "http://purl.org/dc/elements/1.1/"
DCTERMS = "http://purl.org/dc/terms/"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
META = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
XLINK = "http://www.w3.org/1999/xlink"

# The values set: texts with markup and letters beyond ASCII, a whole Revision (OpenDocument counts editing
# cycles), instants in UTC and an editing time of whole minutes (a package keeps minutes).
VALUES = {
    "Title": "Every property ✓", "Subject": "Subject & <more>", "Author": "Ann Author", "Manager": "Mia Manager",
    "Company": "Tarnwick & Co", "Category": "Reports", "Keywords": "alpha", "Comments": "Some comments",
    "LastModifiedBy": "Lee Modifier ü", "Revision": "42", "Created": "2023-01-02T03:04:05Z",
    "Modified": "2023-06-07T08:09:10Z", "LastPrinted": "2023-11-12T13:14:15Z", "TotalEditingTime": "PT3H5M",
    "Template": "https://example.org/templates/letter.ott", "HyperlinkBase": "https://example.org/base/",
    "Application": "Quillset check 1.0", "PrintedBy": "Pat Printer", "ContentStatus": "Final ✓",
    "ContentType": "Report & summary", "Identifier": "urn:isbn:978-3-16-148410-0", "Language": "de-DE",
    "Version": "3.1",
}

# Office Open XML: core part elements and extended part elements.
CORE_PLACES = {
    "Title": (DC, "title"), "Subject": (DC, "subject"), "Author": (DC, "creator"), "Keywords": (CP, "keywords"),
    "Comments": (DC, "description"), "Category": (CP, "category"), "LastModifiedBy": (CP, "lastModifiedBy"),
    "Revision": (CP, "revision"), "Created": (DCTERMS, "created"), "Modified": (DCTERMS, "modified"),
    "LastPrinted": (CP, "lastPrinted"), "ContentStatus": (CP, "contentStatus"), "ContentType": (CP, "contentType"),
    "Identifier": (DC, "identifier"), "Language": (DC, "language"), "Version": (CP, "version"),
}
EXTENDED_PLACES = {"Manager": "Manager", "Company": "Company", "TotalEditingTime": "TotalTime",
                   "Template": "Template", "HyperlinkBase": "HyperlinkBase", "Application": "Application"}
# OpenDocument: children of office:meta, and user-defined fields by name.
ODF_ELEMENTS = {
    "LastModifiedBy": (DC, "creator"), "Revision": (META, "editing-cycles"), "Created": (META, "creation-date"),
    "Modified": (DC, "date"), "LastPrinted": (META, "print-date"), "TotalEditingTime": (META, "editing-duration"),
    "Template": (META, "template"), "Application": (META, "generator"), "PrintedBy": (META, "printed-by"),
    "Language": (DC, "language"), "Title": (DC, "title"), "Subject": (DC, "subject"),
    "Comments": (DC, "description"), "Author": (META, "initial-creator"), "Keywords": (META, "keyword"),
}
ODF_FIELDS = {"Manager": "Manager", "Company": "Company", "Category": "OOXMLCorePropertyCategory",
              "HyperlinkBase": "HyperlinkBase", "ContentStatus": "OOXMLCorePropertyContentStatus",
              "ContentType": "OOXMLCorePropertyContentType", "Identifier": "OOXMLCorePropertyIdentifier",
              "Version": "OOXMLCorePropertyVersion"}

PACKAGE_KINDS = ("xlsx", "xlsm", "xltx", "xltm", "xlsb", "docx", "docm", "dotx", "dotm", "pptx", "pptm", "potx",
                 "potm", "ppsx", "ppsm")
ODF_KINDS = ("odt", "ott", "ods", "ots", "odp", "otp")
PER_KIND = 2


def held(kind):
    return [name for name in VALUES if kind in ODF_KINDS or name != "PrintedBy"]


def property_part_names(archive):
    """The core and extended parts the package relationships name."""
    found = {}
    for rel in ET.fromstring(member(archive, "_rels/.rels")).iter("{%s}Relationship" % REL_NS):
        kind = rel.get("Type").lower()
        target = rel.get("Target").replace("\\", "/").lstrip("/")
        if kind in (t.lower() for t in CORE_TYPES):
            found.setdefault("core", target)
        elif kind in (t.lower() for t in EXT_TYPES):
            found.setdefault("extended", target)
    return found


def package_values(path):
    """Each property's text (None where absent) and the failures of form: a repeated element, a date
    without its type."""
    values, failures = {}, []
    with zipfile.ZipFile(path) as archive:
        parts = property_part_names(archive)
        core_bytes = member(archive, parts["core"]) if "core" in parts else b"<c/>"
        ext_bytes = member(archive, parts["extended"]) if "extended" in parts else b"<e/>"
    core, ext = ET.fromstring(core_bytes), ET.fromstring(ext_bytes)
    for name, (ns, local) in CORE_PLACES.items():
        found = core.findall("{%s}%s" % (ns, local))
        if len(found) > 1:
            failures.append("%s appears %d times" % (name, len(found)))
        values[name] = decode("".join(found[0].itertext())) if found else None
        if found and ns == DCTERMS:
            prefix, _, local_type = (found[0].get("{%s}type" % XSI) or "").rpartition(":")
            declared = re.search(rb'xmlns:%s="([^"]*)"' % prefix.encode(), core_bytes) if prefix else None
            if local_type != "W3CDTF" or not declared or declared.group(1).decode() != DCTERMS:
                failures.append("%s does not carry xsi:type naming dcterms:W3CDTF" % name)
    ext_ns = ext.tag[1:].split("}")[0] if ext.tag.startswith("{") else ""
    for name, local in EXTENDED_PLACES.items():
        found = ext.findall("{%s}%s" % (ext_ns, local)) if ext_ns in EXT_NS else []
        values[name] = decode("".join(found[0].itertext())) if found else None
    if values["TotalEditingTime"] is not None and values["TotalEditingTime"].isdigit():
        minutes = int(values["TotalEditingTime"])
        values["TotalEditingTime"] = "PT%dH%dM" % (minutes // 60, minutes % 60) if minutes % 60 else \
            "PT%dH" % (minutes // 60)
    return values, failures


def odf_values(path):
    values, failures = {}, []
    with zipfile.ZipFile(path) as archive:
        meta = ET.fromstring(archive.read("meta.xml")).find("{%s}meta" % OFFICE)
    meta = meta if meta is not None else ET.Element("none")
    for name, (ns, local) in ODF_ELEMENTS.items():
        found = meta.findall("{%s}%s" % (ns, local))
        if len(found) > 1:
            failures.append("%s appears %d times" % (name, len(found)))
        if not found:
            values[name] = None
        elif name == "Template":
            values[name] = found[0].get("{%s}href" % XLINK)
        else:
            values[name] = "".join(found[0].itertext())
    fields = {f.get("{%s}name" % META): "".join(f.itertext()) for f in meta.findall("{%s}user-defined" % META)}
    for name, field in ODF_FIELDS.items():
        values[name] = fields.get(field, fields.get("Category") if name == "Category" else None)
    # The eight as the documents' checker reads them (the escape of characters XML cannot hold).
    eight = odf_properties(path)[0]
    for name in ("Title", "Subject", "Comments", "Author"):
        values[name] = eight[name] if values[name] is not None else None
    return values, failures


def read_values(kind, path):
    return odf_values(path) if kind in ODF_KINDS else package_values(path)


def may_change(kind, source, copy):
    if kind in ODF_KINDS:
        return {"meta.xml", "META-INF/manifest.xml"}
    before, after = property_parts(source), property_parts(copy)
    return before | after | ({"[Content_Types].xml", "_rels/.rels"} if before != after else set())


def samples(corpora):
    """Up to PER_KIND unencrypted zip files of each kind, in the manifests' order."""
    chosen = {}
    for corpus in corpora:
        manifest = os.path.join(corpus, "MANIFEST.tsv")
        if not os.path.exists(manifest):
            continue
        with open(manifest, encoding="utf-8") as handle:
            for row in csv.DictReader(handle, delimiter="\t", quoting=csv.QUOTE_NONE):
                kind = row["file"].rsplit(".", 1)[-1].lower()
                if kind in PACKAGE_KINDS + ODF_KINDS and row["format"].lower().startswith("zip/") and \
                        row["encrypted"] == "no":
                    chosen.setdefault(kind, []).append(os.path.join(corpus, row["file"]))
    return chosen


def check_set(kind, source, copy):
    values, failures = read_values(kind, copy)
    for name in held(kind):
        if values.get(name) != VALUES[name]:
            failures.append("%s reads %r, set %r" % (name, values.get(name), VALUES[name]))
    return failures + compare_entries(copy, source, may_change(kind, source, copy))


def check_unset(kind, copy, cleared):
    values, failures = read_values(kind, cleared)
    failures += ["%s is still there (%r)" % (name, values[name]) for name in held(kind) if values[name] is not None]
    return failures + compare_entries(cleared, copy, may_change(kind, copy, cleared))


def check_file(cli, kind, source, output):
    """Failures of one file; None when quillset-cli refuses to change it (signed, say)."""
    stem = "%s-%s" % (kind, re.sub(r"[^A-Za-z0-9]+", "_", os.path.basename(source)))
    copy, cleared = os.path.join(output, stem + "." + kind), os.path.join(output, stem + "-unset." + kind)
    code, message = set_properties(cli, source, copy, {n: VALUES[n] for n in held(kind)})
    if code == 1 and ("signed" in message or "damaged" in message or "Cannot open" in message):
        print("left out %s: %s" % (source, message))
        return None, None
    if code != 0:
        return ["quillset-cli failed: %s" % message], None
    failures = check_set(kind, source, copy)
    code, message = set_properties(cli, copy, cleared, unset=held(kind))
    failures += ["unsetting failed: %s" % message] if code else check_unset(kind, copy, cleared)
    return failures, copy


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    cli, corpora, output = sys.argv[1], sys.argv[2:4], sys.argv[4]
    chosen = samples(corpora)
    if not chosen:
        print("neither corpus is there")
        return 77
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    expected, failed, checked = [], 0, 0
    for kind, files in sorted(chosen.items()):
        done = 0
        for source in files:
            if done == PER_KIND:
                break
            failures, copy = check_file(cli, kind, source, output)
            if failures is None:
                continue
            done += 1
            checked += 1
            for failure in failures:
                print("FAIL %s: %s" % (source, failure))
            failed += bool(failures)
            expected.append({"kind": kind, "source": source, "file": copy,
                             "values": {name: VALUES[name] for name in held(kind)}})
        if not done:
            print("FAIL: no %s file of the corpora could be changed" % kind)
            failed += 1
    with open(os.path.join(output, "expected.json"), "w", encoding="utf-8") as handle:
        json.dump(expected, handle, ensure_ascii=False, indent=1)
    print("checked %d files of %d kinds, %d failed" % (checked, len(chosen), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
