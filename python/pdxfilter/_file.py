"""The BlockFile this package hands the library for a table it reads through
Python file objects: the seven slots are ctypes callbacks over a binary
file object.  What the files of one table share lives on its FileLog, as
the host layer keeps it on the table's file (host/table_file.cpp), whose
ways of finding the memo file these are."""

import ctypes
import errno
import itertools
import os
import stat
import sys
import threading

from . import _abi as abi

_KEY_OFFSET = abi.HostFile.key.offset
_files = {}  # key -> HostFileObject, while the library holds the file
_keys = itertools.count(1)

# The name the library is told of every table, so that no name is too long
# for it and its memo file is always asked for beside the table: the
# table's file then finds it under the table's own name.
STAND_IN = b"table.db"
_STAND_IN_MEMO = b"table.Mb"

_SEPARATORS = b"/\\:" if os.name == "nt" else b"/"
# Where names are found whatever their case, a sibling is looked up in its
# directory first, so that the name shown is the one there.
_IGNORES_CASE = os.name == "nt"


def name_start(path):
    """The position after the last directory separator of `path` (bytes)."""
    return max(path.rfind(bytes([s])) for s in _SEPARATORS) + 1


def names_memo_file(path):
    """Whether the library can name a memo file after `path` (bytes): it
    turns the next-to-last character, D or d, into M."""
    examined = path[-2:-1] if len(path) >= 2 else path[:1]
    return examined in (b"d", b"D")


def memo_name_of(name):
    """The memo file's name beside a table named `name`."""
    at = len(name) - 2 if len(name) >= 2 else 0
    return name[:at] + b"M" + name[at + 1:]


def same_name_ignoring_case(a, b):
    """Whether two names (bytes) are the same without regard to case: of
    every letter in UTF-8 names, of ASCII letters in others."""
    try:
        return a.decode("utf-8").lower() == b.decode("utf-8").lower()
    except UnicodeDecodeError:
        return a.lower() == b.lower()


def matching_name(directory, name):
    """The entry of `directory` named `name`: that name itself when an entry
    has it, else the first in byte order of the entries that equal it
    without regard to case, so that the choice does not depend on the order
    of the directory; None when none does."""
    try:
        entries = os.listdir(directory or b".")
    except OSError:
        return None
    if name in entries:
        return name
    matches = [e for e in entries if same_name_ignoring_case(e, name)]
    return min(matches) if matches else None


class FileLog:
    """What the files of one table share: the first failure of a read, seek
    or tell, which the library cannot report; the memo file's name beside
    the table (None when the table's name gives none), the one opened last
    and the one refused; and any other exception raised in a callback
    (KeyboardInterrupt, an error of the caller's file object), which is
    raised as itself once the library has returned.  `memo` is a file
    object given for the memo file."""

    def __init__(self, memo_name, memo=None):
        self.memo_name = memo_name
        self.memo = memo
        self.error = None
        self.memo_opened = None  # its path (str)
        self.memo_refused = None  # "path: reason"
        self.interrupt = None

    def fail(self, path, exc):
        if self.error is None:
            self.error = (path, exc)

    def stop(self, exc):
        """An exception that is not the file's failure: the walk stops, and
        the exception is raised as itself after the call."""
        if self.interrupt is None:
            self.interrupt = exc


# The table being driven on this thread, whose log keeps an exception that
# ctypes would drop.
_current = threading.local()


def current_log():
    return getattr(_current, "log", None)


class driving:
    """Context of one call into the library for a table."""

    def __init__(self, log):
        self.log = log

    def __enter__(self):
        self.saved = current_log()
        _current.log = self.log
        if type(sys.unraisablehook) is not _KeepCallbackException:
            sys.unraisablehook = _KeepCallbackException(sys.unraisablehook)

    def __exit__(self, *exc):
        _current.log = self.saved
        interrupt, self.log.interrupt = self.log.interrupt, None
        if interrupt is not None:
            raise interrupt


# ctypes prints and drops an exception that leaves a callback (it can come
# before the callback's first line: a signal's handler raises it there), and
# hands C a 0.  While a table is driven on this thread, such an exception is
# kept in its log instead: the walk stops at the next mark and the exception
# is raised after the call.
class _KeepCallbackException:
    """The hook for exceptions Python cannot raise, in front of the one it
    found (which may change: it is put in front again at each call)."""

    def __init__(self, previous):
        self.previous = previous

    def __call__(self, unraisable):
        log = current_log()
        if log is not None and unraisable.exc_value is not None and "ctypes callback" in (unraisable.err_msg or ""):
            log.stop(unraisable.exc_value)
        else:
            self.previous(unraisable)


class HostFileObject:
    """A Python file object with the BlockFile record the library sees;
    `path` (bytes) names it in messages and gives the directory of its
    siblings (None: a file object without a name, which has none)."""

    def __init__(self, fileobj, path, owned, log):
        self.fileobj = fileobj
        self.path = path
        self.owned = owned
        self.log = log
        self.key = next(_keys)
        self.record = abi.HostFile(_close, _read, None, _seek, _tell, None, _open, self.key)
        _files[self.key] = self

    @property
    def address(self):
        return ctypes.addressof(self.record)

    def release(self):
        """Forget the record; close the file when it is ours."""
        _files.pop(self.key, None)
        if self.owned:
            self.fileobj.close()


def open_path(path, log):
    """A HostFileObject over the file at `path` (bytes or str); raises the
    builtin OSError when it cannot be opened."""
    return HostFileObject(open(os.fsdecode(path), "rb", buffering=0), os.fsencode(path), True, log)


def find_memo(table):
    """Looks for the memo file beside `table` as the library's open of it
    will: whether it is there and can serve (else the log says why not)."""
    memo = _open_sibling(table, _STAND_IN_MEMO)
    if memo is not None:
        memo.release()
    return memo is not None


def _unusable(fileobj):
    """Why a file that is there cannot serve as a memo file, or None."""
    try:
        facts = os.fstat(fileobj.fileno())
    except OSError as e:
        return e.strerror
    if stat.S_ISDIR(facts.st_mode):
        return os.strerror(errno.EISDIR)
    if not stat.S_ISREG(facts.st_mode):
        return "is not a regular file"
    if facts.st_size == 0:
        return "is empty"
    return None


_REFUSED = object()


def _open_memo(log, path):
    """A memo file; None when there is none; _REFUSED when one is there but
    cannot be read or serve (noted in the log): it is the file asked for,
    and no other is looked for in its place."""
    try:
        fileobj = open(path, "rb", buffering=0)
    except FileNotFoundError:
        return None
    except OSError as e:
        why = e.strerror
    else:
        why = _unusable(fileobj)
        if why is None:
            log.memo_opened = os.fsdecode(path)
            return HostFileObject(fileobj, path, True, log)
        fileobj.close()
    if log.memo_refused is None:
        log.memo_refused = "%s: %s" % (os.fsdecode(path), why)
    return _REFUSED


def _open_sibling(reference, name):
    """The sibling `name` of `reference`, beside it: the stand-in's memo
    file is the table's own.  Its name is matched without regard to case
    when no file has it exactly: tables come from case-insensitive file
    systems, and the memo file of orders.db is asked for as orders.Mb."""
    log = reference.log
    if same_name_ignoring_case(name, _STAND_IN_MEMO):
        if log.memo is not None:
            memo_name = getattr(log.memo, "name", None)
            log.memo_opened = os.fsdecode(memo_name) if isinstance(memo_name, (str, bytes)) else "<file>"
            return HostFileObject(log.memo, None, False, log)
        if log.memo_name is None:
            return None
        name = log.memo_name
    if reference.path is None:
        return None
    directory = reference.path[:name_start(reference.path)]
    if _IGNORES_CASE:
        opened = _open_memo(log, directory + (matching_name(directory, name) or name))
    else:
        opened = _open_memo(log, directory + name)
        if opened is None:
            other = matching_name(directory, name)
            if other is not None:
                opened = _open_memo(log, directory + other)
    return None if opened is _REFUSED else opened


def _of(f):
    return _files[ctypes.c_size_t.from_address(f + _KEY_OFFSET).value]


def _failed(f, exc):
    """A failed read or seek: the library sees -1, the table's log the
    reason (an interrupt is kept to be raised as itself)."""
    file = _files.get(ctypes.c_size_t.from_address(f + _KEY_OFFSET).value)
    if file is not None:
        if isinstance(exc, OSError):
            file.log.fail(file.path, exc)
        else:
            file.log.stop(exc)
    return -1


def _close(f):
    try:
        _of(f).release()
        return 0
    except OSError:
        return -1
    except BaseException as e:
        log = current_log()
        if log is not None:
            log.stop(e)
        return -1


_buffer_types = {}


def _read(f, buffer, wanted, delivered):
    done = 0
    try:
        file = _of(f)
        view = _buffer_types.get(wanted)
        if view is None:
            view = _buffer_types.setdefault(wanted, ctypes.c_char * wanted)
        out = memoryview(view.from_address(buffer)).cast("B")
        readinto = getattr(file.fileobj, "readinto", None)
        # A short read is not the end of the file; 0 bytes is.
        while done < wanted:
            if readinto is not None:
                n = readinto(out[done:])
            else:
                chunk = file.fileobj.read(wanted - done)
                n = len(chunk)
                out[done:done + n] = chunk
            if not n:
                break
            done += n
        delivered[0] = done
        return 0
    except BaseException as e:
        delivered[0] = done
        return _failed(f, e)


def _seek(f, whence, offset):
    try:
        file = _of(f)
        if whence == 0:
            file.fileobj.seek(offset, os.SEEK_SET)
        elif whence == 2:
            file.fileobj.seek(offset - (1 << 32) if offset >= 1 << 31 else offset, os.SEEK_END)
        else:
            return -1
        return 0
    except BaseException as e:
        return _failed(f, e)


def _tell(f, position):
    try:
        at = _of(f).fileobj.tell()
        if not 0 <= at < 1 << 32:
            return -1
        position[0] = at
        return 0
    except OSError:
        return -1  # a failed tell costs only a seek
    except BaseException as e:
        return _failed(f, e)


# Only siblings are opened: a path would name a file where the host, not
# the table, stands.
def _open(result, kind, spec, one):
    try:
        if kind != abi.PDX_BLOCK_OPEN_SIBLING:
            return -1
        sibling = abi.SiblingSpec.from_address(spec)
        # All 256 bytes: the name must end within them.
        raw = ctypes.string_at(spec + abi.SiblingSpec.name.offset, abi.PDX_SIBLING_NAME_SIZE)
        end = raw.find(b"\0")
        name = raw[:end]
        reference = _files.get(ctypes.c_size_t.from_address(sibling.reference + _KEY_OFFSET).value)
        if end <= 0 or name_start(name) != 0 or reference is None:
            return -1
        opened = _open_sibling(reference, name)
        if opened is None:
            return -1
        result[0] = opened.address
        return 0
    except BaseException as e:
        log = current_log()
        if log is not None:
            log.stop(e)
        return -1


# The slots every HostFile record holds; module-level, so that they live as
# long as any record may be called.
_close = abi.BlockCloseFn(_close)
_read = abi.BlockReadFn(_read)
_seek = abi.BlockSeekFn(_seek)
_tell = abi.BlockTellFn(_tell)
_open = abi.BlockOpenFn(_open)
