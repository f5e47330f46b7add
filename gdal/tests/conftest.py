"""What the driver's tests share: the programs under test, the real tables
and pdxcat, whose output is the reference."""
import base64
import csv
import io
import os
import pathlib
import re
import subprocess
import sys

import pytest

csv.field_size_limit(sys.maxsize)  # whole memos and BLOBs

REALDB = pathlib.Path(os.environ.get("PDX_REALDB", "/nonexistent"))
PDXCAT = os.environ.get("PDXCAT", "")
TIMEOUT = 300
PARTS = pathlib.Path(__file__).resolve().parents[2] / "samples" / "parts.db"
PARTS_MEMO = PARTS.with_suffix(".mb")
MANY = 2000  # the tables of many_tables

# pdxcat --info's type names and the OGR types (as ogrinfo writes them) the
# driver gives them.
OGR_TYPE = {
    "text": "String", "memo": "String", "formatted memo": "String",
    "short": "Integer(Int16)", "long": "Integer", "autoincrement": "Integer",
    "number": "Real", "money": "Real", "BCD": "Real",
    "logical": "Integer(Boolean)", "date": "Date", "time": "Time", "timestamp": "DateTime",
    "bytes": "Binary", "binary": "Binary", "OLE": "Binary", "graphic": "Binary",
}


@pytest.fixture(scope="session")
def many_tables(tmp_path_factory):
    """A directory of MANY copies of the sample table, t0000.db on, each with
    its memo file; beside them a table whose header passes but which the
    library refuses (201 fields: wide.db), and an SQLite database."""
    directory = tmp_path_factory.mktemp("many")
    table, memo = PARTS.read_bytes(), PARTS_MEMO.read_bytes()
    for i in range(MANY):
        (directory / f"t{i:04d}.db").write_bytes(table)
        (directory / f"t{i:04d}.mb").write_bytes(memo)
    wide = bytearray(table)
    wide[33:35] = (201).to_bytes(2, "little")  # the header's field count
    (directory / "wide.db").write_bytes(wide)
    (directory / "other.db").write_bytes(b"SQLite format 3\0" + bytes(84))
    return directory


def run(args, **kwargs):
    """Runs a program; a crash (a signal) fails the test whatever it printed."""
    result = subprocess.run(args, capture_output=True, timeout=TIMEOUT, **kwargs)
    assert result.returncode >= 0, f"{args[0]} died of signal {-result.returncode}: {result.stderr[-2000:]!r}"
    assert b"Sanitizer" not in result.stderr, result.stderr.decode(errors="replace")[-4000:]
    return result


def manifest_tables():
    """(path, pdxcat options, records) for every table of the real tables'
    manifests: the header's record count, or for a table pdxcat refuses its
    expected exit status."""
    tables = []
    for manifest in (REALDB / "MANIFEST.tsv", REALDB / "v57" / "MANIFEST.tsv"):
        if not manifest.exists():
            continue
        with open(manifest, newline="") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                options = [] if row["pdxcat_options"] == "-" else row["pdxcat_options"].split()
                refusal = re.match(r"exit (\d+)", row["expected"])
                tables.append((manifest.parent / row["file"], options, refusal is None,
                               int(refusal.group(1) if refusal else row["records"])))
    return tables


def real_tables(readable=True):
    tables = [(path, options, n) for path, options, read, n in manifest_tables() if read == readable]
    if not tables:
        return [pytest.param(None, [], None, id="absent")]
    return [pytest.param(*t, id=t[0].name) for t in tables]


def need(thing, why):
    if not thing:
        if os.environ.get("PDX_REALDB_REQUIRED") == "1" and "real tables" in why:
            pytest.fail(why)
        pytest.skip(why)


def oo_of(options):
    """pdxcat's --encoding as the driver's open option."""
    out = []
    for i, option in enumerate(options):
        if option == "--encoding":
            out += ["-oo", f"ENCODING={options[i + 1]}"]
    return out


def pdxcat_csv(path, options=(), extra=("--blobs", "base64")):
    """pdxcat's CSV: exit 0, or 4 for a damaged table, whose true records
    it prints."""
    result = run([PDXCAT, "--format", "csv", *extra, *options, str(path)])
    assert result.returncode in (0, 4), result.stderr
    return result, list(csv.reader(io.StringIO(result.stdout.decode())))


def pdxcat_types(path, options=()):
    """Field name to pdxcat's type name, from --info's field table."""
    lines = run([PDXCAT, "--info", *options, str(path)]).stdout.decode().splitlines()
    rule = next(i for i, line in enumerate(lines) if re.fullmatch(r"-+( +-+)+", line))
    spans = [m.span() for m in re.finditer(r"-+", lines[rule])]
    types = {}
    for line in lines[rule + 1:]:
        cells = [line[a:b if k + 1 < len(spans) else None].strip() for k, (a, b) in enumerate(spans)]
        types[cells[1]] = cells[2]
    return types


def ogr_csv(path, *args):
    result = run(["ogr2ogr", "-f", "CSV", "/vsistdout/", *args, str(path)])
    return result, list(csv.reader(io.StringIO(result.stdout.decode())))


def same_width(rows, width):
    """Every row as `width` fields: GDAL ends each line of a one-column CSV
    with an empty field, and pdxcat writes an empty value as an empty line."""
    return [(row + [""] * width)[:width] for row in rows]


def gdal_date(text):
    """GDAL's YYYY/MM/DD (its year as printed, -001 for 1 BC) as pdxcat's
    YYYY-MM-DD (-0001)."""
    m = re.match(r"(-?)(\d+)/(\d\d)/(\d\d)(.*)", text)
    return f"{m.group(1)}{int(m.group(2)):04d}-{m.group(3)}-{m.group(4)}{m.group(5)}" if m else text


def normalised(value, ogr_type, pdx_type, source):
    """One cell in a form that GDAL's CSV and pdxcat's agree on: dates with
    dashes, times without .000, reals as doubles (GDAL prints 15 digits,
    pdxcat the shortest form that reads back, BCD its exact digits), logicals
    as 0/1, BLOBs and bytes as their bytes (GDAL hex, pdxcat base64 for
    BLOBs and hex for bytes).  Empty stays empty."""
    if value == "":
        return value
    if ogr_type in ("Date", "DateTime", "Time"):
        value = gdal_date(value) if source == "gdal" else value
        return value[:-4] if value.endswith(".000") else value
    if ogr_type == "Real":
        return float(f"{float(value):.15g}")
    if ogr_type == "Integer(Boolean)":
        return {"true": "1", "false": "0"}.get(value, value)
    if ogr_type == "Binary":
        if source == "gdal" or pdx_type == "bytes":
            return bytes.fromhex(value)
        return base64.b64decode(value)
    return value
