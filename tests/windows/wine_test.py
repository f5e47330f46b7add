#!/usr/bin/env python3
"""The Windows build's programs under Wine, compared with the manifests of the
real tables and with the Linux build's programs on the same inputs.

    wine_test.py GROUP --wine WINE --bin DIR --linux BUILD --realdb DIR --source DIR

GROUP is one of realdb, sqlite, sqlite_ext, bad_files, names, large_table, loading,
code_pages, minimal_host, many_jobs.
--bin holds pdxcat.exe and pdxfilter.dll; BUILD is a Linux build tree with
its tests (pdxcat/pdxcat, tests/pdx_code_page_dump, tests/pdx_big_table,
tests/pdx_fuzz_seeds, examples/minimal_host, tests/pdx_sqlite_host,
sqlite_ext/libpdxfilter_sqlite.so).  Exit status 77: skipped."""
import argparse
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIPPED = 77
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def run(command, cwd=None, stdin=None, env=None):
    p = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True, env=env, timeout=120)
    return p.returncode, p.stdout, p.stderr


class Programs:
    def __init__(self, args):
        self.wine = args.wine
        self.bin = Path(args.bin).resolve()
        self.linux = Path(args.linux).resolve()
        self.realdb = Path(args.realdb).resolve()
        self.source = Path(args.source).resolve()

    def linux_tool(self, name):
        if not (self.linux / name).exists():
            sys.exit(f"no {name} in the Linux build {self.linux}: build it first")
        return str(self.linux / name)

    def windows(self, exe, args, cwd=None, stdin=None, env=None):
        return run([self.wine, str(self.bin / exe)] + args, cwd=cwd, stdin=stdin, env=env)

    def pdxcat_both(self, args, cwd=None, stdin=None):
        """(Windows, Linux) outcomes of pdxcat with the same arguments."""
        return (self.windows("pdxcat.exe", args, cwd, stdin),
                run([self.linux_tool("pdxcat/pdxcat")] + args, cwd=cwd, stdin=stdin))


def same_outcome(what, windows, linux, compare_stderr=True):
    check(windows[0] == linux[0], f"{what}: exit status {windows[0]} on Windows, {linux[0]} on Linux")
    check(windows[1] == linux[1], f"{what}: standard output differs ({len(windows[1])} bytes on Windows, "
                                  f"{len(linux[1])} on Linux)")
    if compare_stderr:
        check(windows[2] == linux[2], f"{what}: standard error differs:\n  Windows: {windows[2]!r}\n"
                                      f"  Linux:   {linux[2]!r}")


def tree(root):
    """Every file under root, by its path relative to root, with its bytes."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(Path(root).rglob("*")) if p.is_file()}


def manifest_rows(realdb):
    for folder in (realdb, realdb / "v57"):
        with open(folder / "MANIFEST.tsv", newline="") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                yield folder, row


def realdb(p):
    """Every real table as CSV (preview and whole values) is its expected
    file; as JSON lines, --info, the table format, SQL scripts, from a pipe,
    listed, and a whole folder through --output-dir with --blobs DIR, it is
    what Linux's pdxcat makes of it."""
    if not (p.realdb / "MANIFEST.tsv").exists():
        if os.environ.get("PDX_REALDB_REQUIRED"):
            sys.exit(f"the real tables are required, and {p.realdb} has none")
        print(f"skipped: no real tables in {p.realdb}")
        return SKIPPED
    tables = 0
    for folder, row in manifest_rows(p.realdb):
        tables += 1
        name = row["file"]
        own = [] if row["pdxcat_options"] == "-" else row["pdxcat_options"].split()
        for column, options in (("expected", ["--memos", "preview"]), ("full", [])):
            args = ["--format", "csv"] + options + own + [name]
            status, out, err = p.windows("pdxcat.exe", args, cwd=folder)
            expected = row[column]
            if expected.startswith("exit "):
                code, message = expected[5:].split(" ", 1)
                message = message.strip('"')
                # The manifests word a protected table's refusal as pdxcat
                # did before it read them with their password (123).
                if message == "is encrypted":
                    message = "is protected by a password (--password-file, PDXCAT_PASSWORD)"
                    unlocked = p.pdxcat_both(["--password", "123"] + args, cwd=folder)
                    check(unlocked[0][0] == 0, f"{name} {column} with its password: exit {unlocked[0][0]}")
                    same_outcome(f"{name} {column} with its password", *unlocked)
                check(status == int(code) and message.encode() in err,
                      f"{name} {column}: exit {status} {err!r}, expected {expected}")
            else:
                # "bcd-nibble>9 xN": N BCD cells whose digits are not all decimal.
                invalid = re.search(r"bcd-nibble>9 x(\d+)", row["notes"])
                if invalid:
                    check(status == 4 and f": {invalid[1]} BCD cells with a digit above 9".encode() in err,
                          f"{name} {column}: exit {status}: {err!r}")
                else:
                    check(status == 0 and err == b"", f"{name} {column}: exit {status}: {err!r}")
                check(out == (folder / expected).read_bytes(), f"{name} {column}: not the bytes of {expected}")
        for args in (["--format", "jsonl"], ["--format", "jsonl", "--offsets", "--blobs", "base64"], ["--info"],
                     ["--format", "table"], ["--format", "sql", "--dialect", "postgres"],
                     ["--format", "sql", "--dialect", "mysql"], ["--format", "sql", "--dialect", "sqlite"]):
            same_outcome(f"{name} {' '.join(args)}", *p.pdxcat_both(args + own + [name], cwd=folder))
        with open(folder / name, "rb") as f:
            piped = f.read()
        same_outcome(f"{name} from a pipe", *p.pdxcat_both(["--format", "csv"] + own + ["-"], cwd=folder,
                                                            stdin=piped))
    for folder in (p.realdb, p.realdb / "v57"):
        for args in (["--list", "."], ["--list", "--format", "csv", "."]):
            same_outcome(f"{folder} {' '.join(args)}", *p.pdxcat_both(args, cwd=folder))
        for fmt in ("csv", "jsonl"):
            with tempfile.TemporaryDirectory() as out:
                outcomes = []
                for side in ("windows", "linux"):
                    os.mkdir(f"{out}/{side}")
                    args = ["--format", fmt, "--output-dir", f"{out}/{side}/tables", "--blobs", f"{out}/{side}/blobs",
                            "-j", "4", "."]
                    outcomes.append(p.windows("pdxcat.exe", args, cwd=folder) if side == "windows" else
                                    run([p.linux_tool("pdxcat/pdxcat")] + args, cwd=folder))
                check(outcomes[0][0] == outcomes[1][0], f"{folder} --output-dir ({fmt}): exit {outcomes[0][0]} on "
                                                        f"Windows, {outcomes[1][0]} on Linux")
                windows, linux = tree(f"{out}/windows"), tree(f"{out}/linux")
                check(windows.keys() == linux.keys(), f"{folder} --output-dir ({fmt}): only on Windows "
                      f"{sorted(windows.keys() - linux.keys())}, only on Linux {sorted(linux.keys() - windows.keys())}; "
                      f"Windows said {outcomes[0][2]!r}")
                check(len(linux) > 0, f"{folder} --output-dir ({fmt}) wrote nothing")
                for f in sorted(windows.keys() & linux.keys()):
                    check(windows[f] == linux[f], f"{folder} --output-dir ({fmt}): {f} differs")
    print(f"{tables} real tables")
    return 0


def sqlite(p):
    """--format sqlite of the sample folder, of each folder of real tables and
    of a table with a non-ASCII name into a database named so: the exit
    status and messages of Linux's pdxcat, and its database, as the sqlite3
    shell's .dump shows both."""
    shell = shutil.which("sqlite3")
    if not shell:
        sys.exit("no sqlite3 shell (Debian: sqlite3) to dump the databases with")
    folders = [p.source / "samples"]
    if (p.realdb / "MANIFEST.tsv").exists():
        folders += [p.realdb, p.realdb / "v57"]
    elif os.environ.get("PDX_REALDB_REQUIRED"):
        sys.exit(f"the real tables are required, and {p.realdb} has none")
    with tempfile.TemporaryDirectory() as d:
        named = Path(d) / FOLDER
        named.mkdir(parents=True)
        shutil.copy(p.source / "samples/parts.db", named / f"{TABLE}.db")
        shutil.copy(p.source / "samples/parts.mb", named / f"{TABLE}.MB")
        cases = [(folder, ["-j", "4", "."], "tables.sqlite") for folder in folders]
        cases.append((Path(d), [f"{FOLDER}/{TABLE}.db"], f"{FOLDER}/{TABLE}.sqlite"))
        # Values longer than pdxcat holds go through a temporary file.
        subprocess.run([p.linux_tool("tests/pdx_big_table"), "--long-values", str(Path(d) / "long.db")], check=True)
        cases.append((Path(d), ["long.db"], "long.sqlite"))
        for cwd, args, database in cases:
            dumps = []
            for side in ("windows", "linux"):
                os.makedirs(Path(d) / side / Path(database).parent, exist_ok=True)
                command = ["--format", "sqlite", "--output", str(Path(d) / side / database)] + args
                outcome = (p.windows("pdxcat.exe", command, cwd=cwd) if side == "windows" else
                           run([p.linux_tool("pdxcat/pdxcat")] + command, cwd=cwd))
                # The tables' messages come in the order their readers meet them.
                messages = sorted(outcome[2].replace(side.encode(), b"SIDE").splitlines())
                dumps.append((outcome[0], run([shell, str(Path(d) / side / database), ".dump"])[1], messages))
            what = f"{cwd.name} {' '.join(args)} --format sqlite"
            same_outcome(what, *dumps)
            check(dumps[1][1].count(b"INSERT INTO") > 5, f"{what}: Linux's database holds almost nothing")
    return 0


def sqlite_ext(p):
    """pdxfilter_sqlite.dll in a SQLite host over the amalgamation prints the
    columns, rows and problems of every real table (a protected one also with
    its password_file) and of the sample that the same host prints on Linux
    with the .so; the host loads it by its path, and by its name from beside
    itself."""
    host = p.linux_tool("tests/pdx_sqlite_host")
    extension = p.linux_tool("sqlite_ext/libpdxfilter_sqlite.so")
    dll = str(p.bin / "pdxfilter_sqlite.dll")
    scratch = tempfile.TemporaryDirectory()
    password = Path(scratch.name) / "password ü.txt"
    password.write_text("123\n")
    cases = [(p.source / "samples", "parts.db", [])]
    if (p.realdb / "MANIFEST.tsv").exists():
        for folder, row in manifest_rows(p.realdb):
            own = [] if row["pdxcat_options"] == "-" else row["pdxcat_options"].split()
            check(own[:1] in ([], ["--encoding"]) and len(own) in (0, 2), f"{row['file']}: options {own} not passed on")
            cases.append((folder, row["file"], [f"encoding={own[1]}"] if own else []))
            if row["expected"].endswith('"is encrypted"'):
                cases.append((folder, row["file"], [f"password_file='{password}'"]))
    elif os.environ.get("PDX_REALDB_REQUIRED"):
        sys.exit(f"the real tables are required, and {p.realdb} has none")
    rows = 0
    for folder, name, args in cases:
        linux = run([host, extension, name] + args, cwd=folder)
        protected = any(a.startswith("password_file=") for a in args)
        check(linux[0] == 0 or not protected, f"{name} {args}: not read on Linux: {linux[1][-200:]!r}")
        for loaded in (dll, "pdxfilter_sqlite"):
            windows = p.windows("pdx_sqlite_host.exe", [loaded, name] + args, cwd=folder)
            same_outcome(f"{name} {' '.join(args)} through {loaded}", windows, linux)
        rows += linux[1].count(b"\nrow ")
    check(rows >= len(cases), f"Linux's host printed only {rows} rows of {len(cases)} tables")
    print(f"{len(cases)} tables, {rows} rows")
    return 0


def bad_files(p):
    """The catalogue of damaged, foreign and hostile files: the same exit
    status, output and messages as on Linux."""
    with tempfile.TemporaryDirectory() as d:
        subprocess.run([p.linux_tool("tests/pdx_fuzz_seeds"), "files", d], check=True)
        tables = sorted(str(t.relative_to(d)) for t in Path(d).rglob("*") if t.suffix.lower() == ".db")
        check(len(tables) > 20, f"only {len(tables)} files in the catalogue")
        for t in tables:
            for args in (["--format", "csv"], ["--format", "jsonl", "--memos", "preview"]):
                same_outcome(f"{t} {' '.join(args)}", *p.pdxcat_both(args + [t], cwd=d))
        print(f"{len(tables)} files of the catalogue")
    return 0


# Names a person gives folders and tables on Windows: spaces, accents, other
# scripts, a character outside the Basic Multilingual Plane.
FOLDER = "Tabellen mit Leerzeichen/Über €uro 表"
TABLE = "Bestände ü 😀"


def names(p):
    """A table and its memo file whose names have spaces and non-ASCII
    characters, named on the command line, found in a folder and written
    out under their names."""
    with tempfile.TemporaryDirectory() as d:
        folder = Path(d) / FOLDER
        folder.mkdir(parents=True)
        shutil.copy(p.source / "samples/parts.db", folder / f"{TABLE}.db")
        # The library asks for the memo file as ....Mb: found whatever the case.
        shutil.copy(p.source / "samples/parts.mb", folder / f"{TABLE}.MB")
        table = f"{FOLDER}/{TABLE}.db"
        for args in (["--format", "csv", table], ["--info", table], ["--format", "table", FOLDER]):
            same_outcome(" ".join(args), *p.pdxcat_both(args, cwd=d))
        status, out, err = p.windows("pdxcat.exe", ["--format", "csv", table], cwd=d)
        check(status == 0 and b"Hex bolt" in out and err == b"", f"csv of {table}: {status} {err!r}")
        out_dir = f"{FOLDER}/CSV ausgegeben"
        status, _, err = p.windows("pdxcat.exe", ["--output-dir", out_dir, FOLDER], cwd=d)
        written = Path(d) / out_dir / f"{TABLE}.csv"
        check(status == 0 and written.exists(), f"--output-dir {out_dir}: {status} {err!r}")
        if written.exists():
            check(written.read_bytes() == run([p.linux_tool("pdxcat/pdxcat"), table], cwd=d)[1],
                  f"{written.name} is not Linux's CSV")
        status, _, err = p.windows("pdxcat.exe", [f"{FOLDER}/fehlt ü.db"], cwd=d)
        check(status == 1 and f"{FOLDER}/fehlt ü.db: No such file or directory".encode() in err,
              f"a missing table with a non-ASCII name: {status} {err!r}")
    return 0


def large_table(p):
    """A table file past 2 GiB (sparse, 3 GiB): read with 64-bit offsets."""
    with tempfile.TemporaryDirectory() as d:
        table = str(Path(d) / "groß.db")
        expected = subprocess.run([p.linux_tool("tests/pdx_big_table"), table], capture_output=True, check=True).stdout
        status, out, err = p.windows("pdxcat.exe", ["--offsets", table])
        check(status == 0 and out == expected, f"a table past 2 GiB: {status} {out!r} {err!r}")
    return 0


def loading(p):
    """pdxcat.exe loads pdxfilter.dll from beside itself, else from --filter
    or PDXFILTER, and says so when it finds none."""
    sample = str(p.source / "samples/parts.db")
    with tempfile.TemporaryDirectory() as d:
        alone = Path(d) / "alone"
        alone.mkdir()
        shutil.copy(p.bin / "pdxcat.exe", alone)
        status, _, err = run([p.wine, str(alone / "pdxcat.exe"), sample])
        check(status == 1 and b"cannot find pdxfilter.dll" in err, f"without the DLL: {status} {err!r}")
        filters = Path(d) / "filter ü"
        filters.mkdir()
        shutil.copy(p.bin / "pdxfilter.dll", filters / "pdxfilter.dll")
        expected = run([p.linux_tool("pdxcat/pdxcat"), "--format", "csv", sample])[1]
        status, out, err = run([p.wine, str(alone / "pdxcat.exe"), "--format", "csv", "--filter",
                                str(filters / "pdxfilter.dll"), sample])
        check(status == 0 and out == expected, f"--filter: {status} {err!r}")
        env = dict(os.environ, PDXFILTER=str(filters / "pdxfilter.dll"))
        status, out, err = run([p.wine, str(alone / "pdxcat.exe"), "--format", "csv", sample], env=env)
        check(status == 0 and out == expected, f"PDXFILTER: {status} {err!r}")
        shutil.copy(p.bin / "pdxfilter.dll", alone)
        status, out, err = run([p.wine, str(alone / "pdxcat.exe"), "--format", "csv", sample])
        check(status == 0 and out == expected, f"beside the .exe: {status} {err!r}")
        status, _, err = run([p.wine, str(alone / "pdxcat.exe"), "--filter", str(Path(d) / "none.dll"), sample])
        check(status == 1 and b"cannot load the filter" in err, f"--filter naming no file: {status} {err!r}")
        status, out, _ = run([p.wine, str(alone / "pdxcat.exe"), "--help"])
        check(status == 0 and b"sqlite" in out and b"built without the SQLite library" not in out,
              "--help says that this pdxcat has no --format sqlite")
    return 0


# Code pages that pdxcat.exe converts through Windows (MultiByteToWideChar)
# and not through tables of its own, with texts in each: the Linux build's
# conversion is what they must give.
API_CASES = {
    "CP932": ["93fa967b8cea", "8341836a837e", "bcde", "5c7e"],    # 日本語, katakana, half-width kana
    "CP936": ["d6d0cec4", "b1b1bea9", "a1a3"],                   # 中文, 北京
    "CP949": ["c7d1b1b9be ee", "b0a1b3aa"],                      # 한국어, 가나
    "CP950": ["a4a4a4e5", "bbc8c657"],                           # 中文, 臺灣
    "CP1255": ["f9ecf5ed", "e0e1e2"],                            # שלום
    "CP1258": ["5669eaf774204e616d", "e0e1"],
}


def code_pages(p):
    """Every code page with a table of its own converts each byte, and each
    pair of bytes that begins above 0x7F, as on Linux; the others give the
    same text for the cases above."""
    dump = p.linux_tool("tests/pdx_code_page_dump")
    linux_known = run([dump, "--known"])[1].split()
    windows_known = p.windows("pdx_code_page_dump.exe", ["--known"])[1].split()
    tabled = run([dump, "--tables"])[1].split()
    check(len(tabled) > 20 and set(tabled) <= set(linux_known), f"tables {tabled}, of which Linux converts only "
          f"{set(tabled) & set(linux_known)}")
    for cp in tabled:
        check(cp in windows_known, f"{cp.decode()}: not converted on Windows")
        status, windows, err = p.windows("pdx_code_page_dump.exe", [cp.decode()])
        windows = windows.replace(b"\r\n", b"\n")
        linux = run([dump, cp])[1]
        first = next((w, l) for w, l in zip(windows.splitlines() + [b"(the end)"], linux.splitlines() + [b"(the end)"])
                     if w != l) if windows != linux else None
        check(windows == linux, f"{cp.decode()}: converted otherwise on Windows (exit {status}, {len(windows)} bytes "
                                f"for Linux's {len(linux)}, first {first}, {err[-200:]!r})")
    for cp, cases in API_CASES.items():
        hexes = [c.replace(" ", "") for c in cases]
        windows = p.windows("pdx_code_page_dump.exe", [cp] + hexes)
        linux = run([dump, cp] + hexes)
        check(windows[0] == 0 and windows[1].replace(b"\r\n", b"\n") == linux[1],
              f"{cp}: {windows[1]!r} on Windows, {linux[1]!r} on Linux")
    print(f"{len(tabled)} code pages byte for byte, {len(API_CASES)} through Windows; Linux converts "
          f"{len(linux_known)}, Windows {len(windows_known)}")
    return 0


def minimal_host(p):
    """The minimal C host over pdxfilter.dll prints what it prints on Linux."""
    sample = str(p.source / "samples/parts.db")
    for args in ([sample], [sample, "0x800"]):
        windows = p.windows("minimal_host.exe", args)
        linux = run([p.linux_tool("examples/minimal_host")] + args)
        # Its stdout is in text mode: lines end in CR LF there.
        same_outcome(f"minimal_host {' '.join(args)}", (windows[0], windows[1].replace(b"\r\n", b"\n"), b""),
                     (linux[0], linux[1], b""))
        check(len(linux[1]) > 100, "the minimal host printed almost nothing")
    return 0


def many_jobs(p):
    """A folder of real tables through --output-dir with 15 tables at once,
    20 times: every run ends as Linux's does, with its summary, the files
    Linux writes and no .partial file left (the tables' threads end while
    others still read)."""
    if not (p.realdb / "MANIFEST.tsv").exists():
        if os.environ.get("PDX_REALDB_REQUIRED"):
            sys.exit(f"the real tables are required, and {p.realdb} has none")
        print(f"skipped: no real tables in {p.realdb}")
        return SKIPPED
    for folder in (p.realdb, p.realdb / "v57"):
        with tempfile.TemporaryDirectory() as out:
            args = ["--output-dir", f"{out}/tables", "-j", "15", "."]
            linux = run([p.linux_tool("pdxcat/pdxcat")] + args, cwd=folder)
            expected = sorted(tree(f"{out}/tables"))
            check(expected and not any(name.endswith(".partial") for name in expected), f"{folder}: Linux wrote {expected}")
            for attempt in range(20):
                shutil.rmtree(f"{out}/tables")
                status, _, err = p.windows("pdxcat.exe", args, cwd=folder)
                written = sorted(tree(f"{out}/tables"))
                what = f"{folder} --output-dir -j 15, run {attempt + 1}"
                check(status == linux[0], f"{what}: exit {status} on Windows, {linux[0]} on Linux: {err[-300:]!r}")
                check(b" tables: " in err.splitlines()[-1] if err else linux[0] == 0, f"{what}: no summary: {err[-300:]!r}")
                check(written == expected, f"{what}: wrote {written}, Linux {expected}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=["realdb", "sqlite", "sqlite_ext", "bad_files", "names", "large_table",
                                          "loading", "code_pages",
                                          "minimal_host", "many_jobs"])
    for option in ("--wine", "--bin", "--linux", "--realdb", "--source"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    status = globals()[args.group](Programs(args))
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
