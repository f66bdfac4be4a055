#!/usr/bin/env python3
"""Reads the corpus copies with python3-olefile, a reader independent of ours: the eight properties must
have the values the engine was given, and every stream but the two property sets the source's bytes."""
import sys

try:
    import olefile
except ImportError:
    print("python3-olefile is not installed")
    sys.exit(77)

SUMMARY = "\x05SummaryInformation"
DOCUMENT = "\x05DocumentSummaryInformation"
CODECS = {1200: "utf-16-le", 65001: "utf-8", 10000: "mac_roman"}


def expected_as_olefile_reports(text, code_page):
    # olefile returns a VT_LPSTR's bytes with every NUL byte removed, also in Unicode sections.
    encoded = text.encode(CODECS.get(code_page, "cp%d" % code_page))
    return encoded.replace(b"\x00", b"")


def streams(ole):
    return {"/".join(path): ole.openstream(path).read() for path in ole.listdir(streams=True, storages=False)}


def main(values_path):
    failures = 0
    checked = 0
    with open(values_path, encoding="utf-8") as values:
        for line in values:
            copy, source, title, subject, author, manager, company, category, keywords, comments = \
                line.rstrip("\n").split("\t")
            with olefile.OleFileIO(copy) as ole:
                meta = ole.get_metadata()
                summary_cp = (meta.codepage or 1252) & 0xFFFF  # olefile reads it signed
                document_cp = (meta.codepage_doc or 1252) & 0xFFFF
                wanted = [("title", title, summary_cp), ("subject", subject, summary_cp),
                          ("author", author, summary_cp), ("keywords", keywords, summary_cp),
                          ("comments", comments, summary_cp), ("category", category, document_cp),
                          ("manager", manager, document_cp), ("company", company, document_cp)]
                for attribute, text, code_page in wanted:
                    got = getattr(meta, attribute)
                    if got != expected_as_olefile_reports(text, code_page):
                        print("%s: %s is %r, expected %r (code page %d)" % (copy, attribute, got, text, code_page))
                        failures += 1
                copied = streams(ole)
            with olefile.OleFileIO(source) as ole:
                original = streams(ole)
            for path, data in original.items():
                if path in (SUMMARY, DOCUMENT):
                    continue
                if copied.get(path) != data:
                    print("%s: stream %r differs from the source" % (copy, path))
                    failures += 1
            extra = set(copied) - set(original) - {SUMMARY, DOCUMENT}
            if extra:
                print("%s: unexpected streams %r" % (copy, sorted(extra)))
                failures += 1
            checked += 1
    print("checked %d copies, %d failures" % (checked, failures))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
