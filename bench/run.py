#!/usr/bin/env python3
"""Times quillset-cli setting all eight properties against cp of the same files.

Makes the workloads once (fixed seeds, cached in the work folder), then runs cp and quillset-cli in
turn on each set, a few times each, and prints per set the median seconds, files per second, peak
memory and the ratio to cp. See README.md.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile
from xml.etree import ElementTree
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

sys.path.insert(0, str(Path(__file__).resolve().parent))
import documentgen  # noqa: E402
import legacygen  # noqa: E402
import workbookgen  # noqa: E402

GENERATOR_VERSION = "1"
TIME = "/usr/bin/time"  # GNU time, Debian package "time"

# What every timed run writes: all eight properties, non-ASCII and XML-special text included.
NEW_VALUES = {
    "title": "Benchmark – Jahresübersicht",
    "subject": "Subject <set by bench>",
    "author": "Ænid Ø'Brien",
    "manager": "Managers & co",
    "company": "Tarnwick",
    "category": "Bench",
    "keywords": "alpha; beta; gamma",
    "comments": "Written by quillset-cli in the benchmark.",
}

NAME_PREFIXES = ("Report", "Q3 Report", "Budget", "Stock list", "Übersicht")


@dataclass
class WorkloadSet:
    name: str
    description: str
    make: Callable[[Path], None]  # fills the (empty) folder with the set's files
    max_ratio: float  # goal: quillset-cli time at most this many times cp's
    max_peak_mb: float | None = None  # goal on quillset-cli's peak resident memory, if any
    read_title: Callable[[Path], str] | None = None  # reads a saved copy's Title; None: an xlsx reader


def _make_books(folder, count, seed, size_range, sheets_range, picture_share):
    rng = random.Random(seed)
    for i in range(count):
        size = rng.randint(*size_range)
        sheets = rng.randint(*sheets_range)
        share = picture_share if rng.random() < 0.5 else 0.0
        name = f"{rng.choice(NAME_PREFIXES)} {i + 1:04d}.xlsx"
        workbookgen.write_workbook(folder / name, size, rng.getrandbits(32),
                                   workbookgen.sample_properties(rng, i + 1), sheets, share)


def _make_legacy_books(folder, count, seed, size_range):
    rng = random.Random(seed)
    for i in range(count):
        name = f"{rng.choice(NAME_PREFIXES)} {i + 1:04d}.xls"
        legacygen.write_legacy_workbook(folder / name, rng.randint(*size_range), rng.getrandbits(32),
                                        workbookgen.sample_properties(rng, i + 1))


def _make_documents(folder, count, seed, size_range, kind):
    rng = random.Random(seed)
    for i in range(count):
        name = f"{rng.choice(NAME_PREFIXES)} {i + 1:04d}.{kind}"
        documentgen.write_document(folder / name, rng.randint(*size_range), rng.getrandbits(32),
                                   workbookgen.sample_properties(rng, i + 1), kind)


# A new set (another format, say) is one more entry here with a function that fills its folder.
SETS = [
    WorkloadSet("small", "500 xlsx of 10-30 KB",
                lambda d: _make_books(d, 500, 1001, (10_000, 30_000), (1, 2), 0.0), max_ratio=2.0),
    WorkloadSet("medium", "20 xlsx of about 5 MB",
                lambda d: _make_books(d, 20, 2002, (4_500_000, 5_500_000), (1, 3), 0.1), max_ratio=1.2),
    WorkloadSet("large", "2 xlsx of about 100 MB",
                lambda d: _make_books(d, 2, 3003, (98_000_000, 102_000_000), (3, 4), 0.05),
                max_ratio=1.2, max_peak_mb=40.0),
    WorkloadSet("legacy", "200 xls of 10-30 KB",
                lambda d: _make_legacy_books(d, 200, 4004, (10_000, 30_000)), max_ratio=2.0,
                read_title=legacygen.read_title),
    WorkloadSet("docx", "300 docx of 10-30 KB",
                lambda d: _make_documents(d, 300, 5005, (10_000, 30_000), "docx"), max_ratio=2.0,
                read_title=documentgen.docx_title),
    WorkloadSet("odt", "300 odt of 10-30 KB",
                lambda d: _make_documents(d, 300, 6006, (10_000, 30_000), "odt"), max_ratio=2.0,
                read_title=documentgen.odt_title),
]


def prepare(workload, root):
    """The set's files, made afresh only when missing or made by another generator version."""
    folder = root / "sets" / workload.name
    stamp = folder / ".made"
    key = f"{GENERATOR_VERSION} {workload.description}"
    if not (stamp.exists() and stamp.read_text() == key):
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        started = time.perf_counter()
        print(f"making {workload.name}: {workload.description} ...", file=sys.stderr, flush=True)
        workload.make(folder)
        stamp.write_text(key)
        print(f"  made in {time.perf_counter() - started:.1f} s", file=sys.stderr, flush=True)
    return sorted(p for p in folder.iterdir() if not p.name.startswith("."))


@dataclass
class Sample:
    seconds: float
    cpu_seconds: float  # user + system: less disturbed than wall time when the machine is busy
    peak_kb: int


def measure(argv, log):
    """Runs argv once under /usr/bin/time: wall time, processor time, and the peak resident set that
    time reports as "Maximum resident set size". Spawning straight from Python would count Python's
    own memory: the kernel carries the peak of the memory a process had before exec over into the
    new program. Processor time comes from wait4 on time, which includes the command it waited for,
    in microseconds rather than time's hundredths."""
    peak_file = Path(log).with_suffix(".peak")
    timed = [TIME, "-f", "%M", "-o", str(peak_file), *argv]
    with open(os.devnull, "wb") as null, open(log, "wb") as errors:
        started = time.perf_counter()
        process = subprocess.Popen(timed, stdout=null, stderr=errors)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - started
        process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{argv[0]} failed with exit code {process.returncode}:\n{Path(log).read_text(errors='replace')}")
    return Sample(seconds, usage.ru_utime + usage.ru_stime, int(peak_file.read_text().split()[-1]))


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def xlsx_title(path):
    with zipfile.ZipFile(path) as archive:
        return ElementTree.fromstring(archive.read("docProps/core.xml")).findtext(
            "{http://purl.org/dc/elements/1.1/}title")


def check_output(workload, files, out):
    """Guards against timing a run that did nothing: every copy exists and carries the new Title."""
    read_title = workload.read_title or xlsx_title
    for source in files:
        title = read_title(out / source.name)
        if title != NEW_VALUES["title"]:
            sys.exit(f"{out / source.name}: the saved copy has the Title {title!r}")


def bench(workload, files, cli, root, runs, jobs):
    out = root / "out"
    log = root / "stderr.log"
    cp_argv = ["cp", "--", *map(str, files), str(out) + "/"]
    cli_argv = [str(cli), "--output", str(out)] + ([f"--jobs={jobs}"] if jobs else [])
    for option, value in NEW_VALUES.items():
        cli_argv += [f"--{option}", value]
    cli_argv += ["--", *map(str, files)]

    samples = {"cp": [], "cli": []}
    commands = {"cp": cp_argv, "cli": cli_argv}
    # One untimed round first so that both read the sources from the page cache; then alternate,
    # starting with the other command every round.
    for round_number in range(-1, runs):
        order = ("cp", "cli") if round_number % 2 == 0 else ("cli", "cp")
        for which in order:
            fresh(out)
            sample = measure(commands[which], log)
            if which == "cli":
                check_output(workload, files, out)
            if round_number >= 0:
                samples[which].append(sample)
    shutil.rmtree(out, ignore_errors=True)
    return samples


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", type=Path, default=here.parent / "build" / "src" / "cli" / "quillset-cli",
                        help="the quillset-cli binary (default: build/src/cli/quillset-cli)")
    parser.add_argument("--workdir", type=Path,
                        default=Path(os.environ.get("TMPDIR", "/tmp")) / "quillset-bench",
                        help="where the workloads and the copies go (default: $TMPDIR/quillset-bench)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each command per set (default 5)")
    parser.add_argument("--sets", default=",".join(s.name for s in SETS),
                        help="comma-separated sets to run (default: all)")
    parser.add_argument("--jobs", type=int, default=None,
                        help="passed to quillset-cli as --jobs (default: its own, one per processor)")
    args = parser.parse_args()

    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is missing: install the Debian package \"time\"")
    if not os.access(args.cli, os.X_OK):
        sys.exit(f"no quillset-cli at {args.cli}; build it or pass --cli")
    wanted = args.sets.split(",")
    unknown = set(wanted) - {s.name for s in SETS}
    if unknown:
        sys.exit(f"unknown set(s): {', '.join(sorted(unknown))}")
    root = args.workdir.resolve()
    root.mkdir(parents=True, exist_ok=True)

    rows = []
    for workload in (s for s in SETS if s.name in wanted):
        files = prepare(workload, root)
        megabytes = sum(f.stat().st_size for f in files) / 1e6
        samples = bench(workload, files, args.cli.resolve(), root, args.runs, args.jobs)
        cp_s = statistics.median(s.seconds for s in samples["cp"])
        cli_s = statistics.median(s.seconds for s in samples["cli"])
        cp_cpu = statistics.median(s.cpu_seconds for s in samples["cp"])
        cli_cpu = statistics.median(s.cpu_seconds for s in samples["cli"])
        cli_peak = max(s.peak_kb for s in samples["cli"]) / 1024
        cp_peak = max(s.peak_kb for s in samples["cp"]) / 1024
        ratio = cli_s / cp_s
        met = ratio <= workload.max_ratio and (workload.max_peak_mb is None or cli_peak < workload.max_peak_mb)
        goal = f"<= {workload.max_ratio:g}x cp" + (
            f", < {workload.max_peak_mb:g} MB" if workload.max_peak_mb is not None else "")
        rows.append((workload.name, str(len(files)), f"{megabytes:.1f}", f"{cp_s:.4f}", f"{cli_s:.4f}",
                     f"{len(files) / cp_s:.1f}", f"{len(files) / cli_s:.1f}", f"{cp_cpu:.4f}", f"{cli_cpu:.4f}",
                     f"{cp_peak:.1f}", f"{cli_peak:.1f}",
                     f"{ratio:.2f}", goal, "yes" if met else "NO"))

    header = ("set", "files", "MB", "cp s", "cli s", "cp files/s", "cli files/s", "cp cpu s", "cli cpu s",
              "cp peak MB", "cli peak MB", "cli/cp", "goal", "met")
    widths = [max(len(r[i]) for r in [header, *rows]) for i in range(len(header))]
    jobs = args.jobs or f"default ({os.cpu_count()} processors)"
    print(f"median of {args.runs} runs each, --jobs {jobs}, work folder {root}, "
          f"load average {os.getloadavg()[0]:.1f}")
    for row in [header, *rows]:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
