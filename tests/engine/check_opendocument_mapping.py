#!/usr/bin/env python3
"""Confirms the engine's OpenDocument mapping with LibreOffice: a word-processing package with the eight
properties set (made here with zipfile) is converted to .odt, and its meta.xml must hold each value where
the engine reads and writes it; the .odt converted back must give the same eight values. Exit 77 (skipped)
when LibreOffice is not installed."""
import os
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_corpus_copies import properties as ooxml_properties  # noqa: E402
from check_document_copies import odf_properties  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from libreoffice import LibreOffice, Tally, find_soffice, output_stem  # noqa: E402

# LibreOffice splits Office Open XML keywords into one meta:keyword each, which the engine reads joined by
# "; ": a text in that form reads back as it is.
VALUES = {"Title": "Der Titel ✓", "Subject": "The subject", "Author": "Ann Author", "Manager": "Mia Manager",
          "Company": "Tarnwick & Co", "Category": "Reports", "Keywords": "alpha; beta", "Comments": "Some comments"}

CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml"
 ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
<Override PartName="/docProps/app.xml"
 ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>
</Types>"""
RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Target="word/document.xml"
 Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"/>
<Relationship Id="rId2" Target="docProps/core.xml"
 Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"/>
<Relationship Id="rId3" Target="docProps/app.xml"
 Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties"/>
</Relationships>"""
DOCUMENT = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
<w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p></w:body></w:document>"""
CORE = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
 xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>{Title}</dc:title><dc:subject>{Subject}</dc:subject>
<dc:creator>{Author}</dc:creator><cp:keywords>{Keywords}</cp:keywords><dc:description>{Comments}</dc:description>
<cp:category>{Category}</cp:category></cp:coreProperties>"""
APP = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">
<Manager>{Manager}</Manager><Company>{Company}</Company></Properties>"""


def escaped(values):
    return {k: v.replace("&", "&amp;").replace("<", "&lt;") for k, v in values.items()}


def convert(office, source, outdir, kind):
    office.convert([source], outdir, kind)
    return os.path.join(outdir, output_stem(source) + "." + kind)


def main():
    if not find_soffice():
        print("LibreOffice (soffice) is not installed")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quillset-odf-map-") as work:
        office = LibreOffice(work)
        source = os.path.join(work, "mapping.docx")
        with zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("[Content_Types].xml", CONTENT_TYPES)
            archive.writestr("_rels/.rels", RELS)
            archive.writestr("word/document.xml", DOCUMENT)
            archive.writestr("docProps/core.xml", CORE.format(**escaped(VALUES)))
            archive.writestr("docProps/app.xml", APP.format(**escaped(VALUES)))
        tally = Tally([source])
        odt = convert(office, source, os.path.join(work, "odt"), "odt")
        if source in office.skipped:
            tally.skip(source)
            return 0 if tally.finish() else 1
        tally.compare(source)
        if not os.path.exists(odt):
            print("FAIL: LibreOffice did not convert the package to .odt")
            return 1
        got, fields = odf_properties(odt)
        for prop, value in VALUES.items():
            if got[prop] != value:
                print("FAIL: LibreOffice put %s elsewhere: the engine reads %r" % (prop, got[prop]))
                failures += 1
        print("user-defined fields LibreOffice wrote: %s" % sorted(fields))
        with zipfile.ZipFile(odt) as archive:
            meta = ET.fromstring(archive.read("meta.xml"))
        creator = meta.find(".//{http://purl.org/dc/elements/1.1/}creator")
        print("dc:creator (the last editor, left alone): %r" % (creator.text if creator is not None else None))
        back = convert(office, odt, os.path.join(work, "back"), "docx")
        again = ooxml_properties(back) if os.path.exists(back) else {}
        # LibreOffice writes several keywords back joined by spaces.
        for prop, value in dict(VALUES, Keywords=VALUES["Keywords"].replace("; ", " ")).items():
            if again.get(prop) != value:
                print("FAIL: converted back, %s is %r" % (prop, again.get(prop)))
                failures += 1
        counted = tally.finish()
    print("%d failures" % failures)
    return 0 if counted and not failures else 1


if __name__ == "__main__":
    sys.exit(main())
