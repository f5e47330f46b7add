"""The decoding of every cell of the interface, the 5.x/7.x types included,
from the bytes a library hands over, and the CSV text of each value as
pdxcat prints it."""

import ctypes
import datetime
import decimal
import struct

import pytest

from pdxfilter import _values as v

BASE = 1721425  # the date base SODateBase announces
DAY_2000 = 730120  # 2000-01-01


def cell(meaning, kind, raw, codec="cp437"):
    buffer = ctypes.create_string_buffer(raw, len(raw) + 1)
    return v.cell_decoder(meaning, kind, codec, BASE)(ctypes.addressof(buffer))


def i32(n):
    return struct.pack("=i", n)


def f64(x):
    return struct.pack("<d", x)  # least significant byte first on every machine


LABEL = "<BLOB Graphic>"
CELLS = [
    # what the cells hold, cellKind, bytes handed over, value, its CSV text
    (v.TEXT, 11, b"Caf\x82\0tail", "Café", "Café"),
    (v.TEXT, 11, b"\xff", "\xa0", "\xa0"),
    (v.DATE, 0, i32(DAY_2000), datetime.date(2000, 1, 1), "2000-01-01"),
    (v.DATE, 0, i32(-366), "-001-12-31", "-001-12-31"),  # before year 1: printf's %04d year
    (v.INTEGER, 0, i32(-32767), -32767, "-32767"),
    (v.INTEGER, 0, i32(2 ** 31 - 1), 2 ** 31 - 1, "2147483647"),
    (v.AUTOINC, 0, i32(5), 5, "5"),
    (v.MONEY, 4, f64(13.002), 13.002, "13.002"),
    (v.NUMBER, 4, f64(0.1 + 0.2), 0.30000000000000004, "0.30000000000000004"),
    (v.NUMBER, 4, f64(float("-inf")), float("-inf"), "-inf"),
    (v.LOGICAL, 0, i32(0), False, "false"),
    (v.LOGICAL, 0, i32(1), True, "true"),
    (v.TIME, 0, i32(0), datetime.time(0), "00:00:00"),
    (v.TIME, 0, i32(3661001), datetime.time(1, 1, 1, 1000), "01:01:01.001"),
    (v.TIMESTAMP, 4, f64((DAY_2000 * 86400 + 3661) * 1000.0), datetime.datetime(2000, 1, 1, 1, 1, 1),
     "2000-01-01 01:01:01"),
    (v.TIMESTAMP, 4, f64(-31618800000.0), "-0001-12-31 01:00:00", "-0001-12-31 01:00:00"),  # day -366, 1 h
    (v.DECIMAL, 11, b"-40.000000", decimal.Decimal("-40.000000"), "-40.000000"),
    (v.DECIMAL, 11, b"0.00000000", decimal.Decimal("0E-8"), "0.00000000"),
    (v.DECIMAL, 11, b"12345678901234567890123456789012", decimal.Decimal("12345678901234567890123456789012"),
     "12345678901234567890123456789012"),
    (v.BLOB, 11, b"<BLOB Graphic>   ", "<BLOB Graphic>", LABEL),
    (None, 0, i32(7), 7, "7"),  # a code without a decoder in this version
]


@pytest.mark.parametrize("meaning, kind, raw, value, text", CELLS)
def test_cell_value_and_csv_text(meaning, kind, raw, value, text):
    got = cell(meaning, kind, raw)
    assert got == value and type(got) is type(value)
    assert v.csv_text(got, meaning, LABEL) == text


PIECES = [
    # what the cells hold, whole values, pieces, value, its CSV text
    (v.MEMO, False, [b"Zinc ", b"plated.\0\0"], "Zinc plated.", "Zinc plated."),
    (v.MEMO, True, [b"a\0" * 300, b"b\0\0"], "a\0" * 300 + "b\0\0", "a\0" * 300 + "b\0\0"),  # every byte kept
    (v.MEMO, True, [b""], "", ""),
    (v.MEMO, True, [b"line\r\n", b"two"], "line\r\ntwo", "line\r\ntwo"),
    (v.BYTES, True, [b"1\x002\0\0"], b"1\x002\0\0", "3100320000"),
    (v.BYTES, True, [b""], None, ""),
    (v.BLOB, True, [b"BM", b"\0\0"], b"BM\0\0", LABEL),  # CSV shows a BLOB's label
    (v.BLOB, True, [b""], None, LABEL),
]


@pytest.mark.parametrize("meaning, whole, pieces, value, text", PIECES)
def test_pieces_value_and_csv_text(meaning, whole, pieces, value, text):
    gathered = v.Pieces(v.strips_pieces(meaning, whole))
    for p in pieces:
        gathered.add(p)
    got = v.pieces_finisher(meaning, "cp437")(gathered)
    assert got == value and type(got) is type(value)
    assert v.csv_text(got, meaning, LABEL) == text
@pytest.mark.parametrize("text, expected", [("plain", "plain"), ("a,b", '"a,b"'), ('say "hi"', '"say ""hi"""'),
                                            ("two\nlines", '"two\nlines"'), ("cr\r", '"cr\r"'), ("", "")])
def test_csv_field_quotes_as_rfc_4180(text, expected):
    assert v.csv_field(text) == expected


@pytest.mark.parametrize("x, text", [(0.35, "0.35"), (1e300, "1e+300"), (2.5e-05, "2.5e-05"), (-0.0, "-0"),
                                     (float("nan"), "nan"), (-float("nan"), "-nan"), (1 / 3, "0.3333333333333333")])
def test_shortest_decimal(x, text):
    assert v.shortest_decimal(x) == text
