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
              "print(pdxfilter.__file__); print(list(t)[:2])" % str(SAMPLE))
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    library, package, records = run.stdout.splitlines()
    assert pathlib.Path(library).resolve() == (prefix / "lib" / "libpdxfilter.so.0").resolve()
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
