"""cmake --install puts the package under the prefix, where it finds the
installed library by itself."""

import os
import pathlib
import subprocess
import sys

import pytest

from conftest import SAMPLE, SOURCE_DIR


def test_installed_package_reads_with_the_installed_library(tmp_path):
    build = os.environ.get("PDX_BUILD_DIR")
    if not build:
        pytest.skip("PDX_BUILD_DIR names no build tree to install")
    prefix = tmp_path / "prefix"
    cmake = os.environ.get("PDX_CMAKE", "cmake")
    subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    packages = list(prefix.glob("lib/python3*/site-packages/pdxfilter/__init__.py"))
    assert len(packages) == 1
    env = {k: v for k, v in os.environ.items() if k != "PDXFILTER"}
    env["PYTHONPATH"] = str(packages[0].parent.parent)
    script = ("import pdxfilter; t = pdxfilter.open(%r); print(pdxfilter.load_library().path); "
              "print(pdxfilter.__file__); print(list(t)[:2]); print(pdxfilter.load_library().columns.path)"
              % str(SAMPLE))
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    library, package, records, native = run.stdout.splitlines()
    assert pathlib.Path(library).resolve() == (prefix / "lib" / "libpdxfilter.so.0").resolve()
    assert pathlib.Path(native).resolve() == (prefix / "lib" / "libpdxfilter_columns.so").resolve()
    assert pathlib.Path(package).is_relative_to(prefix)
    assert records.startswith("[('B-1001', 'Hex bolt M8 x 40, zinc', datetime.date(2019, 3, 14), 1200")


def test_the_package_imports_at_the_top_of_the_source_tree():
    # The README's first Python line, run where it is run: the link at the
    # top of the tree names the package, whose library is the one under test.
    script = "import pdxfilter; print(pdxfilter.__file__); print(list(pdxfilter.open('samples/parts.db'))[:1])"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    run = subprocess.run([sys.executable, "-c", script], cwd=SOURCE_DIR, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    package, records = run.stdout.splitlines()
    assert pathlib.Path(package).resolve().is_relative_to((SOURCE_DIR / "python").resolve())
    assert records.startswith("[('B-1001', 'Hex bolt M8 x 40, zinc', datetime.date(2019, 3, 14), 1200")


def test_pip_installed_package_finds_the_library_or_says_where_it_looked(tmp_path, library):
    """pip install --no-build-isolation, offline: the package then finds the
    library through the dynamic loader, or names only places that exist."""
    pip = subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True)
    if pip.returncode != 0:
        pytest.skip("no pip for %s (Debian: python3-pip)" % sys.executable)
    site = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-deps",
                    "--no-index", "--target", str(site), str(SOURCE_DIR / "python")], check=True,
                   capture_output=True, cwd=tmp_path)
    env = {k: v for k, v in os.environ.items() if k not in ("PDXFILTER", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site)
    script = "import pdxfilter; print(pdxfilter.load_library().path); print(len(list(pdxfilter.open(%r))))" % str(
        SAMPLE)
    lost = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert lost.returncode != 0
    message = lost.stderr.strip().splitlines()[-1]
    assert "cannot find libpdxfilter.so (tried libpdxfilter.so.0 through the dynamic loader)" in message
    env["LD_LIBRARY_PATH"] = os.path.dirname(library.path)
    found = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert (found.returncode, found.stdout, found.stderr) == (0, "libpdxfilter.so.0\n12\n", "")
