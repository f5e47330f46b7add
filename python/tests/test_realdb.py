"""Every real table of the manifests read through the package, printed as
`python -m pdxfilter` prints it, equals the CSV pdxcat must print; refused
tables raise the exception of pdxcat's exit status."""

import csv
import re

import pytest

import pdxfilter
from conftest import REALDB, csv_of, realdb_file

EXCEPTIONS = {2: pdxfilter.NotATableError, 3: pdxfilter.EncryptedTableError, 4: pdxfilter.DamagedTableError}

pytestmark = pytest.mark.usefixtures("both_paths")


def manifest_rows():
    """The rows of the 2/3, 3.5 and 4 manifest and of the 5 and 7 one in
    v57/, each with the folder it names its files in."""
    params = []
    for folder in (REALDB, REALDB / "v57"):
        path = folder / "MANIFEST.tsv"
        if not path.exists():
            continue
        with open(path, newline="", encoding="utf-8") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                row["folder"] = folder
                params.append(pytest.param(row, id=row["file"]))
    return params or [pytest.param(None, id="absent")]


def options_of(column):
    """The manifest's pdxcat options as open() arguments: only --encoding
    has one."""
    words = [] if column in ("", "-") else column.split()
    options = {}
    while words:
        option = words.pop(0)
        if option != "--encoding" or not words:
            pytest.fail("the manifest names an option the package has no argument for: %s" % option)
        options["encoding"] = words.pop(0)
    return options


@pytest.mark.parametrize("row", manifest_rows())
def test_real_table_prints_its_csv(row, library):
    if row is None:
        pytest.skip("no real tables at %s" % REALDB)
    table = realdb_file(row["folder"] / row["file"])
    options = options_of(row["pdxcat_options"])
    expected = row["full"]
    refusal = re.fullmatch(r'exit (\d+) "(.*)"', expected)
    if refusal:
        with pytest.raises(EXCEPTIONS[int(refusal[1])], match=re.escape(refusal[2])):
            csv_of(table, **options)
        return
    with pdxfilter.open(table, **options) as t:
        assert t.whole_values
        assert t.record_count == int(row["records"])
        assert len(t.fields) == int(row["fields"])
    # A table known to be damaged says so in its notes: "bcd-nibble>9 xN"
    # is N BCD cells whose digits are not all decimal, which read as None.
    invalid = re.search(r"bcd-nibble>9 x(\d+)", row["notes"])
    problems = []
    assert csv_of(table, strict=False, problems=problems, **options) == (row["folder"] / expected).read_bytes()
    assert len(problems) == (1 if invalid else 0)
    assert not invalid or " %s BCD cells with a digit above 9" % invalid[1] in problems[0]
