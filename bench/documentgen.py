"""Makes word-processing documents of a chosen size for the benchmark: Office Open XML (.docx) and
OpenDocument (.odt) packages of paragraphs of text, with styles and all property parts filled in.

Written for this project (no office library is needed or wanted here), so that the benchmark controls
the layout: the content part deflated as office programs do, the properties where they keep them.
"""

import random
import zipfile
from xml.etree import ElementTree
from xml.sax.saxutils import escape

import workbookgen

HEADER = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
OFFICE_NS = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
META_NS = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
TEXT_NS = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
DC_NS = "http://purl.org/dc/elements/1.1/"
ODF_NAMESPACES = (f'xmlns:office="{OFFICE_NS}" xmlns:meta="{META_NS}" xmlns:text="{TEXT_NS}" '
                  f'xmlns:dc="{DC_NS}" office:version="1.3"')


def _sentences(rng, size):
    """Paragraph texts adding up to about size bytes."""
    texts, total = [], 0
    while total < size:
        words = [rng.choice(workbookgen.WORDS) for _ in range(rng.randint(8, 40))]
        text = " ".join(words).capitalize() + "."
        texts.append(text)
        total += len(text) + 60
    return texts


def _docx_parts(texts, properties):
    body = "".join(f'<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr><w:r><w:t xml:space="preserve">'
                   f"{escape(t)}</w:t></w:r></w:p>" for t in texts)
    core = "".join(f"<{element}>{escape(properties[name])}</{element}>"
                   for name, element in workbookgen.CORE_ELEMENTS.items())
    app = "".join(f"<{element}>{escape(properties[name])}</{element}>"
                  for name, element in workbookgen.APP_ELEMENTS.items())
    main = "application/vnd.openxmlformats-officedocument.wordprocessingml"
    return [
        ("[Content_Types].xml", HEADER + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         f'<Override PartName="/word/document.xml" ContentType="{main}.document.main+xml"/>'
         f'<Override PartName="/word/styles.xml" ContentType="{main}.styles+xml"/>'
         '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
         '<Override PartName="/docProps/app.xml" '
         'ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/></Types>'),
        ("_rels/.rels", HEADER + f'<Relationships xmlns="{workbookgen.NS_PKG_REL}">'
         f'<Relationship Id="rId1" Type="{workbookgen.REL_DOC}" Target="word/document.xml"/>'
         f'<Relationship Id="rId2" Type="{workbookgen.REL_CORE}" Target="docProps/core.xml"/>'
         f'<Relationship Id="rId3" Type="{workbookgen.REL_APP}" Target="docProps/app.xml"/></Relationships>'),
        ("word/_rels/document.xml.rels", HEADER + f'<Relationships xmlns="{workbookgen.NS_PKG_REL}">'
         f'<Relationship Id="rId1" Type="{workbookgen.REL_STYLES}" Target="styles.xml"/></Relationships>'),
        ("word/document.xml", HEADER + f'<w:document xmlns:w="{W_NS}"><w:body>{body}</w:body></w:document>'),
        ("word/styles.xml", HEADER + f'<w:styles xmlns:w="{W_NS}"><w:style w:type="paragraph" w:styleId="Normal">'
         '<w:name w:val="Normal"/></w:style></w:styles>'),
        ("docProps/core.xml", HEADER + '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/'
         f'metadata/core-properties" xmlns:dc="{DC_NS}">{core}</cp:coreProperties>'),
        ("docProps/app.xml", HEADER + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/'
         f'extended-properties"><Application>Quillset bench</Application>{app}</Properties>'),
    ]


def _odt_parts(texts, properties):
    body = "".join(f"<text:p>{escape(t)}</text:p>" for t in texts)
    fields = "".join(f'<meta:user-defined meta:name="{name}" meta:value-type="string">{escape(properties[field])}'
                     "</meta:user-defined>" for name, field in
                     (("Manager", "Manager"), ("Company", "Company"), ("OOXMLCorePropertyCategory", "Category")))
    meta = (f"<dc:title>{escape(properties['Title'])}</dc:title><dc:subject>{escape(properties['Subject'])}"
            f"</dc:subject><dc:description>{escape(properties['Comments'])}</dc:description>"
            f"<meta:initial-creator>{escape(properties['Author'])}</meta:initial-creator>"
            f"<meta:keyword>{escape(properties['Keywords'])}</meta:keyword>{fields}")
    entries = "".join(f'<manifest:file-entry manifest:full-path="{name}" manifest:media-type="text/xml"/>'
                      for name in ("content.xml", "styles.xml", "meta.xml"))
    return [
        ("mimetype", "application/vnd.oasis.opendocument.text"),
        ("content.xml", HEADER + f"<office:document-content {ODF_NAMESPACES}><office:body><office:text>{body}"
         "</office:text></office:body></office:document-content>"),
        ("styles.xml", HEADER + f"<office:document-styles {ODF_NAMESPACES}><office:styles/></office:document-styles>"),
        ("meta.xml", HEADER + f"<office:document-meta {ODF_NAMESPACES}><office:meta>{meta}</office:meta>"
         "</office:document-meta>"),
        ("META-INF/manifest.xml", HEADER + '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:'
         'xmlns:manifest:1.0" manifest:version="1.3"><manifest:file-entry manifest:full-path="/" '
         f'manifest:media-type="application/vnd.oasis.opendocument.text"/>{entries}</manifest:manifest>'),
    ]


def write_document(path, size, seed, properties, kind):
    """A .docx or .odt (kind) of about size bytes of deflated text; mimetype first and stored."""
    texts = _sentences(random.Random(seed), size * 15 // 2)  # its words deflate to about a seventh
    parts = _docx_parts(texts, properties) if kind == "docx" else _odt_parts(texts, properties)
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in parts:
            method = zipfile.ZIP_STORED if name == "mimetype" else zipfile.ZIP_DEFLATED
            archive.writestr(zipfile.ZipInfo(name, (2024, 5, 1, 12, 0, 0)), data, compress_type=method)


def docx_title(path):
    with zipfile.ZipFile(path) as archive:
        return ElementTree.fromstring(archive.read("docProps/core.xml")).findtext(f"{{{DC_NS}}}title")


def odt_title(path):
    with zipfile.ZipFile(path) as archive:
        return ElementTree.fromstring(archive.read("meta.xml")).findtext(f"{{{OFFICE_NS}}}meta/{{{DC_NS}}}title")
