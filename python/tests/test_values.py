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


def cell(type_code, kind, sub, raw, codec="cp437"):
    buffer = ctypes.create_string_buffer(raw, len(raw) + 1)
    return v.cell_decoder(type_code, kind, sub, codec, BASE)(ctypes.addressof(buffer))


def i32(n):
    return struct.pack("=i", n)


def f64(x):
    return struct.pack("<d", x)  # least significant byte first on every machine


CELLS = [
    # type, cellKind, cellSubKind, bytes handed over, value, its CSV text
    (1, 11, 0, b"Caf\x82\0tail", "Café", "Café"),
    (1, 11, 0, b"\xff", "\xa0", "\xa0"),
    (2, 0, 6, i32(DAY_2000), datetime.date(2000, 1, 1), "2000-01-01"),
    (2, 0, 6, i32(-366), "-001-12-31", "-001-12-31"),  # before year 1: printf's %04d year
    (3, 0, 0, i32(-32767), -32767, "-32767"),
    (4, 0, 4, i32(2 ** 31 - 1), 2 ** 31 - 1, "2147483647"),
    (22, 0, 22, i32(5), 5, "5"),
    (5, 4, 4, f64(13.002), 13.002, "13.002"),
    (6, 4, 0, f64(0.1 + 0.2), 0.30000000000000004, "0.30000000000000004"),
    (6, 4, 0, f64(float("-inf")), float("-inf"), "-inf"),
    (9, 0, 9, i32(0), False, "false"),
    (9, 0, 9, i32(1), True, "true"),
    (20, 0, 20, i32(0), datetime.time(0), "00:00:00"),
    (20, 0, 20, i32(3661001), datetime.time(1, 1, 1, 1000), "01:01:01.001"),
    (21, 4, 21, f64((DAY_2000 * 86400 + 3661) * 1000.0), datetime.datetime(2000, 1, 1, 1, 1, 1),
     "2000-01-01 01:01:01"),
    (21, 4, 21, f64(-31618800000.0), "-0001-12-31 01:00:00", "-0001-12-31 01:00:00"),  # day -366, 1 h
    (23, 11, 23, b"-40.000000", decimal.Decimal("-40.000000"), "-40.000000"),
    (23, 11, 23, b"0.00000000", decimal.Decimal("0E-8"), "0.00000000"),
    (23, 11, 23, b"12345678901234567890123456789012", decimal.Decimal("12345678901234567890123456789012"),
     "12345678901234567890123456789012"),
    (16, 11, 0, b"<BLOB Graphic>   ", "<BLOB Graphic>", "<BLOB Graphic>"),
    (99, 0, 0, i32(7), 7, "7"),
]


@pytest.mark.parametrize("type_code, kind, sub, raw, value, text", CELLS)
def test_cell_value_and_csv_text(type_code, kind, sub, raw, value, text):
    got = cell(type_code, kind, sub, raw)
    assert got == value and type(got) is type(value)
    assert v.csv_text(got, type_code) == text


PIECES = [
    # type, cellSubKind, pieces, value, its CSV text
    (12, 0, [b"Zinc ", b"plated.\0\0"], "Zinc plated.", "Zinc plated."),
    (12, 0, [b""], "", ""),
    (14, 0, [b"line\r\n", b"two"], "line\r\ntwo", "line\r\ntwo"),
    (24, 24, [b"1\x002\0\0"], b"1\x002\0\0", "3100320000"),
    (24, 24, [b""], None, ""),
    (16, 16, [b"BM", b"\0\0"], b"BM\0\0", "<BLOB Graphic>"),  # CSV shows a BLOB's label
    (13, 13, [b""], None, "<BLOB Binary>"),
]


@pytest.mark.parametrize("type_code, sub, pieces, value, text", PIECES)
def test_pieces_value_and_csv_text(type_code, sub, pieces, value, text):
    got = v.pieces_finisher(type_code, sub, "cp437")(pieces)
    assert got == value and type(got) is type(value)
    assert v.csv_text(got, type_code) == text


@pytest.mark.parametrize("text, expected", [("plain", "plain"), ("a,b", '"a,b"'), ('say "hi"', '"say ""hi"""'),
                                            ("two\nlines", '"two\nlines"'), ("cr\r", '"cr\r"'), ("", "")])
def test_csv_field_quotes_as_rfc_4180(text, expected):
    assert v.csv_field(text) == expected


@pytest.mark.parametrize("x, text", [(0.35, "0.35"), (1e300, "1e+300"), (2.5e-05, "2.5e-05"), (-0.0, "-0"),
                                     (float("nan"), "nan"), (-float("nan"), "-nan"), (1 / 3, "0.3333333333333333")])
def test_shortest_decimal(x, text):
    assert v.shortest_decimal(x) == text
