"""Smoke test of the benchmark's workbook generator on tiny sizes.

Usage: workbookgen_test.py BENCH_FOLDER [unittest arguments]
"""

import random
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, sys.argv.pop(1))
import workbookgen  # noqa: E402


class WorkbookGenerator(unittest.TestCase):
    def test_sizes_reproducibility_and_content(self):
        with tempfile.TemporaryDirectory() as folder:
            for size, sheets, picture in ((10_000, 1, 0.0), (30_000, 2, 0.0), (1_200_000, 3, 0.1)):
                with self.subTest(size=size):
                    properties = workbookgen.sample_properties(random.Random(size), 7)
                    first, second = Path(folder) / "a.xlsx", Path(folder) / "b.xlsx"
                    workbookgen.write_workbook(first, size, 42, properties, sheets, picture)
                    workbookgen.write_workbook(second, size, 42, properties, sheets, picture)
                    self.assertEqual(first.read_bytes(), second.read_bytes(), "not reproducible")
                    self.assertLess(abs(first.stat().st_size - size), size * 0.05, first.stat().st_size)
                    with zipfile.ZipFile(first) as archive:
                        self.assertIsNone(archive.testzip())
                        names = archive.namelist()
                        self.assertEqual(sum(n.startswith("xl/worksheets/sheet") for n in names), sheets)
                        self.assertEqual("xl/media/image1.png" in names, picture > 0)
                        core = archive.read("docProps/core.xml").decode()
                        app = archive.read("docProps/app.xml").decode()
                    self.assertIn(f"<dc:title>{properties['Title']}</dc:title>", core)
                    self.assertIn(f"<Company>{properties['Company']}</Company>", app)


if __name__ == "__main__":
    unittest.main()
