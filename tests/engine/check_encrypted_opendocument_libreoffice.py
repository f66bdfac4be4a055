#!/usr/bin/env python3
"""Password-protected OpenDocument files made by LibreOffice (a text, a spreadsheet and a presentation,
stored with a known password in AES-256, as LibreOffice writes today; a text and a spreadsheet once more
in Blowfish, as it writes when told to save OpenDocument 1.1). quillset-cli saves each with every
property set, given a wrong password and the right one through --password-file. Then each copy:
  - opens in LibreOffice with that password (UNO load argument Password) showing the new values, and not
    with another;
  - holds every entry but meta.xml and the manifest byte for byte as the source, in the same order, with
    the same compression;
  - keeps the manifest as it was but for meta.xml's size, checksum, initialisation vector and salt, the
    last two fresh.
A run with the wrong password alone fails and writes nothing.
Usage: check_encrypted_opendocument_libreoffice.py QUILLSET_CLI WORK_FOLDER
Exit 77 (skipped) only when LibreOffice's Python bridge is missing."""
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from libreoffice import Tally, Uno  # noqa: E402

PASSWORD = "Quillon \u00e9t\u00e9 7"
MADE = (("swriter", "odt", "writer8"), ("scalc", "ods", "calc8"), ("simpress", "odp", "impress8"))
NEW = {"Title": "Encrypted title", "Subject": "Encrypted subject", "Author": "Encrypted author",
       "Keywords": "alpha; beta", "Comments": "Encrypted comments"}
NOTE = "encrypted note"
MANIFEST = "{urn:oasis:names:tc:opendocument:xmlns:manifest:1.0}"
FRESH = {MANIFEST + "initialisation-vector", MANIFEST + "salt"}
CHANGED = FRESH | {MANIFEST + "checksum", MANIFEST + "size"}


def cli_run(cli, out, passwords, sources, work):
    listed = work / "passwords.txt"
    listed.write_text("".join(p + "\n" for p in passwords), encoding="utf-8")
    options = ["--title", NEW["Title"], "--subject", NEW["Subject"], "--author", NEW["Author"],
               "--keywords", NEW["Keywords"], "--comments", NEW["Comments"], "--manager", "M", "--company", "C",
               "--category", "K", "--custom", "Note=" + NOTE]
    return subprocess.run([str(cli), "--password-file", str(listed), "--output", str(out), *options,
                           *map(str, sources)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)


def manifest_entries(path):
    """Each manifest entry's path: the attributes of it and of every element inside it, in order."""
    with zipfile.ZipFile(path) as archive:
        root = ElementTree.fromstring(archive.read("META-INF/manifest.xml"))
    return {entry.get(MANIFEST + "full-path"): [dict(element.attrib) for element in entry.iter()]
            for entry in root.iter(MANIFEST + "file-entry")}


class Checks:
    def __init__(self):
        self.failures = []

    def fail(self, name, why):
        print("FAIL %s: %s" % (name, why))
        self.failures.append(name)

    def entries_kept(self, name, source, copy):
        with zipfile.ZipFile(source) as before, zipfile.ZipFile(copy) as after:
            listed = [(i.filename, i.compress_type) for i in before.infolist()]
            if listed != [(i.filename, i.compress_type) for i in after.infolist()]:
                self.fail(name, "the entries' names, order or methods differ")
                return
            for info in before.infolist():
                if info.filename not in ("meta.xml", "META-INF/manifest.xml") and \
                        before.read(info) != after.read(info.filename):
                    self.fail(name, "%s differs" % info.filename)
            if after.getinfo("meta.xml").compress_type != zipfile.ZIP_STORED:
                self.fail(name, "the encrypted meta.xml is not stored")

    def manifest_kept(self, name, source, copy):
        before, after = manifest_entries(source), manifest_entries(copy)
        if set(before) != set(after):
            self.fail(name, "the manifest lists other entries")
            return
        for path, elements in before.items():
            for old, new in zip(elements, after[path]):
                kept = CHANGED if path == "meta.xml" else set()
                if {k: v for k, v in old.items() if k not in kept} != {k: v for k, v in new.items() if k not in kept}:
                    self.fail(name, "the manifest's entry for %s changed: %s -> %s" % (path, old, new))
                if path == "meta.xml" and any(old.get(k) is not None and old.get(k) == new.get(k) for k in FRESH):
                    self.fail(name, "meta.xml's vector or salt was kept")
        if not any(MANIFEST + "salt" in element for element in before.get("meta.xml", [])):
            self.fail(name, "LibreOffice did not encrypt meta.xml")

    def opens_in_libreoffice(self, office, name, copy):
        document = office.load(copy, PASSWORD)
        if document is None:
            self.fail(name, "LibreOffice does not open the copy with its password")
            return
        properties = document.getDocumentProperties()
        shown = {"Title": properties.Title, "Subject": properties.Subject, "Author": properties.Author,
                 "Keywords": "; ".join(properties.Keywords), "Comments": properties.Description}
        user = properties.getUserDefinedProperties()
        note = user.getPropertyValue("Note") if user.getPropertySetInfo().hasPropertyByName("Note") else None
        document.close(True)
        if shown != NEW or note != NOTE:
            self.fail(name, "LibreOffice shows %s, Note %r" % (shown, note))
        wrong = office.load(copy, PASSWORD + " wrong")
        if wrong is not None:
            wrong.close(True)
            self.fail(name, "LibreOffice opens the copy with another password")


def save_odf_version(office, version):
    """LibreOffice's OpenDocument version for saving in its (private) profile: 2 is 1.0/1.1."""
    from com.sun.star.beans import PropertyValue
    provider = office.context.ServiceManager.createInstanceWithContext(
        "com.sun.star.configuration.ConfigurationProvider", office.context)
    node = PropertyValue()
    node.Name, node.Value = "nodepath", "/org.openoffice.Office.Common/Save/ODF"
    access = provider.createInstanceWithArguments("com.sun.star.configuration.ConfigurationUpdateAccess", (node,))
    access.setPropertyValue("DefaultVersion", version)
    access.commitChanges()


def make_sources(office, checks, work):
    sources = []
    for stem, made in (("locked", MADE), ("blowfish", MADE[:2])):
        if stem == "blowfish":
            save_odf_version(office, 2)
        for factory, extension, filter_name in made:
            document = office.desktop.loadComponentFromURL("private:factory/" + factory, "_blank", 0,
                                                           office._arguments(Hidden=True))
            properties = document.getDocumentProperties()
            properties.Title, properties.Author = "Made title", "Made author"
            path = work / (stem + "." + extension)
            office.store(document, path, filter_name, password=PASSWORD)
            document.close(True)
            sources.append(path)
            named = [e[MANIFEST + "algorithm-name"] for e in manifest_entries(path).get("meta.xml", [])
                     if MANIFEST + "algorithm-name" in e]
            cipher = named[0] if named else None
            if cipher != ("Blowfish CFB" if stem == "blowfish" else "http://www.w3.org/2001/04/xmlenc#aes256-cbc"):
                checks.fail(path.name, "LibreOffice encrypted it with %s" % cipher)
    return sources


def main(cli, work):
    if not Uno.available():
        print("LibreOffice's Python bridge is not installed")
        return 77
    work = Path(work).resolve()
    files = work / "files"
    shutil.rmtree(files, ignore_errors=True)
    files.mkdir(parents=True)
    checks = Checks()
    office = Uno(work)
    try:
        sources = make_sources(office, checks, files)
        refused = files / "refused"
        refused.mkdir()
        result = cli_run(cli, refused, ["not it"], sources, files)
        if result.returncode == 0 or b"none of the given passwords opens it" not in result.stdout \
                or any(refused.iterdir()):
            checks.fail("wrong password", result.stdout.decode())
        out = files / "out"
        out.mkdir()
        result = cli_run(cli, out, ["not it", PASSWORD], sources, files)
        print(result.stdout.decode(), end="")
        if result.returncode != 0:
            raise RuntimeError("quillset-cli failed")
        tally = Tally([str(s) for s in sources])
        for source in sources:
            copy = out / source.name
            checks.entries_kept(source.name, source, copy)
            checks.manifest_kept(source.name, source, copy)
            checks.opens_in_libreoffice(office, source.name, copy)
            tally.compare(source)
    finally:
        office.close()
    return 0 if tally.finish() and not checks.failures else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
