"""Where the package looks for the library, on Linux and on Windows (the
Windows rules run here too: they are only paths)."""
import pytest

from pdxfilter import _library

PACKAGE = r"C:\Python311\Lib\site-packages\pdxfilter"
PATH = r'C:\Windows\system32;;"C:\Program Files\Viewer";C:\tools\\'


def windows(path=None, environ=None, present=()):
    return _library.library_path(path, platform="win32", environ={"PATH": PATH} if environ is None else environ,
                                 exists=lambda c: c in present, package_dir=PACKAGE)


def test_windows_looks_beside_the_package_then_the_build_tree_then_on_path():
    assert _library.default_candidates("win32", {"PATH": PATH}, PACKAGE) == [
        PACKAGE + r"\pdxfilter.dll",
        r"C:\Python311\Lib\build\bin\pdxfilter.dll",
        r"C:\Windows\system32\pdxfilter.dll",
        r"C:\Program Files\Viewer\pdxfilter.dll",
        r"C:\tools\pdxfilter.dll",
    ]


@pytest.mark.parametrize("present, chosen", [
    ((PACKAGE + r"\pdxfilter.dll", r"C:\tools\pdxfilter.dll"), PACKAGE + r"\pdxfilter.dll"),
    ((r"C:\Program Files\Viewer\pdxfilter.dll", r"C:\tools\pdxfilter.dll"), r"C:\Program Files\Viewer\pdxfilter.dll"),
    # None found: the name alone, for Windows's own search (the program's
    # folder, the system folders).
    ((), "pdxfilter.dll"),
])
def test_windows_takes_the_first_dll_that_is_there(present, chosen):
    assert windows(present=present) == chosen


@pytest.mark.parametrize("platform, named", [("win32", r"D:\filters\pdxfilter.dll"),
                                             ("linux", "/opt/filters/libpdxfilter.so")])
def test_pdxfilter_and_the_argument_come_before_every_candidate(platform, named):
    environ = {"PDXFILTER": named, "PATH": PATH}
    everything = lambda c: True
    assert _library.library_path(None, platform, environ, everything, PACKAGE) == named
    assert _library.library_path("lib/x.dll", platform, environ, everything, PACKAGE) == "lib/x.dll"
    # A bare name is a file in the current folder, not a search.
    assert _library.library_path("x.dll", platform, environ, everything, PACKAGE) == "./x.dll"
    expected = r"sub\x.dll" if platform == "win32" else r"./sub\x.dll"
    assert _library.library_path(r"sub\x.dll", platform, environ, everything, PACKAGE) == expected


def test_linux_ignores_path_and_falls_back_to_the_soname():
    assert _library.library_path(None, "linux", {"PATH": "/usr/lib"}, lambda c: False, "/pkg") == "libpdxfilter.so.0"
