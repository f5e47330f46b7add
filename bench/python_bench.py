#!/usr/bin/env python3
"""Records per second of the Python package against pdxcat --format csv,
Python's csv module reading that CSV and pandas.read_csv reading it from
pdxcat through a pipe, with each reader's peak memory; run by hand, never
as a test.

    bench/run --tables=DIR --benchmark_filter=none   # makes FIXED1M.DB, FIXED10M.DB
    PDXFILTER=build-bench/libpdxfilter.so taskset -c 8-11 /usr/bin/python3 bench/python_bench.py DIR \\
        --pdxcat build-bench/pdxcat/pdxcat

Each measure runs in a process of its own (its peak resident memory is the
child's, as GNU time, /usr/bin/time, reports it).  The readers take turns:
each repetition runs every reader once, in an order that changes from one
repetition to the next, so that a change of the machine's load falls on all
of them; the median of the repetitions is shown.  The package's readers use
the native reader (libpdxfilter_columns.so beside the library) unless the
row says "Python callbacks" (PDXFILTER_COLUMNS empty)."""

import argparse
import importlib.util
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1]

ITERATE = "import pdxfilter, sys\nn = 0\nfor r in pdxfilter.open(sys.argv[1]): n += 1\nprint(n)"
OFFSETS = "import pdxfilter, sys\nprint(sum(1 for _ in pdxfilter.open(sys.argv[1]).offsets()))"
# The process's memory before reading (the interpreter, pandas and numpy),
# which the peak's ratio leaves out; the frame's own size is measured in a
# run of its own, as measuring it takes a while.
PANDAS = ("import pdxfilter, sys, pandas, resource\n"
          "before = int(open('/proc/self/statm').read().split()[1]) * resource.getpagesize()\n"
          "frame = pdxfilter.read_pandas(sys.argv[1])\n"
          "print(before)")
FRAME_SIZE = "import pdxfilter, sys\nprint(pdxfilter.read_pandas(sys.argv[1]).memory_usage(deep=True).sum())"
READ_CSV = "import pandas, sys\nprint(len(pandas.read_csv(sys.stdin)))"
CSV_MODULE = "import csv, sys\nwith open(sys.argv[1], newline='', encoding='utf-8') as f:\n" \
             "    print(sum(1 for _ in csv.reader(f)) - 1)"


def run(argv, stdout=subprocess.PIPE):
    """Wall seconds, the child's peak resident memory in MiB, which GNU time
    reports (a child forked from this process would start with this
    process's memory counted as its own), and what it printed."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv, stdout=stdout, check=True,
                              env=dict(os.environ, PYTHONPATH=str(SOURCE_DIR / "python")))
        seconds = time.perf_counter() - start
        return seconds, int(report.read().split()[-1]) / 1024, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("tables", help="the directory with FIXED1M.DB (and FIXED10M.DB)")
    parser.add_argument("--pdxcat", default=str(SOURCE_DIR / "build" / "host" / "pdxcat"))
    parser.add_argument("--reference", metavar="PDXCAT",
                        help="another pdxcat (another build, an older one) that takes turns with the rest, "
                             "and the ratios against its time")
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    small = os.path.join(args.tables, "FIXED1M.DB")
    large = os.path.join(args.tables, "FIXED10M.DB")
    python = sys.executable
    count = int(run([python, "-c", OFFSETS, small])[2])
    pandas = importlib.util.find_spec("pandas") is not None
    null = open(os.devnull, "wb")
    csv_file = tempfile.NamedTemporaryFile(suffix=".csv")
    subprocess.run([args.pdxcat, "--format", "csv", small], stdout=csv_file, check=True)
    pipe = "%s --format csv %s | %s -c '%s'" % (args.pdxcat, small, python, READ_CSV.replace("\n", "; "))
    # name, command, records, standard output
    readers = [
        ("`pdxcat --format csv`", [args.pdxcat, "--format", "csv", small], count, null),
    ]
    if args.reference:
        readers.append(("the reference `pdxcat --format csv`", [args.reference, "--format", "csv", small], count,
                        null))
    readers += [
        ("Python's `csv` module reading that CSV", [python, "-c", CSV_MODULE, csv_file.name], count, None),
        ("`import pdxfilter` alone", [python, "-c", "import pdxfilter"], 0, None),
        ("`pdxfilter`: `offsets()`", [python, "-c", OFFSETS, small], count, None),
        ("`pdxfilter`: every record as a tuple", [python, "-c", ITERATE, small], count, None),
        ("`pdxfilter`: every record as a tuple, Python callbacks",
         ["env", "PDXFILTER_COLUMNS=", python, "-c", ITERATE, small], count, None),
        ("`python -m pdxfilter` (the same CSV)", [python, "-m", "pdxfilter", small], count, null),
    ]
    if os.path.exists(large):
        readers.append(("`pdxfilter`: the same, 10 x the records", [python, "-c", ITERATE, large], count * 10,
                        None))
    if pandas:
        readers += [("`import pandas, pdxfilter` alone", [python, "-c", "import pandas, pdxfilter"], 0, None),
                    ("`read_pandas`", [python, "-c", PANDAS, small], count, None),
                    ("`pdxcat --format csv \\| pandas.read_csv`", ["sh", "-c", pipe], count, None)]
    results = {name: [] for name, *_ in readers}
    order = list(range(len(readers)))
    shuffle = random.Random(1)
    for _ in range(args.repetitions):
        shuffle.shuffle(order)
        for k in order:
            name, argv, records, stdout = readers[k]
            results[name].append(run(argv, stdout if stdout is not None else subprocess.PIPE))
    print("| reader | time | records/s | peak memory |\n|---|---:|---:|---:|")
    seconds = {}
    for name, argv, records, stdout in readers:
        runs = results[name]
        seconds[name] = statistics.median(r[0] for r in runs)
        rate = "%.2f M" % (records / seconds[name] / 1e6) if records else ""
        print("| %s | %.0f ms | %s | %.1f MiB |" % (name, seconds[name] * 1000, rate, max(r[1] for r in runs)))
    references = [("pdxcat", seconds["`pdxcat --format csv`"])]
    if args.reference:
        references.append(("the reference pdxcat", seconds["the reference `pdxcat --format csv`"]))
    tuples = seconds["`pdxfilter`: every record as a tuple"]
    start = seconds["`import pdxfilter` alone"]
    for name, pdxcat in references:
        print("\ntuples / %s: %.2f (without the interpreter's start and the import: %.2f)"
              % (name, tuples / pdxcat, (tuples - start) / pdxcat))
        if pandas:
            read = seconds["`read_pandas`"]
            imports = seconds["`import pandas, pdxfilter` alone"]
            print("read_pandas / %s: %.2f (without the imports: %.2f)" % (name, read / pdxcat,
                                                                          (read - imports) / pdxcat))
    if pandas:
        print("read_pandas / (pdxcat | read_csv): %.2f"
              % (seconds["`read_pandas`"] / seconds["`pdxcat --format csv \\| pandas.read_csv`"]))
        size = int(run([python, "-c", FRAME_SIZE, small])[2])
        before = int(results["`read_pandas`"][0][2])
        peak = max(r[1] for r in results["`read_pandas`"]) * 2 ** 20
        print("read_pandas: frame %.1f MiB, process before reading %.1f MiB, peak %.1f MiB: "
              "(peak - before) / frame %.2f" % (size / 2 ** 20, before / 2 ** 20, peak / 2 ** 20,
                                               (peak - before) / size))


if __name__ == "__main__":
    main()
