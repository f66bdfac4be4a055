#!/usr/bin/env python3
"""Checks scripts/layers on a small source tree made here: above the engine only the engine's headers
at the top of src/engine/ may be included; the engine itself, its subfolders included, may include any
of its own."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[3] / "scripts" / "layers"


def run(files):
    """Writes each file (path below src/ -> its include lines) and runs the check over them."""
    with tempfile.TemporaryDirectory() as folder:
        src = pathlib.Path(folder) / "src"
        for path, includes in files.items():
            (src / path).parent.mkdir(parents=True, exist_ok=True)
            (src / path).write_text("".join(f'#include "{name}"\n' for name in includes))
        done = subprocess.run([sys.executable, str(SCRIPT), "--src", str(src)], capture_output=True, text=True)
        return done.returncode, done.stdout


class EngineHeaders(unittest.TestCase):
    def test_the_public_headers_are_open_to_the_layers_above(self):
        status, output = run({
            "job/Work.cpp": ["engine/Document.h", "engine/PropertyKey.h"],
            "cli/Main.cpp": ["engine/EngineError.h", "job/Work.h"],
            "procedures/Step.cpp": ["engine/BuiltinProperty.h"],
        })
        self.assertEqual((status, output), (0, ""))

    def test_the_engine_uses_its_own_subfolders(self):
        status, output = run({
            "engine/Document.cpp": ["engine/package/ZipReader.h", "engine/common/Signatures.h"],
            "engine/package/ZipReader.cpp": ["engine/common/LittleEndian.h", "engine/compound/CodePage.h"],
        })
        self.assertEqual((status, output), (0, ""))

    def test_a_header_inside_the_engine_is_refused_above_it(self):
        status, output = run({
            "job/Table.cpp": ["engine/Text.h", "engine/compound/CodePage.h"],
            "cli/Runner.cpp": ["engine/common/Signatures.h"],
            "procedures/Step.cpp": ["engine/package/XmlText.h"],
        })
        self.assertEqual(status, 1, output)
        self.assertEqual(output.splitlines(), [
            "cli/Runner.cpp:1: engine/common/Signatures.h (a header inside the engine; cli may use only those "
            "at the top of engine/)",
            "job/Table.cpp:2: engine/compound/CodePage.h (a header inside the engine; job may use only those "
            "at the top of engine/)",
            "procedures/Step.cpp:1: engine/package/XmlText.h (a header inside the engine; procedures may use "
            "only those at the top of engine/)",
        ])


if __name__ == "__main__":
    unittest.main()
