"""The native reader (python/native, libpdxfilter_columns.so): a host of
the library that opens tables by path through the host layer's road, and
whose SO routines fill a page of records column by column.
Python then makes the values of a whole column at a time (memoryview lists
of numbers, one decode of a page's texts), and DataFrames with numpy."""

import codecs
import ctypes
import datetime
import json

from . import _abi as abi
from . import _values as values

_UNIX_DAY = datetime.date(1970, 1, 1).toordinal()
_LAST_ORDINAL = datetime.date.max.toordinal()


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
        ("texts", ctypes.POINTER(ctypes.c_void_p)),
        ("textSizes", ctypes.POINTER(ctypes.c_uint64)),
        ("bytes", ctypes.c_void_p),
        ("byteCount", ctypes.c_uint64),
        ("events", ctypes.POINTER(Event)),
    ]


class Field(ctypes.Structure):
    _fields_ = [("definition", abi.PdxFieldDef), ("type", ctypes.c_int16), ("size", ctypes.c_int16)]


class Opened(ctypes.Structure):
    """A table opened by path through the host layer's road (columns.h)."""

    _fields_ = [
        ("verdict", ctypes.c_int32),
        ("error", ctypes.c_int32),
        ("message", ctypes.c_char_p),
        ("fileSize", ctypes.c_uint64),
        ("recordCount", ctypes.c_uint32),
        ("blockSize", ctypes.c_uint32),
        ("version", ctypes.c_uint16),
        ("keyFields", ctypes.c_uint16),
        ("codePage", ctypes.c_uint16),
        ("headerSize", ctypes.c_uint16),
        ("recordSize", ctypes.c_uint16),
        ("wholeValues", ctypes.c_uint16),
        ("memoState", ctypes.c_uint32),
        ("typeName", ctypes.c_char_p),
        ("encoding", ctypes.c_char_p),
        ("encodingNote", ctypes.c_char_p),
        ("memoShown", ctypes.c_char_p),
        ("memoTrouble", ctypes.c_char_p),
        ("dateBase", ctypes.c_uint64),
        ("fieldCount", ctypes.c_uint32),
        ("eventCount", ctypes.c_uint32),
        ("fields", ctypes.POINTER(Field)),
        ("events", ctypes.POINTER(Event)),
        ("data", ctypes.POINTER(abi.PdxData)),
        ("stream", ctypes.c_void_p),
    ]


# pdxcol_open's verdicts.
OPENED, UNREADABLE, READ_FAILED, NOT_A_TABLE, ENCRYPTED, FAILED, WRONG_PASSWORD = range(7)

_vp = ctypes.c_void_p
_view = ctypes.POINTER(View)


class Columns:
    """The native reader, bound to one loaded library.  Its calls into the
    library keep the interpreter's lock, as the package's own do: the table
    and memo files of a table not opened by path are Python file objects."""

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
        self.open = dll.pdxcol_open
        self.open.argtypes = [_vp, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32]
        self.open.restype = ctypes.POINTER(Opened)
        self._read_error = dll.pdxcol_read_error
        self._read_error.argtypes = [ctypes.POINTER(Opened), ctypes.POINTER(ctypes.c_int32)]
        self._read_error.restype = ctypes.c_char_p
        self._siblings = dll.pdxcol_siblings
        self._siblings.argtypes, self._siblings.restype = [ctypes.POINTER(Opened)], ctypes.c_char_p
        self.close = dll.pdxcol_close
        self.close.argtypes, self.close.restype = [ctypes.POINTER(Opened)], None
        self.table = library._table_address

    def siblings(self, opened):
        """What the files beside the open table state (pdxcol_siblings), as
        a dict; empty lists where nothing could be read."""
        words = self._siblings(opened)
        found = json.loads(text(words)) if words else {}
        return {k: found.get(k, []) for k in ("indexes", "checks", "references", "not_used")}

    def read_error(self, opened):
        """The first failed read of the table's files: its errno and "path:
        reason"; None while none failed."""
        error = ctypes.c_int32()
        message = self._read_error(opened, ctypes.byref(error))
        return (error.value, text(message)) if message else None


def text(words):
    """The native reader's words (UTF-8, from paths too) as str."""
    return words.decode("utf-8", "surrogateescape")


_COPIED_PAGE_BYTES = 1 << 24


def _bytes(address, n):
    return ctypes.string_at(address, n) if n else b""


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
    buffers as bytes: the offsets, the damage reports and, per field, the
    cells' validity (a byte each) with the numbers (int32 or double, native
    order), the texts (each ended by a zero byte) or the places of the
    pieces in `bytes` (two uint64 each).  numpy reads them only for
    DataFrames."""

    def __init__(self, view, fields, decode):
        v = view.contents
        n = v.records
        self.count = n
        self._offsets = _bytes(v.offsets, 4 * n)
        self.marks, self.ended, self.halted = v.marks, bool(v.ended), v.halted
        self.events = [(e.kind, e.field, e.position, e.record) for e in v.events[:v.eventCount]]
        self.columns = []
        self.kinds = [f.cell_kind for f in fields]
        if not decode:
            return
        # The memos' and BLOBs' bytes: a page of short ones copied, to be
        # decoded at once; a larger one read where the native reader holds
        # it until the next page, each value then copied once.
        if v.byteCount <= _COPIED_PAGE_BYTES:
            self.bytes = _bytes(v.bytes, v.byteCount)
        else:
            self.bytes = memoryview((ctypes.c_char * v.byteCount).from_address(v.bytes)).cast("B")
        for i, f in enumerate(fields):
            valid = _bytes(v.valid[i], n)
            if f.cell_kind == values.CELL_INTEGER:
                data = _bytes(v.values[i], 4 * n)
            elif f.cell_kind == values.CELL_DOUBLE:
                data = _bytes(v.values[i], 8 * n)
            elif f.cell_kind == values.CELL_TEXT:
                data = _bytes(v.texts[i], v.textSizes[i])
            else:
                data = (_bytes(v.starts[i], 8 * n), _bytes(v.ends[i], 8 * n))
            self.columns.append((valid, data))

    @property
    def offsets(self):
        """The file offsets of the records, made only when asked for: tuples
        and frames need none."""
        return memoryview(self._offsets).cast("I")[:self.count].tolist()

    def cut(self, n):
        """Only the first n records: a value of record n could not be made."""
        self.count = n
        cut = []
        for (valid, data), f in zip(self.columns, self.kinds):
            if f == values.CELL_INTEGER:
                data = data[:4 * n]
            elif f == values.CELL_DOUBLE:
                data = data[:8 * n]
            elif f != values.CELL_TEXT:
                data = (data[0][:8 * n], data[1][:8 * n])
            cut.append((valid[:n], data))
        self.columns = cut


class _Days(dict):
    """Dates by day number, made once each (a table has far fewer days than
    records)."""

    def __init__(self, shift):
        super().__init__()
        self.shift = shift

    def __missing__(self, day):
        if len(self) > 1 << 17:
            self.clear()
        made = self[day] = values.date_value(day + self.shift)
        return made


class Maker:
    """What turns pages of one table into Python values and numpy columns."""

    def __init__(self, fields, codec, date_base, whole):
        self.fields = fields
        self.days = _Days(date_base - abi.PDX_DATE_BASE)
        self.codec = codec
        self.date_base = date_base
        self.whole = whole
        self.sliced = single_byte(codec)

    # ----------------------------------------------------- Python values

    def texts(self, page, data):
        """The text of each cell of a text field."""
        return data.decode(self.codec, "backslashreplace").split("\0", page.count)[:page.count]

    def pieces_texts(self, page, data):
        """The text of each memo: its bytes through the code page, the page's
        bytes decoded once where every byte is one character."""
        starts, ends = memoryview(data[0]).cast("Q").tolist(), memoryview(data[1]).cast("Q").tolist()
        raw = page.bytes
        if self.sliced and type(raw) is bytes:
            text = getattr(page, "_text", None)
            if text is None:
                text = page._text = raw.decode(self.codec, "backslashreplace")
            if len(text) == len(raw):
                return [text[a:b] for a, b in zip(starts, ends)]
        codec = self.codec
        return [str(raw[a:b], codec, "backslashreplace") for a, b in zip(starts, ends)]

    def column_values(self, page, i):
        """The Python values of field i, as the package's callbacks make them."""
        f = self.fields[i]
        valid, data = page.columns[i]
        meaning = f.meaning
        if f.cell_kind == values.CELL_INTEGER:
            numbers = memoryview(data).cast("i").tolist()
            if meaning == values.DATE:
                column = list(map(self.days.__getitem__, numbers))
            elif meaning == values.LOGICAL:
                column = [x != 0 for x in numbers]
            elif meaning == values.TIME:
                column = [values.time_value(x) for x in numbers]
            else:
                column = numbers
        elif f.cell_kind == values.CELL_DOUBLE:
            column = memoryview(data).cast("d").tolist()
            if meaning == values.TIMESTAMP:
                base = self.date_base
                column = [values.timestamp_value(x, base) for x in column]
        elif f.cell_kind == values.CELL_PIECES and meaning in (values.BLOB, values.BYTES):
            raw = page.bytes
            column = [bytes(raw[a:b]) or None for a, b in zip(memoryview(data[0]).cast("Q").tolist(),
                                                                memoryview(data[1]).cast("Q").tolist())]
        elif f.cell_kind == values.CELL_TEXT:
            column = self.texts(page, data)
            value = values.text_value(meaning)
            if value is not None:
                for j, (text, ok) in enumerate(zip(column, valid)):
                    try:
                        column[j] = value(text) if ok else None
                    except Exception as e:
                        raise BadCell(j, i, e) from None
        else:
            column = self.pieces_texts(page, data)
        j = valid.find(0)
        while j >= 0:
            column[j] = None
            j = valid.find(0, j + 1)
        return column

    def rows(self, page):
        """The page's records as tuples, in turn."""
        return zip(*[self.column_values(page, i) for i in range(len(self.fields))])
