#!/usr/bin/env python3
"""LibreOffice reads the properties check_every_property.py set on its copies: each copy is loaded through
UNO and its DocumentProperties compared with what was set (Author, ModifiedBy, CreationDate,
ModificationDate, PrintDate, PrintedBy, the template, EditingCycles, EditingDuration, Language and
Generator). LibreOffice keeps a package's or compound file's template name as TemplateName and an
OpenDocument template's link as TemplateURL; it reads dates to the second, without their zone.

Of a compound file (.xls .doc .ppt, listed by compound/check_builtin_olefile.py) LibreOffice reads less:
no Language, Generator or PrintedBy, no print date of a Word document (it takes the document's own), no
template of a presentation; a PowerPoint 95 file it imports through a converter that keeps only the names.
In a property set of code page 1200 it takes a text's length in bytes for one in characters, so the
template it gives runs on past the terminating NUL; it is compared up to there.

usage: check_every_property_libreoffice.py OUTPUT/expected.json
Exit 77 (skipped) when LibreOffice or its Python bridge is not installed."""
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_signatures import Office, uno  # noqa: E402
from libreoffice import Tally  # noqa: E402

ODF_KINDS = ("odt", "ott", "ods", "ots", "odp", "otp")
# What LibreOffice reads of each compound kind, by the checker's names.
COMPOUND_READ = {
    "xls": ("Author", "LastModifiedBy", "Created", "Modified", "LastPrinted", "Revision", "TotalEditingTime",
            "TemplateName"),
    "doc": ("Author", "LastModifiedBy", "Created", "Modified", "Revision", "TotalEditingTime", "TemplateName"),
    "ppt": ("Author", "LastModifiedBy", "Created", "Modified", "LastPrinted", "Revision", "TotalEditingTime"),
}
# The generator LibreOffice names for a file it imported through a converter, and what that keeps.
CONVERTED, CONVERTED_READ = "libodfgen", ("Author", "LastModifiedBy")


def instant(value):
    return "%04d-%02d-%02dT%02d:%02d:%02dZ" % (value.Year, value.Month, value.Day, value.Hours, value.Minutes,
                                              value.Seconds)


def seconds(duration):
    """Seconds of a duration of the form the checker sets (PTnHnM)."""
    hours, _, minutes = duration[2:].rstrip("M").partition("H")
    return (int(hours) * 60 + int(minutes or 0)) * 60


def read(desktop, path):
    from com.sun.star.beans import PropertyValue
    options = []
    # A template is opened as itself, not as a new document made from it.
    for name, value in (("Hidden", True), ("ReadOnly", True), ("AsTemplate", False)):
        option = PropertyValue()
        option.Name, option.Value = name, value
        options.append(option)
    document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0,
                                            tuple(options))
    if document is None:
        return None
    try:
        p = document.getDocumentProperties()
        language = p.Language.Language + ("-" + p.Language.Country if p.Language.Country else "")
        return {"Author": p.Author, "LastModifiedBy": p.ModifiedBy, "Created": instant(p.CreationDate),
                "Modified": instant(p.ModificationDate), "LastPrinted": instant(p.PrintDate),
                "PrintedBy": p.PrintedBy, "TemplateName": p.TemplateName, "TemplateURL": p.TemplateURL,
                "Revision": str(p.EditingCycles), "TotalEditingTime": p.EditingDuration, "Language": language,
                "Application": p.Generator}
    finally:
        document.close(True)


def failures_of(kind, values, got):
    wanted = {name: values[name] for name in ("Author", "LastModifiedBy", "Created", "Modified", "LastPrinted",
                                              "Revision", "Language", "Application")}
    wanted["TotalEditingTime"] = seconds(values["TotalEditingTime"])
    wanted["TemplateURL" if kind in ODF_KINDS else "TemplateName"] = values["Template"]
    if kind in ODF_KINDS:
        wanted["PrintedBy"] = values["PrintedBy"]
    if kind in COMPOUND_READ:
        read = CONVERTED_READ if got["Application"].startswith(CONVERTED) else COMPOUND_READ[kind]
        wanted = {name: value for name, value in wanted.items() if name in read}
        got = dict(got, TemplateName=got["TemplateName"].split("\0")[0])
    return ["%s is %r, set %r" % (name, got[name], value) for name, value in wanted.items() if got[name] != value]


class Reader:
    """One LibreOffice at a time: started again after it gave up on a file, or crashed."""

    def __init__(self):
        self.office = None

    def properties(self, path):
        self.office = self.office or Office()
        try:
            desktop = self.office.manager.createInstanceWithContext("com.sun.star.frame.Desktop",
                                                                   self.office.context)
            return read(desktop, path)
        except Exception as error:
            print("LibreOffice failed on %s: %s" % (path, type(error).__name__))
            self.close()
            return None

    def close(self):
        if self.office:
            self.office.close()
        self.office = None


def main():
    if uno is None or not shutil.which("soffice"):
        print("LibreOffice or its Python bridge (python3-uno) is not installed")
        return 77
    with open(sys.argv[1], encoding="utf-8") as handle:
        copies = json.load(handle)
    tally, failed, reader = Tally([c["file"] for c in copies]), 0, Reader()
    try:
        for copy in copies:
            got = reader.properties(copy["file"])
            if got is None:
                # A copy LibreOffice cannot load counts against the engine only where it loads the source.
                (tally.skip if reader.properties(copy["source"]) else tally.leave_out)(copy["file"])
                continue
            tally.compare(copy["file"])
            for failure in failures_of(copy["kind"], copy["values"], got):
                print("FAIL %s: %s" % (os.path.basename(copy["file"]), failure))
                failed += 1
    finally:
        reader.close()
    print("%d failures" % failed)
    return 0 if tally.finish() and not failed and copies else 1


if __name__ == "__main__":
    sys.exit(main())
