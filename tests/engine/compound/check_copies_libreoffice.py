#!/usr/bin/env python3
"""Opens a sample of the corpus copies and their sources in LibreOffice (headless, with a private
profile) and compares every sheet's cells as CSV: a copy must show the same cells as its source."""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SAMPLE = 6
# Comma, double quote, UTF-8, from line 1; formulas as results; every sheet into its own file.
CSV_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"


def find_soffice():
    for candidate in (shutil.which("soffice"), "/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def convert(soffice, profile, files, folder):
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([soffice, "-env:UserInstallation=" + profile.as_uri(), "--headless", "--norestore",
                    "--convert-to", CSV_FILTER, "--outdir", str(folder)] + [str(f) for f in files],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=False)


def sheets(folder, stem):
    return {p.name: p.read_bytes() for p in folder.glob(stem + "*.csv")}


def main(values_path):
    soffice = find_soffice()
    if not soffice:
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
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quillset-lo-") as work:
        work = Path(work)
        convert(soffice, work / "profile", [s for _, s in sample], work / "sources")
        convert(soffice, work / "profile", [c for c, _ in sample], work / "copies")
        for copy, source in sample:
            stem = source.stem
            expected = sheets(work / "sources", stem)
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
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
