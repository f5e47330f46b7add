"""Cells as the library hands them over, turned into Python values, and
those values as pdxcat's CSV shows them."""

import ctypes
import datetime
import decimal
import io
import math
import struct
import sys

from . import _abi as abi

# What a field's cells hold: the PDX_VALUE_ meaning of its entry in the
# library's table of types (None for a code without one: its cells are empty).
TEXT, DATE, INTEGER, MONEY, NUMBER = (abi.PDX_VALUE_TEXT, abi.PDX_VALUE_DATE, abi.PDX_VALUE_INTEGER,
                                      abi.PDX_VALUE_MONEY, abi.PDX_VALUE_NUMBER)
LOGICAL, TIME, TIMESTAMP, DECIMAL = abi.PDX_VALUE_LOGICAL, abi.PDX_VALUE_TIME, abi.PDX_VALUE_TIMESTAMP, abi.PDX_VALUE_DECIMAL
MEMO, BLOB, BYTES, AUTOINC = abi.PDX_VALUE_MEMO, abi.PDX_VALUE_BLOB, abi.PDX_VALUE_BYTES, abi.PDX_VALUE_AUTOINC

CELL_INTEGER, CELL_DOUBLE, CELL_TEXT, CELL_PIECES = (abi.PDX_CELL_INTEGER, abi.PDX_CELL_DOUBLE, abi.PDX_CELL_TEXT,
                                                     abi.PDX_CELL_PIECES)

_MS_PER_DAY = 86400000
_MAX_ORDINAL = datetime.date.max.toordinal()
_i32 = ctypes.c_int32.from_address
_string_at = ctypes.string_at


# A double arrives least significant byte first on every machine: the
# machine's own order here, or the bytes turned.
if sys.byteorder == "little":
    def _double(v):
        return _f64(v).value
    _f64 = ctypes.c_double.from_address
else:
    def _double(v):
        return _f64_le(_string_at(v, 8))[0]
    _f64_le = struct.Struct("<d").unpack


# ----------------------------------------------------------- calendar

def civil_from_days(ordinal):
    """Year, month, day of a proleptic Gregorian day number (1 is
    0001-01-01), for any year (Howard Hinnant's algorithm)."""
    z = ordinal + 305  # days from 0000-03-01
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return yoe + era * 400 + (m <= 2), m, d


def date_value(ordinal):
    """A datetime.date, or for a year Python's date cannot hold the ISO
    text as pdxcat prints it (printf's %04d year: -001-12-31)."""
    if 1 <= ordinal <= _MAX_ORDINAL:
        return datetime.date.fromordinal(ordinal)
    return "%04d-%02d-%02d" % civil_from_days(ordinal)


def _clock(ms):
    """HH:MM:SS, and .mmm when the milliseconds are not zero."""
    seconds, milli = divmod(ms, 1000)
    text = "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
    return text + ".%03d" % milli if milli else text


def time_value(ms):
    if 0 <= ms < _MS_PER_DAY:
        seconds, milli = divmod(ms, 1000)
        return datetime.time(seconds // 3600, seconds // 60 % 60, seconds % 60, milli * 1000)
    return _clock(ms) if ms >= 0 else "-" + _clock(-ms)


def timestamp_value(ms, date_base):
    """Milliseconds counted so that floor(ms / 86400000) is a date cell's day
    number.  Outside Python's years the ISO text, the year with a sign and
    four digits (-0001-12-31 01:00:00); a NaN or infinity stays a float."""
    if not math.isfinite(ms):
        return ms
    day = math.floor(ms / _MS_PER_DAY)
    in_day = round((ms - day * _MS_PER_DAY) * 1000)  # microseconds
    ordinal = day + date_base - abi.PDX_DATE_BASE
    if 1 <= ordinal <= _MAX_ORDINAL:
        return datetime.datetime.fromordinal(ordinal) + datetime.timedelta(microseconds=in_day)
    year, month, dd = civil_from_days(ordinal)
    sign = "-" if year < 0 else ""
    return "%s%04d-%02d-%02d %s" % (sign, abs(year), month, dd, _clock(in_day // 1000))


# ------------------------------------------------------------ decoders

def cell_decoder(meaning, cell_kind, codec, date_base):
    """The function that turns the address SOCell hands over (never NULL:
    the caller makes that None) into the field's Python value."""
    def text(v):
        return _string_at(v).decode(codec, "backslashreplace")  # a text ends at its first zero byte

    if cell_kind == CELL_INTEGER:
        if meaning == DATE:
            return lambda v: date_value(_i32(v).value + date_base - abi.PDX_DATE_BASE)
        if meaning == LOGICAL:
            return lambda v: _i32(v).value != 0
        if meaning == TIME:
            return lambda v: time_value(_i32(v).value)
        return lambda v: _i32(v).value
    if cell_kind == CELL_DOUBLE:
        if meaning == TIMESTAMP:
            return lambda v: timestamp_value(_double(v), date_base)
        return _double
    value = text_value(meaning) if cell_kind == CELL_TEXT else None
    if value is not None:
        return lambda v: value(text(v))
    return text


def text_value(meaning):
    """What a text cell's text becomes, or None when it stays text: a
    BLOB's preview label with the blanks that pad it cut, a BCD value a
    Decimal."""
    if meaning == BLOB:
        return lambda s: s.rstrip(" ")
    if meaning == DECIMAL:
        return decimal.Decimal
    return None


class Pieces(io.BytesIO):
    """The bytes of one memo, BLOB or bytes cell as its pieces come, in one
    buffer that the value then takes without a copy (bytes) or decodes."""

    def __init__(self, strip):
        super().__init__()
        self.strip = strip

    def add(self, piece):
        self.write(piece.rstrip(b"\0") if self.strip else piece)


def strips_pieces(meaning, whole):
    """Whether the pieces of a field's cells lose their trailing zero bytes:
    those of a preview piece are filler (the leader of a memo field); whole
    values, BLOBs and bytes are exactly their bytes."""
    return not whole and meaning not in (BLOB, BYTES)


def pieces_finisher(meaning, codec):
    """The function that makes the value of a cell's Pieces: bytes for BLOB
    and bytes fields (None when there are none), text for memos."""
    if meaning in (BLOB, BYTES):
        return lambda pieces: pieces.getvalue() or None
    return lambda pieces: pieces.getvalue().decode(codec, "backslashreplace")


# ---------------------------------------------------------------- CSV

def shortest_decimal(v):
    """The first of %.15g, %.16g and %.17g that reads back as the same
    number, as pdxcat writes numbers."""
    if math.isnan(v):
        return "-nan" if math.copysign(1.0, v) < 0 else "nan"
    for digits in (15, 16):
        text = "%.*g" % (digits, v)
        if float(text) == v:
            return text
    return "%.17g" % v


def csv_text(value, meaning, label=None):
    """A value as pdxcat's CSV shows it; BLOB fields show their label."""
    if meaning == BLOB:
        return label
    if value is None:
        return ""
    kind = type(value)
    if kind is str:
        return value
    if kind is bool:
        return "true" if value else "false"
    if kind is int:
        return str(value)
    if kind is float:
        return shortest_decimal(value)
    if kind is datetime.date:
        return "%04d-%02d-%02d" % (value.year, value.month, value.day)
    if kind is datetime.datetime:
        return "%04d-%02d-%02d %s" % (value.year, value.month, value.day, _clock(
            (value.hour * 3600 + value.minute * 60 + value.second) * 1000 + value.microsecond // 1000))
    if kind is datetime.time:
        return _clock((value.hour * 3600 + value.minute * 60 + value.second) * 1000 + value.microsecond // 1000)
    if kind is decimal.Decimal:
        return format(value, "f")
    if kind is bytes:
        return value.hex()
    raise TypeError("no CSV form for %r" % (value,))


def csv_formatter(meaning, label=None):
    """The function that gives a value of a field as its CSV field (a BLOB
    field's: its label); integers and numbers, which need no quotes, the
    short way."""
    def general(v):
        return csv_field(csv_text(v, meaning, label))

    if meaning == BLOB:
        return lambda v: label
    if meaning in (INTEGER, AUTOINC):
        return lambda v: str(v) if type(v) is int else general(v)
    if meaning in (NUMBER, MONEY):
        return lambda v: shortest_decimal(v) if type(v) is float else general(v)
    return general


def csv_field(text):
    """RFC 4180: quoted only when the field holds a comma, a double quote,
    CR or LF; a quote inside is doubled."""
    if "," in text or '"' in text or "\r" in text or "\n" in text:
        return '"' + text.replace('"', '""') + '"'
    return text
