#!/usr/bin/env python3
"""Confirms the engine's OpenDocument mapping with LibreOffice: a word-processing package with the eight
properties set (made here with zipfile) is converted to .odt, and its meta.xml must hold each value where
the engine reads and writes it; the .odt converted back must give the same eight values. The package also
holds the properties a file records about itself, and the .odt must hold each of them where the engine
keeps it (the user-defined fields of ContentStatus, ContentType, Identifier, Version and HyperlinkBase
among them), but for the program's name and the template, which LibreOffice writes its own way. Exit 77 (skipped)
when LibreOffice is not installed."""
import os
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_corpus_copies import properties as ooxml_properties  # noqa: E402
from check_document_copies import odf_properties  # noqa: E402
from check_every_property import odf_values  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from libreoffice import LibreOffice, Tally, find_soffice, output_stem  # noqa: E402

# LibreOffice splits Office Open XML keywords into one meta:keyword each, which the engine reads joined by
# "; ": a text in that form reads back as it is.
VALUES = {"Title": "Der Titel ✓", "Subject": "The subject", "Author": "Ann Author", "Manager": "Mia Manager",
          "Company": "Tarnwick & Co", "Category": "Reports", "Keywords": "alpha; beta", "Comments": "Some comments"}

# LibreOffice writes dates without their zone, and the editing time as an ISO 8601 duration.
RECORDED = {"LastModifiedBy": "Lee Modifier", "Revision": "7", "Created": "2021-02-03T04:05:06Z",
            "Modified": "2022-03-04T05:06:07Z", "LastPrinted": "2023-04-05T06:07:08Z", "ContentStatus": "Draft",
            "ContentType": "Whitepaper", "Identifier": "ID-123", "Language": "de-DE", "Version": "4.2",
            "TotalEditingTime": "PT2H30M", "HyperlinkBase": "https://example.org/base/"}
# LibreOffice puts its own name in meta:generator, and a package's template into xlink:title.
NOT_KEPT = {"Application": "Some Writer", "Template": "Normal.dotm"}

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
 xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/"
 xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title>{Title}</dc:title><dc:subject>{Subject}</dc:subject>
<dc:creator>{Author}</dc:creator><cp:keywords>{Keywords}</cp:keywords><dc:description>{Comments}</dc:description>
<cp:category>{Category}</cp:category><cp:lastModifiedBy>{LastModifiedBy}</cp:lastModifiedBy>
<cp:revision>{Revision}</cp:revision><dcterms:created xsi:type="dcterms:W3CDTF">{Created}</dcterms:created>
<dcterms:modified xsi:type="dcterms:W3CDTF">{Modified}</dcterms:modified><cp:lastPrinted>{LastPrinted}</cp:lastPrinted>
<cp:contentStatus>{ContentStatus}</cp:contentStatus><cp:contentType>{ContentType}</cp:contentType>
<dc:identifier>{Identifier}</dc:identifier><dc:language>{Language}</dc:language><cp:version>{Version}</cp:version>
</cp:coreProperties>"""
APP = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">
<Manager>{Manager}</Manager><Company>{Company}</Company><TotalTime>150</TotalTime>
<HyperlinkBase>{HyperlinkBase}</HyperlinkBase><Application>{Application}</Application><Template>{Template}</Template>
</Properties>"""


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
            every = escaped(dict(VALUES, **RECORDED, **NOT_KEPT))
            archive.writestr("docProps/core.xml", CORE.format(**every))
            archive.writestr("docProps/app.xml", APP.format(**every))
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
        recorded = odf_values(odt)[0]
        for prop, value in RECORDED.items():
            if recorded[prop] is None or recorded[prop].rstrip("Z") != value.rstrip("Z"):
                print("FAIL: LibreOffice put %s elsewhere: the engine reads %r" % (prop, recorded[prop]))
                failures += 1
        print("written its own way: meta:generator %r, template link %r" % (recorded["Application"],
                                                                             recorded["Template"]))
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
