#!/usr/bin/env python3
"""The SQLite extension against pdxcat, in one interleaved run.

    bench/sqlite_ext_bench.py TABLE.db --pdxcat PDXCAT --extension EXT \\
        --keyed KEYED1M.DB [--memory T1.db T2.db ...] [--runs 9]

TABLE.db is a table of a million records with a number field Weight
(pdx_bench's fixed1m.db); KEYED1M.DB a keyed table of a million records
with its .PX (pdx_keyed_table DIR writes one).  Each measure is a whole
process, timed from its start to its end, the median of --runs rounds;
each round runs every measure once, in a random order, so that a change
of the machine's load falls on all of them alike:

- csv:    pdxcat --format csv TABLE.db > /dev/null
- count:  sqlite3 with the extension: SELECT count(*) over TABLE.db
- sum:    the same, SELECT sum(Weight)
- lookup: 1000 queries WHERE Id = ? of random keys of KEYED1M.DB, less one
          such query (the process, the CREATE and the index's check), per query
- scan:   one query WHERE +Id = ? (SQLite offers the table no key), less one
          lookup

Peak memory is the sqlite3 process's maximum resident set (GNU time) for
SELECT count(*) over each table of --memory: flat with the table's size.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

LOOKUPS = 1000


def timed(argv, stdin_path=None, peak_file=None):
    """The seconds of one run of `argv` (and its peak KiB when peak_file)."""
    if peak_file:
        argv = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    started = time.monotonic()
    r = subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - started
    if r.returncode != 0:
        raise SystemExit(f"{argv[0]} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    return seconds


def literal(path):
    return "'" + path.replace("'", "''") + "'"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("table")
    p.add_argument("--pdxcat", required=True)
    p.add_argument("--extension", required=True)
    p.add_argument("--keyed", required=True)
    p.add_argument("--memory", nargs="*", default=[])
    p.add_argument("--runs", type=int, default=9)
    a = p.parse_args()

    tmp = tempfile.mkdtemp(prefix="pdx-sqlite-ext-bench-")
    create = f"CREATE VIRTUAL TABLE t USING paradox({literal(os.path.abspath(a.table))});"
    keyed = f"CREATE VIRTUAL TABLE k USING paradox({literal(os.path.abspath(a.keyed))});"
    rng = random.Random(1)
    scripts = {}
    for name, lines in {
        "one": [keyed, "SELECT Name FROM k WHERE Id = 1000000;"],
        "lookups": [keyed] + [f"SELECT Name FROM k WHERE Id = {2 * rng.randrange(1000000)};" for _ in range(LOOKUPS)],
        "scan": [keyed, "SELECT Name FROM k WHERE +Id = 1000000;"],
        "count": [create, "SELECT count(*) FROM t;"],
        "sum": [create, "SELECT sum(Weight) FROM t;"],
    }.items():
        scripts[name] = os.path.join(tmp, name + ".sql")
        with open(scripts[name], "w") as f:
            f.write("\n".join(lines) + "\n")
    sqlite = ["sqlite3", "-bail", "-cmd", f".load {a.extension}", ":memory:"]
    measures = {
        "csv": lambda: timed([a.pdxcat, "--format", "csv", a.table]),
        "count": lambda: timed(sqlite, scripts["count"]),
        "sum": lambda: timed(sqlite, scripts["sum"]),
        "one": lambda: timed(sqlite, scripts["one"]),
        "lookups": lambda: timed(sqlite, scripts["lookups"]),
        "scan": lambda: timed(sqlite, scripts["scan"]),
    }
    seconds = {name: [] for name in measures}
    for _ in range(a.runs):
        order = list(measures)
        rng.shuffle(order)
        for name in order:
            seconds[name].append(measures[name]())
    m = {name: statistics.median(s) for name, s in seconds.items()}
    lookup = (m["lookups"] - m["one"]) / LOOKUPS
    scan = m["scan"] - m["one"]
    print(f"{a.runs} interleaved rounds, medians:")
    print(f"  pdxcat --format csv      {m['csv'] * 1000:8.1f} ms")
    print(f"  SELECT count(*)          {m['count'] * 1000:8.1f} ms  {m['count'] / m['csv']:.2f}x csv (target <= 1.5x)")
    print(f"  SELECT sum(Weight)       {m['sum'] * 1000:8.1f} ms  {m['sum'] / m['csv']:.2f}x csv (target <= 1.5x)")
    print(f"  WHERE Id = ? (the .PX)   {lookup * 1000:8.3f} ms a query (target < 1 ms)")
    print(f"  WHERE +Id = ? (a scan)   {scan * 1000:8.1f} ms: {scan / lookup:.0f}x a lookup (target >= 100x)")
    for table in a.memory:
        peak_file = os.path.join(tmp, "peak")
        script = os.path.join(tmp, "memory.sql")
        with open(script, "w") as f:
            f.write(f"CREATE VIRTUAL TABLE t USING paradox({literal(os.path.abspath(table))});\n"
                    "SELECT count(*) FROM t;\n")
        timed(sqlite, script, peak_file)
        peak = int(open(peak_file).read().split()[-1])
        print(f"  peak memory, count(*) of {os.path.basename(table)} ({os.path.getsize(table) >> 20} MiB): {peak} KiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
