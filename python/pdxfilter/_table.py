"""One table driven through the library's routine table, as pdxcat drives
it.  A table opened by path is opened by the native reader through the
host layer's one road (host/table_open); a file object, or any table when
the library has no native reader beside it, on the package's own road
(_road), with the same verdicts and words.  Then the calls in their order,
the SO routines that collect what the library hands back (the native
reader's pages, else the package's own), and the checks that keep damaged
data out."""

import codecs
import contextlib
import ctypes
import itertools
import os
import threading
import warnings
import weakref

from . import _abi as abi
from . import _damage
from . import _file
from . import _library as lib
from . import _native
from . import _road
from . import _values as values
from ._errors import (DamagedTableError, EncryptedTableError, LibraryError, NotATableError, ReadError,
                      WrongPasswordError)

_BLOCK_HEADER_SIZE = 6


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


class _Walk:
    """The state of one reading run: what the library reported, and for the
    package's own SO routines the page they fill."""

    def __init__(self, decode, page_size, numbered=True):
        self.decode = decode
        self.page_size = page_size
        self.numbered = numbered  # records have numbers from 1: a walk from the first
        self.page = []
        self.records = 0
        self.ended = False
        self.halted = False  # stopped on trouble: nothing more is read
        self.stop_at_mark = False  # a failed read: the record in progress is not whole
        self.problems = []
        self.events = []  # the damage routine's reports: (kind, field, position, record number or 0)
        self.marks = 0


class _RowsPage:
    """A page of the package's own SO routines: offsets and tuples."""

    def __init__(self, entries):
        self.offsets = [offset for offset, _ in entries]
        self.rows = [cells for _, cells in entries]
        self.count = len(entries)


_PAGE = 1000  # records a VwStreamRead of the package's own SO routines, as a viewer fills a page
_NATIVE_PAGE = 4096  # records a VwStreamRead of the native reader

_READ_FAILURES = (abi.PDX_DAMAGE_TABLE_READ, abi.PDX_DAMAGE_MEMO_READ)


class _Held:
    """What a table holds of the library and of the files, freed once: by
    close(), else when the table is collected (a finalizer that runs no
    Python code for a closed table, so that Ctrl-C cannot land in it)."""

    def __init__(self, library):
        self.library = library
        self.opened = None  # the native reader's table, which holds the rest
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
        # context, so that an interrupt there is raised after.  The page
        # goes after the table it is attached to.
        rt = self.library
        opened, self.opened = self.opened, None
        data, self.data = self.data, None
        stream, self.stream = self.stream, ctypes.c_void_p()
        columns, self.columns = self.columns, None
        page, self.page = self.page, None
        file, self.file = self.file, None
        try:
            if opened is not None:
                columns.close(opened)
            elif data is not None and stream:
                with _file.driving(self.log):
                    rt.VwStreamClose(stream, data)
                    rt.VwLocalDown(stream, ctypes.byref(ctypes.c_void_p()), data)
        finally:
            if data is not None and opened is None:
                rt.VwFreeProc(data)
            if page is not None:
                columns.free(page)
            if file is not None:
                file.release()


def _held(name):
    return property(lambda t: getattr(t._held, name), lambda t, v: setattr(t._held, name, v))


class _Opening:
    """What the open of either road leaves for the table: the header's
    facts, the library's name of the version, the encoding the road decided
    and its note, whether whole values were granted, the date base, the
    fields' descriptions (PdxFieldDef, type code, stored size), the damage
    reported meanwhile and the memo file's state, path and words."""


class Table:
    """An open Paradox table; see pdxfilter.open."""

    _data, _stream, _columns, _page, _file, _log, _opened = map(
        _held, ("data", "stream", "columns", "page", "file", "log", "opened"))

    def __init__(self, source, encoding=None, *, library=None, whole=True, strict=True, memo=None, password=None):
        self._library = lib.load_library(library)
        self._lock = threading.RLock()
        self._held = _Held(self._library)
        self._release = weakref.finalize(self, self._held.release)
        self._walk = None
        self._sibling_facts = None
        self.fields = []
        self.strict = strict
        self.problems = []
        self._columns = _columns_of(self._library)
        password = _password_bytes(password)
        try:
            if isinstance(source, (str, bytes, os.PathLike)):
                self.path = os.fsdecode(source)
                if self._columns is not None and memo is None:
                    opening = self._open_native(whole, password)
                else:
                    self._log = _file.FileLog(self._memo_name(os.fsencode(source)), memo)
                    self._file = _file.open_path(source, self._log)
                    opening = self._open_own(whole, password)
            else:
                name = getattr(source, "name", None)
                self.path = os.fsdecode(name) if isinstance(name, (str, bytes)) else "<file>"
                path = os.fsencode(self.path) if self.path != "<file>" else None
                self._log = _file.FileLog(self._memo_name(path), memo)
                self._file = _file.HostFileObject(source, path, False, self._log)
                opening = self._open_own(whole, password)
            self._opened_as(opening, encoding)
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _memo_name(path):
        """The memo file's name beside the table at `path` (bytes), or None
        when its name gives none."""
        if path is None or not _file.names_memo_file(path):
            return None
        return _file.memo_name_of(path[_file.name_start(path):])

    # ------------------------------------------------------ the roads

    def _open_native(self, whole, password):
        """The host layer's road, in the native reader."""
        c = self._columns
        opened = c.open(c.table, os.fsencode(self.path), int(whole), password, len(password or b""))
        if not opened:
            raise MemoryError("no memory to open the table")
        self._opened = opened
        o = opened.contents
        message = _native.text(o.message)
        if o.verdict == _native.UNREADABLE:
            raise OSError(o.error, os.strerror(o.error), self.path) if o.error else ReadError(0, message)
        if o.verdict == _native.READ_FAILED:
            raise ReadError(o.error, message)
        if o.verdict == _native.NOT_A_TABLE:
            raise NotATableError(message)
        if o.verdict == _native.ENCRYPTED:
            raise EncryptedTableError(message)
        if o.verdict == _native.WRONG_PASSWORD:
            raise WrongPasswordError(message)
        if o.verdict != _native.OPENED:
            raise LibraryError(message)
        self._data = o.data
        self._stream = ctypes.c_void_p(o.stream)
        f = _Opening()
        f.facts = _road.Facts()
        for name, member in (("file_size", "fileSize"), ("record_count", "recordCount"), ("block_size", "blockSize"),
                             ("version", "version"), ("key_fields", "keyFields"), ("code_page", "codePage"),
                             ("header_size", "headerSize"), ("record_size", "recordSize")):
            setattr(f.facts, name, getattr(o, member))
        f.type_name = _native.text(o.typeName)
        f.encoding, f.encoding_note = _native.text(o.encoding), _native.text(o.encodingNote)
        f.whole = bool(o.wholeValues)
        f.date_base = o.dateBase
        f.definitions = [(d.definition, d.type, d.size) for d in o.fields[:o.fieldCount]]
        f.events = [(e.kind, e.field, e.position, 1) for e in o.events[:o.eventCount]]
        f.memo_state = o.memoState
        f.memo_shown, f.memo_trouble = _native.text(o.memoShown), _native.text(o.memoTrouble)
        return f

    def _open_own(self, whole, password):
        """The package's own road, over its file objects: the host layer's
        steps (host/table_open.cpp) in the same order."""
        try:
            facts = _road.recognise(self._file.fileobj)
        except _road.NotATable as e:
            raise NotATableError("%s: %s" % (self.path, e)) from None
        rt = self._library
        self._data = rt.VwAllocProc()
        if not self._data:
            self._data = None
            raise MemoryError("no memory for the table's PdxData")
        rt.VwLocalUp(self._file.address, ctypes.byref(self._stream), self._data)
        if not self._stream:
            raise MemoryError("no memory for the table's stream")
        self._register()

        f = _Opening()
        f.facts = facts
        f.events = self._open_events = []
        self._defs = []
        self._date_base = abi.PDX_DATE_BASE
        info = abi.PdxFileInfo()
        data = self._data.contents
        log = self._log
        with _file.driving(log):
            if password is not None:
                # The library keeps the password's check value, not the password.
                held = ctypes.create_string_buffer(password, len(password))
                rt.request(abi.PDX_REQ_PASSWORD, ctypes.addressof(data), 0, None, ctypes.addressof(held), len(password))
                ctypes.memset(held, 0, len(password))
            opened = rt.VwStreamOpen(self._stream, facts.file_id, _file.STAND_IN, ctypes.byref(info), self._data)
            # A read that failed is the file's trouble, not the table's.
            if log.error is not None:
                self._raise_io_error()
            if opened == -4 and password is not None:
                raise WrongPasswordError("%s: wrong password" % self.path)
            if opened == -4:
                raise EncryptedTableError("%s: is encrypted" % self.path)
            if opened != 0:
                raise NotATableError("%s: %s" % (self.path, _road.refusal_words(facts, opened)))
            f.type_name = info.typeName.decode("ascii", "backslashreplace")
            # Whole memos and BLOB bytes, where the library has the command
            # (after VwStreamOpen, before the descriptions).
            f.whole = False
            if whole and rt.special_level >= 1:
                answer = rt.request(abi.PDX_REQ_VALUES, ctypes.addressof(data), abi.PDX_VALUES_WHOLE)
                f.whole = answer.status == abi.PDX_REQ_DONE
            rt.VwStreamSection(self._stream, self._data)
        f.encoding, f.encoding_note = "CP%d" % (facts.code_page or 437), ""
        f.date_base = self._date_base
        f.definitions = [(d, data.fields[i if i < abi.PDX_MAX_FIELDS else 0].type,
                          data.fields[i if i < abi.PDX_MAX_FIELDS else 0].size) for i, d in enumerate(self._defs)]
        self._find_memo_file(f, data)
        return f

    def _find_memo_file(self, f, data):
        """What became of the memo file: the library looks for it in its open
        when the table has memo fields, and at the first record when it has
        BLOB fields alone; then it is looked for here."""
        meanings = [self._library.type_of(type_code, f.facts.version) for _, type_code, _ in f.definitions]
        meanings = [m.value if m is not None else None for m in meanings]
        log = self._log
        f.memo_state, path = _road.NOT_NEEDED, ""
        if values.MEMO in meanings or (values.BLOB in meanings and f.whole):
            if data.hasMemo != 0 if values.MEMO in meanings else _file.find_memo(self._file):
                f.memo_state, path = _road.FOUND, log.memo_opened
            elif log.memo is None and log.memo_name is None:
                f.memo_state = _road.UNNAMED
            elif log.memo_refused is not None:
                f.memo_state, path = _road.REFUSED, log.memo_refused
            elif log.memo is not None:
                f.memo_state, path = _road.MISSING, log.memo_opened or "<file>"
            else:
                table = os.fsencode(self.path)
                f.memo_state, path = _road.MISSING, os.fsdecode(table[:_file.name_start(table)] + log.memo_name)
        f.memo_shown, f.memo_trouble = _road.memo_shown(f.memo_state, path), _road.memo_trouble(f.memo_state, path)

    # -------------------------------------------------- the open table

    def _opened_as(self, f, encoding):
        """The table as a road opened it, in the encoding asked for, else the
        one the road decided (or CP437 where Python does not know that)."""
        facts = self._facts = f.facts
        self.version_byte = facts.version
        self.record_count = facts.record_count
        self.code_page = facts.code_page or None
        self.type_name = f.type_name
        self.whole_values = f.whole
        self._date_base = f.date_base
        self._stream_pos = ctypes.c_uint32.from_address(ctypes.addressof(self._data.contents)
                                                        + abi.PdxData.streamPos.offset)
        self._open_events = f.events
        self._memo_trouble = f.memo_trouble
        self.memo_file = None if f.memo_state == _road.NOT_NEEDED else f.memo_shown
        if encoding:
            codecs.lookup(encoding)
            self.encoding = encoding
        else:
            decided, note = f.encoding, f.encoding_note
            try:
                codecs.lookup(decided)
            except LookupError:
                decided, note = "CP437", _road.encoding_note("Python", decided)
            if note:
                warnings.warn("%s: %s" % (self.path, note), stacklevel=4)
            self.encoding = decided.lower()
        self._describe(f.definitions)
        self._start = self._save()

    def _describe(self, definitions):
        self.fields = []
        cell_decoders, finishers, strips = [], [], []
        for definition, type_code, size in definitions:
            f = Field(definition.name.decode(self.encoding, "backslashreplace"), type_code, size, definition,
                      self._library.type_of(type_code, self.version_byte))
            self.fields.append(f)
            cell_decoders.append(values.cell_decoder(f.meaning, f.cell_kind, self.encoding, self._date_base))
            finishers.append(values.pieces_finisher(f.meaning, self.encoding)
                             if f.cell_kind == values.CELL_PIECES else None)
            strips.append(values.strips_pieces(f.meaning, self.whole_values))
        self._cell_decoders = cell_decoders
        self._finishers = finishers
        self._strips = strips
        self._piece_fields = [i for i, fin in enumerate(finishers) if fin is not None]
        self._field_count = len(self.fields)
        self.key = [f.name for f in self.fields[:self._facts.key_fields]]
        c = self._columns
        if c is not None:
            # The page's SO routines and damage routine, from now on.
            self._page = c.new(_NATIVE_PAGE)
            if not self._page:
                raise MemoryError("no memory for the table's page of columns")
            c.attach(self._page, c.table, ctypes.cast(self._data, ctypes.c_void_p))
            kinds = (ctypes.c_uint16 * max(1, len(self.fields)))(*[f.cell_kind for f in self.fields])
            if c.set_fields(self._page, len(self.fields), kinds, int(self.whole_values)) != 0:
                raise MemoryError("no memory for the table's page of columns")
            self._maker = _native.Maker(self.fields, self.encoding, self._date_base, self.whole_values)


    # ---------------------------------------------------- SO routines

    def _register(self):
        """The routines of the description and the damage routine, for the
        open; those of the records where the native reader's page does not
        take them.  Kept on the table so that they live as long as the
        library may call them."""
        rt = self._library
        self._routines = {
            abi.PDX_SO_FIELDS_BEGIN: abi.SOFieldsBeginFn(self._on_fields_begin),
            abi.PDX_SO_FIELD_DEF: abi.SOFieldDefFn(self._on_field_def),
            abi.PDX_SO_DATE_BASE: abi.SODateBaseFn(self._on_date_base),
        }
        if self._columns is None:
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

    def _pieces(self, cells):
        i = len(cells)
        cells.append(values.Pieces(i < self._field_count and self._strips[i]))

    def _on_text_start(self, text, length, more, u1, u2):
        try:
            cells = self._cells
            self._pieces(cells)
            if length > 0:
                cells[-1].add(ctypes.string_at(text, length))
        except BaseException as e:
            self._log.stop(e)

    def _on_text_more(self, text, length, more, u1, u2):
        try:
            cells = self._cells
            if not cells or type(cells[-1]) is not values.Pieces:
                self._pieces(cells)
            if length > 0:
                cells[-1].add(ctypes.string_at(text, length))
        except BaseException as e:
            self._log.stop(e)

    def _on_damage(self, kind, field, position, u1, u2):
        try:
            walk = self._walk
            if walk is None:  # the open's, before the first record
                self._open_events.append((kind, field, position, 1))
            else:
                walk.events.append((kind, field, position, walk.records + 1 if walk.numbered else 0))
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
                    if type(c) is values.Pieces:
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
            raise LibraryError("%s: the filter could not go back to a saved reading position" % self.path)

    def _check_open(self):
        if self._data is None:
            raise ValueError("I/O operation on a closed table")

    def _driving(self):
        """The context of a call into the library: the package's file
        objects', or none for a table the native reader opened."""
        return _file.driving(self._log) if self._log is not None else contextlib.nullcontext()

    def _read_error(self):
        """The first read or seek of the table's files that failed: its errno
        (0 where the system gave none) and "path: reason"; None while none
        did."""
        if self._opened is not None:
            return self._columns.read_error(self._opened)
        if self._log.error is None:
            return None
        path, e = self._log.error
        where = os.fsdecode(path) if path is not None else self.path
        return getattr(e, "errno", None) or 0, "%s: %s" % (where, getattr(e, "strerror", None) or e)

    def _raise_io_error(self):
        raise ReadError(*self._read_error())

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
        walk.events.extend((kind, field, position, walk.records + record + 1 if walk.numbered else 0)
                           for kind, field, position, record in page.events)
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
        that runs may interleave.  The damage the open reported counts in
        each."""
        position = self._start
        walk = _Walk(decode, _PAGE)
        walk.events.extend(self._open_events)
        while True:
            with self._lock:
                self._check_open()
                # After a failed read nothing of the table is sure: a read of
                # the field names, in the open, leaves no record to read.
                if self._read_error() is not None:
                    self._raise_io_error()
                marks = walk.marks
                with self._driving():
                    self._restore(position)
                    page = self._run(walk)
                    position = self._save()
                # A native page's values are made before another run reads
                # into the buffers it may still be read from.
                if self._columns is not None and decode:
                    if columns is None:
                        page.rows = self._rows_of(page, walk)
                    else:
                        page.values = self._rows_of(page, walk, columns)
            if walk.marks == marks and not walk.halted:
                raise LibraryError("%s: the filter stopped before the end of the table" % self.path)
            yield page
            if self._read_error() is not None:
                self._raise_io_error()
            if walk.ended or walk.halted:
                break
        problems = self._problems_of(walk)
        # Fewer records than the header counts, and no report that says so.
        if walk.records != self.record_count and not _damage.ends_walk(walk.events, self._library.damage_kinds):
            problems.append("the header counts %d records; %d were read" % (self.record_count, walk.records))
        self._finish(walk.records, problems)

    def _problems_of(self, walk):
        """What the damage routine reported in a run, a line per kind of
        damage and field in the library's words, as pdxcat says it, then
        what the package met itself."""
        problems = _damage.lines(walk.events, self._library.damage_kinds, [f.name for f in self.fields],
                                 self.record_count, walk.records, self._memo_trouble)
        return problems + walk.problems

    def _finish(self, records, problems):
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
        walk = _Walk(True, 1, numbered=False)
        with self._lock:
            self._check_open()
            if self._read_error() is not None:
                self._raise_io_error()
            with self._driving():
                saved = self._save()
                page = self._run(walk, offset)
                self._restore(saved)
            rows = page.rows if self._columns is None else list(self._rows_of(page, walk))
        if self._read_error() is not None:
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

    def _siblings(self):
        """What the files beside the table state, read once.  The native
        reader reads them, through the host layer as pdxcat does; a table
        the package's own road opened asks it of the table's path, and
        without the native reader (Windows) or a path (a file object of no
        name) there is nothing to read them with: empty lists."""
        if self._sibling_facts is None:
            c = self._columns
            empty = {"indexes": [], "checks": [], "references": [], "not_used": []}
            if c is None:
                self._sibling_facts = empty
            elif self._opened is not None:
                self._sibling_facts = c.siblings(self._opened)
            elif os.path.isfile(self.path):
                opened = c.open(c.table, os.fsencode(self.path), 0, None, 0)
                try:
                    self._sibling_facts = c.siblings(opened) if opened else empty
                finally:
                    if opened:
                        c.close(opened)
            else:
                self._sibling_facts = empty
        return self._sibling_facts

    @property
    def indexes(self):
        """The table's indexes as its sibling files state them, a dict each:
        file, primary (the .PX), name (of a composite index), fields (names),
        unique, descending, case_insensitive, maintained, sort_order.  Stale
        or damaged files are left out (see siblings_not_used)."""
        return self._siblings()["indexes"]

    @property
    def checks(self):
        """The validity checks of its .VAL, a dict a field: field, required,
        minimum, maximum, default (numbers as numbers, dates and text as
        str, None where not stated), picture and lookup (a table's name)."""
        return self._siblings()["checks"]

    @property
    def references(self):
        """Its referential integrity: name, fields, parent (the parent
        table's file name), parent_fields (1-based positions), on_update
        ("cascade" or "restrict")."""
        return self._siblings()["references"]

    @property
    def siblings_not_used(self):
        """The sibling files left out, "PATH: why" (stale, damaged, a layout
        not read)."""
        return self._siblings()["not_used"]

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


def _password_bytes(password):
    """The password as the library takes it: bytes as given, str as UTF-8
    (as a terminal hands it to pdxcat); None for none."""
    if password is None or isinstance(password, bytes):
        return password
    if isinstance(password, str):
        return password.encode("utf-8", "surrogateescape")
    raise TypeError("password is str or bytes, not %s" % type(password).__name__)


def _columns_of(library):
    """The library's native reader, or None; that it is missing is said once
    for each library."""
    if library.columns is None and library.columns_missing and library.path not in _said_slow:
        _said_slow.add(library.path)
        warnings.warn("pdxfilter: %s; reading through Python callbacks, which is several times slower"
                      % library.columns_missing, RuntimeWarning, stacklevel=3)
    return library.columns
