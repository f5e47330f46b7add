#!/usr/bin/env python3
"""Records per second of the Python package against pdxcat --format csv and
against Python's csv module reading that CSV, with each reader's peak
memory; run by hand, never as a test.

    bench/run --tables=DIR --benchmark_filter=none   # makes FIXED1M.DB, FIXED10M.DB
    PDXFILTER=build-bench/libpdxfilter.so /usr/bin/python3 bench/python_bench.py DIR \\
        --pdxcat build-bench/host/pdxcat

Each measure runs in a process of its own (its peak resident memory is the
child's, as GNU time, /usr/bin/time, reports it), three times; the median is
shown."""

import argparse
import importlib.util
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1]

# Each prints the number of records it went through.
ITERATE = "import pdxfilter, sys\nn = 0\nfor r in pdxfilter.open(sys.argv[1]): n += 1\nprint(n)"
OFFSETS = "import pdxfilter, sys\nprint(sum(1 for _ in pdxfilter.open(sys.argv[1]).offsets()))"
PANDAS = "import pdxfilter, sys\nprint(len(pdxfilter.read_pandas(sys.argv[1])))"
CSV_MODULE = "import csv, sys\nwith open(sys.argv[1], newline='', encoding='utf-8') as f:\n" \
             "    print(sum(1 for _ in csv.reader(f)) - 1)"


def run(argv, stdout=subprocess.PIPE):
    """Wall seconds and the child's peak resident memory in MiB, which GNU
    time reports (a child forked from this process would start with this
    process's memory counted as its own)."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv, stdout=stdout, check=True,
                       env=dict(os.environ, PYTHONPATH=str(SOURCE_DIR / "python")))
        seconds = time.perf_counter() - start
        return seconds, int(report.read().split()[-1]) / 1024


def measure(name, argv, records, stdout=subprocess.PIPE):
    runs = [run(argv, stdout) for _ in range(3)]
    seconds = statistics.median(r[0] for r in runs)
    peak = max(r[1] for r in runs)
    print("| %s | %.0f ms | %.2f M | %.1f MiB |" % (name, seconds * 1000, records / seconds / 1e6, peak),
          flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("tables", help="the directory with FIXED1M.DB (and FIXED10M.DB)")
    parser.add_argument("--pdxcat", default=str(SOURCE_DIR / "build" / "host" / "pdxcat"))
    args = parser.parse_args()
    small = os.path.join(args.tables, "FIXED1M.DB")
    large = os.path.join(args.tables, "FIXED10M.DB")
    python = sys.executable
    count = int(subprocess.run([python, "-c", OFFSETS, small], capture_output=True, check=True, text=True,
                               env=dict(os.environ, PYTHONPATH=str(SOURCE_DIR / "python"))).stdout)
    print("| reader | time | records/s | peak memory |\n|---|---:|---:|---:|")
    with open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile(suffix=".csv") as csv_file:
        subprocess.run([args.pdxcat, "--format", "csv", small], stdout=csv_file, check=True)
        measure("Python csv module reading pdxcat's CSV", [python, "-c", CSV_MODULE, csv_file.name], count)
        measure("pdxfilter: offsets only", [python, "-c", OFFSETS, small], count)
        measure("pdxfilter: every record as a tuple", [python, "-c", ITERATE, small], count)
        measure("`pdxcat --format csv`", [args.pdxcat, "--format", "csv", small], count, null)
        measure("`python -m pdxfilter` (CSV)", [python, "-m", "pdxfilter", small], count, null)
        if os.path.exists(large):
            measure("pdxfilter: every record, 10 x the records", [python, "-c", ITERATE, large], count * 10)
        if importlib.util.find_spec("pandas") is not None:
            measure("read_pandas", [python, "-c", PANDAS, small], count)


if __name__ == "__main__":
    main()
