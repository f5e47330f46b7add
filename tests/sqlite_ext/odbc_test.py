#!/usr/bin/env python3
"""The real tables through ODBC: pdxcat --format sqlite --live makes a
database of virtual tables over the folders of real tables, and unixODBC's
isql and python3-pyodbc query it through the SQLite ODBC driver
(libsqliteodbc), which loads the extension pdxfilter_sqlite (LoadExt=).

Every answer is compared with the same query on the copy that
pdxcat --format sqlite writes: SELECT * of every table value by value
(pyodbc), a join across two tables of the folder and a WHERE on a key
(isql and pyodbc).  The tables are read where they lie.

The driver is configured by files of the test's own (ODBCSYSINI, ODBCINI
in a temporary folder); the system's ODBC configuration is not read or
changed.  Without isql, the driver or pyodbc the test says so and exits 77
(skipped), unless PDX_SERVERS_REQUIRED is set, as CI sets it.
"""
import glob
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
from sql_servers_test import PDXCAT, REALDB, SKIPPED, checked, run  # noqa: E402

EXTENSION = os.environ["PDX_SQLITE_EXTENSION"]

# A join across two tables of the folder, and a lookup on EMPLOYEE's key
# (Store #, Employee #).
JOIN = ('SELECT e."Employee Name", l."Land_name" FROM "p30-mtdemo-EMPLOYEE" e '
        'JOIN "p40-pxpy-LAND" l ON l.rowid = e."Employee #" ORDER BY e."Store #", e."Employee #"')
KEYED = ('SELECT "Employee Name" FROM "p30-mtdemo-EMPLOYEE" '
         "WHERE \"Store #\" = 'B' AND \"Employee #\" = 5")


def odbc_driver():
    found = sorted(glob.glob("/usr/lib/*/odbc/libsqlite3odbc.so") + glob.glob("/usr/lib/odbc/libsqlite3odbc.so"))
    return found[0] if found else None


def pyodbc_python():
    """An interpreter that imports pyodbc: this one, or Debian's."""
    for python in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        if os.path.exists(python) and run([python, "-c", "import pyodbc"]).returncode == 0:
            return python
    return None


def same(got, wanted):
    """The driver hands a REAL over as text of 15 significant digits."""
    if isinstance(wanted, float) and isinstance(got, float):
        return got == float(f"{wanted:.15g}")
    return type(got) is type(wanted) and got == wanted


def shown(value):
    text = repr(value)
    return text if len(text) < 200 else text[:200] + "..."


def missing():
    if shutil.which("isql") is None:
        return "isql not installed (Debian: unixodbc)"
    if odbc_driver() is None:
        return "the SQLite ODBC driver not installed (Debian: libsqliteodbc)"
    if pyodbc_python() is None:
        return "pyodbc not installed (Debian: python3-pyodbc)"
    return None


def isql(env, sql):
    """The rows isql prints for `sql`, each a list of its fields."""
    r = checked(["isql", "-b", "-d|", "legacy"], input=(sql + "\n").encode(), env=env)
    out = r.stdout.decode()
    if "[ISQL]ERROR" in out or r.stderr:
        raise AssertionError(f"isql: {sql}: {out}{r.stderr.decode()}")
    return [line.split("|") for line in out.splitlines() if line]


# pyodbc in its own interpreter (the one with pyodbc): every table's rows,
# and the answers to the queries, as Python's repr.
PYODBC_SESSION = r"""
import pyodbc, sys
db = pyodbc.connect("DSN=legacy")
answers = {}
for (table,) in db.execute("SELECT \"table\" FROM pdxcat_tables ORDER BY 1").fetchall():
    answers[table] = [tuple(r) for r in db.execute(f'SELECT * FROM "{table}"').fetchall()]
for sql in sys.argv[1:]:
    answers[sql] = [tuple(r) for r in db.execute(sql).fetchall()]
try:
    db.execute("DELETE FROM \"p30-mtdemo-EMPLOYEE\"")
    answers["refused"] = "no error"
except pyodbc.Error as e:
    answers["refused"] = str(e)
print(repr(answers))
"""


def main():
    why = missing()
    if why:
        if os.environ.get("PDX_SERVERS_REQUIRED"):
            print(why, file=sys.stderr)
            return 1
        print(why + ": skipped")
        return SKIPPED
    if not glob.glob(os.path.join(REALDB, "*.DB")):
        print(f"no real tables at {REALDB}: skipped")
        return SKIPPED
    tmp = tempfile.mkdtemp(prefix="pdx-odbc-")
    try:
        live = os.path.join(tmp, "legacy.sqlite")
        copy = os.path.join(tmp, "copy.sqlite")
        # The encrypted table is refused by both (status 5: not every table).
        for args in (["--live", "--output", live], ["--output", copy]):
            r = run([PDXCAT, "--format", "sqlite"] + args + [REALDB, os.path.join(REALDB, "v57")])
            if r.returncode not in (0, 5):
                raise AssertionError(f"pdxcat {args}: {r.stderr.decode()}")
        with open(os.path.join(tmp, "odbcinst.ini"), "w") as f:
            f.write(f"[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver={odbc_driver()}\n")
        with open(os.path.join(tmp, "odbc.ini"), "w") as f:
            f.write(f"[legacy]\nDriver=SQLite3\nDatabase={live}\nLoadExt={EXTENSION}\n")
        env = dict(os.environ, ODBCSYSINI=tmp, ODBCINI=os.path.join(tmp, "odbc.ini"))

        expected = sqlite3.connect(copy)
        tables = [t for (t,) in expected.execute('SELECT "table" FROM pdxcat_tables ORDER BY 1')]
        if len(tables) < 5:
            raise AssertionError(f"the copy holds {tables}")

        # isql: text as the driver gives it; NULL as empty.
        for sql in (JOIN, KEYED):
            want = [["" if v is None else str(v) for v in row] for row in expected.execute(sql)]
            got = isql(env, sql)
            if got != want or not want:
                raise AssertionError(f"isql: {sql}:\n got {got[:5]}\nwant {want[:5]}")

        r = checked([pyodbc_python(), "-c", PYODBC_SESSION, JOIN, KEYED], env=env)
        answers = eval(r.stdout.decode())  # the session's own repr of plain values
        values = 0
        for table in tables:
            want = [tuple(row) for row in expected.execute(f'SELECT * FROM "{table}" ORDER BY rowid')]
            got = answers.get(table)
            if got is None or len(got) != len(want):
                raise AssertionError(f"pyodbc: {table}: {len(got or [])} rows, {len(want)} wanted")
            for number, (g, w) in enumerate(zip(got, want), 1):
                for column, (a, b) in enumerate(zip(g, w)):
                    if not same(a, b):
                        raise AssertionError(f"pyodbc: {table}: row {number}, column {column + 1}: "
                                             f"{shown(a)} != {shown(b)}")
            values += sum(len(row) for row in want)
        for sql in (JOIN, KEYED):
            if answers[sql] != [tuple(row) for row in expected.execute(sql)]:
                raise AssertionError(f"pyodbc: {sql}: {shown(answers[sql])}")
        if "may not be modified" not in answers["refused"]:
            raise AssertionError(f"pyodbc: DELETE: {answers['refused']}")
        print(f"odbc: {len(tables)} tables, {values} values through isql and pyodbc as --format sqlite wrote them")
        return 0
    except AssertionError as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
