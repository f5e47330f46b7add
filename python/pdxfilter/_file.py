"""The BlockFile this package hands the library: the seven slots are ctypes
callbacks over a Python binary file object."""

import ctypes
import itertools
import os
import sys
import threading

from . import _abi as abi

_KEY_OFFSET = abi.HostFile.key.offset
_files = {}  # key -> HostFileObject, while the library holds the file
_keys = itertools.count(1)


class FileLog:
    """What the files of one table share: the first failure of a read, seek
    or tell, which the library cannot report, why the memo file could not be
    opened, and any other exception raised in a callback (KeyboardInterrupt,
    an error of the caller's file object), which is raised as itself once
    the library has returned.
    `memo` is a file object given for the memo file."""

    def __init__(self, may_open, memo=None, native=None):
        self.may_open = may_open or memo is not None
        self.memo = memo
        self.native = native  # the native reader, whose file objects read files opened by path
        self.native_files = []
        self.error = None
        self.memo_failure = None
        self.interrupt = None

    def fail(self, path, exc):
        if self.error is None:
            self.error = (path, exc)

    def collect(self):
        """The failures of the native file objects since the last call."""
        for file in self.native_files:
            error = file.record.error
            if error:
                file.record.error = 0
                self.fail(file.path, OSError(error, os.strerror(error)))

    def stop(self, exc):
        """An exception that is not the file's failure: the walk stops, and
        the exception is raised as itself after the call."""
        if self.interrupt is None:
            self.interrupt = exc


# The library calls the open slot with no reference file for a path open:
# the table being driven on this thread names its log.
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
        if self.log.native_files:
            self.log.collect()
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
    """A Python file object with the BlockFile record the library sees."""

    def __init__(self, fileobj, path, owned, log):
        self.fileobj = fileobj
        self.path = path  # bytes, or None for a file object without a name
        self.owned = owned
        self.log = log
        self.key = next(_keys)
        self.native = None
        if owned and log.native is not None:
            # A file opened here by path: the native reader's file object
            # reads it, with this package's close and open.
            self.native = log.native.file(fileobj.fileno(), ctypes.cast(_close, ctypes.c_void_p),
                                          ctypes.cast(_open, ctypes.c_void_p), self.key)
        if self.native:
            self.record = log.native.file_record(self.native)
            log.native_files.append(self)
        else:
            self.native = None
            self.record = abi.HostFile(_close, _read, None, _seek, _tell, None, _open, self.key)
        _files[self.key] = self

    @property
    def address(self):
        return ctypes.addressof(self.record)

    def release(self):
        """Forget the record; close the file when it is ours."""
        _files.pop(self.key, None)
        if self.native is not None:
            self.log.collect()
            self.log.native_files.remove(self)
            native, self.native = self.native, None
            self.log.native.file_free(native)
        if self.owned:
            self.fileobj.close()


def open_path(path, log):
    """A HostFileObject over the file at `path` (bytes or str); raises the
    builtin OSError when it cannot be opened."""
    return HostFileObject(open(os.fsdecode(path), "rb", buffering=0), os.fsencode(path), True, log)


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


def _without_case(directory, name):
    """The entry of `directory` whose name equals `name` without regard to
    ASCII case; of several, the first in byte order, so that the choice
    does not depend on the order of the directory."""
    try:
        entries = os.listdir(directory or b".")
    except OSError:
        return None
    folded = name.lower()
    matches = [e for e in entries if e.lower() == folded]
    return min(matches) if matches else None


def _open_memo(path, log):
    try:
        return open_path(path, log)
    except OSError as e:
        log.memo_failure = (path, e)
        return None


def _open(result, kind, spec, one):
    log = current_log()
    if log is None or not log.may_open:
        return -1
    try:
        opened = None
        if log.memo is not None:
            # The memo file the caller gave: the table's file object names none.
            opened = HostFileObject(log.memo, None, False, log)
        elif kind == abi.PDX_BLOCK_OPEN_PATH:
            opened = _open_memo(ctypes.string_at(spec), log)
        elif kind == abi.PDX_BLOCK_OPEN_SIBLING:
            sibling = abi.SiblingSpec.from_address(spec)
            # All 256 bytes: the name must end within them.
            raw = ctypes.string_at(spec + abi.SiblingSpec.name.offset, abi.PDX_SIBLING_NAME_SIZE)
            end = raw.find(b"\0")
            name = raw[:end]
            reference = _files.get(ctypes.c_size_t.from_address(sibling.reference + _KEY_OFFSET).value)
            if end <= 0 or b"/" in name or reference is None or reference.path is None:
                return -1
            directory = os.path.dirname(reference.path)
            path = os.path.join(directory, name)
            opened = _open_memo(path, log)
            # The name is matched without regard to case when no file has it
            # exactly: tables come from case-insensitive file systems, and
            # the memo file of orders.db is asked for as orders.Mb.
            if opened is None and isinstance(log.memo_failure[1], FileNotFoundError):
                other = _without_case(directory, name)
                if other is not None:
                    opened = _open_memo(os.path.join(directory, other), log)
        if opened is None:
            return -1
        log.memo_failure = None
        result[0] = opened.address
        return 0
    except BaseException as e:
        log.stop(e)
        return -1


# The slots every HostFile record holds; module-level, so that they live as
# long as any record may be called.
_close = abi.BlockCloseFn(_close)
_read = abi.BlockReadFn(_read)
_seek = abi.BlockSeekFn(_seek)
_tell = abi.BlockTellFn(_tell)
_open = abi.BlockOpenFn(_open)
