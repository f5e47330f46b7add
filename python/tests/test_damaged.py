"""Damaged, refused and unreadable files: each raises the exception of
pdxcat's exit status for it, and what was yielded before is true data."""

import decimal
import io
import os
import pathlib
import shutil
import struct
import subprocess
import sys

import pytest

import pdxfilter
from conftest import PYTHON_DIR, SAMPLE, realdb_file

LAND = "p40-pxpy-LAND.DB"  # 216 records of 89 bytes, 4 KiB blocks from 2048
BIOLIFE = "p40-dbdemos-biolife.db"  # 28 records, a memo field, a graphic field

pytestmark = pytest.mark.usefixtures("both_paths")


def copy(tmp_path, name, as_name=None, change=None):
    data = bytearray(realdb_file(name).read_bytes())
    if change is not None:
        change(data)
    path = tmp_path / (as_name or name)
    path.write_bytes(bytes(data))
    return path


def all_records(path, **options):
    with pdxfilter.open(path, **options) as t:
        return list(t)


def read_until_raised(path, error):
    """The records yielded before `error` was raised, and the error."""
    got = []
    with pdxfilter.open(path) as t:
        with pytest.raises(error) as raised:
            for record in t:
                got.append(record)
    return got, raised.value


def set_u32(offset, value):
    return lambda data: struct.pack_into("<I", data, offset, value)


def set_byte(offset, value):
    def change(data):
        data[offset] = value
    return change


REFUSALS = [
    # name of the case, how the file is made, exception, words of its message
    ("empty", lambda p: write(p, b""), pdxfilter.NotATableError, "is empty"),
    ("text", lambda p: write(p, b"Part,Description\n" * 10), pdxfilter.NotATableError, "not a Paradox table"),
    ("sqlite", lambda p: write(p, b"SQLite format 3\0" + bytes(200)), pdxfilter.NotATableError,
     "SQLite database"),
    ("short", lambda p: write(p, realdb_file(LAND).read_bytes()[:40]), pdxfilter.NotATableError, "too short"),
    ("index", lambda p: write(p, copy_bytes(LAND, set_byte(4, 1))), pdxfilter.NotATableError,
     "index"),
    ("version 13", lambda p: write(p, copy_bytes(LAND, set_byte(57, 13))),
     pdxfilter.NotATableError, "version byte 13"),
    ("encrypted", lambda p: shutil.copyfile(realdb_file("p35-pdxdriver-encrypted35.db"), p),
     pdxfilter.EncryptedTableError, "is encrypted"),
    ("directory", lambda p: p.mkdir() or p, IsADirectoryError, ""),
    ("absent", lambda p: p, FileNotFoundError, ""),
]


def write(path, data):
    path.write_bytes(bytes(data))
    return path


def copy_bytes(name, change):
    data = bytearray(realdb_file(name).read_bytes())
    change(data)
    return data


@pytest.mark.parametrize("case, make, error, words", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_file_raises(tmp_path, library, case, make, error, words):
    path = make(tmp_path / "t.db")  # the file to open
    with pytest.raises(error, match=words):
        pdxfilter.open(path)


DAMAGED = [
    # name, how the copy is changed, records read, words of the problem
    ("cut inside a record", lambda d: d.__delitem__(slice(2048 + 4096 + 6 + 10 * 89 + 40, None)), 55,
     "the table file ends inside record 56, at offset 7040"),
    ("header counts 5 more", set_u32(6, 221), 216, "promises 221 records; 216 were read"),
    ("chain ends after block 1", lambda d: struct.pack_into("<H", d, 2048, 0), 45, "216 records; 45"),
    # Met by the library's open, which enters the first block.
    ("no first block", lambda d: d.__delitem__(slice(2048, None)), 0, "leads out of the file, to the block at offset 2048"),
]


@pytest.mark.parametrize("case, change, records_read, words", DAMAGED, ids=[d[0] for d in DAMAGED])
def test_damaged_table_yields_true_records_then_raises(tmp_path, library, case, change, records_read, words):
    clean = all_records(realdb_file(LAND))
    got, error = read_until_raised(copy(tmp_path, LAND, change=change), pdxfilter.DamagedTableError)
    assert error.records_read == records_read == len(got)
    assert got == clean[:records_read]
    assert words in str(error)
    assert error.exit_status == 4


def test_lenient_table_collects_the_problems(tmp_path, library):
    path = copy(tmp_path, LAND, change=set_u32(6, 221))
    with pdxfilter.open(path, strict=False) as t:
        assert len(list(t)) == 216
        assert t.problems == ["the header promises 221 records; 216 were read: the chain of blocks ends in the block at offset 18432"]


@pytest.mark.parametrize("memo", ["absent", "directory"])
def test_memo_file_missing_is_damage(tmp_path, library, memo):
    path = copy(tmp_path, BIOLIFE)
    if memo == "directory":
        (tmp_path / "p40-dbdemos-biolife.mb").mkdir()
    got, error = read_until_raised(path, pdxfilter.DamagedTableError)
    assert len(got) == error.records_read == 28
    memo_file = tmp_path / "p40-dbdemos-biolife.mb" if memo == "directory" else tmp_path / "p40-dbdemos-biolife.Mb"
    trouble = "memo file %s: Is a directory" % memo_file if memo == "directory" else "no memo file %s" % memo_file
    assert error.problems == [trouble + "; memo and BLOB cells hold only what the table keeps of them"]


def test_memo_file_is_found_without_regard_to_case(tmp_path, library):
    table = copy(tmp_path, BIOLIFE, "Fish.DB")
    shutil.copyfile(realdb_file("p40-dbdemos-biolife.mb"), tmp_path / "fish.mB")
    assert all_records(table) == all_records(realdb_file(BIOLIFE))


class FailingFile(io.RawIOBase):
    """A table file whose reads fail from byte `fail_at` on."""

    def __init__(self, data, fail_at, name):
        self._data, self._at, self._fail_at, self.name = data, 0, fail_at, name

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self._at = {0: 0, 1: self._at, 2: len(self._data)}[whence] + offset
        return self._at

    def tell(self):
        return self._at

    def readinto(self, buffer):
        if self._at + len(buffer) > self._fail_at and self._at >= 2048:
            raise OSError(5, "Input/output error")
        n = len(self._data[self._at:self._at + len(buffer)])
        buffer[:n] = self._data[self._at:self._at + n]
        self._at += n
        return n


def test_read_error_is_raised_after_the_true_records(library):
    clean = all_records(realdb_file(LAND))
    source = FailingFile(realdb_file(LAND).read_bytes(), 2048 + 3 * 4096, str(realdb_file(LAND)))
    got = []
    with pdxfilter.open(source) as t:
        with pytest.raises(pdxfilter.ReadError, match="Input/output error") as raised:
            for record in t:
                got.append(record)
    assert isinstance(raised.value, OSError) and raised.value.exit_status == 1
    assert 0 < len(got) < len(clean) and got == clean[:len(got)]


class FailingFrom(FailingFile):
    """A table file whose reads fail from the nth on."""

    def __init__(self, data, n, name):
        super().__init__(data, len(data) + 1, name)
        self.reads, self.n = 0, n

    def readinto(self, buffer):
        self.reads += 1
        if self.reads >= self.n:
            raise OSError(5, "Input/output error")
        return super().readinto(buffer)


def test_every_read_failing_in_turn_is_an_io_error_after_true_records(library):
    """In the open (the field names among them) and in the reading: never
    a table the filter does not read, nor damage."""
    clean = all_records(SAMPLE)
    for n in range(1, 1000):
        source = FailingFrom(SAMPLE.read_bytes(), n, str(SAMPLE))
        got = []
        try:
            with pdxfilter.open(source) as t:
                got.extend(t)
        except OSError as e:
            # The header check's read fails as the file object's own error.
            assert isinstance(e, pdxfilter.ReadError) != (n == 1) and str(e).endswith("Input/output error"), n
            assert got == clean[:len(got)], n
        else:
            assert got == clean and source.reads < n
            break
    assert n > 3


def test_command_line_prints_the_true_records_and_exits_4(tmp_path, library):
    path = copy(tmp_path, LAND, change=set_u32(6, 221))
    run = subprocess.run([sys.executable, "-m", "pdxfilter", str(path)], cwd=PYTHON_DIR, capture_output=True)
    assert run.returncode == 4
    assert run.stdout.count(b"\n") == 217
    assert run.stderr.decode().strip() == "pdxfilter: %s: the header promises 221 records; 216 were read: the chain of blocks ends in the block at offset 18432" % path


@pytest.mark.parametrize("arguments, status", [(["absent.db"], 1), ([str(SAMPLE.parent)], 1), ([os.devnull], 2),
                                               (["--encoding", "no-such-code-page", str(SAMPLE)], 1),
                                               (["--no-such-option", str(SAMPLE)], 1)])
def test_command_line_exit_status(arguments, status, library):
    run = subprocess.run([sys.executable, "-m", "pdxfilter"] + arguments, cwd=PYTHON_DIR, capture_output=True)
    assert (run.returncode, run.stdout) == (status, b"")
    assert run.stderr.startswith(b"pdxfilter: ") or b"usage:" in run.stderr


def bad_files():
    directory = os.environ.get("PDX_BAD_FILES")
    if not directory:
        return [pytest.param(None, id="absent")]
    files = sorted(p for p in pathlib.Path(directory).rglob("*") if p.is_file() and p.suffix.lower() == ".db")
    return [pytest.param(p, id=p.relative_to(directory).parts[0]) for p in files]


def csv_rows(output):
    """The records of a CSV output; a blank line, which older pdxcat wrote
    for a record whose only field is empty, as that record."""
    import csv
    return [row or [""] for row in csv.reader(output.decode("utf-8", "surrogateescape").splitlines())]


@pytest.mark.parametrize("path", bad_files())
def test_bad_file_of_the_catalogue_reads_as_pdxcat_reads_it(path, library):
    """The same status as pdxcat's and the same records, but 4 where pdxcat
    printed records of a damaged table as whole (a host without the damage
    routine cannot tell), and then only records that pdxcat printed too, in
    its order, each cell as pdxcat printed it or empty (a value the library
    withheld and reported)."""
    pdxcat = os.environ.get("PDXCAT")
    if path is None or not pdxcat:
        pytest.skip("PDX_BAD_FILES and PDXCAT name no catalogue of bad files and no pdxcat")
    ours = subprocess.run([sys.executable, "-m", "pdxfilter", str(path)], cwd=PYTHON_DIR, capture_output=True)
    theirs = subprocess.run([pdxcat, "--filter", library.path, "--format", "csv", str(path)], capture_output=True)
    assert ours.returncode in (0, 1, 2, 3, 4), ours.stderr
    rows, their_rows = csv_rows(ours.stdout), csv_rows(theirs.stdout)
    if ours.returncode == 4 and theirs.returncode in (0, 4):
        assert len(rows) <= len(their_rows)
        for row, their_row in zip(rows, their_rows):
            assert len(row) == len(their_row) and all(c in ("", t) for c, t in zip(row, their_row)), (row, their_row)
    else:
        assert (ours.returncode, rows) == (theirs.returncode, their_rows)


def test_memo_file_cut_short_names_the_field_and_the_record(tmp_path):
    table = tmp_path / "parts.db"
    shutil.copyfile(SAMPLE, table)
    (tmp_path / "parts.mb").write_bytes(SAMPLE.with_suffix(".mb").read_bytes()[:4200])
    clean = all_records(SAMPLE)
    got, error = read_until_raised(table, pdxfilter.DamagedTableError)
    assert len(got) == 12 and got[0][:7] == clean[0][:7]
    # Their blocks lie past the cut: each memo field says so, with its first record.
    assert error.problems == [
        "field Notes: 6 values outside the memo file, read as empty (the first in record 2, at offset 2164)",
        "field Drawing: 4 values outside the memo file, read as empty (the first in record 1, at offset 2054)"]
    assert "strict=False gives the 12 true records" in str(error)
    with pdxfilter.open(table, strict=False) as t:
        assert list(t) == got and t.problems == error.problems


class Interrupt(BaseException):
    """Stands for KeyboardInterrupt without stopping pytest."""


class InterruptingFile(FailingFile):
    """A table file whose reads from byte `fail_at` on raise `exception`."""

    def __init__(self, data, fail_at, name, exception):
        super().__init__(data, fail_at, name)
        self.exception = exception

    def readinto(self, buffer):
        if self._at + len(buffer) > self._fail_at and self._at >= 2048:
            raise self.exception
        return super().readinto(buffer)


@pytest.mark.parametrize("exception", [Interrupt(), KeyboardInterrupt(), LookupError("of the file object")])
def test_exception_from_a_read_is_raised_as_itself_after_true_records(library, exception, monkeypatch):
    from pdxfilter import _table
    clean = all_records(realdb_file(LAND))
    monkeypatch.setattr(_table, "_PAGE", 8)
    monkeypatch.setattr(_table, "_NATIVE_PAGE", 8)
    source = InterruptingFile(realdb_file(LAND).read_bytes(), 2048 + 3 * 4096, str(realdb_file(LAND)), exception)
    got = []
    with pdxfilter.open(source) as t:
        with pytest.raises(type(exception)) as raised:
            for record in t:
                got.append(record)
        assert raised.value is exception
        assert 0 < len(got) < len(clean) and got == clean[:len(got)]


def test_signal_during_iteration_stops_with_true_records_only(library):
    """A signal whose handler raises, at every moment of a walk: the records
    before it are true, the exception is the handler's own, nothing else."""
    import signal

    def alarm(signum, frame):
        raise Interrupt()

    clean = all_records(SAMPLE)
    previous = signal.signal(signal.SIGALRM, alarm)
    interrupted = 0
    try:
        for attempt in range(300):
            got = []
            try:
                signal.setitimer(signal.ITIMER_REAL, 1e-5 * (1 + attempt % 50))
                with pdxfilter.open(SAMPLE) as t:
                    for record in t:
                        got.append(record)
                signal.setitimer(signal.ITIMER_REAL, 0)
                assert got == clean
            except Interrupt:
                signal.setitimer(signal.ITIMER_REAL, 0)
                interrupted += 1
                assert got == clean[:len(got)]
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert interrupted > 0


def test_value_that_cannot_be_made_ends_the_walk_before_its_record(library, monkeypatch):
    """The package's own trouble with a value the library gave: the records
    before it, then DamagedTableError naming the field, on both roads."""
    from pdxfilter import _values
    made = _values.text_value

    def failing(meaning):
        value = made(meaning)
        return lambda text: value("x" if text == "-1.23" else text)  # not a decimal: InvalidOperation

    monkeypatch.setattr(_values, "text_value", failing)
    got, error = read_until_raised(realdb_file("v57/p50-pdxdriver-fields-bcd.db"), pdxfilter.DamagedTableError)
    assert [r[:2] for r in got] == [(decimal.Decimal("1.23"), decimal.Decimal("1"))]
    assert error.records_read == 1
    assert error.problems[-2:] == ["field A: the filter's value cannot be read ([<class 'decimal.ConversionSyntax'>])",
                                   "the header counts 3 records; 1 were read"]


CTRL_C = """
import signal
import sys
signal.signal(signal.SIGINT, signal.default_int_handler)  # a runner in the background may ignore SIGINT
import pdxfilter
with pdxfilter.open(sys.argv[1]) as t:
    clean = list(t)
print("reading", flush=True)
while True:
    with pdxfilter.open(sys.argv[1]) as t:
        if list(t) != clean:
            sys.exit("a record differs")
"""


@pytest.mark.parametrize("delay", [0.05, 0.13, 0.31])
def test_ctrl_c_during_iteration_is_a_keyboard_interrupt(library, both_paths, delay):
    """SIGINT sent to a process that opens, reads and closes a table over and
    over: it ends by KeyboardInterrupt, with no record that differs, no
    exception dropped by ctypes and no damage reported."""
    import signal
    import time
    run = subprocess.Popen([sys.executable, "-c", CTRL_C, str(SAMPLE)], cwd=PYTHON_DIR, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
    try:
        assert run.stdout.readline() == b"reading\n"
        time.sleep(delay)
        run.send_signal(signal.SIGINT)
        _, err = run.communicate(timeout=60)
    finally:
        run.kill()
        run.wait()
    assert run.returncode == -signal.SIGINT, err
    # The traceback's last line is the KeyboardInterrupt; one that lands in
    # a codec carries the codec's note after it.
    assert err.decode().rstrip().splitlines()[-1].startswith("KeyboardInterrupt"), err
    assert b"Exception ignored" not in err and b"DamagedTableError" not in err and b"differs" not in err
