"""One table driven through the library's routine table, as pdxcat drives
it: the calls in their order, the SO routines that collect what it hands
back, and the checks that keep damaged data out."""

import codecs
import ctypes
import os
import struct
import threading
import warnings

from . import _file
from . import _library as lib
from . import _values as values
from ._errors import DamagedTableError, EncryptedTableError, LibraryError, NotATableError, ReadError

# ------------------------------------------------- recognising the file

# Header offsets (the reader's own names in reader/table_layout.h).
_HEADER = struct.Struct("<HHBBI")  # record size, header size, file type, block size KiB, records
_FIELD_COUNT, _VERSION, _CODE_PAGE = 33, 57, 106
_FIRST_LONG_LAYOUT_VERSION = 5
_SMALLEST_HEADER = 88
_TABLE_FILE_TYPES = (0, 2)  # keyed and not; 1 and 3 to 8 are indexes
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
    f.field_count = struct.unpack_from("<H", head, _FIELD_COUNT)[0]
    f.version = head[_VERSION]
    f.block_size = block_kib * 1024
    f.file_size = file_size
    if not (f.record_size > 0 and f.header_size >= _SMALLEST_HEADER and 1 <= block_kib <= 32
            and 1 <= f.field_count <= 255 and file_type <= _LAST_FILE_TYPE and f.version >= 3):
        raise NotATableError("is not a Paradox table")
    if file_type not in _TABLE_FILE_TYPES:
        raise NotATableError("is a Paradox index, not a table")
    if file_size < f.header_size:
        raise NotATableError("is too short to be a Paradox table")
    if f.version <= 9:
        f.file_id = {3: lib.PDX_FILE_ID_V3, 4: lib.PDX_FILE_ID_V35}.get(f.version, lib.PDX_FILE_ID_V4)
    elif f.version <= 12 and {lib.PDX_FILE_ID_V5, lib.PDX_FILE_ID_V7} <= library.more_file_ids:
        f.file_id = lib.PDX_FILE_ID_V7 if f.version == 12 else lib.PDX_FILE_ID_V5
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
    """One field: its name (decoded), the name of its Paradox type, its type
    code, stored size, display width and the codes of its description."""

    __slots__ = ("name", "type", "type_code", "size", "width", "cell_kind", "cell_sub_kind", "cell_format",
                 "cell_param", "cell_flag")

    def __init__(self, name, type_code, size, definition):
        self.name = name
        self.type_code = type_code
        self.type = values.TYPE_NAMES.get(type_code, "code %d" % type_code)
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
    """The state of one reading run, which the SO routines work on."""

    def __init__(self, decode, page_size):
        self.decode = decode
        self.page_size = page_size
        self.page = []
        self.records = 0
        self.ended = False
        self.halted = False  # stopped on trouble: nothing more is read
        self.problems = []
        self.error = None  # an exception raised inside an SO routine
        self.marks = 0
        self.invalid_bcd = {}  # field index: BCD cells that are empty but stored


_PAGE = 1000  # records a VwStreamRead, as a viewer fills a page
_BCD_STORED_SIZE = 17  # whatever the size byte, which is its number of decimals
_BCD_PRESENT = 0x40  # bit 6 of the first stored byte: the cell is not empty


class Table:
    """An open Paradox table; see pdxfilter.open."""

    def __init__(self, source, encoding=None, *, library=None, whole=True, strict=True):
        self._library = lib.load_library(library)
        self._lock = threading.RLock()
        self._data = None
        self._stream = ctypes.c_void_p()
        self._walk = None
        self._file = None
        self.strict = strict
        self.problems = []
        if isinstance(source, (str, bytes, os.PathLike)):
            self.path = os.fsdecode(source)
            self._log = _file.FileLog(may_open=True)
            self._file = _file.open_path(source, self._log)
        else:
            name = getattr(source, "name", None)
            self.path = os.fsdecode(name) if isinstance(name, (str, bytes)) else "<file>"
            # Without a name there is nowhere to look for a memo file.
            self._log = _file.FileLog(may_open=self.path != "<file>")
            self._file = _file.HostFileObject(source, os.fsencode(self.path) if self._log.may_open else None,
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
        self._stream_pos = ctypes.c_uint32.from_address(ctypes.addressof(data) + lib.PdxData.streamPos.offset)
        self._register()

        info = lib.PdxFileInfo()
        with _file.driving(self._log):
            opened = rt.VwStreamOpen(self._stream, facts.file_id, os.fsencode(self.path), ctypes.byref(info),
                                     self._data)
            if opened == -4:
                raise EncryptedTableError("%s: is encrypted" % self.path)
            if opened != 0:
                raise NotATableError("%s: %s" % (self.path, self._refusal(opened)))
            self.type_name = info.typeName.decode("ascii", "backslashreplace")
            # Whole memos and BLOB bytes, where the library has the command
            # (after VwStreamOpen, before the descriptions).
            # A library without the command leaves those bytes of PdxData
            # unused, not cleared: they mean nothing then.
            self.whole_values = False
            if whole and rt.special_level >= 1:
                values = rt.request(lib.PDX_REQ_VALUES, ctypes.addressof(data), lib.PDX_VALUES_WHOLE)
                self.whole_values = values.status == lib.PDX_REQ_DONE
            self._defs = []
            self._date_base = lib.PDX_DATE_BASE
            rt.VwStreamSection(self._stream, self._data)
            self._start = self._save()
        self._describe(data)

    def _refusal(self, result):
        """Why VwStreamOpen refused a table recognised here: too many
        fields, or memo fields in a table whose name gives no memo file
        name (the next-to-last character turned from D into M)."""
        if self._facts.field_count > lib.PDX_MAX_FIELDS:
            return "has %d fields; the filter reads at most %d" % (self._facts.field_count, lib.PDX_MAX_FIELDS)
        name = self.path
        examined = name[-2] if len(name) >= 2 else name[:1]
        if examined not in ("d", "D"):
            return "has memo fields, but its name does not end in .db, so the filter cannot name its memo file"
        return "the filter does not read this table (VwStreamOpen gave %d)" % result

    def _describe(self, data):
        self.fields = []
        cell_decoders, finishers = [], []
        for i, d in enumerate(self._defs):
            stored = data.fields[i] if i < lib.PDX_MAX_FIELDS else data.fields[0]
            f = Field(d.name.decode(self.encoding, "backslashreplace"), stored.type, stored.size, d)
            self.fields.append(f)
            cell_decoders.append(values.cell_decoder(f.type_code, f.cell_kind, f.cell_sub_kind, self.encoding,
                                                     self._date_base))
            finishers.append(values.pieces_finisher(f.type_code, f.cell_sub_kind, self.encoding)
                             if f.cell_kind == values.CELL_PIECES else None)
        self._cell_decoders = cell_decoders
        self._finishers = finishers
        self._piece_fields = [i for i, fin in enumerate(finishers) if fin is not None]
        self._field_count = len(self.fields)
        # Where each BCD field lies in a record: an empty cell whose stored
        # value is marked present held a digit above 9, which the library
        # gives as empty; that is damage, not an empty cell.
        self._bcd_fields = []
        offset = 0
        for i, f in enumerate(self.fields):
            is_bcd = f.cell_kind == values.CELL_TEXT and f.cell_sub_kind == f.type_code == values.TYPE_BCD
            if is_bcd:
                self._bcd_fields.append((i, offset))
            offset += _BCD_STORED_SIZE if is_bcd else f.size & 0xFF
        needs_memo_file = values.MEMO_TYPES | (values.BLOB_TYPES if self.whole_values else frozenset())
        self.memo_problem = None
        if any(f.type_code in needs_memo_file for f in self.fields) and not data.hasMemo:
            name = data.memoName.decode(self.encoding, "backslashreplace")
            failure = self._log.memo_failure
            why = ""
            if failure is not None and not isinstance(failure[1], FileNotFoundError):
                why = " (%s: %s)" % (os.fsdecode(failure[0] or b""), failure[1].strerror or failure[1])
            self.memo_problem = "no usable memo file %s%s; memo cells show only the text kept in the table" % (
                name, why)

    # ---------------------------------------------------- SO routines

    def _register(self):
        # Closures of this table: the user words are not needed.  Kept on
        # the table so that they live as long as the library may call them.
        self._routines = {
            lib.PDX_SO_MARK: lib.SOMarkFn(self._on_mark),
            lib.PDX_SO_CELL: lib.SOCellFn(self._on_cell),
            lib.PDX_SO_TEXT_START: lib.SOTextFn(self._on_text_start),
            lib.PDX_SO_TEXT_MORE: lib.SOTextFn(self._on_text_more),
            lib.PDX_SO_FIELDS_BEGIN: lib.SOFieldsBeginFn(self._on_fields_begin),
            lib.PDX_SO_FIELD_DEF: lib.SOFieldDefFn(self._on_field_def),
            lib.PDX_SO_DATE_BASE: lib.SODateBaseFn(self._on_date_base),
        }
        for so_id, routine in self._routines.items():
            self._library.VwSetSoRtn(so_id, ctypes.cast(routine, ctypes.c_void_p), self._data)
        self._cells = []

    def _set_cell_routines(self, on):
        """Registers the cell routines, or puts SODummy back so that a walk
        for the offsets alone costs no call per cell."""
        for so_id in (lib.PDX_SO_CELL, lib.PDX_SO_TEXT_START, lib.PDX_SO_TEXT_MORE):
            routine = ctypes.cast(self._routines[so_id], ctypes.c_void_p) if on else None
            self._library.VwSetSoRtn(so_id, routine, self._data)

    def _on_fields_begin(self, u1, u2):
        self._defs = []

    def _on_field_def(self, definition, u1, u2):
        copy = lib.PdxFieldDef()
        ctypes.pointer(copy)[0] = definition[0]
        self._defs.append(copy)

    def _on_date_base(self, base, zero, u1, u2):
        self._date_base = base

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

    def _on_text_start(self, text, length, more, u1, u2):
        self._cells.append(_Pieces([ctypes.string_at(text, length)] if length > 0 else []))

    def _on_text_more(self, text, length, more, u1, u2):
        cells = self._cells
        if not cells or type(cells[-1]) is not _Pieces:
            cells.append(_Pieces())
        if length > 0:
            cells[-1].append(ctypes.string_at(text, length))

    def _fail_walk(self, problem):
        walk = self._walk
        if walk is not None and not walk.halted:
            walk.halted = True
            walk.problems.append(problem)

    def _record_problem(self, offset):
        """Why the record at `offset` is not true data, or None: a record
        lies wholly in the file and in one data block."""
        f = self._facts
        if offset + f.record_size > f.file_size:
            return "the table file ends inside the record at offset %d" % offset
        in_block = (offset - f.header_size) % f.block_size if offset >= f.header_size else -1
        if (in_block < _BLOCK_HEADER_SIZE or (in_block - _BLOCK_HEADER_SIZE) % f.record_size
                or in_block + f.record_size > f.block_size):
            return "the record at offset %d does not lie in a data block" % offset
        return None

    def _on_mark(self, kind, position, u1, u2):
        walk = self._walk
        cells = self._cells
        self._cells = []
        try:
            walk.marks += 1
            if kind == lib.PDX_MARK_END:
                walk.ended = True
                return 0
            if kind != lib.PDX_MARK_RECORD or walk.halted:
                return 1 if walk.halted else 0
            # A failed read looks like the end of the data to the library:
            # nothing after it is true.
            if self._log.error is not None:
                walk.halted = True
                return 1
            problem = self._record_problem(position)
            if problem is not None:
                self._fail_walk(problem)
                return 1
            if walk.decode:
                n = self._field_count
                if len(cells) != n:
                    cells = (cells + [None] * n)[:n]
                finishers = self._finishers
                for i in self._piece_fields:
                    c = cells[i]
                    if type(c) is _Pieces:
                        cells[i] = finishers[i](c)
                for i, at in self._bcd_fields:
                    if cells[i] is None and (self._file.byte_at(position + at) or 0) & _BCD_PRESENT:
                        walk.invalid_bcd[i] = walk.invalid_bcd.get(i, 0) + 1
                walk.page.append((position, tuple(cells)))
            else:
                walk.page.append((position, None))
            walk.records += 1
            return 1 if len(walk.page) >= walk.page_size else 0
        except BaseException as e:  # never into the library
            walk.error = e
            walk.halted = True
            return 1

    # -------------------------------------------------------- reading

    def _save(self):
        rt = self._library
        rt.VwStreamTell(self._stream, ctypes.byref(self._stream_pos))
        area = (ctypes.c_uint8 * lib.PDX_SAVE_AREA_SIZE)()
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

    def _pages(self, decode, page_size=_PAGE):
        """Every record from the first, a page per VwStreamRead.  Each run
        keeps its own position, so that runs may interleave."""
        position = self._start
        walk = _Walk(decode, page_size)
        while True:
            with self._lock:
                self._check_open()
                walk.page = []
                self._walk = walk
                self._cells = []
                with _file.driving(self._log):
                    self._set_cell_routines(decode)
                    self._restore(position)
                    marks = walk.marks
                    self._library.VwStreamRead(self._stream, self._data)
                    position = self._save()
                self._walk = None
            page = walk.page
            if walk.error is not None:
                raise walk.error
            if walk.marks == marks and not walk.halted:
                raise LibraryError("%s: the filter stopped before the end of the table" % self.path)
            yield page
            if self._log.error is not None:
                self._raise_io_error()
            if walk.ended or walk.halted:
                break
        self._finish(walk.records, self._problems_of(walk))

    def _problems_of(self, walk):
        problems = [self.memo_problem] if self.memo_problem else []
        problems += walk.problems
        for i, n in sorted(walk.invalid_bcd.items()):
            problems.append("field %s: %d BCD cell%s a digit above 9 and read%s as None" % (
                self.fields[i].name, n, " holds" if n == 1 else "s hold", "s" if n == 1 else ""))
        return problems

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
        if as_dict:
            names = [f.name for f in self.fields]
            for page in self._pages(True):
                for _, cells in page:
                    yield dict(zip(names, cells))
        else:
            for page in self._pages(True):
                for _, cells in page:
                    yield cells

    __iter__ = records

    def offsets(self):
        """The file offset of every record in turn, for read()."""
        for page in self._pages(False):
            for offset, _ in page:
                yield offset

    def read(self, offset):
        """The one record at a file offset that offsets() gave."""
        f = self._facts
        if offset < f.header_size or self._record_problem(offset) is not None:
            raise ValueError("%s: no record starts at offset %d" % (self.path, offset))
        with self._lock:
            self._check_open()
            walk = _Walk(True, 1)
            self._walk = walk
            self._cells = []
            with _file.driving(self._log):
                self._set_cell_routines(True)
                saved = self._save()
                self._library.VwStreamReadRecord(self._stream, offset, self._data)
                self._restore(saved)
            self._walk = None
        if walk.error is not None:
            raise walk.error
        if self._log.error is not None:
            self._raise_io_error()
        problems = self._problems_of(walk)
        if not walk.page or problems:
            problems = problems or ["the filter gave no record at offset %d" % offset]
            if self.strict or not walk.page:
                raise DamagedTableError(self.path, problems, len(walk.page), 1)
            self.problems.extend(p for p in problems if p not in self.problems)
        return walk.page[0][1]

    def to_pandas(self):
        """The whole table as a pandas DataFrame; see pdxfilter.read_pandas."""
        from ._pandas import frame
        return frame(self)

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
            rt = self._library
            if self._data is not None:
                if self._stream:
                    rt.VwStreamClose(self._stream, self._data)
                    file = ctypes.c_void_p()
                    rt.VwLocalDown(self._stream, ctypes.byref(file), self._data)
                    self._stream = ctypes.c_void_p()
                rt.VwFreeProc(self._data)
                self._data = None
            if self._file is not None:
                self._file.release()
                self._file = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        # A table that was never closed; at the interpreter's exit the
        # modules it needs may be gone already.
        try:
            if getattr(self, "_lock", None) is not None:
                self.close()
        except Exception:
            pass

    def __repr__(self):
        return "<pdxfilter.Table %r, Paradox %s, %d records, %d fields>" % (
            self.path, getattr(self, "version", "?"), self.record_count, len(self.fields))
