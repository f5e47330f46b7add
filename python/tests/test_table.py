"""The table object on the sample table: what it says of the table and its
fields, records as tuples and dicts, offsets and single records, runs that
interleave, file objects, and the command line against pdxcat."""

import datetime
import io
import os
import subprocess
import sys

import pytest

import pdxfilter
from conftest import PYTHON_DIR, SAMPLE, csv_of

pytestmark = pytest.mark.usefixtures("both_paths")


@pytest.fixture
def parts(library):
    with pdxfilter.open(SAMPLE) as t:
        yield t


def test_table_facts_and_fields(parts):
    assert (parts.version, parts.type_name, parts.version_byte) == ("4", "Paradox Version 4", 9)
    assert (parts.record_count, parts.code_page, parts.encoding) == (12, 437, "cp437")
    assert [(f.name, f.type, f.size, f.width) for f in parts.fields] == [
        ("Part", "text", 8, 8), ("Description", "text", 30, 30), ("Added", "date", 4, 14),
        ("Stock", "short", 2, 9), ("Price", "money", 8, 18), ("Weight kg", "number", 8, 15),
        ("Notes", "memo", 30, 20), ("Drawing", "graphic", 20, 10)]
    assert [(f.cell_kind, f.cell_sub_kind, f.cell_flag) for f in parts.fields][2:5] == [(0, 6, 0), (0, 0, 1),
                                                                                         (4, 4, 1)]


def test_records_hold_python_values(parts):
    records = list(parts)
    assert len(records) == 12
    assert records[0][:7] == ("B-1001", "Hex bolt M8 x 40, zinc", datetime.date(2019, 3, 14), 1200, 0.35, 0.021,
                              "Zinc plated.")
    # A graphic's whole value is the image it holds.
    assert records[0][7].startswith(b"BM") and len(records[0][7]) == int.from_bytes(records[0][7][2:6], "little")
    assert records[3][1:4] == ("Spring, 40\N{DEGREE SIGN} bend", datetime.date(2021, 7, 30), None)
    assert records[4][1] == ""  # an empty text is an empty string
    assert records[6][2] is None and records[8][4] is None and records[9][5] is None
    assert records[7][6].startswith("Fits doors up to 25 kg.\r\n\r\nMounting") and len(records[7][6]) > 128
    assert list(parts.records(as_dict=True))[10]["Price"] == 1299.99


def test_offsets_read_single_records(parts):
    records = list(parts)
    offsets = list(parts.offsets())
    assert len(offsets) == 12 and offsets == sorted(offsets)
    assert [parts.read(o) for o in reversed(offsets)] == records[::-1]
    with pytest.raises(ValueError, match="no record starts at offset 2055"):
        parts.read(offsets[0] + 1)


def test_runs_interleave_and_start_from_the_first_record(parts):
    expected = list(parts)
    first, second = parts.records(), parts.records()
    together = []
    for a in first:
        together.append((a, next(second)))
        parts.read(next(iter(parts.offsets())))
    assert together == list(zip(expected, expected))
    assert list(parts) == expected


def test_page_boundaries_do_not_change_records(library, monkeypatch):
    from pdxfilter import _table
    with pdxfilter.open(SAMPLE) as t:
        expected = list(t)
    monkeypatch.setattr(_table, "_PAGE", 5)
    with pdxfilter.open(SAMPLE) as t:
        assert list(t) == expected


def test_pages_of_long_values_are_read_where_the_native_reader_holds_them(library, monkeypatch):
    """Past the bytes a page copies out, its memos and BLOBs are read in the
    native reader's buffer: the same values, with runs interleaved and pages
    of 5 records, so that a page is read over while another run waits."""
    from pdxfilter import _native, _table
    with pdxfilter.open(SAMPLE) as t:
        expected = list(t)
        offsets = list(t.offsets())
    monkeypatch.setattr(_native, "_COPIED_PAGE_BYTES", 0)
    monkeypatch.setattr(_table, "_PAGE", 5)
    with pdxfilter.open(SAMPLE) as t:
        first, second = t.records(), t.records()
        assert [(a, next(second)) for a in first] == list(zip(expected, expected))
        assert [t.read(o) for o in offsets] == expected


def test_file_object_and_its_memo_file(library):
    with open(SAMPLE, "rb") as f, pdxfilter.open(f) as t:
        assert list(t) == list(pdxfilter.open(SAMPLE))
    assert f.closed  # closed by the with, not by the table
    with open(SAMPLE, "rb") as f:
        t = pdxfilter.open(f)
        t.close()
        assert not f.closed


def test_closed_table_refuses_reading(library):
    t = pdxfilter.open(SAMPLE)
    records = t.records()
    t.close()
    with pytest.raises(ValueError, match="closed table"):
        next(records)


def test_encoding_argument_decodes_text(library):
    with pdxfilter.open(SAMPLE, encoding="latin-1") as t:
        assert t.encoding == "latin-1"
        assert list(t)[3][1] == "Spring, 40\xf8 bend"  # byte F8: the degree sign of code page 437
    with pytest.raises(LookupError):
        pdxfilter.open(SAMPLE, encoding="no-such-code-page")


def test_command_line_prints_what_pdxcat_prints(library):
    pdxcat = os.environ.get("PDXCAT")
    if not pdxcat:
        pytest.skip("PDXCAT names no pdxcat to compare with")
    expected = subprocess.run([pdxcat, "--filter", library.path, "--format", "csv", str(SAMPLE)],
                              capture_output=True, check=True).stdout
    run = subprocess.run([sys.executable, "-m", "pdxfilter", str(SAMPLE)], cwd=PYTHON_DIR, capture_output=True)
    assert (run.returncode, run.stderr) == (0, b"")
    assert run.stdout == expected == csv_of(SAMPLE)


def test_whole_memo_keeps_every_byte(library, tmp_path):
    memo = bytearray(SAMPLE.with_suffix(".mb").read_bytes())
    clean = list(pdxfilter.open(SAMPLE))[7][6]
    at = memo.find(b"Fits doors")
    for i in (5, len(clean) - 2, len(clean) - 1):  # inside the value and at its end
        memo[at + i] = 0
    (tmp_path / "parts.db").write_bytes(SAMPLE.read_bytes())
    (tmp_path / "parts.mb").write_bytes(bytes(memo))
    value = list(pdxfilter.open(tmp_path / "parts.db"))[7][6]
    assert len(value) == len(clean) and value[5] == value[-1] == value[-2] == "\0"


def test_tables_in_memory_take_their_memo_file_as_a_file_object(library):
    table, memo = io.BytesIO(SAMPLE.read_bytes()), io.BytesIO(SAMPLE.with_suffix(".mb").read_bytes())
    with pdxfilter.open(table, memo=memo) as t:
        assert list(t) == list(pdxfilter.open(SAMPLE))
    # A file object without a name names no memo file: the memo cells hold what the table keeps.
    with pdxfilter.open(io.BytesIO(SAMPLE.read_bytes()), strict=False) as t:
        kept, whole = [r[6] for r in t], [r[6] for r in pdxfilter.open(SAMPLE)]
        assert all(w.startswith(k) for k, w in zip(kept, whole)) and kept[0] == whole[0] and kept != whole
        assert t.problems == ["has memo fields, but its name does not end in .db, so it names no memo file; "
                              "memo and BLOB cells hold only what the table keeps of them"]


def test_paths_in_errors_are_text(library, tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        pdxfilter.open(os.fsencode(tmp_path / "absent.db"))
    assert raised.value.filename == str(tmp_path / "absent.db") and "b'/" not in str(raised.value)


def test_length_key_and_version(library):
    from conftest import realdb_file
    with pdxfilter.open(realdb_file("p30-mtdemo-EMPLOYEE.DB")) as t:
        assert (len(t), t.key) == (21, ["Store #", "Employee #"])
    with pdxfilter.open(SAMPLE) as t:
        assert (len(t), t.key) == (12, [])  # not a keyed table
    pyproject = (PYTHON_DIR / "pyproject.toml").read_text()
    assert 'version = "%s"' % pdxfilter.__version__ in pyproject


def test_a_missing_native_reader_is_said_once(library, monkeypatch):
    from pdxfilter import _table
    monkeypatch.setattr(library, "columns", None)
    monkeypatch.setattr(library, "columns_missing", "no native reader (gone)")
    monkeypatch.setattr(_table, "_said_slow", set())
    with pytest.warns(RuntimeWarning, match="no native reader \\(gone\\); reading through Python callbacks") as said:
        assert len(list(pdxfilter.open(SAMPLE))) == len(list(pdxfilter.open(SAMPLE))) == 12
    assert len(said) == 1
