#!/usr/bin/env python3
"""Converts a sample of the custom-property corpus copies (both formats, files that had custom properties
first) to flat OpenDocument with LibreOffice and checks its user-defined properties: the text properties
set are shown with their texts, a removed one is gone. A copy whose conversion LibreOffice's limits stopped
is skipped by name (tests/support/libreoffice.py). Exit 77 (skipped) only when LibreOffice is not
installed."""
import json
import os
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from libreoffice import LibreOffice, Tally, find_soffice, output_stem  # noqa: E402

PER_FORMAT = 6
META_NS = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
OFFICE_NS = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"


def lower_ascii(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def shown_by_libreoffice(flat):
    meta = ET.parse(flat).getroot().find("{%s}meta" % OFFICE_NS)
    found = {}
    for element in meta.iter("{%s}user-defined" % META_NS) if meta is not None else []:
        found[element.get("{%s}name" % META_NS)] = "".join(element.itertext())
    return found


def sample(items):
    picked = []
    for kind in ("zip", "compound"):
        of_kind = [i for i in items if i["format"] == kind]
        with_custom = [i for i in of_kind if i["before"]]
        without = [i for i in of_kind if not i["before"]]
        picked += (with_custom[:PER_FORMAT // 2 + 1] + without)[:PER_FORMAT]
    return picked


def check(item, shown):
    problems = []
    after = {lower_ascii(name): (name, kind, value) for name, kind, value in item["after"]}
    for name, text in item["changes"]:
        if text is None:
            if name in shown and lower_ascii(name) not in after:
                problems.append("the removed %r is still shown" % name)
            continue
        stored_name, _, value = after[lower_ascii(name)]
        if shown.get(stored_name) != value:
            problems.append("%r is shown as %r, set to %r" % (stored_name, shown.get(stored_name), value))
    return problems


def main(expected_path):
    if not find_soffice():
        print("LibreOffice (soffice) is not installed")
        return 77
    with open(expected_path, encoding="utf-8") as stream:
        picked = sample(json.load(stream))
    failures = 0
    tally = Tally([i["copy"] for i in picked])
    with tempfile.TemporaryDirectory(prefix="quillset-lo-custom-") as work:
        office = LibreOffice(work)
        office.convert([i["copy"] for i in picked], work, "fods")
        for item in picked:
            if item["copy"] in office.skipped:
                tally.skip(item["copy"])
                continue
            tally.compare(item["copy"])
            flat = os.path.join(work, output_stem(item["copy"]) + ".fods")
            if not os.path.exists(flat):
                print("FAIL %s: LibreOffice cannot convert the copy" % item["copy"])
                failures += 1
                continue
            problems = check(item, shown_by_libreoffice(flat))
            print("%s %s (%d custom properties before)" % ("FAIL" if problems else "ok", item["copy"],
                                                          len(item["before"])))
            for problem in problems:
                print("  " + problem)
            failures += bool(problems)
    counted = tally.finish()
    print("%d failures" % failures)
    return 0 if counted and len(tally.compared) >= 2 * PER_FORMAT - 2 and failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
