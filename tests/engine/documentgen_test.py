"""Smoke test of the benchmark's document generator: reproducible, about the size asked for, and read by
Python's own zip and XML readers with the properties it was given, where the engine looks for them.

Usage: documentgen_test.py BENCH_FOLDER [unittest arguments]
"""

import os
import random
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, sys.argv.pop(1))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import documentgen  # noqa: E402
import workbookgen  # noqa: E402
from check_corpus_copies import properties as ooxml_properties  # noqa: E402
from check_document_copies import odf_properties  # noqa: E402

READERS = {"docx": ooxml_properties, "odt": lambda path: odf_properties(path)[0]}


class DocumentGenerator(unittest.TestCase):
    def test_sizes_reproducibility_and_properties(self):
        with tempfile.TemporaryDirectory() as folder:
            for kind in ("docx", "odt"):
                for size in (10_000, 30_000, 200_000):
                    with self.subTest(kind=kind, size=size):
                        properties = workbookgen.sample_properties(random.Random(size), 7)
                        first, second = Path(folder) / f"a.{kind}", Path(folder) / f"b.{kind}"
                        documentgen.write_document(first, size, 42, properties, kind)
                        documentgen.write_document(second, size, 42, properties, kind)
                        self.assertEqual(first.read_bytes(), second.read_bytes(), "not reproducible")
                        self.assertLess(abs(first.stat().st_size - size), size * 0.4, first.stat().st_size)
                        got = READERS[kind](first)
                        for name, value in properties.items():
                            self.assertEqual(got[name], value, name)
                        title = documentgen.docx_title(first) if kind == "docx" else documentgen.odt_title(first)
                        self.assertEqual(title, properties["Title"])


if __name__ == "__main__":
    unittest.main()
