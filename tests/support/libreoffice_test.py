#!/usr/bin/env python3
"""The LibreOffice runner of the tests (libreoffice.py): a hostile file that makes LibreOffice grow is
skipped by name while the files beside it convert, nothing of a run outlives it, a run that fails as a
whole is retried file by file, one out of time leaves no half-written output, and the tally fails on a
file gone unaccounted for or on too many skips.
Exit 77 when LibreOffice is not installed."""
import os
import sys
import shutil
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import libreoffice  # noqa: E402

FLAT_SHEET = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>
<table:table table:name="Sheet1"><table:table-row{rows}><table:table-cell{columns} office:value-type="string">
<text:p>{text}</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>
</office:document>"""

# Stands in for soffice: writes "STEM.csv" for each file in turn, but a run with a file named "grows*"
# takes memory until the limit refuses it, holds it a moment for the runner to see, and fails as a whole;
# one with a file named "lingers*" leaves a process behind, as a helper of LibreOffice's may; at a file
# named "hangs*" it writes half of the output and never goes on.
FAKE_SOFFICE = """\
#!{python}
import subprocess, sys, time
outdir = sys.argv[sys.argv.index("--outdir") + 1]
files = sys.argv[sys.argv.index("--outdir") + 2:]
if any("lingers" in f for f in files):
    subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)", outdir])
if any("grows" in f for f in files):
    held = []
    try:
        while True:
            held.append(bytearray(16 << 20))
    except MemoryError:
        time.sleep(2)
        sys.exit(134)
for f in files:
    stem = f.rsplit("/", 1)[-1].rsplit(".", 1)[0]
    with open(outdir + "/" + stem + ".csv", "w") as output:
        output.write("half" if "hangs" in f else "converted")
    while "hangs" in f:
        time.sleep(1)
    time.sleep(0.01)
"""


def sheet(path, text, repeated=None):
    rows = ' table:number-rows-repeated="%d"' % repeated if repeated else ""
    columns = ' table:number-columns-repeated="%d"' % repeated if repeated else ""
    path.write_text(FLAT_SHEET.format(rows=rows, columns=columns, text=text), encoding="utf-8")
    return path


def processes_naming(text):
    found = []
    for entry in os.scandir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry.name, "rb") as cmdline:
                if entry.name.isdigit() and text.encode() in cmdline.read():
                    found.append(entry.name)
        except OSError:
            continue
    return found


class LibreOfficeLimits(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="quillset-lo-limits-"))

    def tearDown(self):
        shutil.rmtree(self.work)

    @unittest.skipUnless(libreoffice.find_soffice(), "LibreOffice is not installed")
    def test_hostile_file_is_skipped_and_its_neighbours_converted(self):
        first, second = sheet(self.work / "first.fods", "one"), sheet(self.work / "second.fods", "two")
        # A billion rows of a billion cells: without a limit LibreOffice grows past 20 GB on it.
        hostile = sheet(self.work / "hostile.fods", "X", repeated=999999999)
        # A lower limit than the tests' own keeps this test short; real small files stay far below it.
        office = libreoffice.LibreOffice(self.work, address_space_mb=1024)
        skipped = office.convert([first, hostile, second], self.work / "out", "csv")
        self.assertEqual(list(skipped), [str(hostile)])
        self.assertIn("address-space limit", skipped[str(hostile)])
        self.assertEqual(office.skipped, skipped)
        for name, text in (("first", "one"), ("second", "two")):
            self.assertEqual((self.work / "out" / (name + ".csv")).read_text().strip(), text)
        self.assertEqual(processes_naming(str(self.work)), [])

    def fake_run(self, *names):
        fake = self.work / "soffice"
        fake.write_text(FAKE_SOFFICE.format(python=sys.executable))
        fake.chmod(0o755)
        paths = [self.work / n for n in names]
        for path in paths:
            path.write_bytes(b"")
        # Times far beyond the fake's own except where it hangs.
        office = libreoffice.LibreOffice(self.work, soffice=str(fake), address_space_mb=512, seconds=(10, 1))
        return paths, office.convert(paths, self.work / "out", "csv")

    def test_run_failing_as_a_whole_is_retried_file_by_file(self):
        paths, skipped = self.fake_run("a.xlsx", "grows.xlsx", "b.xlsx")
        self.assertEqual(list(skipped), [str(paths[1])])
        self.assertEqual(sorted(os.listdir(self.work / "out")), ["a.csv", "b.csv"])

    def test_run_out_of_time_leaves_no_half_output(self):
        paths, skipped = self.fake_run("a.xlsx", "hangs.xlsx", "b.xlsx")
        self.assertEqual(list(skipped), [str(paths[1])])
        self.assertIn("did not finish", skipped[str(paths[1])])
        outputs = {name: (self.work / "out" / name).read_text() for name in os.listdir(self.work / "out")}
        self.assertEqual(outputs, {"a.csv": "converted", "b.csv": "converted"})

    def test_nothing_of_a_run_outlives_it(self):
        _, skipped = self.fake_run("lingers.xlsx")
        self.assertEqual((skipped, os.listdir(self.work / "out")), ({}, ["lingers.csv"]))
        self.assertEqual(processes_naming(str(self.work / "out")), [])

    def test_tally(self):
        files = ["f%d" % n for n in range(10)]
        cases = [  # compared, skipped, left out, passes
            (files, [], [], True),
            (files[1:], files[:1], [], True),
            (files[2:], files[:2], [], False),  # more than a tenth skipped
            (files[1:], [], files[:1], True),
            (files[2:], [], files[:1], False),  # one vanished
        ]
        for compared, skipped, left_out, passes in cases:
            tally = libreoffice.Tally(files)
            for name in compared:
                tally.compare(name)
            for name in skipped:
                tally.skip(name)
            for name in left_out:
                tally.leave_out(name)
            with self.subTest(compared=len(compared), skipped=len(skipped), left_out=len(left_out)):
                self.assertEqual(tally.finish(), passes)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(1 if not result.wasSuccessful() else 77 if result.skipped else 0)
