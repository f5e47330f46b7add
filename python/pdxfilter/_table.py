"""One table driven through the library's routine table, as pdxcat drives
it: the calls in their order, the SO routines that collect what it hands
back, and the checks that keep damaged data out."""

import codecs
import ctypes
import itertools
import os
import struct
import threading
import warnings
import weakref

from . import _abi as abi
from . import _file
from . import _library as lib
from . import _native
from . import _values as values
from ._errors import DamagedTableError, EncryptedTableError, LibraryError, NotATableError, ReadError

# ------------------------------------------------- recognising the file

# Header offsets (the reader's own names in reader/table_layout.h).
_HEADER = struct.Struct("<HHBBI")  # record size, header size, file type, block size KiB, records
_FIELD_COUNT, _KEY_FIELD_COUNT, _VERSION, _CODE_PAGE = 33, 35, 57, 106
_FIRST_LONG_LAYOUT_VERSION = 5
_SMALLEST_HEADER = 88
_KEYED_TABLE = 0
_TABLE_FILE_TYPES = (_KEYED_TABLE, 2)  # keyed and not; 1 and 3 to 8 are indexes
_LAST_FILE_TYPE = 8
_SQLITE_MAGIC = b"SQLite format 3\0"
_BLOCK_HEADER_SIZE = 6


class _Facts:
    """What the file's first bytes say, before the library sees it."""


def _recognise(fileobj, library):
    fileobj.seek(0, os.SEEK_END)
    file_size = fileobj.tell()
    fileobj.seek(0)
    head = b""
    while len(head) < _CODE_PAGE + 2:
        chunk = fileobj.read(_CODE_PAGE + 2 - len(head))
        if not chunk:
            break
        head += chunk
    fileobj.seek(0)
    if not head:
        raise NotATableError("is empty")
    if head.startswith(_SQLITE_MAGIC):
        raise NotATableError("is an SQLite database")
    if len(head) <= _VERSION:
        raise NotATableError("is too short to be a Paradox table")
    f = _Facts()
    f.record_size, f.header_size, file_type, block_kib, f.record_count = _HEADER.unpack_from(head)
    f.field_count, f.key_fields = struct.unpack_from("<HH", head, _FIELD_COUNT)
    f.version = head[_VERSION]
    f.block_size = block_kib * 1024
    f.file_size = file_size
    if not (f.record_size > 0 and f.header_size >= _SMALLEST_HEADER and 1 <= block_kib <= 32
            and 1 <= f.field_count <= 255 and file_type <= _LAST_FILE_TYPE and f.version >= 3):
        raise NotATableError("is not a Paradox table")
    if file_type not in _TABLE_FILE_TYPES:
        raise NotATableError("is a Paradox index, not a table")
    if file_type != _KEYED_TABLE:
        f.key_fields = 0
    if file_size < f.header_size:
        raise NotATableError("is too short to be a Paradox table")
    if f.version <= 9:
        f.file_id = {3: abi.PDX_FILE_ID_V3, 4: abi.PDX_FILE_ID_V35}.get(f.version, abi.PDX_FILE_ID_V4)
    elif f.version <= 12 and {abi.PDX_FILE_ID_V5, abi.PDX_FILE_ID_V7} <= library.more_file_ids:
        f.file_id = abi.PDX_FILE_ID_V7 if f.version == 12 else abi.PDX_FILE_ID_V5
    elif f.version <= 12:
        raise NotATableError("is a Paradox 5 or 7 table, which this filter does not read")
    else:
        raise NotATableError("has the version byte %d, of no Paradox version this filter reads"
                             % f.version)
    f.code_page = None
    if f.version >= _FIRST_LONG_LAYOUT_VERSION and len(head) >= _CODE_PAGE + 2:
        f.code_page = struct.unpack_from("<H", head, _CODE_PAGE)[0] or None
    return f


# --------------------------------------------------------------- fields

class Field:
    """One field: its name (decoded), the name of its Paradox type (the
    library's), its type code, stored size, display width, the codes of its
    description and `meaning`, the PDX_VALUE_ code of what its cells hold
    (None for a code the library has no decoder for here)."""

    __slots__ = ("name", "type", "type_code", "size", "width", "cell_kind", "cell_sub_kind", "cell_format",
                 "cell_param", "cell_flag", "meaning")

    def __init__(self, name, type_code, size, definition, info):
        self.name = name
        self.type_code = type_code
        self.type = info.name if info is not None else "code %d" % type_code
        self.meaning = info.value if info is not None else None
        self.size = size
        self.width = definition.width
        self.cell_kind = definition.cellKind
        self.cell_sub_kind = definition.cellSubKind
        self.cell_format = definition.cellFormat
        self.cell_param = definition.cellParam
        self.cell_flag = definition.cellFlag

    def __repr__(self):
        return "Field(%r, %r, size=%d, width=%d)" % (self.name, self.type, self.size, self.width)


class _Pieces(list):
    """The pieces of one memo, BLOB or bytes cell, until the record ends."""


class _Walk:
    """The state of one reading run: what the library reported, and for the
    package's own SO routines the page they fill."""

    def __init__(self, decode, page_size):
        self.decode = decode
        self.page_size = page_size
        self.page = []
        self.records = 0
        self.ended = False
        self.halted = False  # stopped on trouble: nothing more is read
        self.stop_at_mark = False  # a failed read: the record in progress is not whole
        self.problems = []
        self.events = []  # the damage routine's reports: (kind, field, position)
        self.marks = 0


class _RowsPage:
    """A page of the package's own SO routines: offsets and tuples."""

    def __init__(self, entries):
        self.offsets = [offset for offset, _ in entries]
        self.rows = [cells for _, cells in entries]
        self.count = len(entries)


_PAGE = 1000  # records a VwStreamRead of the package's own SO routines, as a viewer fills a page
_NATIVE_PAGE = 4096  # records a VwStreamRead of the native reader

# What each kind of damage does to a value, as problems name it.
_VALUE_DAMAGE = {
    abi.PDX_DAMAGE_MEMO_CUT: "the memo file ends inside the value, which holds only what it has",
    abi.PDX_DAMAGE_MEMO_OUTSIDE: "the value lies outside the memo file and reads as empty",
    abi.PDX_DAMAGE_MEMO_MISMATCH: "the memo file's entry does not match the record's and reads as empty",
    abi.PDX_DAMAGE_MEMO_SHARED: "the value is one that other records hold too, past the memo file's size, "
                                "and reads as empty",
    abi.PDX_DAMAGE_MEMO_READ: "a read of the memo file failed",
}
_RECORD_DAMAGE = {
    abi.PDX_DAMAGE_RECORD_CUT: "the table file ends inside the record at offset %d",
    abi.PDX_DAMAGE_RECORD_PLACE: "the record at offset %d does not lie in a data block",
    abi.PDX_DAMAGE_CHAIN_LOOP: "the chain of data blocks comes back to the block at offset %d",
    abi.PDX_DAMAGE_CHAIN_OUTSIDE: "the chain of data blocks leads out of the file at offset %d",
    abi.PDX_DAMAGE_TABLE_READ: "a read of the table file failed at offset %d",
}
_READ_FAILURES = (abi.PDX_DAMAGE_TABLE_READ, abi.PDX_DAMAGE_MEMO_READ)


def _plural(n, one, many):
    return one if n == 1 else many


class _Held:
    """What a table holds of the library and of the files, freed once: by
    close(), else when the table is collected (a finalizer that runs no
    Python code for a closed table, so that Ctrl-C cannot land in it)."""

    def __init__(self, library):
        self.library = library
        self.data = None
        self.stream = ctypes.c_void_p()
        self.columns = None
        self.page = None
        self.file = None
        self.log = None

    def release(self):
        # Each is taken before it is freed: an exception (a signal's) between
        # two steps leaves nothing to be freed twice.  The library closes the
        # memo file through the package's callback: in the table's driving
        # context, so that an interrupt there is raised after.
        rt = self.library
        data, self.data = self.data, None
        stream, self.stream = self.stream, ctypes.c_void_p()
        columns, self.columns = self.columns, None
        file, self.file = self.file, None
        try:
            if data is not None and stream:
                with _file.driving(self.log):
                    rt.VwStreamClose(stream, data)
                    rt.VwLocalDown(stream, ctypes.byref(ctypes.c_void_p()), data)
        finally:
            if data is not None:
                rt.VwFreeProc(data)
            if columns is not None:
                columns.free(self.page)
            if file is not None:
                file.release()


def _held(name):
    return property(lambda t: getattr(t._held, name), lambda t, v: setattr(t._held, name, v))


class Table:
    """An open Paradox table; see pdxfilter.open."""

    _data, _stream, _columns, _page, _file, _log = map(_held, ("data", "stream", "columns", "page", "file", "log"))

    def __init__(self, source, encoding=None, *, library=None, whole=True, strict=True, memo=None):
        self._library = lib.load_library(library)
        self._lock = threading.RLock()
        self._held = _Held(self._library)
        self._release = weakref.finalize(self, self._held.release)
        self._walk = None
        self.fields = []
        self.strict = strict
        self.problems = []
        native = _columns_of(self._library)
        if isinstance(source, (str, bytes, os.PathLike)):
            self.path = os.fsdecode(source)
            self._log = _file.FileLog(may_open=True, memo=memo, native=native)
            self._file = _file.open_path(source, self._log)
        else:
            name = getattr(source, "name", None)
            self.path = os.fsdecode(name) if isinstance(name, (str, bytes)) else "<file>"
            # Without a name there is nowhere to look for a memo file.
            self._log = _file.FileLog(may_open=self.path != "<file>", memo=memo, native=native)
            self._file = _file.HostFileObject(source, os.fsencode(self.path) if self.path != "<file>" else None,
                                              False, self._log)
        try:
            self._open(encoding, whole)
        except BaseException:
            self.close()
            raise

    def _open(self, encoding, whole):
        try:
            facts = _recognise(self._file.fileobj, self._library)
        except NotATableError as e:
            raise NotATableError("%s: %s" % (self.path, e)) from None
        self._facts = facts
        self.version_byte = facts.version
        self.record_count = facts.record_count
        self.code_page = facts.code_page
        self.encoding = encoding or "cp%d" % (facts.code_page or 437)
        try:
            codecs.lookup(self.encoding)
        except LookupError:
            if encoding:
                raise
            warnings.warn("%s: Python does not know the table's code page %s; reading it as cp437"
                          % (self.path, self.encoding), stacklevel=4)
            self.encoding = "cp437"

        rt = self._library
        self._data = rt.VwAllocProc()
        if not self._data:
            self._data = None
            raise MemoryError("no memory for the table's PdxData")
        rt.VwLocalUp(self._file.address, ctypes.byref(self._stream), self._data)
        if not self._stream:
            raise MemoryError("no memory for the table's stream")
        data = self._data.contents
        self._stream_pos = ctypes.c_uint32.from_address(ctypes.addressof(data) + abi.PdxData.streamPos.offset)
        self._register()

        info = abi.PdxFileInfo()
        # The library makes the memo file's name from the table's; a memo file
        # given as a file object needs none.
        name = b"table.db" if self._log.memo is not None else os.fsencode(self.path)
        with _file.driving(self._log):
            opened = rt.VwStreamOpen(self._stream, facts.file_id, name, ctypes.byref(info), self._data)
            if opened == -4:
                raise EncryptedTableError("%s: is encrypted" % self.path)
            if opened != 0:
                raise NotATableError("%s: %s" % (self.path, self._refusal(opened)))
            self.type_name = info.typeName.decode("ascii", "backslashreplace")
            # Whole memos and BLOB bytes, where the library has the command
            # (after VwStreamOpen, before the descriptions).
            self.whole_values = False
            if whole and rt.special_level >= 1:
                values = rt.request(abi.PDX_REQ_VALUES, ctypes.addressof(data), abi.PDX_VALUES_WHOLE)
                self.whole_values = values.status == abi.PDX_REQ_DONE
            self._defs = []
            self._date_base = abi.PDX_DATE_BASE
            rt.VwStreamSection(self._stream, self._data)
            self._start = self._save()
        self._describe(data)

    def _refusal(self, result):
        """Why VwStreamOpen refused a table recognised here: too many
        fields, or memo fields in a table whose name gives no memo file
        name (the next-to-last character turned from D into M)."""
        if self._facts.field_count > abi.PDX_MAX_FIELDS:
            return "has %d fields; the filter reads at most %d" % (self._facts.field_count, abi.PDX_MAX_FIELDS)
        name = self.path
        examined = name[-2] if len(name) >= 2 else name[:1]
        if examined not in ("d", "D"):
            return "has memo fields, but its name does not end in .db, so the filter cannot name its memo file"
        return "the filter does not read this table (VwStreamOpen gave %d)" % result

    def _describe(self, data):
        self.fields = []
        cell_decoders, finishers = [], []
        for i, d in enumerate(self._defs):
            stored = data.fields[i] if i < abi.PDX_MAX_FIELDS else data.fields[0]
            f = Field(d.name.decode(self.encoding, "backslashreplace"), stored.type, stored.size, d,
                      self._library.type_of(stored.type, self.version_byte))
            self.fields.append(f)
            cell_decoders.append(values.cell_decoder(f.meaning, f.cell_kind, self.encoding, self._date_base))
            finishers.append(values.pieces_finisher(f.meaning, self.encoding, self.whole_values)
                             if f.cell_kind == values.CELL_PIECES else None)
        self._cell_decoders = cell_decoders
        self._finishers = finishers
        self._piece_fields = [i for i, fin in enumerate(finishers) if fin is not None]
        self._field_count = len(self.fields)
        self.key = [f.name for f in self.fields[:self._facts.key_fields]]
        if self._columns is not None:
            kinds = (ctypes.c_uint16 * max(1, len(self.fields)))(*[f.cell_kind for f in self.fields])
            if self._columns.set_fields(self._page, len(self.fields), kinds, int(self.whole_values)) != 0:
                raise MemoryError("no memory for the table's page of columns")
            self._maker = _native.Maker(self.fields, self.encoding, self._date_base, self.whole_values)

    def _memo_missing(self):
        data = self._data.contents
        name = data.memoName.decode(self.encoding, "backslashreplace")
        failure = self._log.memo_failure
        why = ""
        if failure is not None and not isinstance(failure[1], FileNotFoundError):
            why = " (%s: %s)" % (os.fsdecode(failure[0] or b""), failure[1].strerror or failure[1])
        return "no usable memo file %s%s; memo cells show only the text kept in the table" % (name, why)

    # ---------------------------------------------------- SO routines

    def _register(self):
        """The routines of the description, and those of the records: the
        native reader's where the library has it beside it, else closures of
        this table (the user words are not needed).  Kept on the table so
        that they live as long as the library may call them."""
        rt = self._library
        self._routines = {
            abi.PDX_SO_FIELDS_BEGIN: abi.SOFieldsBeginFn(self._on_fields_begin),
            abi.PDX_SO_FIELD_DEF: abi.SOFieldDefFn(self._on_field_def),
            abi.PDX_SO_DATE_BASE: abi.SODateBaseFn(self._on_date_base),
        }
        columns = self._log.native
        if columns is not None:
            self._page = columns.new(_NATIVE_PAGE)
            if not self._page:
                raise MemoryError("no memory for the table's page of columns")
            self._columns = columns
            columns.attach(self._page, columns.table, ctypes.cast(self._data, ctypes.c_void_p))
        else:
            self._routines.update({
                abi.PDX_SO_MARK: abi.SOMarkFn(self._on_mark),
                abi.PDX_SO_CELL: abi.SOCellFn(self._on_cell),
                abi.PDX_SO_TEXT_START: abi.SOTextFn(self._on_text_start),
                abi.PDX_SO_TEXT_MORE: abi.SOTextFn(self._on_text_more),
            })
            self._damage_routine = abi.PdxDamageFn(self._on_damage)
            rt.request(abi.PDX_REQ_DAMAGE, ctypes.addressof(self._data.contents),
                       routine=ctypes.cast(self._damage_routine, ctypes.c_void_p))
        for so_id, routine in self._routines.items():
            rt.VwSetSoRtn(so_id, ctypes.cast(routine, ctypes.c_void_p), self._data)
        self._cells = []

    def _set_cell_routines(self, on):
        """Registers the cell routines, or puts SODummy back so that a walk
        for the offsets alone costs no call per cell."""
        for so_id in (abi.PDX_SO_CELL, abi.PDX_SO_TEXT_START, abi.PDX_SO_TEXT_MORE):
            routine = ctypes.cast(self._routines[so_id], ctypes.c_void_p) if on else None
            self._library.VwSetSoRtn(so_id, routine, self._data)

    def _on_fields_begin(self, u1, u2):
        self._defs = []

    def _on_field_def(self, definition, u1, u2):
        try:
            copy = abi.PdxFieldDef()
            ctypes.pointer(copy)[0] = definition[0]
            self._defs.append(copy)
        except BaseException as e:
            self._log.stop(e)

    def _on_date_base(self, base, zero, u1, u2):
        self._date_base = base

    # The routines of the records keep every exception from ctypes, which
    # would print it and go on: it stops the walk, and is raised after.
    def _on_cell(self, value, u1, u2):
        cells = self._cells
        i = len(cells)
        if value is None or i >= self._field_count:
            cells.append(None)
            return
        try:
            cells.append(self._cell_decoders[i](value))
        except Exception as e:
            cells.append(None)
            self._fail_walk("field %s: the filter's value cannot be read (%s)" % (self.fields[i].name, e))
        except BaseException as e:
            self._log.stop(e)

    def _on_text_start(self, text, length, more, u1, u2):
        try:
            self._cells.append(_Pieces([ctypes.string_at(text, length)] if length > 0 else []))
        except BaseException as e:
            self._log.stop(e)

    def _on_text_more(self, text, length, more, u1, u2):
        try:
            cells = self._cells
            if not cells or type(cells[-1]) is not _Pieces:
                cells.append(_Pieces())
            if length > 0:
                cells[-1].append(ctypes.string_at(text, length))
        except BaseException as e:
            self._log.stop(e)

    def _on_damage(self, kind, field, position, u1, u2):
        try:
            walk = self._walk
            if walk is not None:
                walk.events.append((kind, field, position))
                if kind in _READ_FAILURES:
                    walk.stop_at_mark = True
        except BaseException as e:
            self._log.stop(e)

    def _fail_walk(self, problem):
        walk = self._walk
        if walk is not None and not walk.halted:
            walk.halted = True
            walk.problems.append(problem)

    def _on_mark(self, kind, position, u1, u2):
        walk = self._walk
        cells = self._cells
        self._cells = []
        try:
            walk.marks += 1
            if kind == abi.PDX_MARK_END:
                walk.ended = True
                return 0
            # After a failed read or an interrupt the record in progress is
            # not whole: it is left out, and the walk ends.
            if walk.stop_at_mark or self._log.error is not None or self._log.interrupt is not None:
                walk.halted = True
            if kind != abi.PDX_MARK_RECORD or walk.halted:
                return 1 if walk.halted else 0
            if walk.decode:
                n = self._field_count
                if len(cells) != n:
                    cells = (cells + [None] * n)[:n]
                finishers = self._finishers
                for i in self._piece_fields:
                    c = cells[i]
                    if type(c) is _Pieces:
                        cells[i] = finishers[i](c)
                walk.page.append((position, tuple(cells)))
            else:
                walk.page.append((position, None))
            walk.records += 1
            return 1 if len(walk.page) >= walk.page_size else 0
        except BaseException as e:  # never into the library
            self._log.stop(e)
            walk.halted = True
            return 1

    # -------------------------------------------------------- reading

    def _save(self):
        rt = self._library
        rt.VwStreamTell(self._stream, ctypes.byref(self._stream_pos))
        area = (ctypes.c_uint8 * abi.PDX_SAVE_AREA_SIZE)()
        rt.VwGetData(area, self._data)
        return area

    def _restore(self, area):
        rt = self._library
        rt.VwSetData(area, self._data)
        if rt.VwStreamSeek(self._stream, ctypes.byref(self._stream_pos)) != 0:
            self._log.fail(self._file.path, OSError("cannot seek in the table file"))

    def _check_open(self):
        if self._data is None:
            raise ValueError("I/O operation on a closed table")

    def _raise_io_error(self):
        path, e = self._log.error
        where = os.fsdecode(path) if path is not None else self.path
        raise ReadError(getattr(e, "errno", None) or 0, "%s: %s" % (where, getattr(e, "strerror", None) or e))

    def _run(self, walk, offset=None):
        """One VwStreamRead (or VwStreamReadRecord of `offset`) for `walk`:
        its page, with the walk's marks, end and damage brought up to date.
        Runs under the lock, in the table's driving context."""
        if self._columns is None:
            walk.page = []
            self._walk = walk
            self._cells = []
            try:
                self._set_cell_routines(walk.decode)
                if offset is None:
                    self._library.VwStreamRead(self._stream, self._data)
                else:
                    self._library.VwStreamReadRecord(self._stream, offset, self._data)
            finally:
                self._walk = None
            return _RowsPage(walk.page)
        c = self._columns
        if offset is None:
            view = c.read(self._page, c.table, self._stream, self._data, int(walk.decode))
        else:
            view = c.read_record(self._page, c.table, self._stream, self._data, offset)
        page = _native.Page(view, self.fields, walk.decode)
        if page.halted == 2:
            raise MemoryError("no memory for a page of the table's values")
        walk.marks += page.marks
        walk.ended = walk.ended or page.ended
        walk.halted = walk.halted or bool(page.halted)
        walk.events.extend((kind, field, position) for kind, field, position, _ in page.events)
        walk.records += page.count
        return page

    def _rows_of(self, page, walk, fields=None):
        """The Python values of a native page's fields (all, or those named
        by index), or its rows; a value that cannot be made ends the walk
        before its record, as the package's own SO routines do."""
        maker = self._maker
        bad = None
        while True:
            try:
                made = maker.rows(page) if fields is None else {i: maker.column_values(page, i) for i in fields}
                break
            except _native.BadCell as e:
                bad = e  # each one lies before the last: the page is cut there
                walk.records -= page.count - e.row
                page.cut(e.row)
        if bad is not None:
            walk.halted = True
            walk.problems.append("field %s: the filter's value cannot be read (%s)"
                                 % (self.fields[bad.field].name, bad.error))
        return made

    def _pages(self, decode, columns=None):
        """Every record from the first, a page per VwStreamRead, each with its
        rows (`columns`: the fields of a native page whose Python values are
        made; the page itself then).  Each run keeps its own position, so
        that runs may interleave."""
        position = self._start
        page_size = _PAGE
        walk = _Walk(decode, page_size)
        while True:
            with self._lock:
                self._check_open()
                marks = walk.marks
                with _file.driving(self._log):
                    self._restore(position)
                    page = self._run(walk)
                    position = self._save()
            if walk.marks == marks and not walk.halted:
                raise LibraryError("%s: the filter stopped before the end of the table" % self.path)
            if self._columns is not None and decode:
                if columns is None:
                    page.rows = self._rows_of(page, walk)
                else:
                    page.values = self._rows_of(page, walk, columns)
            yield page
            if self._log.error is not None:
                self._raise_io_error()
            if walk.ended or walk.halted:
                break
        self._finish(walk.records, self._problems_of(walk))

    def _problems_of(self, walk):
        """What the damage routine reported in a run, a text per kind of
        damage and field (with the first record it was met in), then what
        the package met itself."""
        counts = {}
        for kind, field, position in walk.events:
            key = (kind, -1 if kind == abi.PDX_DAMAGE_MEMO_MISSING else field)
            if key in counts:
                counts[key][0] += 1
            else:
                counts[key] = [1, position]
        problems = []
        for (kind, field), (n, first) in counts.items():
            name = self.fields[field].name if 0 <= field < len(self.fields) else "#%d" % field
            where = ("the record at offset %d" % first if n == 1
                     else "%d records, the first at offset %d" % (n, first))
            if kind == abi.PDX_DAMAGE_CHAIN_END:
                continue  # the header's count of records, below, says so
            if kind == abi.PDX_DAMAGE_MEMO_MISSING:
                problems.append(self._memo_missing())
            elif kind == abi.PDX_DAMAGE_BCD_DIGITS:
                problems.append("field %s: %d BCD %s a digit above 9 and read%s as None (%s)" % (
                    name, n, _plural(n, "cell holds", "cells hold"), _plural(n, "s", ""),
                    "in " + where if n == 1 else where))
            elif kind in _VALUE_DAMAGE:
                problems.append("field %s: %s (%s)" % (name, _VALUE_DAMAGE[kind], where))
            elif kind in _RECORD_DAMAGE:
                problems.append(_RECORD_DAMAGE[kind] % first + ("" if n == 1 else " (and %d more)" % (n - 1)))
            else:
                problems.append("damage of kind %d (%s)" % (kind, where))
        return problems + walk.problems

    def _finish(self, records, problems):
        if records != self.record_count:
            problems.append("the header counts %d records; %d were read" % (self.record_count, records))
        if not problems:
            return
        if self.strict:
            raise DamagedTableError(self.path, problems, records, self.record_count)
        self.problems.extend(p for p in problems if p not in self.problems)

    def records(self, as_dict=False):
        """Every record in turn, as a tuple of values (a dict by field name
        with as_dict=True).  Memory stays flat: the library is read a page
        at a time."""
        rows = itertools.chain.from_iterable(page.rows for page in self._pages(True))
        if as_dict:
            names = [f.name for f in self.fields]
            return (dict(zip(names, cells)) for cells in rows)
        return rows

    __iter__ = records

    def __len__(self):
        """The number of records the header promises; a damaged table may
        yield fewer (DamagedTableError says how many)."""
        return self.record_count

    def offsets(self):
        """The file offset of every record in turn, for read()."""
        return itertools.chain.from_iterable(page.offsets for page in self._pages(False))

    def _starts_record(self, offset):
        """Whether a record of the table could start at `offset`: wholly in
        the file, at a record's place in a data block."""
        f = self._facts
        if offset < f.header_size or offset + f.record_size > f.file_size:
            return False
        in_block = (offset - f.header_size) % f.block_size
        return (in_block >= _BLOCK_HEADER_SIZE and (in_block - _BLOCK_HEADER_SIZE) % f.record_size == 0
                and in_block + f.record_size <= f.block_size)

    def read(self, offset):
        """The one record at a file offset that offsets() gave."""
        if not self._starts_record(offset):
            raise ValueError("%s: no record starts at offset %d" % (self.path, offset))
        walk = _Walk(True, 1)
        with self._lock:
            self._check_open()
            with _file.driving(self._log):
                saved = self._save()
                page = self._run(walk, offset)
                self._restore(saved)
        rows = page.rows if self._columns is None else list(self._rows_of(page, walk))
        if self._log.error is not None:
            self._raise_io_error()
        problems = self._problems_of(walk)
        if not rows or problems:
            problems = problems or ["the filter gave no record at offset %d" % offset]
            if self.strict or not rows:
                raise DamagedTableError(self.path, problems, len(rows), 1)
            self.problems.extend(p for p in problems if p not in self.problems)
        return rows[0]

    def to_pandas(self, columns=None, nrows=None, chunksize=None):
        """The table as a pandas DataFrame; see pdxfilter.read_pandas."""
        from ._pandas import frame, frames
        if chunksize is not None:
            return frames(self, columns, nrows, chunksize)
        return frame(self, columns, nrows)

    # ------------------------------------------------------ lifetime

    @property
    def version(self):
        """The Paradox version as the library names it: "2/3", "3.5", "4"..."""
        prefix = "Paradox Version "
        return self.type_name[len(prefix):] if self.type_name.startswith(prefix) else self.type_name

    def close(self):
        """Hands the file back and frees what the library holds; the file is
        closed when the table opened it."""
        with self._lock:
            self._release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return "<pdxfilter.Table %r, Paradox %s, %d records, %d fields>" % (
            self.path, getattr(self, "version", "?"), self.record_count, len(self.fields))


_said_slow = set()


def _columns_of(library):
    """The library's native reader, or None; that it is missing is said once
    for each library."""
    if library.columns is None and library.columns_missing and library.path not in _said_slow:
        _said_slow.add(library.path)
        warnings.warn("pdxfilter: %s; reading through Python callbacks, which is several times slower"
                      % library.columns_missing, RuntimeWarning, stacklevel=3)
    return library.columns
