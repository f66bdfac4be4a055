#!/usr/bin/env python3
"""Window benchmark: the program's two waits driven through its real windows, beside quillset-cli,
cp and find on the same files.

For each tree (500, 5,000 and 100,000 small workbooks, ten to a folder, every name different so that
all copies can share one output folder), each round runs, in an order that alternates between rounds:
  - the window driver: "Add All Excel File(s) In Folder" on the tree, then "Start Changing" with
    Author set, into an emptied output folder (offscreen; and on a virtual display with --xvfb);
  - find -type f -iname '*.xlsx' on the tree;
  - quillset-cli --author ... with one job and with its default jobs, and cp, on the same files
    (through xargs, as 100,000 paths do not fit one command line).
Prints the medians and the ratios the goals speak of.

    cmake --build build --target window-bench-driver quillset-cli
    python3 bench/window/run.py [--sizes 500,5000,100000] [--runs 3] [--workdir DIR] [--xvfb] [--tree DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import workbookgen  # noqa: E402

TEMPLATES = 20        # distinct small workbooks, copied to fill the trees
FILES_PER_FOLDER = 10


def make_tree(root, count):
    made = root / ".made"
    if made.exists() and made.read_text() == f"{count}\n":
        return
    shutil.rmtree(root, ignore_errors=True)
    templates = root.parent / "templates"
    templates.mkdir(parents=True, exist_ok=True)
    for t in range(TEMPLATES):
        path = templates / f"t{t}.xlsx"
        if not path.exists():
            workbookgen.write_workbook(path, 8000 + 400 * t, 1000 + t, {"Title": f"Template {t}"})
    blobs = [(templates / f"t{t}.xlsx").read_bytes() for t in range(TEMPLATES)]
    for i in range(count):
        folder = root / f"dept {i // 1000:03d}" / f"box {i // FILES_PER_FOLDER:05d}"
        if i % FILES_PER_FOLDER == 0:
            folder.mkdir(parents=True, exist_ok=True)
        (folder / f"book {i:06d}.xlsx").write_bytes(blobs[i % TEMPLATES])
    made.write_text(f"{count}\n")


def emptied(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def timed(command, **kwargs):
    start = time.perf_counter()
    result = subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)
    return time.perf_counter() - start, result.stdout


def over_files(files, command):
    """Runs command with the files appended, in as few calls as the command line allows."""
    data = "\0".join(str(f) for f in files) + "\0"
    start = time.perf_counter()
    subprocess.run(["xargs", "-0", "-s", "1000000"] + command, input=data, check=True, text=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def one_round(tree, files, work, args, order, display):
    out = {}
    steps = {
        "window": lambda: window(tree, work, args, display, out),
        "find": lambda: out.__setitem__("find", timed(["find", str(tree), "-type", "f", "-iname", "*.xlsx"])[0]),
        "cli1": lambda: out.__setitem__("cli1", over_files(files, [str(args.cli), "--jobs", "1", "--output",
                                                                    str(emptied(work / "cli")), "--author",
                                                                    "Bench Author", "--"])),
        "cli": lambda: out.__setitem__("cli", over_files(files, [str(args.cli), "--output", str(emptied(work / "cli")),
                                                                   "--author", "Bench Author", "--"])),
        "cp": lambda: out.__setitem__("cp", over_files(files, ["cp", "-t", str(emptied(work / "cp"))])),
    }
    for name in order:
        steps[name]()
    return out


def window(tree, work, args, display, out):
    target = emptied(work / "window")
    command = [str(args.driver), str(tree), "xlsx", str(target)]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    if display:
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + command
        env["QT_QPA_PLATFORM"] = "xcb"
    _, line = timed(command, env=env)
    fields = dict(item.split("=") for item in line.split())
    copies = len(os.listdir(target))
    if int(fields["entries"]) != copies:
        raise SystemExit(f"the window listed {fields['entries']} files but wrote {copies} copies")
    out["window"] = fields


def report(count, rounds, display):
    med = lambda values: statistics.median(values)
    add = med(int(r["window"]["add_ms"]) / 1000 for r in rounds)
    run = med(int(r["window"]["run_ms"]) / 1000 for r in rounds)
    find, cli1, cli, cp = (med(r[k] for r in rounds) for k in ("find", "cli1", "cli", "cp"))
    last = rounds[-1]["window"]
    per_entry = (int(last["rss_listed_kb"]) - int(last["rss_before_kb"])) * 1024 / max(int(last["entries"]), 1)
    where = "virtual display" if display else "offscreen"
    print(f"{count} workbooks ({where}, median of {len(rounds)}):")
    print(f"  Add All        {add:8.3f} s   find   {find:8.3f} s   ratio {add / find:5.1f}"
          f"   list paints during it {last['list_paints_during_add']}")
    print(f"  Start Changing {run:8.3f} s   cli -j1 {cli1:7.3f} s   ratio {run / cli1:5.2f}"
          f"   bar paints {last['bar_paints_during_run']}")
    print(f"  cli -j1 / cp {cli1 / cp:5.2f}   cli (all cores) {cli:.3f} s, / cp {cli / cp:5.2f}   cp {cp:.3f} s")
    print(f"  window memory: {per_entry:.0f} bytes per listed entry, peak {int(last['peak_kb']) / 1024:.1f} MB")


def main():
    top = Path(__file__).resolve().parent.parent.parent
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", type=Path, default=top / "build" / "bench" / "window-bench-driver")
    parser.add_argument("--cli", type=Path, default=top / "build" / "src" / "cli" / "quillset-cli")
    parser.add_argument("--workdir", type=Path, default=Path(tempfile.gettempdir()) / "quillset-bench-window")
    parser.add_argument("--sizes", default="500,5000,100000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--xvfb", action="store_true", help="also on a virtual display (xvfb-run)")
    parser.add_argument("--tree", type=Path, action="append", default=[],
                        help="also an existing folder of .xlsx files as it is, e.g. the 5 MB set of bench/run.py")
    args = parser.parse_args()

    with open("/proc/loadavg") as load:
        print(f"load average at start: {' '.join(load.read().split()[:3])}, {os.cpu_count()} processors")
    trees = []
    for count in (int(s) for s in args.sizes.split(",") if s):
        trees.append(args.workdir / f"tree-{count}")
        make_tree(trees[-1], count)
    for tree in trees + args.tree:
        files = sorted(tree.rglob("*.xlsx"))
        count = len(files)
        for display in ([False, True] if args.xvfb else [False]):
            work = args.workdir / "out"
            order = ["window", "find", "cli1", "cli", "cp"]
            one_round(tree, files, work, args, order, display)  # warms the page cache
            rounds = []
            for i in range(args.runs):
                rounds.append(one_round(tree, files, work, args, order if i % 2 else order[::-1], display))
            report(count, rounds, display)
    with open("/proc/loadavg") as load:
        print(f"load average at end: {' '.join(load.read().split()[:3])}")


if __name__ == "__main__":
    main()
