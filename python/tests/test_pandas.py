"""DataFrames: a column per field with a dtype that fits its type, built
from the values, not through CSV."""

import datetime
import struct

import pytest

import pdxfilter
from conftest import SAMPLE, realdb_file

pd = pytest.importorskip("pandas", reason="pandas (python3-pandas) is not installed")

pytestmark = pytest.mark.usefixtures("both_paths")


def test_sample_frame_has_the_promised_dtypes(library):
    frame = pdxfilter.read_pandas(SAMPLE)
    assert list(frame.columns) == ["Part", "Description", "Added", "Stock", "Price", "Weight kg", "Notes",
                                   "Drawing"]
    assert [str(t) for t in frame.dtypes] == ["object", "object", "datetime64[ns]", "Int16", "float64",
                                              "float64", "object", "object"]
    with pdxfilter.open(SAMPLE) as t:
        records = list(t)
    assert len(frame) == len(records) == 12
    assert frame["Added"][0] == pd.Timestamp(2019, 3, 14) and frame["Added"].isna()[6]
    assert frame["Stock"].isna()[3] and frame["Stock"][10] == 32767  # nullable: an empty cell is <NA>
    assert frame["Price"].isna()[8] and frame["Price"][10] == 1299.99
    assert list(frame["Notes"]) == [r[6] for r in records]


def test_integers_without_empty_cells_are_numpy_integers(library):
    frame = pdxfilter.read_pandas(realdb_file("p30-mtdemo-EMPLOYEE.DB"))
    with pdxfilter.open(realdb_file("p30-mtdemo-EMPLOYEE.DB")) as t:
        short = [f.name for f in t.fields if f.type == "short"]
        assert not any(r[[f.type for f in t.fields].index("short")] is None for r in t)
    assert [str(frame[name].dtype) for name in short] == ["int16"]


def test_column_makers_for_the_5_and_7_types():
    from pdxfilter import _values as v
    from pdxfilter._pandas import column_maker

    class F:
        def __init__(self, meaning, cell_kind, size=4):
            self.meaning, self.cell_kind, self.size = meaning, cell_kind, size

    cases = [
        (v.INTEGER, 0, [1, None], "Int32"), (v.AUTOINC, 0, [1, 2], "int32"), (v.LOGICAL, 0, [True, False], "bool"),
        (v.LOGICAL, 0, [True, None], "boolean"),
        (v.TIMESTAMP, 4, [datetime.datetime(2020, 2, 1, 1, 0, 1), None], "datetime64[ns]"),
        (v.DATE, 0, [datetime.date(1, 1, 1)], "object"), (v.TIME, 0, [datetime.time(1)], "object"),
        (v.BYTES, 12, [b"1", None], "object"),
    ]
    for meaning, kind, column, dtype in cases:
        assert str(column_maker(F(meaning, kind))(column).dtype) == dtype, (meaning, column)


@pytest.mark.parametrize("column, values", [
    # A column datetime64[ns] cannot hold: Python's dates when they hold every
    # value, else the ISO text of every value; never dates and texts mixed.
    ([datetime.datetime(1500, 1, 1, 12), None], [datetime.datetime(1500, 1, 1, 12), None]),
    ([datetime.datetime(2020, 2, 1, 1, 0, 1), "-0001-12-31 01:00:00", None],
     ["2020-02-01 01:00:01", "-0001-12-31 01:00:00", None]),
])
def test_timestamps_outside_datetime64_never_mix_types(column, values):
    from pdxfilter import _values as v
    from pdxfilter._pandas import column_maker

    class F:
        meaning, cell_kind, size = v.TIMESTAMP, 4, 8
    made = column_maker(F())(column)
    assert str(made.dtype) == "object" and list(made) == values


def _timestamp_cell(ms):
    """A timestamp's 8 stored bytes: the double big-endian, its sign bit set
    when positive, every bit turned when negative; zero bytes when empty."""
    if ms is None:
        return bytes(8)
    bits = struct.unpack(">Q", struct.pack(">d", ms))[0]
    return struct.pack(">Q", bits | 1 << 63 if not bits >> 63 else ~bits & (1 << 64) - 1)


_STAMP = datetime.datetime(2020, 2, 1, 1, 0, 1)  # the second record of the table below
_STAMP_MS = 63716202001000.0


def _ms(moment):
    return _STAMP_MS + (moment - _STAMP) / datetime.timedelta(milliseconds=1)


@pytest.mark.parametrize("cells, dtype, column", [
    ([_STAMP_MS + 0.25, None], "datetime64[ns]", [pd.Timestamp("2020-02-01 01:00:01.000250"), pd.NaT]),
    ([_ms(datetime.datetime(1677, 9, 22)), _ms(datetime.datetime(2262, 4, 11))], "datetime64[ns]",
     [pd.Timestamp(1677, 9, 22), pd.Timestamp(2262, 4, 11)]),
    ([_ms(datetime.datetime(1500, 1, 1, 12)), None], "object", [datetime.datetime(1500, 1, 1, 12), None]),
    ([-86400000 * 400.0, _STAMP_MS], "object", ["-0001-11-27 00:00:00", "2020-02-01 01:00:01"]),
    ([float("nan"), _STAMP_MS], "object", ["nan", "2020-02-01 01:00:01"]),
])
def test_timestamps_in_and_outside_datetime64(library, tmp_path, cells, dtype, column):
    data = bytearray(realdb_file("v57/p50-pdxdriver-fields-timestamp.db").read_bytes())
    data[2054:2070] = b"".join(map(_timestamp_cell, cells))  # its two records of one timestamp
    path = tmp_path / "stamp.db"
    path.write_bytes(bytes(data))
    frame = pdxfilter.read_pandas(path)
    assert str(frame["Timestamp"].dtype) == dtype and list(frame["Timestamp"].astype(object)) == column


def test_timestamps_past_datetime64_in_a_later_page_make_every_value_python():
    import numpy as np
    from pdxfilter import _values as v
    from pdxfilter._pandas import _ArrayColumn

    class F:
        meaning, cell_kind, size = v.TIMESTAMP, v.CELL_DOUBLE, 8

    class Page:
        def __init__(self, ms):
            self.columns = [(bytes(1 for _ in ms), np.array(ms, np.float64).tobytes())]

    column = _ArrayColumn(F(), 0, 1)
    column.add(Page([_STAMP_MS - 0.5]), 0, 0, 1)
    column.add(Page([86400000.0, _ms(datetime.datetime(1500, 1, 1))]), 0, 0, 2)
    made = column.make()
    assert str(made.dtype) == "object"
    assert list(made) == [datetime.datetime(2020, 2, 1, 1, 0, 0, 999500), datetime.datetime(1, 1, 1),
                          datetime.datetime(1500, 1, 1)]


def test_columns_rows_chunks_and_attrs(library):
    whole = pdxfilter.read_pandas(SAMPLE)
    assert whole.attrs == {"path": str(SAMPLE), "version": "4", "code_page": 437, "encoding": "cp437", "key": [],
                           "problems": []}
    part = pdxfilter.read_pandas(SAMPLE, columns=["Price", "Part"], nrows=5)
    assert list(part.columns) == ["Price", "Part"] and len(part) == 5
    assert part.equals(whole[["Price", "Part"]].head(5))
    chunks = list(pdxfilter.read_pandas(SAMPLE, chunksize=5))
    assert [len(c) for c in chunks] == [5, 5, 2]
    assert pd.concat(chunks, ignore_index=True).astype(object).equals(whole.astype(object))
    assert [len(c) for c in pdxfilter.read_pandas(SAMPLE, chunksize=4, nrows=6)] == [4, 2]
    with pytest.raises(KeyError, match="no field named 'Colour'"):
        pdxfilter.read_pandas(SAMPLE, columns=["Colour"])


def test_damaged_table_gives_its_true_records_with_strict_false(library, tmp_path):
    data = bytearray(realdb_file("p40-pxpy-LAND.DB").read_bytes())
    data[6:10] = (221).to_bytes(4, "little")
    path = tmp_path / "LAND.DB"
    path.write_bytes(bytes(data))
    with pytest.raises(pdxfilter.DamagedTableError, match="strict=False gives the 216 true records"):
        pdxfilter.read_pandas(path)
    frame = pdxfilter.read_pandas(path, strict=False)
    assert len(frame) == 216 and frame.attrs["key"] == ["Land_kode"]
    assert frame.attrs["problems"] == ["the header promises 221 records; 216 were read: the chain of blocks ends in the block at offset 18432"]
