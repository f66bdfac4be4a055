#!/usr/bin/env python3
"""Password-protected Office Open XML files through two independent programs. LibreOffice makes a
workbook, a document and a presentation with properties and saves each encrypted with a known password
in Standard encryption, the only one it writes; officecrypto-tool (npm, installed into the build folder
on first use) encrypts the same files in Agile encryption (AES-256, SHA-512); the corpus adds its
encrypted files whose passwords their repositories publish. quillset-cli saves each with every property set and
the same password. Then each copy:
  - opens in LibreOffice with that password (UNO load argument Password) showing the new values, and
    not with another (where LibreOffice opens the source at all);
  - keeps the source's method and parameters (EncryptionInfo read back with olefile);
  - decrypts with officecrypto-tool to a package equal to the decrypted source but for its property parts.
Usage: check_encrypted_libreoffice.py QUILLSET_CLI WORK_FOLDER CORPUS_FOLDER
Exit 77 (skipped) only when LibreOffice's Python bridge, olefile, Node.js or npm is missing."""
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from libreoffice import Tally, Uno  # noqa: E402

try:
    import olefile
except ImportError:
    olefile = None

OFFICECRYPTO = "officecrypto-tool@0.0.19"
PASSWORD = "Tarnwick \u00e9t\u00e9 1"
CORPUS = {"protect.xlsx": "VelvetSweatshop", "protected_passtika.xlsx": "tika",
          "protected_sha512.xlsx": "this is a test", "60320-protected.xlsx": "Test001!!"}
MADE = (("scalc", "xlsx", "Calc MS Excel 2007 XML"), ("swriter", "docx", "MS Word 2007 XML"),
        ("simpress", "pptx", "Impress MS PowerPoint 2007 XML"))
NEW = {"Title": "Encrypted title", "Subject": "Encrypted subject", "Author": "Encrypted author",
       "Keywords": "alpha; beta", "Comments": "Encrypted comments"}
NOTE = "encrypted note"
# What a save may change in the package: the property parts, and where a custom part is added its
# relationship and content type.
PROPERTY_PARTS = {"docProps/core.xml", "docProps/app.xml", "docProps/custom.xml", "[Content_Types].xml",
                  "_rels/.rels"}
# Encrypted values and salts, fresh in every copy; every other attribute is a parameter kept.
FRESH = {"saltValue", "encryptedHmacKey", "encryptedHmacValue"}


class Checks:
    def __init__(self, cli, work, node_module):
        self.cli, self.work, self.module = cli, work, node_module
        self.failures = []

    def fail(self, name, why):
        print("FAIL %s: %s" % (name, why))
        self.failures.append(name)

    def officecrypto(self, command, source, target, password, *extra):
        result = subprocess.run(["node", str(Path(__file__).with_name("officecrypto.cjs")), str(self.module),
                                 command, str(source), str(target), *extra], input=(password + "\n").encode(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, check=False)
        if result.returncode != 0:
            raise RuntimeError("officecrypto-tool %s %s: %s" % (command, source.name, result.stdout.decode()))

    def save_all(self, sources, passwords):
        listed = self.work / "passwords.txt"
        listed.write_text("".join(p + "\n" for p in passwords), encoding="utf-8")
        out = self.work / "out"
        out.mkdir()
        options = ["--title", NEW["Title"], "--subject", NEW["Subject"], "--author", NEW["Author"],
                   "--keywords", NEW["Keywords"], "--comments", NEW["Comments"], "--manager", "M",
                   "--company", "C", "--category", "K", "--custom", "Note=" + NOTE]
        result = subprocess.run([str(self.cli), "--password-file", str(listed), "--output", str(out), *options,
                                 *map(str, sources)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        print(result.stdout.decode(), end="")
        if result.returncode != 0:
            raise RuntimeError("quillset-cli failed")
        return out

    def parameters_kept(self, name, source, copy):
        def info(path):
            with olefile.OleFileIO(str(path)) as ole:
                return ole.openstream("EncryptionInfo").read()

        before, after = info(source), info(copy)
        if before[:4] != b"\x04\x00\x04\x00":
            if before != after:
                self.fail(name, "the Standard EncryptionInfo changed")
            return

        def attributes(stream):
            root = ElementTree.fromstring(stream[8:])
            return [(element.tag, {k: v for k, v in element.attrib.items() if k not in FRESH})
                    for element in root.iter()]

        if before[:8] != after[:8] or attributes(before) != attributes(after):
            self.fail(name, "the Agile parameters changed")

    def package_kept(self, name, source, copy, password):
        plain = {}
        for label, path in (("source", source), ("copy", copy)):
            target = self.work / ("%s.%s.zip" % (name, label))
            self.officecrypto("decrypt", path, target, password)
            with zipfile.ZipFile(target) as archive:
                plain[label] = {info.filename: archive.read(info) for info in archive.infolist()}
        before, after = plain["source"], plain["copy"]
        differ = [n for n in set(before) | set(after) if before.get(n) != after.get(n) and n not in PROPERTY_PARTS]
        if differ:
            self.fail(name, "entries other than the property parts differ: %s" % sorted(differ))

    def opens_in_libreoffice(self, office, name, source, copy, password):
        probe = office.load(source, password)
        if probe is None:
            return False
        probe.close(True)
        document = office.load(copy, password)
        if document is None:
            self.fail(name, "LibreOffice does not open the copy with its password")
            return True
        properties = document.getDocumentProperties()
        shown = {"Title": properties.Title, "Subject": properties.Subject, "Author": properties.Author,
                 "Keywords": "; ".join(properties.Keywords), "Comments": properties.Description}
        user = properties.getUserDefinedProperties()
        note = user.getPropertyValue("Note") if user.getPropertySetInfo().hasPropertyByName("Note") else None
        document.close(True)
        if shown != NEW or note != NOTE:
            self.fail(name, "LibreOffice shows %s, Note %r" % (shown, note))
        wrong = office.load(copy, password + " wrong")
        if wrong is not None and password != "VelvetSweatshop":  # LibreOffice tries Office's default itself
            wrong.close(True)
            self.fail(name, "LibreOffice opens the copy with another password")
        return True


def make_sources(office, checks, work, corpus):
    """The files to save and the password of each."""
    sources = {}
    for factory, extension, filter_name in MADE:
        document = office.desktop.loadComponentFromURL("private:factory/" + factory, "_blank", 0,
                                                       office._arguments(Hidden=True))
        properties = document.getDocumentProperties()
        properties.Title, properties.Author = "Made title", "Made author"
        plain = work / ("plain." + extension)
        office.store(document, plain, filter_name)
        standard = work / ("standard." + extension)
        office.store(document, standard, filter_name, password=PASSWORD)
        if not olefile.isOleFile(str(standard)):
            raise RuntimeError("LibreOffice did not encrypt " + standard.name)
        agile = work / ("agile." + extension)
        checks.officecrypto("encrypt", plain, agile, PASSWORD)
        document.close(True)
        sources.update({standard: PASSWORD, agile: PASSWORD})
    for name, password in CORPUS.items():
        if Path(corpus, name).exists():
            shutil.copy(Path(corpus, name), work / name)
            sources[work / name] = password
    return sources


def main(cli, work, corpus):
    if not Uno.available() or olefile is None or not shutil.which("node") or not shutil.which("npm"):
        print("LibreOffice's Python bridge, olefile, Node.js or npm is not installed")
        return 77
    work = Path(work).resolve()
    module = work / "npm" / "node_modules" / "officecrypto-tool"
    if not (module / "package.json").exists():
        subprocess.run(["npm", "install", "--no-save", "--no-audit", "--no-fund", "--prefix", str(work / "npm"),
                        OFFICECRYPTO], check=True)
    files = work / "files"
    shutil.rmtree(files, ignore_errors=True)
    files.mkdir(parents=True)
    checks = Checks(cli, files, module)
    office = Uno(work)
    try:
        sources = make_sources(office, checks, files, corpus)
        out = checks.save_all(sources, sorted(set(sources.values())))
        tally = Tally([str(s) for s in sources])
        for source, password in sources.items():
            copy = out / source.name
            checks.parameters_kept(source.name, source, copy)
            checks.package_kept(source.name, source, copy, password)
            if checks.opens_in_libreoffice(office, source.name, source, copy, password):
                tally.compare(source)
            else:
                print("left out of LibreOffice's check %s: it does not open the source either" % source.name)
                tally.leave_out(source)
    finally:
        office.close()
    return 0 if tally.finish() and not checks.failures else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
