"""The host layer's road from a file to an open table (host/recognise.cpp,
host/table_open.cpp) for the tables the native reader does not open: file
objects, and every table when the library has no native reader beside it.
The words are the host layer's, so that both roads say the same of the
same file; the tests hold them to pdxcat's."""

import struct

from . import _abi as abi

# Header offsets (the reader's own names in reader/table_layout.h).
_HEADER = struct.Struct("<HHBBI")  # record size, header size, file type, block size KiB, records
_FIELD_COUNT, _KEY_FIELD_COUNT, _VERSION, _CODE_PAGE = 33, 35, 57, 106
_PROBE = _CODE_PAGE + 2
_FIRST_LONG_LAYOUT_VERSION = 5
_FIRST_VERSION_5, _FIRST_VERSION_7 = 10, 12
_SMALLEST_HEADER = 88
_LARGEST_BLOCK_KIB = 32
_KEYED_TABLE = 0
_TABLE_FILE_TYPES = (_KEYED_TABLE, 2)  # keyed and not; 1 and 3 to 8 are indexes
_LAST_FILE_TYPE = 8
_SQLITE_MAGIC = b"SQLite format 3\0"


class Facts:
    """What a table's header says (pdxhost::TableFacts): version,
    record_count, field_count, key_fields, record_size, header_size,
    block_size, code_page (0: none named), file_size, and file_id, the id
    VwStreamOpen is given."""


class NotATable(Exception):
    """Why a file is not a table the filter reads, in the host layer's words."""


def recognise(fileobj):
    """The facts of the file object's header; raises NotATable, and the
    file object's own OSError when it cannot be read."""
    fileobj.seek(0, 2)
    file_size = fileobj.tell()
    fileobj.seek(0)
    head = b""
    while len(head) < _PROBE:
        chunk = fileobj.read(_PROBE - len(head))
        if not chunk:
            break
        head += chunk
    fileobj.seek(0)
    if not head:
        raise NotATable("is empty")
    if head.startswith(_SQLITE_MAGIC):
        raise NotATable("is an SQLite database")
    if len(head) <= _VERSION:
        raise NotATable("is too short to be a Paradox table")
    head = head.ljust(_PROBE, b"\0")  # what a shorter file does not hold reads as zero bytes
    f = Facts()
    f.record_size, f.header_size, file_type, block_kib, f.record_count = _HEADER.unpack_from(head)
    f.field_count, key_fields = struct.unpack_from("<HH", head, _FIELD_COUNT)
    f.version = head[_VERSION]
    f.block_size = block_kib * 1024
    f.file_size = file_size
    if not (f.record_size > 0 and f.header_size >= _SMALLEST_HEADER and 1 <= block_kib <= _LARGEST_BLOCK_KIB
            and 1 <= f.field_count <= 255 and file_type <= _LAST_FILE_TYPE and f.version >= 3):
        raise NotATable("is not a Paradox table")
    if file_type not in _TABLE_FILE_TYPES:
        raise NotATable("is a Paradox index, not a table")
    if file_size < f.header_size:
        raise NotATable("is too short to be a Paradox table")
    if f.version > _FIRST_VERSION_7:
        raise NotATable("has the version byte %d, newer than Paradox 7 (12), which this filter does not read"
                        % f.version)
    f.file_id = (abi.PDX_FILE_ID_V3 if f.version == 3 else abi.PDX_FILE_ID_V35 if f.version == 4
                 else abi.PDX_FILE_ID_V4 if f.version < _FIRST_VERSION_5
                 else abi.PDX_FILE_ID_V5 if f.version < _FIRST_VERSION_7 else abi.PDX_FILE_ID_V7)
    f.key_fields = key_fields if file_type == _KEYED_TABLE else 0
    f.code_page = struct.unpack_from("<H", head, _CODE_PAGE)[0] if f.version >= _FIRST_LONG_LAYOUT_VERSION else 0
    return f


def refusal_words(facts, opened):
    """Why the library refused a table the header check took for one."""
    if facts.field_count > abi.PDX_MAX_FIELDS:
        return "has %d fields; the filter reads at most %d" % (facts.field_count, abi.PDX_MAX_FIELDS)
    return "the filter does not read this table (VwStreamOpen gave %d)" % opened


# ----------------------------------------------------------- the memo file

# What became of it (pdxhost::MemoFile::State, the native reader's codes).
NOT_NEEDED, FOUND, MISSING, REFUSED, UNNAMED = range(5)


def memo_shown(state, path):
    """The memo file as pdxcat --info names it."""
    if state == FOUND:
        return path
    if state == REFUSED:
        return path + " (not used)"
    if state == UNNAMED:
        return "none: the table's name does not end in .db"
    return "none found"


def memo_trouble(state, path):
    """Why memo cells hold only what the table keeps of them (of a memo
    file found at the open, that it was not found again); empty when none
    is needed."""
    if state == FOUND:
        return "memo file %s could not be opened again" % path
    if state == MISSING:
        return "no memo file " + path
    if state == REFUSED:
        return "memo file " + path
    if state == UNNAMED:
        return "has memo fields, but its name does not end in .db, so it names no memo file"
    return ""


def encoding_note(converter, code_page):
    """The line said when the header's code page gives way to CP437."""
    return "%s does not know the table's code page %s; reading it as CP437" % (converter, code_page)
