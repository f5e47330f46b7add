"""Every real table of the manifests read through the package, printed as
`python -m pdxfilter` prints it, equals the CSV pdxcat must print; refused
tables raise the exception of pdxcat's exit status."""

import csv
import re

import pytest

import pdxfilter
from conftest import REALDB, WHOLE_VALUES_LANDED, csv_of, realdb_file

EXCEPTIONS = {2: pdxfilter.NotATableError, 3: pdxfilter.EncryptedTableError, 4: pdxfilter.DamagedTableError}


def manifest_rows():
    path = REALDB / "MANIFEST.tsv"
    if not path.exists():
        return [pytest.param(None, id="absent")]
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    return [pytest.param(row, id=row["file"]) for row in rows]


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
    table = realdb_file(row["file"])
    options = options_of(row["pdxcat_options"])
    expected = row["full"] if WHOLE_VALUES_LANDED else row["expected"]
    refusal = re.fullmatch(r'exit (\d+) "(.*)"', expected)
    if refusal:
        with pytest.raises(EXCEPTIONS[int(refusal[1])], match=re.escape(refusal[2])):
            csv_of(table, **options)
        return
    with pdxfilter.open(table, **options) as t:
        assert t.whole_values == WHOLE_VALUES_LANDED
        assert t.record_count == int(row["records"])
        assert len(t.fields) == int(row["fields"])
    assert csv_of(table, **options) == (REALDB / expected).read_bytes()
