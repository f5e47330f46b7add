"""DataFrames: a column per field with the dtype of its type alone, built
from the values, not through CSV."""

import csv
import datetime
import struct
import warnings

import pytest

import pdxfilter
from conftest import REALDB, SAMPLE, realdb_file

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


def _dtypes(frame):
    return [str(t) for t in frame.dtypes]


# The README's table of dtypes; every other type is object.
_DTYPES = {"short": "Int16", "long": "Int32", "autoincrement": "Int32", "logical": "boolean", "number": "float64",
           "money": "float64", "date": "datetime64[ns]", "timestamp": "datetime64[ns]"}


def _type_dtypes(path):
    """The dtypes the fields' types give, in field order."""
    with pdxfilter.open(path, strict=False) as t:
        return [_DTYPES.get(f.type, "object") for f in t.fields]


def test_every_chunk_has_the_dtypes_of_the_field_types(library):
    # Chunks of one record: with and without an empty cell, of one dtype.
    expected = _type_dtypes(SAMPLE)
    chunks = list(pdxfilter.read_pandas(SAMPLE, chunksize=1))
    assert len(chunks) == 12 and all(_dtypes(c) == expected for c in chunks)
    assert chunks[3]["Stock"].isna().iloc[0] and chunks[10]["Stock"].iloc[0] == 32767


def test_integers_without_empty_cells_are_nullable_too(library):
    frame = pdxfilter.read_pandas(realdb_file("p30-mtdemo-EMPLOYEE.DB"))
    with pdxfilter.open(realdb_file("p30-mtdemo-EMPLOYEE.DB")) as t:
        short = [f.name for f in t.fields if f.type == "short"]
        assert not any(r[[f.type for f in t.fields].index("short")] is None for r in t)
    assert [str(frame[name].dtype) for name in short] == ["Int16"]


def _real_tables():
    if not (REALDB / "MANIFEST.tsv").exists():
        return [pytest.param(None, marks=pytest.mark.skip(reason="no real tables at %s" % REALDB))]
    tables = []
    for folder in (REALDB, REALDB / "v57"):
        with open(folder / "MANIFEST.tsv", newline="") as f:
            tables += [folder / row["file"] for row in csv.DictReader(f, delimiter="\t")
                       if not row["expected"].startswith("exit ")]
    return tables


@pytest.mark.parametrize("path", _real_tables(), ids=lambda p: p and p.name)
@pytest.mark.filterwarnings("ignore:.*read as NaT:RuntimeWarning")
def test_every_real_table_has_the_dtypes_of_its_field_types(library, path):
    expected = _type_dtypes(path)
    assert all(_dtypes(c) == expected for c in pdxfilter.read_pandas(path, strict=False, chunksize=7))


@pytest.mark.parametrize("type_name, kind, column, dtype", [
    ("long", 0, [1, None], "Int32"), ("autoincrement", 0, [1, 2], "Int32"), ("short", 0, [1, 2], "Int16"),
    ("logical", 0, [True, False], "boolean"), ("logical", 0, [True, None], "boolean"),
    ("timestamp", 4, [datetime.datetime(2020, 2, 1, 1, 0, 1), None], "datetime64[ns]"),
    ("date", 0, [datetime.date(1, 1, 1)], "datetime64[ns]"), ("time", 0, [datetime.time(1)], "object"),
    ("bytes", 12, [b"1", None], "object"),
    # A library that delivers a long as text: its values as they come.
    ("long", 11, ["1"], "object"),
])
def test_column_makers_for_the_5_and_7_types(type_name, kind, column, dtype):
    from pdxfilter._pandas import column_maker

    class F:
        type, cell_kind = type_name, kind
    assert str(column_maker(F())(column).dtype) == dtype


@pytest.mark.parametrize("column, held, lost", [
    # What datetime64[ns] cannot hold is NaT, counted, the first named: a
    # column never mixes dates and texts.
    ([datetime.datetime(1500, 1, 1, 12), None], [False, False], (1, datetime.datetime(1500, 1, 1, 12))),
    ([datetime.datetime(2020, 2, 1, 1, 0, 1), "-0001-12-31 01:00:00", float("nan"), None],
     [True, False, False, False], (2, "-0001-12-31 01:00:00")),
    ([datetime.datetime(2262, 4, 11, 23, 47, 16, 854775), datetime.datetime(2262, 4, 11, 23, 47, 16, 854776),
      datetime.datetime(1677, 9, 22)], [True, False, True], (1, datetime.datetime(2262, 4, 11, 23, 47, 16, 854776))),
])
def test_timestamps_outside_datetime64_are_nat(column, held, lost):
    from pdxfilter._pandas import column_maker, unheld

    class F:
        type, cell_kind = "timestamp", 4
    made = column_maker(F())(column)
    assert str(made.dtype) == "datetime64[ns]"
    assert [m.to_pydatetime() if pd.notna(m) else None for m in made] == [
        v if h else None for v, h in zip(column, held)]
    assert unheld(column) == lost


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


_SPAN = "outside the span datetime64[ns] holds (1677-09-22 to 2262-04-11) read as NaT"


@pytest.mark.parametrize("cells, column, lost", [
    ([_STAMP_MS + 0.25, None], [pd.Timestamp("2020-02-01 01:00:01.000250"), pd.NaT], None),
    # The last microseconds a double holds at that size (1/64 ms apart).
    ([_ms(datetime.datetime(1677, 9, 22)), _ms(datetime.datetime(2262, 4, 11, 23, 47, 16, 843750))],
     [pd.Timestamp(1677, 9, 22), pd.Timestamp("2262-04-11 23:47:16.843750")], None),
    ([_ms(datetime.datetime(1677, 9, 21, 23)), _ms(datetime.datetime(2262, 4, 11, 23, 47, 17))],
     [pd.NaT, pd.NaT], "2 values %s, the first 1677-09-21 23:00:00" % _SPAN),
    ([_ms(datetime.datetime(1500, 1, 1, 12)), None], [pd.NaT, pd.NaT], "1 value %s, the first 1500-01-01 12:00:00"
     % _SPAN),
    ([-86400000 * 400.0, _STAMP_MS], [pd.NaT, pd.Timestamp(_STAMP)], "1 value %s, the first -0001-11-27 00:00:00"
     % _SPAN),
    ([float("nan"), _STAMP_MS], [pd.NaT, pd.Timestamp(_STAMP)], "1 value %s, the first nan" % _SPAN),
])
def test_timestamps_in_and_outside_datetime64(library, tmp_path, cells, column, lost):
    data = bytearray(realdb_file("v57/p50-pdxdriver-fields-timestamp.db").read_bytes())
    data[2054:2070] = b"".join(map(_timestamp_cell, cells))  # its two records of one timestamp
    path = tmp_path / "stamp.db"
    path.write_bytes(bytes(data))
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        frame = pdxfilter.read_pandas(path)
    assert str(frame["Timestamp"].dtype) == "datetime64[ns]"
    assert list(frame["Timestamp"].astype(object)) == column
    problems = [] if lost is None else ["field Timestamp: " + lost]
    assert frame.attrs["problems"] == problems
    assert [str(w.message) for w in said if w.category is RuntimeWarning] == ["%s: %s" % (path, p) for p in problems]


def test_timestamps_past_datetime64_in_a_later_page_are_nat_alone():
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
    column.add(Page([86400000.0, _ms(datetime.datetime(1500, 1, 1)), _STAMP_MS]), 0, 0, 3)
    made = column.make()
    assert str(made.dtype) == "datetime64[ns]"
    assert list(pd.Series(made).astype(object)) == [pd.Timestamp("2020-02-01 01:00:00.999500"), pd.NaT, pd.NaT,
                                                    pd.Timestamp(_STAMP)]
    assert column.unheld == (2, datetime.datetime(1, 1, 1))


def test_dates_outside_datetime64_are_nat_in_their_chunk(library, tmp_path):
    data = bytearray(realdb_file("v57/p50-pdxdriver-fields-date7.db").read_bytes())
    data[2062:2066] = (0x80000000 | datetime.date(1, 1, 1).toordinal()).to_bytes(4, "big")  # the second record
    path = tmp_path / "date7.db"
    path.write_bytes(bytes(data))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        chunks = list(pdxfilter.read_pandas(path, chunksize=2))
    assert [_dtypes(c) for c in chunks] == [["datetime64[ns]", "object"]] * 3
    assert list(pd.concat(chunks)["DATE"].astype(object)) == [pd.Timestamp(2018, 1, 1), pd.NaT,
                                                              pd.Timestamp(2018, 1, 2), pd.NaT,
                                                              pd.Timestamp(2018, 1, 1)]
    assert [c.attrs["problems"] for c in chunks] == [["field DATE: 1 value %s, the first 0001-01-01" % _SPAN], [], []]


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
