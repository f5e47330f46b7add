"""What the tests share: the package from this source tree, the library of
the build under test (PDXFILTER, which ctest sets), the real tables beside
the clone and the sample table."""

import io
import os
import pathlib
import sys

import pytest

PYTHON_DIR = pathlib.Path(__file__).resolve().parents[1]
SOURCE_DIR = PYTHON_DIR.parent
sys.path.insert(0, str(PYTHON_DIR))

import pdxfilter  # noqa: E402
from pdxfilter.__main__ import write_csv  # noqa: E402

REALDB = pathlib.Path(os.environ.get("PDX_REALDB", SOURCE_DIR.parent / "shared" / "realdb"))
SAMPLE = SOURCE_DIR / "samples" / "parts.db"

@pytest.fixture(scope="session")
def library():
    try:
        return pdxfilter.load_library()
    except pdxfilter.LibraryError as e:
        pytest.fail("no filter library to test: %s" % e)


@pytest.fixture(params=["native", "python"])
def both_paths(request, library, monkeypatch):
    """Runs a test over the native reader and over the package's own SO
    routines (the road of a library without the native reader beside it),
    in this process and in the python -m pdxfilter it starts."""
    if request.param == "native":
        if library.columns is None:
            pytest.fail("no native reader beside %s: %s" % (library.path, library.columns_missing))
    else:
        monkeypatch.setattr(library, "columns", None)
        monkeypatch.setattr(library, "columns_missing", None)
        monkeypatch.setenv("PDXFILTER_COLUMNS", "")
    return request.param


def realdb_file(name):
    path = REALDB / name
    if not path.exists():
        pytest.skip("no real tables at %s" % REALDB)
    return path


def csv_of(source, problems=None, **options):
    """The table as `python -m pdxfilter` prints it; with strict=False
    its problems are added to `problems`."""
    out = io.BytesIO()
    with pdxfilter.open(source, **options) as table:
        write_csv(table, out)
        if problems is not None:
            problems.extend(table.problems)
    return out.getvalue()
