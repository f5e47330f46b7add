#!/usr/bin/env python3
"""pdxcat --format sql loaded into a real server, read back and compared
with pdxcat --format csv, value by value.

    sql_servers_test.py postgres|mariadb|sqlite3

The test starts the server itself: its own data directory in a temporary
folder, a Unix socket there and no network (PostgreSQL: listen_addresses
empty; MariaDB: skip-networking), as the user nobody when run as root (CI
runs as root; PostgreSQL refuses it).  Every step has a time limit, and the
server is stopped at the end, on a failure and on SIGTERM; it runs as the
test's child with a parent-death signal, so that it ends with the test
even when the test is killed.  Without the
server's package the test says so and exits 77 (skipped), unless
PDX_SERVERS_REQUIRED is set, as CI sets it.

sqlite3: the script of --dialect sqlite, read by the sqlite3 shell, must
make the same database as --format sqlite: the same columns, declared
types and values, each with its storage class (reals to 17 digits).  A
damaged table (status 4), of which --format sqlite keeps nothing, is only
loaded.

Tables: every table of the real-table manifests that pdxcat reads (with the
manifest's options), and the edge table that pdx_server_tables writes
(names to quote, cut and make unique; values at the edges of each type).
Each is loaded into a schema (MariaDB: a database) of its own, named with
--sql-schema, with --offsets, and read back in offset order.

How the values are compared, by the column's type on the server (pdxcat's
CSV is read with --blobs hex; an empty CSV field is NULL):

| server type                  | pdxcat CSV            | PostgreSQL (COPY TO STDOUT) | MariaDB (HEX(CAST(c AS BINARY))) |
|------------------------------|-----------------------|-----------------------------|----------------------------------|
| text, varchar, longtext      | the text              | the text                    | its UTF-8 bytes                  |
| smallint, integer, bigint    | the decimal           | the decimal                 | the decimal                      |
| double                       | the same double       | the same double (Infinity)  | the same double; -0 as 0         |
| numeric, decimal             | the same decimal      | the same decimal            | the same decimal                 |
| boolean (tinyint)            | true/false            | t/f                         | 1/0                              |
| date                         | [-]YYYY-MM-DD         | YYYY-MM-DD [BC]             | YYYY-MM-DD                       |
| time                         | [-]HH:MM:SS[.mmm]     | HH:MM:SS[.f...]             | [-]HH:MM:SS.mmm                  |
| timestamp, datetime          | date and time as above| as above                    | as above                         |
| bytea, longblob, varbinary   | lowercase hex         | \\x and hex                 | the bytes                        |

Loads of a directory through the README's pipe (pdxcat ... DIR | psql, or
| mariadb, with bash's pipefail), into a database of their own, as a table
of cases: every real table with a keyed table whose rows repeat a key (the
server rejects it); a table whose name is already taken; and a pdxcat
killed halfway through a table.  Each loadable table must be there with all
its rows, a rejected one named on stderr and not there (or as it was), and
the pipe's status not 0 when a table was not loaded.

Years before 1 are astronomical in pdxcat (0 is 1 BC).  What the server's
type cannot hold must arrive as NULL, with pdxcat ending with status 4 and
naming the field: PostgreSQL dates and timestamps before 4713 BC or after
9999 and times outside 00:00 to 24:00; MariaDB dates and timestamps before
year 1 or after 9999 and doubles that are not finite.  MariaDB stores no
negative zero: -0 arrives as 0.
"""
import csv
import glob
import io
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from decimal import Decimal

from processes import (STEP_SECONDS, checked, give_to_server, run, spawn_server, stop_server, unprivileged,
                       wait_until_ready)

SKIPPED = 77
csv.field_size_limit(sys.maxsize)  # BLOBs in hex

PDXCAT = os.environ["PDXCAT"]
REALDB = os.environ["PDX_REALDB"]
TABLE_TOOL = os.environ["PDX_SERVER_TABLES"]
FILTER_ENV = {"PDXFILTER": os.environ["PDXFILTER"]} if "PDXFILTER" in os.environ else {}

EDGE_TABLE = 'select "from" `order`'


# ------------------------------------------------------------- the servers

class Postgres:
    dialect = "postgres"

    @staticmethod
    def find():
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"), key=lambda p: int(p.split("/")[4]))
        if found:
            return os.path.dirname(found[-1])
        initdb = shutil.which("initdb")
        return os.path.dirname(os.path.realpath(initdb)) if initdb else None

    def __init__(self, bin_dir, tmp):
        self.bin, self.tmp = bin_dir, tmp
        self.data = os.path.join(tmp, "data")
        self.process = None

    def start(self):
        checked(unprivileged() + [f"{self.bin}/initdb", "-D", self.data, "-U", "pdx", "--auth=trust", "-E", "UTF8",
                                  "--locale=C", "--no-sync"])
        log = os.path.join(self.tmp, "log")
        self.process = spawn_server([f"{self.bin}/postgres", "-D", self.data, "-k", self.tmp, "-c",
                                     "listen_addresses=", "-c", "fsync=off", "-c", "full_page_writes=off"], log)
        wait_until_ready(self.process, self.client("-c", "SELECT 1"), log)

    def stop(self):
        stop_server(self.process, signal.SIGINT)  # PostgreSQL's fast shutdown
        self.process = None

    def client(self, *args):
        return [f"{self.bin}/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.tmp, "-U", "pdx",
                "-d", "postgres", *args]

    def load(self, script):
        checked(self.client("-f", script))

    def pipe_client(self, database):
        """The README's client: no options of ours."""
        return [f"{self.bin}/psql", "-X", "-q", "-h", self.tmp, "-U", "pdx", "-d", database]

    def create_database(self, database):
        checked(self.client("-c", f"CREATE DATABASE {database}"))

    def run_in(self, database, sql):
        return checked(self.pipe_client(database) + ["-v", "ON_ERROR_STOP=1", "-A", "-t", "-c", sql]).stdout.decode()

    def row_counts(self, database):
        names = [n for n in self.run_in(database, "SELECT table_name FROM information_schema.tables "
                                                  "WHERE table_schema = 'public'").split("\n") if n]
        return {n: int(self.run_in(database, f"SELECT count(*) FROM {pg_quote(n)}")) for n in names}

    def tables(self, schema):
        out = checked(self.client("-A", "-t", "-c", "SELECT table_name FROM information_schema.tables "
                                  f"WHERE table_schema = '{schema}'")).stdout.decode()
        return [line for line in out.split("\n") if line]

    def columns(self, schema, table):
        out = checked(self.client("-A", "-t", "-F", "\t", "-c", "SELECT column_name, data_type FROM "
                                  f"information_schema.columns WHERE table_schema = '{schema}' AND table_name = "
                                  f"{literal(table)} ORDER BY ordinal_position")).stdout.decode()
        return [tuple(line.split("\t")) for line in out.split("\n") if line]

    def rows(self, schema, table, columns):
        query = f'COPY (SELECT * FROM "{schema}".{pg_quote(table)} ORDER BY "offset") TO STDOUT'
        out = checked(self.client("-c", query)).stdout.decode()
        return [[copy_field(f) for f in line.split("\t")] for line in out.split("\n")[:-1]]


class Mariadb:
    dialect = "mysql"

    @staticmethod
    def find():
        server = shutil.which("mariadbd") or shutil.which("mariadbd", path="/usr/sbin")
        install = shutil.which("mariadb-install-db")
        client = shutil.which("mariadb")
        return (server, install, client) if server and install and client else None

    def __init__(self, binaries, tmp):
        self.server, self.install, self.mariadb = binaries
        self.tmp = tmp
        self.data = os.path.join(tmp, "data")
        self.socket = os.path.join(tmp, "sock")
        self.process = None

    def start(self):
        # A temporary folder of its own: servers started at once share no
        # temporary table files.
        scratch = os.path.join(self.tmp, "scratch")
        os.mkdir(scratch)
        give_to_server(scratch)
        datadir = ["--no-defaults", f"--datadir={self.data}", f"--tmpdir={scratch}"]
        checked(unprivileged() + [self.install, *datadir, "--auth-root-authentication-method=normal",
                                  "--skip-test-db"])
        log = os.path.join(self.tmp, "log")
        self.process = spawn_server(
            [self.server, *datadir, f"--socket={self.socket}", "--skip-networking", f"--pid-file={self.tmp}/pid",
             "--innodb-buffer-pool-size=32M", "--innodb-flush-log-at-trx-commit=0", "--max-allowed-packet=64M"], log)
        wait_until_ready(self.process, self.client("-e", "SELECT 1"), log)

    def stop(self):
        stop_server(self.process, signal.SIGTERM)
        self.process = None

    def client(self, *args):
        return [self.mariadb, "--no-defaults", f"--socket={self.socket}", "-u", "root",
                "--default-character-set=utf8mb4", "-N", "-B", *args]

    def load(self, script):
        with open(script, "rb") as f:
            checked(self.client(), stdin=f)

    def pipe_client(self, database):
        return [self.mariadb, "--no-defaults", f"--socket={self.socket}", "-u", "root", database]

    def create_database(self, database):
        checked(self.client("-e", f"CREATE DATABASE {database}"))

    def run_in(self, database, sql):
        return checked(self.client(database, "-e", sql)).stdout.decode()

    def row_counts(self, database):
        names = [bytes.fromhex(h).decode() for h in self.run_in(
            database, "SELECT HEX(table_name) FROM information_schema.tables "
                      f"WHERE table_schema = '{database}'").split("\n") if h]
        return {n: int(self.run_in(database, f"SELECT count(*) FROM `{n.replace('`', '``')}`")) for n in names}

    def tables(self, schema):
        out = checked(self.client("-e", "SELECT HEX(table_name) FROM information_schema.tables "
                                  f"WHERE table_schema = '{schema}'")).stdout.decode()
        return [bytes.fromhex(line).decode() for line in out.split("\n") if line]

    def columns(self, schema, table):
        out = checked(self.client("-e", "SELECT HEX(column_name), data_type FROM information_schema.columns "
                                  f"WHERE table_schema = '{schema}' AND table_name = {literal(table)} "
                                  "ORDER BY ordinal_position")).stdout.decode()
        return [(bytes.fromhex(h).decode(), t) for h, t in (line.split("\t") for line in out.split("\n") if line)]

    def rows(self, schema, table, columns):
        cells = ", ".join(f"IF({q} IS NULL, '-', CONCAT('+', HEX(CAST({q} AS BINARY))))"
                          for q in ("`" + name.replace("`", "``") + "`" for name, _ in columns))
        query = f"SELECT {cells} FROM `{schema}`.`{table.replace('`', '``')}` ORDER BY `offset`"
        out = checked(self.client("-e", query)).stdout.decode()
        return [[None if f == "-" else bytes.fromhex(f[1:]) for f in line.split("\t")]
                for line in out.split("\n") if line]


class Sqlite3:
    dialect = "sqlite"

    @staticmethod
    def find():
        return shutil.which("sqlite3")

    @staticmethod
    def missing_in_build():
        help_text = run([PDXCAT, "--help"], env=dict(os.environ, **FILTER_ENV)).stdout.decode()
        return "built without the SQLite library" in help_text

    def __init__(self, shell, tmp):
        self.shell, self.tmp = shell, tmp

    def start(self):
        pass

    def stop(self):
        pass

    def query(self, database, sql):
        return checked([self.shell, "-batch", "-noheader", "-separator", "\t", database, sql]).stdout.decode()

    def dump(self, database, table):
        """The columns with their declared types, then every row's values."""
        columns = [line.split("\t") for line in self.query(
            database, f"SELECT name, type FROM pragma_table_info({literal(table)})").split("\n") if line]
        cells = " || char(9) || ".join(
            f"typeof({q}) || ':' || CASE typeof({q}) WHEN 'real' THEN printf('%!.17g', {q}) ELSE quote({q}) END"
            for q in (pg_quote(name) for name, _ in columns))
        return columns, self.query(database, f"SELECT {cells} FROM {pg_quote(table)} ORDER BY rowid")


def check_sqlite_table(shell, tmp, number, table_file, options):
    name = os.path.basename(table_file)
    env = dict(os.environ, **FILTER_ENV)
    direct = os.path.join(tmp, f"direct{number}.sqlite")
    loaded = os.path.join(tmp, f"loaded{number}.sqlite")
    written = run([PDXCAT, "--format", "sqlite", "--output", direct, *options, table_file], env=env)
    script = run([PDXCAT, "--format", "sql", "--dialect", "sqlite", *options, table_file], env=env)
    # A NaN, which SQLite stores as NULL, the script reports.
    unheld = written.returncode == 0 and script.returncode == 4 and b"cannot be held by sqlite" in script.stderr
    assert written.returncode in (0, 4) and (script.returncode == written.returncode or unheld), \
        f"{name}: --format sqlite {written.returncode}, --format sql {script.returncode}: {script.stderr.decode()}"
    checked([shell.shell, "-batch", "-bail", loaded], input=script.stdout)
    if written.returncode != 0:
        # --format sqlite keeps nothing of a damaged table; the script keeps
        # its true rows, as the server tests above check.
        return 0
    tables = [t for t in shell.query(direct, "SELECT name FROM sqlite_master WHERE type = 'table'").split("\n")
              if t and not t.startswith("pdxcat_")]
    assert len(tables) == 1, f"{name}: tables {tables}: {written.stderr.decode()}"
    want, got = shell.dump(direct, tables[0]), shell.dump(loaded, tables[0])
    assert got[0] == want[0], f"{name}: columns {got[0]} from the script, {want[0]} from --format sqlite"
    for r, (g, w) in enumerate(zip(got[1].split("\n"), want[1].split("\n")), 1):
        assert g == w, f"{name}: row {r}: {g[:300]!r} from the script, {w[:300]!r} from --format sqlite"
    assert got[1] == want[1], f"{name}: the rows differ"
    return len(want[1].split("\n")) - 1


def literal(text):
    return "'" + text.replace("'", "''") + "'"


def pg_quote(name):
    return '"' + name.replace('"', '""') + '"'


COPY_ESCAPES = {"b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v", "\\": "\\"}


def copy_field(field):
    """A field of COPY's text format: \\N is NULL, backslash escapes undone."""
    if field == "\\N":
        return None
    return re.sub(r"\\(.)", lambda m: COPY_ESCAPES.get(m.group(1), m.group(1)), field)


# ----------------------------------------------------- the normalised values

def iso_date(text):
    m = re.fullmatch(r"(-?\d+)-(\d\d)-(\d\d)( BC)?", text)
    year = int(m.group(1))
    return (1 - year if m.group(4) else year, int(m.group(2)), int(m.group(3)))


def clock_ms(text):
    m = re.fullmatch(r"(-?)(\d+):(\d\d):(\d\d)(?:\.(\d+))?", text)
    ms = ((int(m.group(2)) * 60 + int(m.group(3))) * 60 + int(m.group(4))) * 1000
    ms += int(((m.group(5) or "") + "000")[:3])
    return -ms if m.group(1) else ms


def stamp(text):
    bc = text.endswith(" BC")
    day, clock = text.removesuffix(" BC").split(" ")
    return iso_date(day + (" BC" if bc else "")), clock_ms(clock)


def double(text):
    v = float(text)
    return ("nan",) if math.isnan(v) else (v, math.copysign(1, v))


KINDS = [  # (server type words, kind)
    (("bool", "tinyint"), "bool"), (("char", "text"), "text"), (("int",), "int"), (("double",), "double"),
    (("numeric", "decimal"), "decimal"), (("timestamp", "datetime"), "timestamp"), (("time",), "time"), (("date",), "date"),
    (("bytea", "blob", "binary"), "bytes"),
]


def kind_of(server_type):
    return next(kind for words, kind in KINDS if any(w in server_type for w in words))


def from_csv(kind, text):
    if text == "":
        return None
    return {
        "text": lambda t: t, "int": int, "double": double, "decimal": Decimal,
        "bool": lambda t: {"true": True, "false": False}[t], "date": iso_date, "time": clock_ms,
        "timestamp": stamp, "bytes": bytes.fromhex,
    }[kind](text)


def from_server(dialect, kind, value):
    if value is None:
        return None
    if dialect == "mysql":
        if kind == "bytes":
            return value
        value = value.decode()
        if kind == "bool":
            return value == "1"
    else:
        if kind == "bytes":
            return bytes.fromhex(value[2:])
        if kind == "bool":
            return value == "t"
    return from_csv(kind, value)


def held(dialect, kind, value):
    """Whether the server's type holds the value pdxcat read."""
    if value is None:
        return True
    first_year = -4712 if dialect == "postgres" else 1
    if kind in ("date", "timestamp"):
        year = (value if kind == "date" else value[0])[0]
        return first_year <= year <= 9999
    if kind == "time" and dialect == "postgres":
        return 0 <= value <= 86400000
    if kind == "double" and dialect == "mysql":
        return value[0] != "nan" and math.isfinite(value[0])
    return True


# The columns of the edge table on each server: quoted, cut and made unique.
EDGE_COLUMNS = {
    "postgres": ["offset", "Id", 'Quote "q" and `b`', "select", "Name", "NAME", "Änderung", "änderung",
                 "Ä" * 31, "Ä" * 30 + "_2", "end  ", "field11", "Date", "Bytes", "Memo", "Graphic"],
    "mysql": ["offset", "Id", 'Quote "q" and `b`', "select", "Name", "NAME_2", "Änderung", "änderung_2",
              "Ä" * 35 + "1", "Ä" * 35 + "2", "end", "field11", "Date", "Bytes", "Memo", "Graphic"],
}


# ------------------------------------------------------- loads of a directory

def link_tables(directory, files):
    """`files` (table files and their memo files) linked into `directory`."""
    os.mkdir(directory)
    for f in files:
        for sibling in glob.glob(glob.escape(os.path.splitext(f)[0]) + ".[mM][bB]") + [f]:
            os.symlink(sibling, os.path.join(directory, os.path.basename(sibling)))
    return directory


def csv_rows(table_file, options=()):
    """The records pdxcat reads of a table, or None when it refuses it."""
    r = run([PDXCAT, "--format", "csv", *options, table_file], env=dict(os.environ, **FILTER_ENV))
    if r.returncode not in (0, 4):
        return None
    return len(list(csv.reader(io.StringIO(r.stdout.decode(), newline="")))) - 1


def piped(pdxcat_args, client, kill_after=None):
    """pdxcat | client, as bash's pipefail sees it: the status of the last
    command that failed.  With kill_after, pdxcat is killed (SIGKILL) once
    that many bytes of its script have passed.  Returns (status, stderr)."""
    env = dict(os.environ, **FILTER_ENV)
    writer = subprocess.Popen([PDXCAT, *pdxcat_args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    reader = subprocess.Popen(client, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    passed = 0
    try:
        try:
            while True:
                chunk = writer.stdout.read(65536)
                if not chunk:
                    break
                reader.stdin.write(chunk)
                passed += len(chunk)
                if kill_after is not None and passed >= kill_after and writer.poll() is None:
                    writer.kill()
            reader.stdin.close()
        except BrokenPipeError:  # the client stopped: pdxcat's next write ends it, as in a shell
            writer.stdout.close()
        reader_err = reader.stderr.read()
        writer_err = writer.stderr.read()
        statuses = [writer.wait(STEP_SECONDS), reader.wait(STEP_SECONDS)]
    finally:
        for p in (writer, reader):
            if p.poll() is None:
                p.kill()
                p.wait()
    failed = [128 - s if s < 0 else s for s in statuses if s != 0]
    return (failed[-1] if failed else 0), (writer_err + reader_err).decode(errors="replace")


def check_loads(server, tmp):
    """The table of cases of whole directories; the number of tables loaded."""
    made = os.path.join(tmp, "made")
    os.mkdir(made)
    checked([TABLE_TOOL, made])
    many, repeated = os.path.join(made, "many_rows.db"), os.path.join(made, "duplicate_key.db")
    real = [f for f, options in cases(tmp, with_edges=False) if not options]
    first = os.path.join(made, "edges.db")  # before many_rows in a directory's order
    table_name = lambda f: os.path.splitext(os.path.basename(f))[0]
    loaded = 0
    load_cases = [
        # (what, the directory's tables, SQL run first, pdxcat's options, kill after bytes,
        #  tables that must not be loaded, rows of a table already there)
        # The repeated key declared before the rows (--no-constraints) is
        # what the server rejects; checked first, the key would be left out.
        ("every real table and one the server rejects", real + [many, repeated], None, ["--no-constraints"],
         None, {"duplicate_key"}, {}),
        ("a table whose name is taken", [first, many], "CREATE TABLE many_rows (kept int); "
         "INSERT INTO many_rows VALUES (7)", [], None, {"many_rows"}, {"many_rows": 1}),
        ("a pdxcat killed inside a table", [first, many], None, [], 1 << 20, {"many_rows"}, {}),
    ]
    for number, (what, files, before, options, kill_after, rejected, kept) in enumerate(load_cases, 1):
        directory = link_tables(os.path.join(tmp, f"dir{number}"), files)
        database = f"load{number}"
        server.create_database(database)
        if before:
            for statement in before.split("; "):
                server.run_in(database, statement)
        status, stderr = piped(["--format", "sql", "--dialect", server.dialect, *options, directory],
                               server.pipe_client(database), kill_after)
        counts = server.row_counts(database)
        assert "pdxcat_loading" not in counts or kill_after, f"{what}: the scratch table stayed: {counts}"
        counts.pop("pdxcat_loading", None)  # a load cut short leaves MySQL's, empty
        expected = {}
        for f in files:
            rows = csv_rows(f)
            if rows is not None and table_name(f) not in rejected:
                expected[table_name(f)] = rows
        expected.update(kept)
        if kill_after:
            # The tables before the one in progress, whole; nothing after it.
            expected = {n: r for n, r in expected.items() if n < "many_rows"}
        assert counts == expected, f"{what}: tables and rows {counts}, not {expected}: {stderr[-2000:]}"
        assert status != 0, f"{what}: the pipe's status is 0: {stderr[-2000:]}"
        for name in rejected:
            if not kill_after:
                assert f"{name}` was not loaded" in stderr or f'{name}" was not loaded' in stderr, \
                    f"{what}: {name} is not named: {stderr[-2000:]}"
        loaded += len(counts)
    return loaded


# ------------------------------------------------------------------ the test

def cases(tmp, with_edges=True):
    """(file, options) of every table to load."""
    found = []
    for directory in (REALDB, os.path.join(REALDB, "v57")):
        manifest = os.path.join(directory, "MANIFEST.tsv")
        if not os.path.exists(manifest):
            continue
        with open(manifest, newline="") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                if row["expected"].startswith("exit "):
                    continue
                options = [] if row["pdxcat_options"] in ("", "-") else row["pdxcat_options"].split()
                found.append((os.path.join(directory, row["file"]), options))
    if not found and os.environ.get("PDX_REALDB_REQUIRED"):
        raise AssertionError(f"no real tables in {REALDB}")
    if not with_edges:
        return found
    edges = os.path.join(tmp, "edges")
    os.mkdir(edges)
    checked([TABLE_TOOL, edges])
    for ext in ("db", "mb"):
        os.rename(os.path.join(edges, f"edges.{ext}"), os.path.join(edges, f"{EDGE_TABLE}.{ext}"))
    found.append((os.path.join(edges, f"{EDGE_TABLE}.db"), []))
    return found


def offset_of(row):
    return int(row[0]) if row[0].isdigit() else -1


def check_table(server, tmp, number, table_file, options):
    name = os.path.basename(table_file)
    env = dict(os.environ, **FILTER_ENV)
    expected_run = run([PDXCAT, "--format", "csv", "--blobs", "hex", "--offsets", *options, table_file], env=env)
    assert expected_run.returncode in (0, 4), f"{name}: pdxcat --format csv: {expected_run.stderr.decode()}"
    # In offset order, as the server's rows are read back (the block chain
    # need not follow the file).
    expected = sorted(csv.reader(io.StringIO(expected_run.stdout.decode(), newline="")), key=offset_of)[1:]

    schema = f"t{number}"
    script = os.path.join(tmp, f"{schema}.sql")
    sql_run = run([PDXCAT, "--format", "sql", "--dialect", server.dialect, "--offsets", "--sql-schema", schema,
                   "--output", script, *options, table_file], env=env)
    assert sql_run.returncode in (0, 4), f"{name}: pdxcat --format sql: {sql_run.stderr.decode()}"
    server.load(script)

    tables = server.tables(schema)
    assert len(tables) == 1, f"{name}: tables {tables} in {schema}"
    columns = server.columns(schema, tables[0])
    if name.startswith(EDGE_TABLE):
        assert tables[0] == EDGE_TABLE, tables
        assert [c for c, _ in columns] == EDGE_COLUMNS[server.dialect], columns
    rows = server.rows(schema, tables[0], columns)
    assert len(rows) == len(expected), f"{name}: {len(rows)} rows on the server, {len(expected)} in the CSV"

    kinds = [kind_of(t) for _, t in columns]
    unheld = set()
    for r, (want_row, got_row) in enumerate(zip(expected, rows), 1):
        assert len(got_row) == len(kinds) == len(want_row), f"{name}: row {r} has {len(got_row)} columns"
        for c, kind in enumerate(kinds):
            want = from_csv(kind, want_row[c])
            if not held(server.dialect, kind, want):
                unheld.add(columns[c][0])
                want = None
            got = from_server(server.dialect, kind, got_row[c])
            if server.dialect == "mysql" and kind == "double" and want is not None and want[0] == 0:
                want = (0.0, 1.0)  # MariaDB stores no negative zero
            assert got == want, f"{name}: record {r}, column {columns[c][0]} ({kind}): {got!r} on the server, " \
                                f"{want!r} in the CSV"
    stderr = sql_run.stderr.decode()
    if unheld:
        assert sql_run.returncode == 4, f"{name}: status {sql_run.returncode} with values written as NULL"
        for column in unheld:
            assert f'column "{column}" cannot be held by' in stderr, f"{name}: {column}: {stderr}"
    else:
        assert sql_run.returncode == expected_run.returncode, f"{name}: status {sql_run.returncode}: {stderr}"
    return len(rows) * len(kinds)


def skip(message, required_by):
    """SKIPPED after saying why; 1 when the environment variable
    `required_by` says the test must run."""
    if os.environ.get(required_by):
        print(message, file=sys.stderr)
        return 1
    print(message + ": skipped")
    return SKIPPED


def with_server(which, test):
    """Runs test(server, tmp) against a server of `which` that it starts in
    a temporary directory and stops at the end, on a failure and on SIGTERM;
    prints what the test returns.  The exit status: 0, 1 when an assertion
    failed, SKIPPED when the server (or pdxcat's SQLite) is missing."""
    server_class = {"postgres": Postgres, "mariadb": Mariadb, "sqlite3": Sqlite3}[which]
    if which == "sqlite3" and Sqlite3.missing_in_build():
        # As in the 32-bit build, where there is no SQLite library to link.
        print("sqlite3: pdxcat has no --format sqlite in this build: skipped")
        return SKIPPED
    binaries = server_class.find()
    if binaries is None:
        package = {"postgres": "postgresql", "mariadb": "mariadb-server", "sqlite3": "sqlite3"}[which]
        return skip(f"{which}: not installed (Debian: {package})", "PDX_SERVERS_REQUIRED")

    tmp = tempfile.mkdtemp(prefix=f"pdx-{which}-")
    give_to_server(tmp)
    server = server_class(binaries, tmp)

    def stop_on_signal(signum, frame):
        raise SystemExit(f"signal {signum}")

    signal.signal(signal.SIGTERM, stop_on_signal)
    started = time.monotonic()
    try:
        server.start()
        said = test(server, tmp)
        print(f"{which}: {said}, {time.monotonic() - started:.1f} s")
        return 0
    except AssertionError as e:
        print(f"{which}: {e}", file=sys.stderr)
        return 1
    finally:
        server.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def load_tables(server, tmp):
    values = 0
    all_cases = cases(tmp)
    sqlite = server.dialect == "sqlite"
    for number, (table_file, options) in enumerate(all_cases, 1):
        check = check_sqlite_table if sqlite else check_table
        values += check(server, tmp, number, table_file, options)
    compared = "rows as --format sqlite writes them" if sqlite else "values as pdxcat --format csv reads them"
    said = f"{len(all_cases)} tables, {values} {compared}"
    if not sqlite:
        said += f"; {check_loads(server, tmp)} tables loaded by the pipe of loads of a directory"
    return said


def main():
    return with_server(sys.argv[1], load_tables)


if __name__ == "__main__":
    sys.exit(main())
