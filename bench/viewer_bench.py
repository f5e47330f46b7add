#!/usr/bin/env python3
"""The viewer's pages of a big table: the server's time for a page from the
table's start, from its middle and its last page.

    bench/viewer_bench.py TABLE.db --pdxcat build-bench/pdxcat/pdxcat [--runs 50] [--size 100]

TABLE.db is a table of pdx_bench (`pdx_bench --tables=DIR` makes FIXED1M.DB
and keeps it); it is served alone from a temporary folder that links to it.
pdxcat --serve is started as the tests start it (tests/servers/processes.py)
on a free loopback port.  Each figure is the server's own time for the
answer (its Server-Timing header: the walk and the page made, not the
network), first for the first visit of each page, which walks the table
from the nearest saved position and saves one every hundred records on its
way, then the median and the largest of --runs visits, the pages
interleaved.
"""
import argparse
import http.client
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "servers"))
from processes import STEP_SECONDS, give_to_server, spawn_server, stop_server  # noqa: E402


def server_ms(host, port, target):
    conn = http.client.HTTPConnection(host, port, timeout=STEP_SECONDS)
    try:
        conn.request("GET", target)
        r = conn.getresponse()
        r.read()
        if r.status != 200:
            raise SystemExit(f"{target}: status {r.status}")
        return float(re.search(r"dur=([0-9.]+)", r.getheader("Server-Timing")).group(1))
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("table")
    parser.add_argument("--pdxcat", required=True)
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--size", type=int, default=100)
    args = parser.parse_args()

    table = os.path.abspath(args.table)
    stem, ext = os.path.splitext(os.path.basename(table))
    tmp = tempfile.mkdtemp(prefix="pdx-viewer-bench-")
    os.symlink(table, os.path.join(tmp, os.path.basename(table)))
    memo = table[:-2] + ("M" if ext[-2] == "D" else "m") + ext[-1]
    if os.path.exists(memo):
        os.symlink(memo, os.path.join(tmp, os.path.basename(memo)))
    give_to_server(tmp)
    log = os.path.join(tmp, "viewer.log")
    process = spawn_server([args.pdxcat, "--serve", tmp], log)
    try:
        deadline = time.monotonic() + STEP_SECONDS
        while not (found := re.search(r"at http://([0-9.]+):([0-9]+)/", open(log).read())):
            if process.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("pdxcat --serve did not start: " + open(log).read())
            time.sleep(0.05)
        host, port = found.group(1), int(found.group(2))
        listed = subprocess.run([args.pdxcat, "--list", "--format", "jsonl", table], capture_output=True,
                                timeout=STEP_SECONDS, check=True).stdout
        records = json.loads(listed)["records"]
        size = args.size
        pages = {"start": 1, "middle": records // 2 // size * size + 1, "last": (records - 1) // size * size + 1}
        targets = {k: f"/t/{stem}?from={v}&size={size}" for k, v in pages.items()}
        print(f"{table}: {records} records, pages of {size}, server time in ms")
        for k in ("start", "middle", "last"):
            print(f"  first visit, page from record {pages[k]:>8} ({k}): {server_ms(host, port, targets[k]):8.3f}")
        times = {k: [] for k in targets}
        for _ in range(args.runs):
            for k in targets:
                times[k].append(server_ms(host, port, targets[k]))
        for k in targets:
            print(f"  later visits, page from record {pages[k]:>8} ({k}): median {statistics.median(times[k]):.3f}, "
                  f"max {max(times[k]):.3f} of {args.runs}")
        ratio = statistics.median(times["middle"]) / statistics.median(times["start"])
        print(f"  middle / start (medians): {ratio:.2f}")
    finally:
        stop_server(process, signal.SIGTERM)
        for name in os.listdir(tmp):
            os.remove(os.path.join(tmp, name))
        os.rmdir(tmp)


if __name__ == "__main__":
    main()
