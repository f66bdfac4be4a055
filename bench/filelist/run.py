#!/usr/bin/env python3
"""Folder-scan benchmark: a tree of 100,000 files in 10,000 folders, scanned by the program's
"Add All Excel File(s) In Folder" (through an offscreen driver) and by `find` on the same tree.

    ninja -C build filelist-scan-driver
    python3 bench/filelist/run.py [--driver build/tests/windows/filelist-scan-driver]
                                  [--workdir DIR] [--runs 3] [--keep]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

FOLDERS_TOP = 100       # first-level folders
FOLDERS_EACH = 99       # second-level folders under each: 100 + 100 * 99 = 10,000 folders
FILES_EACH = 10         # files in every folder: 100,000 files


def make_tree(root):
    made = os.path.join(root, ".made")
    if os.path.exists(made):
        return
    count = 0
    for i in range(FOLDERS_TOP):
        top = os.path.join(root, f"dept {i:03d}")
        folders = [top] + [os.path.join(top, f"year {j:02d}") for j in range(FOLDERS_EACH)]
        for folder in folders:
            os.makedirs(folder, exist_ok=True)
            for k in range(FILES_EACH):
                # Mostly workbooks; every fifth a text file the pattern leaves out.
                ext = "txt" if k % 5 == 4 else "xlsx"
                open(os.path.join(folder, f"book {k}.{ext}"), "wb").close()
                count += 1
    with open(made, "w") as out:
        out.write(f"{count}\n")


def timed(command):
    start = time.perf_counter()
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return time.perf_counter() - start, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default="build/tests/windows/filelist-scan-driver")
    parser.add_argument("--workdir", default=os.path.join(tempfile.gettempdir(), "quillset-bench-filelist"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", action="store_true", help="keep the tree for later runs")
    args = parser.parse_args()

    tree = os.path.join(args.workdir, "tree")
    os.makedirs(tree, exist_ok=True)
    start = time.perf_counter()
    make_tree(tree)
    print(f"tree: {tree} ({time.perf_counter() - start:.1f} s to make or check)")

    finds, scans, clicks, lines = [], [], [], []
    for _ in range(args.runs):
        seconds, out = timed(["find", tree, "-type", "f", "-iname", "*.xl*"])
        finds.append(seconds)
        found = out.count("\n")
        _, out = timed([args.driver, tree, "xl*"])
        fields = dict(item.split("=") for item in out.split())
        scans.append(int(fields["scan_ms"]) / 1000)
        clicks.append(int(fields["click_ms"]) / 1000)
        lines.append(fields)

    find_s, scan_s, click_s = (statistics.median(v) for v in (finds, scans, clicks))
    last = lines[-1]
    print(f"find -type f -iname '*.xl*': {find_s:.3f} s, {found} files")
    print(f"folder scan alone:           {scan_s:.3f} s, {last['folders']} folders")
    print(f"whole click:                 {click_s:.3f} s, {last['entries']} entries, "
          f"{last['paints_during_click']} repaints during it, {last['messages']} messages")
    print(f"ratio click / find: {click_s / find_s:.1f}   scan alone / find: {scan_s / find_s:.1f}")
    if not args.keep:
        shutil.rmtree(args.workdir)


if __name__ == "__main__":
    main()
