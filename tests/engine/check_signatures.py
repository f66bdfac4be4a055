#!/usr/bin/env python3
"""Verifies the digital signatures of the copies tst_signatures saved, and of their sources, with
LibreOffice (through UNO: the signature state it reports for a document's content) and, for OpenDocument
files, xmlsec1 (the XML signature's digests and value over the unpacked package). A certificate nobody
trusts is fine: what counts is whether digests and signature value verify. A copy listed "kept" must give
the verdicts its source gives (valid where the source's signature is); one listed "broken" (saved with
breaking allowed) must not verify where its source does.
Exit 77 (skipped) only when LibreOffice's Python bridge or xmlsec1 is missing."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

try:
    import uno
    from com.sun.star.beans import PropertyValue
    from com.sun.star.embed.ElementModes import READ
except ImportError:
    uno = None

OPEN_DOCUMENT = (".odt", ".ott", ".ods", ".ots", ".odp", ".otp")


class Office:
    """One headless LibreOffice, reached over a pipe, with a profile of its own."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="quillset-signatures-")
        pipe = "quillset_signatures_%d" % os.getpid()
        self.process = subprocess.Popen(
            [shutil.which("soffice"), "-env:UserInstallation=file://" + self.profile, "--headless",
             "--norestore", "--invisible", "--accept=pipe,name=%s;urp;" % pipe],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + 120
        while True:
            try:
                self.context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("LibreOffice did not start")
                time.sleep(0.2)
        self.manager = self.context.ServiceManager

    def close(self):
        # Ended through UNO, so that soffice.bin goes too, not only the launcher.
        try:
            self.manager.createInstanceWithContext("com.sun.star.frame.Desktop", self.context).terminate()
        except Exception:
            pass
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.profile, ignore_errors=True)

    def signatures_valid(self, path):
        """The validity of each signature LibreOffice finds on the document's content."""
        option = PropertyValue()
        option.Name, option.Value = "StorageFormat", "ZipFormat"
        arguments = (uno.systemPathToFileUrl(os.path.abspath(path)), READ,
                     uno.Any("[]com.sun.star.beans.PropertyValue", (option,)))
        factory = self.manager.createInstanceWithContext("com.sun.star.embed.StorageFactory", self.context)
        storage = uno.invoke(factory, "createInstanceWithArguments", (arguments,))
        signatures = self.manager.createInstanceWithArgumentsAndContext(
            "com.sun.star.security.DocumentDigitalSignatures", ("1.2", True), self.context)
        found = [info.SignatureIsValid for info in signatures.verifyDocumentContentSignatures(storage, None)]
        storage.dispose()
        return found


def xmlsec_valid(path):
    """Whether xmlsec1 verifies every signature of an OpenDocument package's signature file."""
    folder = tempfile.mkdtemp(prefix="quillset-xmlsec-")
    try:
        with zipfile.ZipFile(path) as archive:
            archive.extractall(folder)
        signatures = os.path.join(folder, "META-INF", "documentsignatures.xml")
        # The references name entries relative to the package's root, which xmlsec1 resolves from
        # its working folder.
        result = subprocess.run(
            ["xmlsec1", "--verify", "--insecure", "--enabled-reference-uris", "empty,same-doc,local,remote",
             "--node-xpath", '//*[local-name()="Signature"]', signatures],
            cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, check=False)
        return result.returncode == 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if uno is None or not shutil.which("soffice") or not shutil.which("xmlsec1"):
        print("LibreOffice's Python bridge (python3-uno) or xmlsec1 is not installed")
        return 77
    with open(sys.argv[1], encoding="utf-8") as listing:
        rows = [line.rstrip("\n").split("\t") for line in listing if line.strip()]
    failures = []
    checked = 0
    office = Office()
    try:
        verdicts = {}
        for copy, source, expected in rows:
            for path in (source, copy):
                if path not in verdicts:
                    states = office.signatures_valid(path)
                    if path.lower().endswith(OPEN_DOCUMENT) and states:
                        states.append(xmlsec_valid(path))
                    verdicts[path] = states
            source_states, copy_states = verdicts[source], verdicts[copy]
            if expected == "kept":
                # A signature LibreOffice cannot verify on the source either is judged by its state:
                # the copy must give the same verdicts.
                if copy_states != source_states:
                    failures.append("%s: signatures %s, its source's %s" % (copy, copy_states, source_states))
            elif not source_states or not all(source_states):
                failures.append("%s: the source's signature does not verify (%s)" % (source, source_states))
            elif all(copy_states):
                failures.append("%s: saved with breaking allowed, yet its signature verifies" % copy)
            checked += 1
            print("%-60s source %-14s copy %-14s expected %s" % (
                os.path.basename(copy), source_states, copy_states, expected))
    finally:
        office.close()
    for failure in failures:
        print("FAIL " + failure)
    if not checked:
        print("FAIL no copies listed")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
