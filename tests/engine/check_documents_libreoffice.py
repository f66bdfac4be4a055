#!/usr/bin/env python3
"""LibreOffice opens a sample of the documents' corpus copies of every kind (Word, PowerPoint and
OpenDocument; packages and compound files) and shows the content of their sources: texts are converted to
plain text, spreadsheets to CSV and presentations to OpenDocument, whose content.xml is compared. It also
shows the new Title and Author. A file whose conversion LibreOffice's limits stopped is skipped by name
(tests/support/libreoffice.py). Exit 77 (skipped) only when LibreOffice is not installed."""
import json
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from libreoffice import LibreOffice, Tally, find_soffice  # noqa: E402

PER_KIND = 3
OFFICE = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}"
TITLE = "{http://purl.org/dc/elements/1.1/}title"
CREATOR = "{urn:oasis:names:tc:opendocument:xmlns:meta:1.0}initial-creator"
TEXTS = {".doc", ".dot", ".docx", ".docm", ".dotx", ".dotm", ".odt", ".ott"}
SHEETS = {".ods", ".ots"}
# LibreOffice opens a template as a new document, which has no author yet.
TEMPLATES = {".dot", ".dotx", ".dotm", ".pot", ".potx", ".potm", ".ott", ".ots", ".otp"}
FONT_FACES = re.compile(rb"<office:font-face-decls>.*?</office:font-face-decls>", re.S)
TIME = re.compile(rb"\d{1,2}:\d\d(:\d\d)?")


def family(path):
    extension = os.path.splitext(path)[1].lower()
    if extension in TEXTS:
        return "text", "txt:Text (encoded):UTF8", ".txt", "fodt"
    if extension in SHEETS:
        return "sheet", "csv", ".csv", "fods"
    return "presentation", "odp", ".odp", "fodp"


def content(path):
    if not os.path.exists(path):
        return None
    if path.endswith(".odp"):
        with zipfile.ZipFile(path) as archive:
            # The font declarations come in an order of LibreOffice's own that changes between runs.
            return FONT_FACES.sub(b"", archive.read("content.xml"))
    with open(path, "rb") as handle:
        return handle.read()


def same_content(before, after, values):
    """Equal, or different only in lines where a field shows a changed property or the time."""
    if before == after:
        return before is not None
    if before is None or after is None or before.count(b"\n") != after.count(b"\n"):
        return False
    shown = [v.encode("utf-8") for v in values.values() if len(v) > 3]
    return all(a == b or TIME.search(b) or any(v in b for v in shown)
               for a, b in zip(before.split(b"\n"), after.split(b"\n")))


def sample(copies):
    """Up to PER_KIND copies of each kind of reader and family, different producers first."""
    picked, seen = [], {}
    for copy in sorted(copies, key=lambda c: (c["producer"] or "~", os.path.basename(c["file"]))):
        key = (copy["kind"], family(copy["file"])[0])
        producers = seen.setdefault(key, set())
        if len(producers) < PER_KIND and copy["producer"] not in producers:
            producers.add(copy["producer"])
            picked.append(copy)
    return picked


def main():
    if not find_soffice():
        print("LibreOffice (soffice) is not installed")
        return 77
    with open(sys.argv[1], encoding="utf-8") as handle:
        data = json.load(handle)
    values, picked = data["values"], sample(data["copies"])
    failures, tally = 0, Tally([c["file"] for c in picked])
    with tempfile.TemporaryDirectory(prefix="quillset-lo-docs-") as work:
        office = LibreOffice(work)

        def stopped(copy):
            return copy["source"] in office.skipped or copy["file"] in office.skipped

        # One file a run: converting several in one run gives automatic names that depend on the others.
        for number, copy in enumerate(picked):
            name, target, suffix, flat = family(copy["file"])
            sources, copies, flats = (os.path.join(work, str(number), d) for d in ("sources", "copies", "flat"))
            office.convert([copy["source"]], sources, target)
            stem = os.path.splitext(os.path.basename(copy["file"]))[0]
            before = content(os.path.join(sources, stem + suffix))
            if stopped(copy):
                tally.skip(copy["file"])
                continue
            if before is None:
                print("skip %s: LibreOffice cannot convert the source" % os.path.basename(copy["source"]))
                tally.leave_out(copy["file"])
                continue
            office.convert([copy["file"]], copies, target)
            office.convert([copy["file"]], flats, flat)
            after = content(os.path.join(copies, stem + suffix))
            meta_path = os.path.join(flats, stem + "." + flat)
            meta = ET.parse(meta_path).getroot().find(OFFICE + "meta") if os.path.exists(meta_path) else None
            shown = {} if meta is None else {"Title": meta.findtext(TITLE), "Author": meta.findtext(CREATOR)}
            wanted = ("Title",) if os.path.splitext(copy["file"])[1].lower() in TEMPLATES else ("Title", "Author")
            # LibreOffice does not always convert a presentation the same way twice (the first run in a new
            # profile, say): up to three conversions of each may meet.
            seen_before, seen_after = [before], [after]
            for attempt in range(2):
                if stopped(copy) or any(same_content(b, a, values) for b in seen_before for a in seen_after):
                    break
                again = [os.path.join(work, str(number), d + str(attempt)) for d in ("sources", "copies")]
                office.convert([copy["source"]], again[0], target)
                office.convert([copy["file"]], again[1], target)
                seen_before.append(content(os.path.join(again[0], stem + suffix)))
                seen_after.append(content(os.path.join(again[1], stem + suffix)))
            if stopped(copy):
                tally.skip(copy["file"])
                continue
            tally.compare(copy["file"])
            before, after = next(((b, a) for b in seen_before for a in seen_after if same_content(b, a, values)),
                                 (before, after))
            problems = [] if same_content(before, after, values) else ["content differs" if after else "not converted"]
            problems += ["shows %s as %r" % (p, shown.get(p)) for p in wanted if shown.get(p) != values[p]]
            print("%s %s (%s %s, %s)" % ("FAIL" if problems else "same", os.path.basename(copy["file"]), copy["kind"],
                                         name, copy["producer"] or "unknown producer"), "; ".join(problems))
            failures += len(problems)
    counted = tally.finish()
    print("%d failures" % failures)
    return 0 if counted and len(tally.compared) >= 10 and failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
