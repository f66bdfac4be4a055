#!/usr/bin/env python3
"""Opens a sample of the corpus copies and their sources in LibreOffice (headless, with a private
profile) and compares every sheet's cells as CSV: a copy must show the same cells as its source. A file
whose conversion LibreOffice's limits stopped is skipped by name (tests/support/libreoffice.py)."""
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "support"))
from libreoffice import LibreOffice, Tally, find_soffice  # noqa: E402

SAMPLE = 6
# Comma, double quote, UTF-8, from line 1; formulas as results; every sheet into its own file.
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"


def sheets(folder, stem):
    return {p.name: p.read_bytes() for p in folder.glob(stem + "*.csv")}


def main(values_path):
    if not find_soffice():
        print("LibreOffice (soffice) is not installed")
        return 77
    pairs = []
    with open(values_path, encoding="utf-8") as values:
        for line in values:
            copy, source = line.split("\t")[:2]
            pairs.append((Path(copy), Path(source)))
    pairs.sort()
    if len(pairs) < SAMPLE:
        print("too few copies to sample: %d" % len(pairs))
        return 1
    step = (len(pairs) - 1) / (SAMPLE - 1)
    sample = [pairs[round(i * step)] for i in range(SAMPLE)]
    failures, tally = 0, Tally(c for c, _ in sample)
    with tempfile.TemporaryDirectory(prefix="quillset-lo-") as work:
        work, office = Path(work), LibreOffice(work)
        office.convert([s for _, s in sample], work / "sources", CSV_FILTER)
        office.convert([c for c, s in sample if str(s) not in office.skipped], work / "copies", CSV_FILTER)
        for copy, source in sample:
            if str(source) in office.skipped or str(copy) in office.skipped:
                tally.skip(copy)
                continue
            tally.compare(copy)
            expected = sheets(work / "sources", source.stem)
            got = sheets(work / "copies", copy.stem)
            if not expected:
                print("%s: LibreOffice could not convert the source" % source.name)
                failures += 1
            elif got != expected:
                print("%s: the copy's cells differ from the source's (%d vs %d sheets)"
                      % (copy.name, len(got), len(expected)))
                failures += 1
            else:
                print("%s: %d sheet(s) identical" % (copy.name, len(got)))
    counted = tally.finish()
    print("%d failures" % failures)
    return 0 if counted and failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
