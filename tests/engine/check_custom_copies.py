#!/usr/bin/env python3
"""Reads the custom properties of the corpus copies and their sources with readers of its own (Python's
zip and XML modules for packages, OpenDocument's meta.xml through the documents' checker; olefile and a
property-set parser written here for compound files). For
each copy: the source reads as the engine read it, the copy holds the source's list with the changes
applied by the rules below (a typed set keeping the type the source stores), and every other zip entry or compound-file stream is the source's, byte for
byte."""
import json
import math
import os
import struct
import sys
import xml.etree.ElementTree as ET
import zipfile
from datetime import datetime, timedelta
from posixpath import normpath
from urllib.parse import unquote

try:
    import olefile
except ImportError:
    print("python3-olefile is not installed")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_corpus_copies import decode, is_open_document  # noqa: E402
from check_document_copies import ODF_FIELDS, compare_entries, odf_properties  # noqa: E402

REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
CUSTOM_TYPES = ("http://schemas.openxmlformats.org/officedocument/2006/relationships/custom-properties",
                "http://purl.oclc.org/ooxml/officedocument/relationships/customproperties")
CUSTOM_NS = ("http://schemas.openxmlformats.org/officeDocument/2006/custom-properties",
             "http://purl.oclc.org/ooxml/officeDocument/customProperties")
VT_NS = ("http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes",
         "http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes")
CUSTOM_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.custom-properties+xml"
VT_TYPES = {"text": ("lpwstr", "lpstr", "bstr"),
            "integer": ("i1", "i2", "i4", "i8", "int", "ui1", "ui2", "ui4", "ui8", "uint"),
            "number": ("r4", "r8", "decimal", "cy"), "boolean": ("bool",), "date": ("filetime", "date")}
DOCUMENT = "\x05DocumentSummaryInformation"
USER_FMTID = bytes([0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10, 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE])
CODECS = {1200: "utf-16-le", 1201: "utf-16-be", 65001: "utf-8", 10000: "mac_roman", 20127: "ascii",
          28591: "latin-1"}


def lower_ascii(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def apply_changes(properties, changes):
    """A set replaces the first property of the name (name kept, made text) and drops later ones of the
    name, or appends; a removal drops every property of the name. Names match without regard to ASCII case."""
    result = [list(p) for p in properties]
    for name, text in changes:
        same = [i for i, p in enumerate(result) if lower_ascii(p[0]) == lower_ascii(name)]
        if text is None:
            result = [p for i, p in enumerate(result) if i not in same]
        elif not same:
            result.append([name, "text", text])
        else:
            result[same[0]][1:] = ["text", text]
            result = [p for i, p in enumerate(result) if i not in same[1:]]
    return result


def apply_typed(properties, typed):
    """A typed set: the first property of the name keeps its type and takes the value."""
    for name, text in typed:
        same = [p for p in properties if lower_ascii(p[0]) == lower_ascii(name)]
        if same:
            same[0][2] = text
    return properties


def same_list(a, b):
    if len(a) != len(b):
        return False
    for (name_a, type_a, value_a), (name_b, type_b, value_b) in zip(a, b):
        if name_a != name_b or type_a != type_b:
            return False
        if type_a == "number" and value_a != value_b:
            try:
                if not math.isclose(float(value_a), float(value_b), rel_tol=1e-6):
                    return False
            except ValueError:
                return False
        elif value_a != value_b:
            return False
    return True


# Packages.

def member(archive, name):
    wanted = name.lstrip("/").replace("\\", "/").lower()
    for info in archive.infolist():
        if info.filename.replace("\\", "/").lower() == wanted:
            return info
    return None


def custom_part_name(archive):
    rels = ET.fromstring(archive.read(member(archive, "_rels/.rels")))
    for rel in rels.iter("{%s}Relationship" % REL_NS):
        if rel.get("Type", "").lower() in CUSTOM_TYPES:
            return normpath(unquote(rel.get("Target")).replace("\\", "/").lstrip("/"))
    return None


def package_custom(path):
    with zipfile.ZipFile(path) as archive:
        name = custom_part_name(archive)
        info = member(archive, name) if name else None
        if info is None:
            return [], name
        root = ET.fromstring(archive.read(info))
        ns = root.tag[1:].split("}")[0]
        assert ns in CUSTOM_NS and root.tag.endswith("}Properties"), root.tag
        found = []
        for element in root.findall("{%s}property" % ns):
            if element.get("name") is None:
                continue
            value = next(iter(element), None)
            kind, text = "other", ""
            if value is not None:
                value_ns, local = value.tag[1:].split("}")
                if value_ns in VT_NS:
                    kind = next((k for k, locals_ in VT_TYPES.items() if local in locals_), "other")
                text = decode("".join(value.itertext()))
            if kind == "boolean":
                word = text.lower()
                kind, text = ("boolean", "true") if word in ("true", "1") else \
                    ("boolean", "false") if word in ("false", "0") else ("other", text)
            found.append([decode(element.get("name")), kind, text])
        return found, name


def raw_entries(path):
    """Each entry's name, method, CRC and stored bytes, read through the local headers."""
    entries = []
    with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
        for info in archive.infolist():
            raw.seek(info.header_offset)
            header = raw.read(30)
            name_length, extra_length = struct.unpack("<HH", header[26:30])
            raw.seek(info.header_offset + 30 + name_length + extra_length)
            entries.append((info.filename, info.compress_type, info.CRC, raw.read(info.compress_size)))
    return entries


def content_type_of(path, part):
    with zipfile.ZipFile(path) as archive:
        types = ET.fromstring(archive.read(member(archive, "[Content_Types].xml")))
    for override in types.iter("{%s}Override" % CT_NS):
        if override.get("PartName", "").lstrip("/").lower() == part.lower():
            return override.get("ContentType")
    extension = part.rsplit(".", 1)[-1].lower()
    for default in types.iter("{%s}Default" % CT_NS):
        if default.get("Extension", "").lower() == extension:
            return default.get("ContentType")
    return None


def check_package(item, report):
    before, source_part = package_custom(item["source"])
    after, copy_part = package_custom(item["copy"])
    kept = {"[content_types].xml", "_rels/.rels", (source_part or "").lower(), (copy_part or "").lower()}
    source_entries, copy_entries = raw_entries(item["source"]), raw_entries(item["copy"])
    for index, entry in enumerate(source_entries):
        if index >= len(copy_entries) or copy_entries[index][0] != entry[0]:
            report("entry %d is no longer %r" % (index, entry[0]))
        elif entry[0].replace("\\", "/").lower() not in kept and copy_entries[index] != entry:
            report("entry %r differs from the source" % entry[0])
    for entry in copy_entries[len(source_entries):]:
        if entry[0].lower() != (copy_part or "").lower():
            report("unexpected new entry %r" % entry[0])
    if copy_part and content_type_of(item["copy"], copy_part) != CUSTOM_CONTENT_TYPE:
        report("the custom part %r has content type %r" % (copy_part, content_type_of(item["copy"], copy_part)))
    return before, after


# OpenDocument packages: the user-defined fields but those holding built-in properties.

ODF_TYPES = {None: "text", "string": "text", "float": "number", "percentage": "number", "currency": "number",
             "boolean": "boolean", "date": "date"}
BUILT_IN_FIELDS = {name for names in ODF_FIELDS.values() for name in names}


def odf_custom(path):
    with zipfile.ZipFile(path) as archive:
        if member(archive, "meta.xml") is None:
            return []
    _, fields = odf_properties(path)
    return [[name, ODF_TYPES.get(kind, "other"), value] for name, (kind, value) in fields.items()
            if name not in BUILT_IN_FIELDS]


def check_opendocument(item, report):
    for problem in compare_entries(item["copy"], item["source"], {"meta.xml", "META-INF/manifest.xml"}):
        report(problem)
    return odf_custom(item["source"]), odf_custom(item["copy"])


# Compound files.

def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def code_page_text(raw, code_page):
    codec = CODECS.get(code_page, "cp%d" % code_page)
    if codec.startswith("utf-16") and len(raw) % 2:
        raw = raw[:-1]
    try:
        text = raw.decode(codec, "replace")
    except LookupError:
        text = raw.decode("cp1252", "replace")
    return text.rstrip("\x00")


def typed_value(data, at, code_page):
    kind = u16(data, at)
    body = at + 4
    integers = {0x10: "<b", 0x11: "<B", 0x02: "<h", 0x12: "<H", 0x03: "<i", 0x16: "<i", 0x13: "<I", 0x17: "<I",
                0x14: "<q", 0x15: "<Q"}
    if kind in (0x1E, 0x08):
        count = u32(data, body)
        return "text", code_page_text(data[body + 4:body + 4 + count], code_page)
    if kind == 0x1F:
        count = u32(data, body)
        return "text", code_page_text(data[body + 4:body + 4 + 2 * count], 1200)
    if kind in integers:
        return "integer", str(struct.unpack_from(integers[kind], data, body)[0])
    if kind in (0x04, 0x05):
        return "number", repr(struct.unpack_from("<f" if kind == 0x04 else "<d", data, body)[0])
    if kind == 0x06:
        return "number", str(struct.unpack_from("<q", data, body)[0] / 10000)
    if kind == 0x0B:
        return "boolean", "true" if u16(data, body) else "false"
    if kind == 0x40:
        ticks = struct.unpack_from("<Q", data, body)[0]
        when = datetime(1601, 1, 1) + timedelta(seconds=ticks // 10 ** 7)
        return "date", when.strftime("%Y-%m-%dT%H:%M:%SZ")
    return "other", ""


def user_defined(stream):
    sections = u32(stream, 24)
    for index in range(sections):
        if stream[28 + 20 * index:44 + 20 * index] == USER_FMTID:
            return parse_section(stream, u32(stream, 44 + 20 * index))
    return []


def parse_section(data, offset):
    count = u32(data, offset + 4)
    table = [(u32(data, offset + 8 + 8 * i), offset + u32(data, offset + 12 + 8 * i)) for i in range(count)]
    code_page = 1252
    for pid, at in table:
        if pid == 1 and u16(data, at) == 0x02:
            code_page = u16(data, at + 4)
    names = {}
    for pid, at in table:
        if pid != 0:
            continue
        pos = at + 4
        for _ in range(u32(data, at)):
            entry_pid, length = u32(data, pos), u32(data, pos + 4)
            pos += 8
            width = 2 if code_page in (1200, 1201) else 1
            names.setdefault(entry_pid, code_page_text(data[pos:pos + width * length], code_page))
            pos += width * length
            if width == 2:
                pos += (at - pos) % 4
    # The reserved _PID_LINKBASE holds the hyperlink base, a built-in property, not a custom one.
    return [[names[pid]] + list(typed_value(data, at, code_page)) for pid, at in table
            if pid > 1 and pid in names and lower_ascii(names[pid]) != "_pid_linkbase"]


def compound_streams(path):
    with olefile.OleFileIO(path) as ole:
        return {"/".join(p): ole.openstream(p).read() for p in ole.listdir(streams=True, storages=False)}


def check_compound(item, report):
    source, copy = compound_streams(item["source"]), compound_streams(item["copy"])
    for path, data in source.items():
        if path != DOCUMENT and copy.get(path) != data:
            report("stream %r differs from the source" % path)
    for path in set(copy) - set(source) - {DOCUMENT}:
        report("unexpected new stream %r" % path)
    before = user_defined(source[DOCUMENT]) if DOCUMENT in source else []
    return before, user_defined(copy[DOCUMENT])


def main(expected_path):
    with open(expected_path, encoding="utf-8") as stream:
        items = json.load(stream)
    failures = 0
    for item in items:
        problems = []
        try:
            check = check_compound
            if item["format"] == "zip":
                check = check_opendocument if is_open_document(item["source"]) else check_package
            before, after = check(item, problems.append)
            if not same_list(before, item["before"]):
                difference = "the source reads %r here, %r in the engine" % (before, item["before"])
                if not item["damaged"]:
                    problems.append(difference)
                else:
                    # Readers may take a damaged file's values differently; the engine's reading is the basis.
                    print("%s: (damaged source) %s" % (item["copy"], difference))
                    before = item["before"]
            wanted = apply_typed(apply_changes(before, item["changes"]), item.get("typed", []))
            if not same_list(after, wanted):
                problems.append("the copy holds %r, expected %r" % (after, wanted))
            if not same_list(after, item["after"]):
                problems.append("the copy holds %r, the engine listed %r" % (after, item["after"]))
        except Exception as error:  # a copy this reader cannot read is a failure too
            problems.append("cannot be read: %r" % error)
        for problem in problems:
            print("%s: %s" % (item["copy"], problem))
        failures += bool(problems)
    print("checked %d copies, %d with failures" % (len(items), failures))
    return 1 if failures or not items else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
