"""libpdxfilter.so through ctypes: its routine table, and finding the
library the way pdxcat does, with the native reader beside it."""

import ctypes
import ntpath
import os
import sys
import threading

from . import _abi as abi
from . import _native
from ._errors import LibraryError


class DamageKind:
    """One entry of the library's table of damage kinds
    (PDX_REQ_DAMAGE_KINDS): its scope, whether the walk ends with it, and
    its words."""

    __slots__ = ("scope", "ends_walk", "one", "many", "words")

    def __init__(self, entry):
        self.scope = entry.scope
        self.ends_walk = bool(entry.endsWalk)
        self.one, self.many, self.words = (getattr(entry, n).decode("ascii", "backslashreplace")
                                           for n in ("one", "many", "words"))


class TypeInfo:
    """One entry of the library's table of types (PDX_REQ_TYPES): `value`
    is its PDX_VALUE_ meaning, `stored_size` 0 where the field's size byte
    gives it."""

    __slots__ = ("code", "name", "value", "stored_size", "cell_kind", "first_version")

    def __init__(self, entry):
        self.code = entry.type
        self.name = (entry.name or b"").decode("ascii", "backslashreplace")
        self.value = entry.value
        self.stored_size = entry.storedSize
        self.cell_kind = entry.cellKind
        self.first_version = entry.firstVersion


_vp = ctypes.c_void_p
_data = ctypes.POINTER(abi.PdxData)
_pos = ctypes.POINTER(ctypes.c_uint32)

# Slot number, name and prototype of each entry point pdxfilter drives.
# Those that call the SO routines keep the GIL (PYFUNCTYPE): each call back
# into Python then costs no taking of the lock, a fifth of a walk's time.
_ENTRY_POINTS = [
    (0, "VwStreamOpen", ctypes.PYFUNCTYPE(ctypes.c_int32, _vp, ctypes.c_int, ctypes.c_char_p,
                                         ctypes.POINTER(abi.PdxFileInfo), _data)),
    (1, "VwStreamSection", ctypes.PYFUNCTYPE(ctypes.c_int32, _vp, _data)),
    (2, "VwStreamRead", ctypes.PYFUNCTYPE(ctypes.c_int32, _vp, _data)),
    (3, "VwStreamTell", ctypes.CFUNCTYPE(ctypes.c_int32, _vp, _pos)),
    (4, "VwStreamSeek", ctypes.CFUNCTYPE(ctypes.c_int32, _vp, _pos)),
    (5, "VwGetInfo", ctypes.CFUNCTYPE(ctypes.c_uint16, _vp, ctypes.c_uint32, ctypes.c_size_t)),
    (6, "VwGetData", ctypes.CFUNCTYPE(None, _vp, _data)),
    (7, "VwSetData", ctypes.CFUNCTYPE(None, _vp, _data)),
    (8, "VwLocalUp", ctypes.CFUNCTYPE(None, _vp, ctypes.POINTER(_vp), _data)),
    (9, "VwLocalDown", ctypes.CFUNCTYPE(None, _vp, ctypes.POINTER(_vp), _data)),
    (10, "VwAllocProc", ctypes.CFUNCTYPE(_data)),
    (11, "VwFreeProc", ctypes.CFUNCTYPE(None, _data)),
    (13, "VwSetSoRtn", ctypes.CFUNCTYPE(None, ctypes.c_int, _vp, _data)),
    (14, "VwStreamClose", ctypes.CFUNCTYPE(None, _vp, _data)),
    (17, "VwStreamReadRecord", ctypes.PYFUNCTYPE(_vp, _vp, ctypes.c_uint32, _data)),
    (18, "VwDoSpecial", ctypes.CFUNCTYPE(None, *[ctypes.c_size_t] * 6)),
]
_OPTIONAL = {"VwDoSpecial"}

# ------------------------------------------------------------ the library

_SONAME = "libpdxfilter.so.0"
_DLL = "pdxfilter.dll"


def _package_dir():
    return os.path.dirname(os.path.realpath(__file__))


def default_candidates(platform=None, environ=None, package_dir=None):
    """Where the library is looked for when neither an argument nor
    PDXFILTER names it.  On Windows: pdxfilter.dll beside the package, in
    the build tree `build/bin` of the source tree the package lies in, then
    in each directory of PATH (which ctypes no longer searches).  Elsewhere:
    the build tree `build/` of the source tree this package lies in (the
    README's build directory; only when it lies in one), then the library
    directory of the prefix the package is installed in."""
    platform = sys.platform if platform is None else platform
    environ = os.environ if environ is None else environ
    here = _package_dir() if package_dir is None else package_dir
    if platform == "win32":
        candidates = [ntpath.join(here, _DLL), ntpath.join(here, "..", "..", "build", "bin", _DLL)]
        candidates += [ntpath.join(d.strip('"'), _DLL) for d in environ.get("PATH", "").split(";") if d.strip('"')]
        return [ntpath.normpath(c) for c in candidates]
    candidates = []
    source_tree = os.path.join(here, "..", "..")
    if os.path.exists(os.path.join(source_tree, "include", "pdxfilter.h")):
        candidates.append(os.path.join(source_tree, "build", "libpdxfilter.so"))
    try:
        from . import _installed
    except ImportError:
        pass
    else:
        candidates.append(os.path.join(here, _installed.LIBRARY))
    return [os.path.normpath(c) for c in candidates]


def library_path(path=None, platform=None, environ=None, exists=os.path.exists, package_dir=None):
    """The file load_library loads: `path`, else $PDXFILTER, else the first
    default candidate that exists, else the name the system's loader finds
    by itself (the soname; on Windows the DLL's name)."""
    platform = sys.platform if platform is None else platform
    environ = os.environ if environ is None else environ
    if path is None:
        path = environ.get("PDXFILTER") or None
    if path is not None:
        path = os.fspath(path)
        # A bare name would be searched for on the library path; the
        # argument names a file.
        separators = "/\\" if platform == "win32" else "/"
        if not any(s in path for s in separators):
            path = "./" + path
        return path
    candidates = default_candidates(platform, environ, package_dir)
    return next((c for c in candidates if exists(c)), _DLL if platform == "win32" else _SONAME)


class Library:
    """One loaded libpdxfilter.so and its routine table."""

    def __init__(self, path):
        self.path = path
        try:
            self._dll = ctypes.CDLL(path, mode=ctypes.DEFAULT_MODE if sys.platform == "win32"
                                    else os.RTLD_NOW | os.RTLD_LOCAL)
        except OSError as e:
            raise LibraryError("cannot load the filter: %s" % e) from None
        try:
            get_rtns = self._dll.VwGetRtns
        except AttributeError:
            raise LibraryError("%s is not a pdxfilter library: it has no VwGetRtns" % path) from None
        get_rtns.argtypes = [ctypes.c_void_p, ctypes.c_uint16]
        get_rtns.restype = None
        table = (ctypes.c_void_p * 19)()
        get_rtns(table, abi.PDX_LEVEL_DO_SPECIAL)
        for slot, name, prototype in _ENTRY_POINTS:
            if table[slot] is None:
                if name in _OPTIONAL:
                    setattr(self, name, None)
                    continue
                raise LibraryError("%s left routines of its table empty" % path)
            setattr(self, name, prototype(table[slot]))
        self._table_address = ctypes.addressof(table)
        self._table = table
        self._check_layout()
        level = self.request(abi.PDX_REQ_LEVEL)
        self.special_level = level.value if level.status == abi.PDX_REQ_DONE else 0
        self.types = self._types()
        self.damage_kinds = self._damage_kinds()
        self.blob_labels = self._blob_labels()
        self.columns, self.columns_missing = _load_columns(path, self)

    def request(self, command, data=None, value=0, routine=None, items=None, count=0):
        """Sends a tagged request through VwDoSpecial; the request as the
        library left it (status PDX_REQ_REFUSED from a library without
        the requests)."""
        r = abi.PdxRequest(ctypes.sizeof(abi.PdxRequest), command, data, value, abi.PDX_REQ_REFUSED, routine, items,
                           count)
        if self.VwDoSpecial is not None:
            self.VwDoSpecial(abi.PDX_SPECIAL_TAG, ctypes.addressof(r), 0, 0, 0, 0)
        return r

    # Room for the largest item the library writes (the build date).
    def _u16_item(self, item):
        out = (ctypes.c_uint16 * 256)()
        return out[0] if self.VwGetInfo(out, item, 0) else None

    def _types(self):
        """The library's table of types by code; empty from a library
        without it."""
        answer = self.request(abi.PDX_REQ_TYPES)
        if answer.status != abi.PDX_REQ_DONE or not answer.items:
            return {}
        entries = ctypes.cast(answer.items, ctypes.POINTER(abi.PdxTypeInfo))[:min(answer.count, 255)]
        return {e.type: TypeInfo(e) for e in entries}

    def _damage_kinds(self):
        """The library's words for each kind of damage, by kind; empty from a
        library without them."""
        answer = self.request(abi.PDX_REQ_DAMAGE_KINDS)
        if answer.status != abi.PDX_REQ_DONE or not answer.items:
            return {}
        entries = ctypes.cast(answer.items, ctypes.POINTER(abi.PdxDamageInfo))[:min(answer.count, 255)]
        return {e.kind: DamageKind(e) for e in entries}

    # The labels the preview gives BLOB, OLE and graphic cells; CSV shows
    # them for whole values too.
    def _blob_labels(self):
        labels = (ctypes.c_char * 19 * 3).in_dll(self._dll, "PdxInit")
        return {code: bytes(labels[i]).split(b"\0")[0].rstrip(b" ").decode("ascii", "backslashreplace")
                for i, code in enumerate((13, 15, 16))}

    def type_of(self, code, version):
        """The entry of type `code` in a table of version byte `version`, or
        None: the library has no decoder for it there."""
        info = self.types.get(code)
        return info if info is not None and version >= info.first_version else None

    # A library of another build (another pointer size, another layout)
    # would be handed a record it reads differently.
    def _check_layout(self):
        init_offset = ctypes.c_uint32.in_dll(self._dll, "InitDataOffset").value
        so_offset = self._u16_item(abi.PDX_INFO_SO_OFFSET)
        if init_offset != abi.PdxData.initData.offset or so_offset != abi.PdxData.soRoutines.offset:
            raise LibraryError("%s lays out PdxData differently from this module (initData at %d, "
                               "soRoutines at %s)" % (self.path, init_offset, so_offset))


_COLUMNS = "libpdxfilter_columns.so"


def _load_columns(path, library):
    """The native reader (python/native) that $PDXFILTER_COLUMNS names, else
    the one beside the library, bound to it; or None and why not (None when
    $PDXFILTER_COLUMNS is empty: the caller asked for none).  Without it the
    package reads through Python callbacks."""
    named = os.environ.get("PDXFILTER_COLUMNS")
    if named == "":
        return None, None
    where = named or (os.path.join(os.path.dirname(path), _COLUMNS) if os.path.dirname(path) else _COLUMNS)
    try:
        return _native.Columns(where, library), None
    except (OSError, AttributeError) as e:  # AttributeError: a reader of another build, without an entry point
        return None, "no native reader (%s)" % e


_loaded = {}
_lock = threading.Lock()


def load_library(path=None):
    """The library library_path chooses.  Each path is loaded once per
    process."""
    path = library_path(path)
    with _lock:
        if path not in _loaded:
            try:
                _loaded[path] = Library(path)
            except LibraryError as e:
                if path in (_SONAME, _DLL):
                    tried = "".join("%s, " % c for c in default_candidates())
                    how = "Windows's DLL search" if path == _DLL else "the dynamic loader"
                    raise LibraryError("cannot find %s (tried %s%s through %s); name it with library= or "
                                       "PDXFILTER" % (_DLL if path == _DLL else "libpdxfilter.so", tried, path,
                                                      how)) from e
                raise
        return _loaded[path]
