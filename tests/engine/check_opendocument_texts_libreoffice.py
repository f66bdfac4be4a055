#!/usr/bin/env python3
"""LibreOffice shows the texts quillset-cli sets in OpenDocument files exactly: carriage returns, tabs and a
literal _xHHHH_ included. A sample .odt, .ods and .odp of the documents' corpus is saved by the command
line with such texts, LibreOffice converts each copy to its own format, and the meta.xml it writes (what
it loaded) must hold every text as set. A custom name with a control character, which XML cannot hold,
must leave the rest of the metadata loadable. Exit 77 (skipped) when LibreOffice is not installed.

Usage: check_opendocument_texts_libreoffice.py QUILLSET-CLI DOCUMENT-CORPUS-DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

SAMPLE = ["foreignElementSplit.odt", "attributes.ods", "presentation2.odp"]
TITLE = "Line one\r\nline two\rend"
COMMENTS = "tab\there, a literal _x0041_ & <b> \u2713"
CUSTOM_NAME = "Field_x0041_\twith tab"
CUSTOM_VALUE = "val\rue\n_x000D_"
# XML cannot hold U+0001: the engine stores it as _x0001_, which LibreOffice shows as it is.
CONTROL_NAME, CONTROL_STORED = "ctl\x01name", "ctl_x0001_name"

NS = {"office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
      "meta": "urn:oasis:names:tc:opendocument:xmlns:meta:1.0",
      "dc": "http://purl.org/dc/elements/1.1/"}


def loaded_meta(path):
    """The title, description and user-defined fields of an OpenDocument file's meta.xml."""
    with zipfile.ZipFile(path) as archive:
        root = ET.fromstring(archive.read("meta.xml"))
    meta = root.find("office:meta", NS)
    text = lambda tag: "".join(meta.find(tag, NS).itertext()) if meta.find(tag, NS) is not None else None
    fields = {f.get("{%s}name" % NS["meta"]): "".join(f.itertext()) for f in meta.findall("meta:user-defined", NS)}
    return text("dc:title"), text("dc:description"), fields


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    cli, corpus = sys.argv[1], sys.argv[2]
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        print("LibreOffice (soffice) is not installed")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quillset-odf-texts-") as work:
        saved, converted = os.path.join(work, "saved"), os.path.join(work, "converted")
        os.makedirs(saved)
        sources = [os.path.join(corpus, name) for name in SAMPLE]
        run = subprocess.run([cli, "--output", saved, "--title", TITLE, "--comments", COMMENTS,
                              "--custom", CUSTOM_NAME + "=" + CUSTOM_VALUE, "--custom", CONTROL_NAME + "=kept"]
                             + sources, capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            print("FAIL: quillset-cli: %s" % run.stderr)
            return 1
        for name in SAMPLE:
            kind = os.path.splitext(name)[1][1:]
            subprocess.run([soffice, "-env:UserInstallation=file://" + os.path.join(work, "profile"), "--headless",
                            "--norestore", "--convert-to", kind, "--outdir", converted, os.path.join(saved, name)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=False)
            result = os.path.join(converted, name)
            if not os.path.exists(result):
                print("FAIL: %s: LibreOffice did not load and convert the copy" % name)
                failures += 1
                continue
            title, description, fields = loaded_meta(result)
            wanted = [("title", title, TITLE), ("description", description, COMMENTS),
                      ("field %r" % CUSTOM_NAME, fields.get(CUSTOM_NAME), CUSTOM_VALUE),
                      ("field %r" % CONTROL_STORED, fields.get(CONTROL_STORED), "kept")]
            for what, found, expected in wanted:
                if found != expected:
                    print("FAIL: %s: LibreOffice shows the %s as %r, not %r" % (name, what, found, expected))
                    failures += 1
            print("%s: LibreOffice loaded %d user-defined fields" % (name, len(fields)))
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
