"""Smoke test of the benchmark's legacy workbook generator: reproducible, about the size asked for, and
readable by python3-olefile with the properties it was given.

Usage: legacygen_test.py BENCH_FOLDER [unittest arguments]
"""

import random
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, sys.argv.pop(1))
import legacygen  # noqa: E402
import workbookgen  # noqa: E402

try:
    import olefile
except ImportError:
    print("python3-olefile is not installed")
    sys.exit(77)


class LegacyGenerator(unittest.TestCase):
    def test_sizes_reproducibility_and_properties(self):
        with tempfile.TemporaryDirectory() as folder:
            for size in (10_000, 30_000, 200_000):
                with self.subTest(size=size):
                    properties = workbookgen.sample_properties(random.Random(size), 9)
                    first, second = Path(folder) / "a.xls", Path(folder) / "b.xls"
                    legacygen.write_legacy_workbook(first, size, 42, properties)
                    legacygen.write_legacy_workbook(second, size, 42, properties)
                    self.assertEqual(first.read_bytes(), second.read_bytes(), "not reproducible")
                    self.assertLess(abs(first.stat().st_size - size), size * 0.15, first.stat().st_size)
                    with olefile.OleFileIO(str(first)) as ole:
                        self.assertEqual(ole.parsing_issues, [])
                        self.assertEqual(sorted(ole.listdir()), [["\x05DocumentSummaryInformation"],
                                                                 ["\x05SummaryInformation"], ["Workbook"]])
                        meta = ole.get_metadata()
                        workbook = ole.openstream("Workbook").read()
                    self.assertEqual(workbook[:4], bytes.fromhex("09081000"))  # BIFF8 BOF
                    self.assertEqual(meta.title.decode("cp1252"), properties["Title"])
                    self.assertEqual(meta.company.decode("cp1252"), properties["Company"])
                    self.assertEqual(meta.comments.decode("cp1252"), properties["Comments"])
                    self.assertEqual(legacygen.read_title(first), properties["Title"])


if __name__ == "__main__":
    unittest.main()
