#!/usr/bin/env python3
"""Converts a sample of corpus copies from different producers, and their sources, to CSV with
LibreOffice and compares the cells; also checks that LibreOffice shows the new Title and Author. A file
whose conversion LibreOffice's limits stopped is skipped by name (tests/support/libreoffice.py). Exit 77
(skipped) only when LibreOffice is not installed."""
import json
import os
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from libreoffice import LibreOffice, Tally, find_soffice, output_stem  # noqa: E402

SAMPLE = 10


META = "{urn:oasis:names:tc:opendocument:xmlns:office:1.0}meta"
TITLE = "{http://purl.org/dc/elements/1.1/}title"
CREATOR = "{urn:oasis:names:tc:opendocument:xmlns:meta:1.0}initial-creator"


def main():
    if not find_soffice():
        print("LibreOffice (soffice) is not installed")
        return 77
    with open(sys.argv[1], encoding="utf-8") as handle:
        data = json.load(handle)
    copies, values = data["copies"], data["values"]
    # Producers of different families first (Microsoft, LibreOffice, Apache POI, NPOI, ...), then
    # further producers; at most eight of one extension, in a fixed order.
    ordered = sorted(copies, key=lambda c: (c["producer"] or "~", os.path.basename(c["file"])))
    picked, families, producers, extensions = [], set(), set(), {}
    for by_family in (True, False):
        for copy in ordered:
            producer = copy["producer"] or "(unknown)"
            family = " ".join(producer.split("/")[0].split()[:2])
            key = family if by_family else producer
            extension = os.path.splitext(copy["file"])[1].lower()
            if copy in picked or key in (families if by_family else producers) or extensions.get(extension, 0) >= 8:
                continue
            families.add(family)
            producers.add(producer)
            extensions[extension] = extensions.get(extension, 0) + 1
            picked.append(copy)
    candidates = picked + [c for c in copies if c not in picked]

    with tempfile.TemporaryDirectory(prefix="quillset-lo-") as work:
        office = LibreOffice(work)
        failures = 0
        batch = candidates[:SAMPLE * 2]
        tally = Tally([c["file"] for c in batch])
        source_dir, copy_dir = os.path.join(work, "sources"), os.path.join(work, "copies")
        office.convert([c["source"] for c in batch], source_dir, "csv")
        readable = [c for c in batch if os.path.exists(os.path.join(source_dir, output_stem(c["file"]) + ".csv"))]
        office.convert([c["file"] for c in readable], copy_dir, "csv")
        # The properties as LibreOffice shows them (it keeps _xHHHH_ escapes, so only plain values).
        flat_dir = os.path.join(work, "flat")
        office.convert([c["file"] for c in readable], flat_dir, "fods")
        for copy in batch:
            if copy["source"] in office.skipped or copy["file"] in office.skipped:
                tally.skip(copy["file"])
                continue
            if copy not in readable:
                print("skip %s: LibreOffice cannot read the source" % copy["source"])
                tally.leave_out(copy["file"])
                continue
            tally.compare(copy["file"])
            source_csv, copy_csv = (os.path.join(d, output_stem(copy["file"]) + ".csv") for d in (source_dir, copy_dir))
            if not os.path.exists(copy_csv):
                print("FAIL %s: LibreOffice cannot convert the copy" % copy["file"])
                failures += 1
                continue
            with open(source_csv, "rb") as a, open(copy_csv, "rb") as b:
                same = a.read() == b.read()
            print("%s %s (%s)" % ("same" if same else "FAIL differs:", os.path.basename(copy["file"]),
                                  copy["producer"] or "unknown producer"))
            failures += 0 if same else 1
            flat = os.path.join(flat_dir, output_stem(copy["file"]) + ".fods")
            meta = ET.parse(flat).getroot().find(META) if os.path.exists(flat) else None
            shown = {} if meta is None else {"Title": meta.findtext(TITLE), "Author": meta.findtext(CREATOR)}
            for prop in ("Title", "Author"):
                if shown.get(prop) != values[prop]:
                    print("FAIL %s: LibreOffice shows %s as %r" % (copy["file"], prop, shown.get(prop)))
                    failures += 1
    counted = tally.finish()
    print("%d failures" % failures)
    return 0 if counted and len(tally.compared) >= SAMPLE - 2 and failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
