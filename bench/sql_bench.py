#!/usr/bin/env python3
"""pdxcat's SQL scripts loaded into real servers, against --format sqlite.

    bench/sql_bench.py TABLE.db --pdxcat build-bench/pdxcat/pdxcat [--runs 3]

TABLE.db is a table of pdx_bench (`pdx_bench --tables=DIR` makes fixed1m.db
and keeps it).  Each measure is a whole pipeline, timed from its start to
the end of its last process, the median of --runs runs, each into a fresh
table:

- pdxcat --format sqlite --output OUT
- pdxcat --format sql --dialect sqlite | sqlite3 OUT
- pdxcat --format sql --dialect postgres > /dev/null (the script alone)
- pdxcat --format sql --dialect postgres | psql
- pdxcat --format sql --dialect mysql | mariadb

The servers are those of tests/servers (their own data directory in a
temporary folder, a Unix socket, no network, fsync off), started and
stopped here; one that is not installed is left out.  Peak memory is
pdxcat's own maximum resident set, as GNU time (/usr/bin/time) reports it.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(commands, peak_file):
    """Runs the pipeline of `commands`; its seconds and the first's peak KiB."""
    if os.path.exists("/usr/bin/time"):
        commands = [["/usr/bin/time", "-f", "%M", "-o", peak_file] + commands[0]] + commands[1:]
    started = time.monotonic()
    processes = []
    for i, argv in enumerate(commands):
        stdin = processes[-1].stdout if processes else subprocess.DEVNULL
        last = i == len(commands) - 1
        processes.append(subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL if last else subprocess.PIPE))
        if i > 0:
            processes[-2].stdout.close()  # the reader alone holds the pipe
    statuses = [p.wait() for p in processes]
    seconds = time.monotonic() - started
    if any(statuses):
        raise SystemExit(f"{' | '.join(c[0] for c in commands)} failed: {statuses}")
    peak = int(open(peak_file).read().split()[-1]) if os.path.exists(peak_file) else 0
    return seconds, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("table")
    parser.add_argument("--pdxcat", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    os.environ["PDXCAT"] = os.path.abspath(args.pdxcat)
    os.environ.setdefault("PDX_REALDB", "")
    os.environ.setdefault("PDX_SERVER_TABLES", "")
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "servers"))
    import sql_servers_test as servers  # the tests' servers, started the same way

    pdxcat = [os.environ["PDXCAT"]]
    table = os.path.abspath(args.table)
    records = int(subprocess.run(pdxcat + ["--list", "--format", "csv", table], capture_output=True,
                                 check=True).stdout.decode().split("\n")[1].split(",")[3])
    tmp = tempfile.mkdtemp(prefix="pdx-sql-bench-")
    servers.give_to_server(tmp)
    rows = []

    def measure(name, make_commands):
        results = [timed(make_commands(run), os.path.join(tmp, "peak")) for run in range(args.runs)]
        seconds = statistics.median(r[0] for r in results)
        peak = max(r[1] for r in results)
        rows.append((name, seconds, records / seconds, peak))
        print(f"{name}: {seconds * 1e3:.0f} ms", file=sys.stderr)

    started = []
    try:
        measure("pdxcat --format sqlite", lambda run: [
            pdxcat + ["--format", "sqlite", "--replace", "--output", os.path.join(tmp, "direct.sqlite"), table]])
        sqlite3 = shutil.which("sqlite3")
        if sqlite3:
            def into_sqlite3(run):
                path = os.path.join(tmp, f"script{run}.sqlite")
                return [pdxcat + ["--format", "sql", "--dialect", "sqlite", table], [sqlite3, "-batch", "-bail", path]]
            measure("pdxcat --format sql --dialect sqlite | sqlite3", into_sqlite3)
        measure("pdxcat --format sql --dialect postgres > /dev/null",
                lambda run: [pdxcat + ["--format", "sql", "--dialect", "postgres", table]])
        for server_class, client_name in ((servers.Postgres, "psql"), (servers.Mariadb, "mariadb")):
            binaries = server_class.find()
            if binaries is None:
                print(f"{client_name}: not installed, left out", file=sys.stderr)
                continue
            home = os.path.join(tmp, client_name)
            os.mkdir(home)
            servers.give_to_server(home)
            server = server_class(binaries, home)
            started.append(server)
            server.start()
            dialect = server.dialect
            client = server.client() if dialect == "mysql" else server.client("-f", "-")

            def into_server(run, dialect=dialect, client=client):
                return [pdxcat + ["--format", "sql", "--dialect", dialect, "--sql-schema", f"run{run}", table], client]
            measure(f"pdxcat --format sql --dialect {dialect} | {client_name}", into_server)
    finally:
        for server in started:
            server.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    direct = rows[0][1]
    print(f"\n{os.path.basename(table)}, {records} records, median of {args.runs}")
    print(f"{'pipeline':52} {'ms':>8} {'records/s':>10} {'pdxcat KiB':>11}   ratio")
    for name, seconds, per_second, peak in rows:
        print(f"{name:52} {seconds * 1e3:8.0f} {per_second / 1e6:9.2f}M {peak:11d}   /sqlite {seconds / direct:.2f}")


if __name__ == "__main__":
    main()
