"""The native reader (python/native, libpdxfilter_columns.so): a host of
the library whose SO routines fill a page of records column by column.
Python then makes the values of a whole column at a time with numpy."""

import codecs
import ctypes
import datetime

import numpy as np

from . import _library as lib
from . import _values as values

PAGE = 4096  # records a VwStreamRead


class Event(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint32), ("field", ctypes.c_int32), ("position", ctypes.c_uint32),
                ("record", ctypes.c_uint32)]


class View(ctypes.Structure):
    _fields_ = [
        ("records", ctypes.c_uint32),
        ("marks", ctypes.c_uint32),
        ("ended", ctypes.c_uint32),
        ("halted", ctypes.c_uint32),
        ("eventCount", ctypes.c_uint32),
        ("fieldCount", ctypes.c_uint32),
        ("offsets", ctypes.POINTER(ctypes.c_uint32)),
        ("values", ctypes.POINTER(ctypes.c_void_p)),
        ("valid", ctypes.POINTER(ctypes.c_void_p)),
        ("starts", ctypes.POINTER(ctypes.c_void_p)),
        ("ends", ctypes.POINTER(ctypes.c_void_p)),
        ("bytes", ctypes.c_void_p),
        ("byteCount", ctypes.c_uint64),
        ("events", ctypes.POINTER(Event)),
    ]


_vp = ctypes.c_void_p
_view = ctypes.POINTER(View)


class Columns:
    """The native reader, bound to one loaded library.  Its calls into the
    library keep the interpreter's lock, as the package's own do: the table
    and memo files may be Python file objects."""

    def __init__(self, path, library):
        dll = ctypes.PyDLL(path)
        self.path = path
        self.new = dll.pdxcol_new
        self.new.argtypes, self.new.restype = [ctypes.c_uint32], _vp
        self.free = dll.pdxcol_free
        self.free.argtypes, self.free.restype = [_vp], None
        self.attach = dll.pdxcol_attach
        self.attach.argtypes, self.attach.restype = [_vp, _vp, _vp], ctypes.c_int32
        self.set_fields = dll.pdxcol_set_fields
        self.set_fields.argtypes = [_vp, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint16), ctypes.c_uint32]
        self.set_fields.restype = ctypes.c_int32
        self.read = dll.pdxcol_read
        self.read.argtypes, self.read.restype = [_vp, _vp, _vp, _vp, ctypes.c_uint32], _view
        self.read_record = dll.pdxcol_read_record
        self.read_record.argtypes, self.read_record.restype = [_vp, _vp, _vp, _vp, ctypes.c_uint32], _view
        self.table = library._table_address


def _array(address, dtype, n):
    if not n:
        return np.empty(0, dtype)
    return np.ctypeslib.as_array(ctypes.cast(address, ctypes.POINTER(np.ctypeslib.as_ctypes_type(dtype))),
                                 (n,)).copy()


def single_byte(codec):
    """Whether every byte is one character of `codec`, so that the offsets
    of a page's bytes are those of its decoded text."""
    try:
        return len(bytes(range(256)).decode(codec, "replace")) == 256 and codecs.lookup(codec).name != "utf-8"
    except (LookupError, UnicodeError):
        return False


class BadCell(Exception):
    """A value of the page that could not be made: record `row`, field `field`."""

    def __init__(self, row, field, error):
        super().__init__(error)
        self.row, self.field, self.error = row, field, error


class Page:
    """One page of records as the native reader left it, copied out of its
    buffers: the offsets, the damage reports and, per field, the numbers
    or the places of the bytes, with the cells' validity."""

    def __init__(self, view, fields, decode):
        v = view.contents
        n = v.records
        self.count = n
        self.offsets = _array(v.offsets, np.uint32, n).tolist()
        self.marks, self.ended, self.halted = v.marks, bool(v.ended), v.halted
        self.events = [(e.kind, e.field, e.position, e.record) for e in v.events[:v.eventCount]]
        self.columns = []
        if not decode:
            return
        self.bytes = ctypes.string_at(v.bytes, v.byteCount) if v.byteCount else b""
        for i, f in enumerate(fields):
            valid = _array(v.valid[i], np.uint8, n).astype(bool)
            if f.cell_kind == values.CELL_INTEGER:
                data = _array(v.values[i], np.int32, n)
            elif f.cell_kind == values.CELL_DOUBLE:
                data = _array(v.values[i], np.float64, n)
            else:
                data = (_array(v.starts[i], np.uint64, n), _array(v.ends[i], np.uint64, n))
            self.columns.append((valid, data))

    def cut(self, n):
        """Only the first n records: a value of record n could not be made."""
        self.count = n
        self.offsets = self.offsets[:n]
        self.columns = [(valid[:n], data[:n] if isinstance(data, np.ndarray) else (data[0][:n], data[1][:n]))
                        for valid, data in self.columns]


class Maker:
    """What turns pages of one table into Python values and numpy columns."""

    def __init__(self, fields, codec, date_base, whole):
        self.fields = fields
        self.codec = codec
        self.date_shift = date_base - lib.PDX_DATE_BASE
        self.date_base = date_base
        self.whole = whole
        self.sliced = single_byte(codec)

    # ----------------------------------------------------- Python values

    def texts(self, page, data):
        """The bytes of each cell, and their text through the code page."""
        starts, ends = data[0].tolist(), data[1].tolist()
        raw = page.bytes
        if self.sliced:
            text = getattr(page, "_text", None)
            if text is None:
                text = page._text = raw.decode(self.codec, "backslashreplace")
            if len(text) == len(raw):
                return [text[a:b] for a, b in zip(starts, ends)]
        codec = self.codec
        return [raw[a:b].decode(codec, "backslashreplace") for a, b in zip(starts, ends)]

    def column_values(self, page, i):
        """The Python values of field i, as the package's callbacks make them."""
        f = self.fields[i]
        valid, data = page.columns[i]
        meaning = f.meaning
        if f.cell_kind == values.CELL_INTEGER:
            if meaning == values.DATE:
                days = data + np.int32(self.date_shift)
                unique, where = np.unique(days, return_inverse=True)
                made = [values.date_value(d) for d in unique.tolist()]
                column = [made[k] for k in where.tolist()]
            elif meaning == values.LOGICAL:
                column = (data != 0).tolist()
            elif meaning == values.TIME:
                column = [values.time_value(x) for x in data.tolist()]
            else:
                column = data.tolist()
        elif f.cell_kind == values.CELL_DOUBLE:
            column = data.tolist()
            if meaning == values.TIMESTAMP:
                base = self.date_base
                column = [values.timestamp_value(x, base) for x in column]
        elif f.cell_kind == values.CELL_PIECES and meaning in (values.BLOB, values.BYTES):
            raw = page.bytes
            column = [raw[a:b] or None for a, b in zip(data[0].tolist(), data[1].tolist())]
        elif f.cell_kind == values.CELL_TEXT and meaning in (values.BLOB, values.DECIMAL):
            decode = values.text_decoder(meaning, self.codec)
            raw = page.bytes
            column = []
            for j, (a, b) in enumerate(zip(data[0].tolist(), data[1].tolist())):
                try:
                    column.append(decode(raw[a:b]) if valid[j] else None)
                except Exception as e:
                    raise BadCell(j, i, e) from None
        else:
            column = self.texts(page, data)
        if not valid.all():
            for j in np.flatnonzero(~valid).tolist():
                column[j] = None
        return column

    def rows(self, page):
        """The page's records as tuples."""
        return list(zip(*[self.column_values(page, i) for i in range(len(self.fields))]))
