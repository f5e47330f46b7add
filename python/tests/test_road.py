"""One road from a path to an open table: for the same file the package,
over the native reader and over its own callbacks, gives pdxcat's verdict
in pdxcat's words: the exception it raises, and the status, lines and
output of python -m pdxfilter."""

import json
import os
import shutil
import subprocess
import sys

import pytest

import pdxfilter
from conftest import PYTHON_DIR, realdb_file

BIOLIFE = "p40-dbdemos-biolife"  # 28 records, a memo field, a graphic field


def biolife(directory, name, memo):
    table = directory / name
    shutil.copyfile(realdb_file(BIOLIFE + ".db"), table)
    if memo:
        shutil.copyfile(realdb_file(BIOLIFE + ".mb"), table.with_suffix(".mb"))
    return table, {}


def failing_in_the_open(directory):
    """A table whose reads fail from byte 1000 on, in its header: the
    library's open meets the failure, the header check before it does not."""
    fail_reads = os.environ.get("PDX_FAIL_READS")
    if not fail_reads:
        pytest.skip("PDX_FAIL_READS names no library that makes reads fail")
    table = directory / "land.db"
    shutil.copyfile(realdb_file("p40-pxpy-LAND.DB"), table)
    preload = ":".join(filter(None, [os.environ.get("LD_PRELOAD"), fail_reads]))
    return table, {"LD_PRELOAD": preload, "PDX_FAIL_PATH": os.path.realpath(table), "PDX_FAIL_FROM": "1000"}


CASES = [
    # name of the case, how the table is made, the exception the package raises
    ("a name of 90 characters", lambda d: biolife(d, "t" * 87 + ".db", memo=True), None),
    ("a name without .db", lambda d: biolife(d, "biolife.dat", memo=False), pdxfilter.DamagedTableError),
    ("no memo file", lambda d: biolife(d, "biolife.db", memo=False), pdxfilter.DamagedTableError),
    ("a read fails in the open", failing_in_the_open, pdxfilter.ReadError),
]

# What pdxfilter.open and reading every record raise, in the words
# python -m pdxfilter prints.
RAISED = """
import json, sys
import pdxfilter
said = {"error": None, "lines": [], "memo_file": None}
try:
    with pdxfilter.open(sys.argv[1]) as t:
        said["memo_file"] = t.memo_file
        list(t)
except pdxfilter.DamagedTableError as e:
    said.update(error=type(e).__name__, lines=["%s: %s" % (e.path, p) for p in e.problems])
except pdxfilter.PdxError as e:
    said.update(error=type(e).__name__, lines=[str(e)])
print(json.dumps(said))
"""


def said(stderr, prefix):
    lines = stderr.decode("utf-8", "surrogateescape").splitlines()
    assert all(line.startswith(prefix) for line in lines), lines
    return [line[len(prefix):] for line in lines]


@pytest.mark.parametrize("case, make, error", CASES, ids=[c[0] for c in CASES])
def test_the_package_says_what_pdxcat_says(tmp_path, library, both_paths, case, make, error):
    pdxcat = os.environ.get("PDXCAT")
    if not pdxcat:
        pytest.skip("PDXCAT names no pdxcat to compare with")
    table, faults = make(tmp_path)
    env = dict(os.environ, **faults)
    theirs = subprocess.run([pdxcat, "--filter", library.path, "--format", "csv", str(table)], env=env,
                            capture_output=True)
    ours = subprocess.run([sys.executable, "-m", "pdxfilter", str(table)], cwd=PYTHON_DIR, env=env,
                          capture_output=True)
    words = said(theirs.stderr, "pdxcat: ")
    assert theirs.returncode == (error.exit_status if error else 0)
    assert (ours.returncode, said(ours.stderr, "pdxfilter: "), ours.stdout) == (theirs.returncode, words,
                                                                                 theirs.stdout)

    raised = json.loads(subprocess.run([sys.executable, "-c", RAISED, str(table)], cwd=PYTHON_DIR, env=env,
                                       capture_output=True, check=True).stdout)
    assert (raised["error"], raised["lines"]) == (error.__name__ if error else None, words)
    # The memo file as pdxcat --info names it.
    info = subprocess.run([pdxcat, "--filter", library.path, "--info", str(table)], env=env, capture_output=True,
                          text=True).stdout.splitlines()
    shown = [line[len("memo file: "):] for line in info if line.startswith("memo file: ")]
    assert raised["memo_file"] == (shown[0] if shown else None)
