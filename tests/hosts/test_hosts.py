"""Every host of the filter gives the same verdict on the same file: pdxcat
(--list and --format csv), the Python package on its native road and on its
own (python -m pdxfilter), and the GDAL driver (ogrinfo).  The files are
pdx_host_cases's: a table with memo fields under names of several kinds and
lengths, with its memo file, without it, one whose memos the table keeps,
an encrypted table, and one whose reads fail once the header has been read
(through a preloaded library that fails them in every host alike)."""

import csv
import io
import os
import shutil
import subprocess
import sys

import pytest

PDXCAT = os.environ["PDXCAT"]
CASES_TOOL = os.environ["PDX_HOST_CASES"]
FAIL_READS = os.environ.get("PDX_FAIL_READS", "")
HAVE_GDAL = bool(os.environ.get("GDAL_DRIVER_PATH")) and shutil.which("ogrinfo") is not None
# A host's own look at the header (GDAL's first 1 KiB, the header check's
# 108 bytes) reads; the library's reads, which reach further, fail.
FAIL_FROM = 1200

# name: (verdict, the memo file as --list says it, the conversion's status,
# what stderr says of it: a line the conversion prints, None for nothing)
LONG = {n: "n" * (n - 3) + ".db" for n in (79, 80, 90)}
CASES = {
    "found.db": ("readable", "found", 0, None),
    "missing.db": ("readable", "missing", 4, "no memo file missing.Mb; memo and BLOB cells hold only what the table "
                                             "keeps of them"),
    "kept.db": ("readable", "missing", 0, None),
    "named.tab": ("readable", "missing", 4, "has memo fields, but its name does not end in .db, so it names no memo "
                                            "file; memo and BLOB cells hold only what the table keeps of them"),
    "encrypted.db": ("encrypted", "", 3, "is protected by a password (--password-file, PDXCAT_PASSWORD)"),
    "unreadable.db": ("unreadable", "", 1, "Input/output error"),
}
CASES.update({name: ("readable", "found", 0, None) for name in LONG.values()})
# Where the other hosts say it in their own words: pdxcat names its
# password options.
OWN_WORDS = {"encrypted.db": "is encrypted"}


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    folder = tmp_path_factory.mktemp("hosts")
    subprocess.run([CASES_TOOL, str(folder)], check=True)
    return folder


def environment(name, folder, **more):
    env = dict(os.environ, LC_ALL="C.UTF-8", **more)
    if name == "unreadable.db":
        if not FAIL_READS:
            pytest.skip("no library that fails reads in this build")
        env["LD_PRELOAD"] = ":".join(p for p in (os.environ.get("LD_PRELOAD"), FAIL_READS) if p)
        env["PDX_FAIL_PATH"] = os.path.realpath(folder / name)
        env["PDX_FAIL_FROM"] = str(FAIL_FROM)
    return env


def run(command, name, folder, **env):
    p = subprocess.run(command, capture_output=True, env=environment(name, folder, **env), cwd=folder, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def lines_of(err, prefix):
    """What a host's lines say after its own prefix and the file's name."""
    return [line.split(": ", 2)[2] if line.count(": ") >= 2 else line
            for line in err.splitlines() if line.startswith(prefix)]


@pytest.mark.parametrize("name", sorted(CASES))
def test_pdxcat_lists_and_converts(name, cases):
    verdict, memo, status, words = CASES[name]
    code, out, err = run([PDXCAT, "--list", "--format", "csv", name], name, cases)
    row = next(csv.DictReader(io.StringIO(out)))
    state = {"readable": "readable", "encrypted": "protected"}.get(verdict, words)
    assert (row["state"], row["memo file"]) == (state, memo), err
    # Listing reads no record: only a table it cannot describe ends otherwise.
    assert code == (0 if verdict in ("readable", "encrypted") else status)
    code, out, err = run([PDXCAT, "--format", "csv", name], name, cases)
    assert code == status, err
    if words is None:
        assert err == ""
    else:
        assert words in err


@pytest.mark.parametrize("road", ["native", "own"])
@pytest.mark.parametrize("name", sorted(CASES))
def test_python_as_pdxcat(name, road, cases):
    """python -m pdxfilter prints what pdxcat --format csv prints, ends with
    its status and says the same of the table."""
    env = {"PDXFILTER_COLUMNS": ""} if road == "own" else {}
    code, out, err = run([sys.executable, "-m", "pdxfilter", name], name, cases, **env)
    pdx_code, pdx_out, pdx_err = run([PDXCAT, "--format", "csv", name], name, cases)
    assert code == pdx_code, err
    assert out == pdx_out
    if road == "own":  # said once: the package reads through its callbacks
        err = "\n".join(line for line in err.splitlines() if "native reader" not in line)
    if name in OWN_WORDS:
        assert lines_of(err, "pdxfilter: ") == [OWN_WORDS[name]]
        assert pdx_err == "pdxcat: %s %s\n" % (name, CASES[name][3])
    else:
        assert lines_of(err, "pdxfilter: ") == lines_of(pdx_err, "pdxcat: ")


@pytest.mark.skipif(not HAVE_GDAL, reason="no GDAL driver or ogrinfo in this build")
@pytest.mark.parametrize("name", sorted(CASES))
def test_gdal_as_pdxcat(name, cases):
    """ogrinfo opens what pdxcat reads, refuses what it refuses, and warns of
    what pdxcat reports, in the same words."""
    verdict, _, status, words = CASES[name]
    words = OWN_WORDS.get(name, words)
    code, _, err = run(["ogrinfo", "-ro", "-al", "-q", name], name, cases)
    assert code == (0 if verdict == "readable" else 1), err
    warnings = [line for line in err.splitlines() if "PARADOX" in line]
    if words is None:
        assert warnings == []
    else:
        assert any(words in line for line in warnings), err
