#!/usr/bin/env python3
"""Runs check_copies_sheetjs.cjs: installs SheetJS (npm package "xlsx") into the build folder once, then
reads the corpus copies with it. Skips (77) only when Node.js or npm is not installed."""
import shutil
import subprocess
import sys
from pathlib import Path

SHEETJS = "xlsx@0.18.5"


def main(values, folder):
    node, npm = shutil.which("node"), shutil.which("npm")
    if not node or not npm:
        print("Node.js or npm is not installed")
        return 77
    folder = Path(folder)
    module = folder / "node_modules" / "xlsx"
    if not (module / "package.json").exists():
        folder.mkdir(parents=True, exist_ok=True)
        subprocess.run([npm, "install", "--no-save", "--no-audit", "--no-fund", "--prefix", str(folder), SHEETJS],
                       check=True)
    script = Path(__file__).with_name("check_copies_sheetjs.cjs")
    return subprocess.run([node, str(script), values, str(module)]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
