"""The driver through GDAL's own programs (ogrinfo, ogr2ogr) and what reads
their output (SQLite, openpyxl, QGIS), against pdxcat's view of the same
tables.  GDAL_DRIVER_PATH names the build's plugin directory."""
import csv
import io
import json
import os
import pathlib
import re
import sqlite3
import subprocess
import sys
import zipfile

import pytest

from conftest import (MANY, OGR_TYPE, PARTS, PARTS_MEMO, PDXCAT, REALDB, need, normalised, oo_of, ogr_csv, pdxcat_csv,
                      pdxcat_types, real_tables, run, same_width)

FIELD_LINE = re.compile(r"^(.*): (\w+(?:\(\w+\))?) \(\d+\.\d+\)$")


def ogrinfo_summary(path, *args):
    result = run(["ogrinfo", "-ro", "-al", "-so", *args, str(path)])
    assert result.returncode == 0, result.stderr
    text = result.stdout.decode()
    count = int(re.search(r"^Feature Count: (\d+)$", text, re.M).group(1))
    fields = dict(m.groups() for m in map(FIELD_LINE.match, text.splitlines()) if m)
    return count, fields


def test_the_driver_is_listed_with_its_extension_and_open_options():
    formats = run(["ogrinfo", "--formats"]).stdout.decode()
    # (rov): read-only, through GDAL's virtual files.
    assert "PARADOX -vector- (rov): Paradox tables (pdxfilter)" in formats
    described = run(["ogrinfo", "--format", "PARADOX"]).stdout.decode()
    assert "Extension: db" in described
    for option in ("ENCODING", "MEMOS", "STRICT", "BCD", "PASSWORD"):
        assert f'name="{option}"' in described


def test_the_plugin_exports_only_its_entry_point():
    plugin = pathlib.Path(os.environ["GDAL_DRIVER_PATH"]) / "gdal_PARADOX.so"
    symbols = run(["nm", "-D", "--defined-only", str(plugin)]).stdout.decode().split()
    assert [s for s in symbols if not re.fullmatch(r"[0-9a-f]+|[A-Za-z]", s)] == ["GDALRegister_PARADOX"]


# Names of pdxcat's command line.
PDXCAT_NAMES = ("pdxcat::", "usage_error", "on_ending_signal", "library_candidates", "::arguments", "Failure")


def test_the_plugin_links_the_host_layer_and_no_code_of_pdxcat():
    plugin = pathlib.Path(os.environ["GDAL_DRIVER_PATH"]) / "gdal_PARADOX.so"
    ours = run(["nm", "-C", str(plugin)]).stdout.decode()
    theirs = run(["nm", "-C", PDXCAT]).stdout.decode()
    # Both symbol tables are there to be read.
    assert "pdxhost::OpenTable::OpenTable" in ours
    for name in PDXCAT_NAMES:
        assert name in theirs, name
        assert name not in ours, name


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED], ids=["stored", "deflated"])
def test_a_table_in_a_zip_file_reads_with_its_memo_file(tmp_path, compression):
    archive = tmp_path / "stock.zip"
    with zipfile.ZipFile(archive, "w", compression) as z:
        z.write(PARTS, "tables/parts.db")
        z.write(PARTS_MEMO, "tables/parts.mb")
    for path in (f"/vsizip/{archive}/tables/parts.db", f"/vsizip/{archive}/tables"):
        result = run(["ogrinfo", "-ro", path])
        assert result.returncode == 0, result.stderr
        assert re.findall(r"^\d+: .*$", result.stdout.decode(), re.M) == ["1: parts (None)"], path
    # Whole memos and BLOBs, as the table outside the archive gives them.
    result, inside = ogr_csv(f"/vsizip/{archive}/tables/parts.db")
    assert result.returncode == 0 and b"PARADOX" not in result.stderr, result.stderr
    assert inside == ogr_csv(PARTS)[1]


def test_ogrinfo_reads_a_directory_of_many_tables_within_256_open_files(many_tables):
    result = run(["sh", "-c", 'ulimit -n 256 && exec ogrinfo -ro -al "$1"', "sh", str(many_tables)])
    assert result.returncode == 0, result.stderr[-2000:]
    out = result.stdout.decode()
    assert re.findall(r"^Layer name: (.*)$", out, re.M) == [f"t{i:04d}" for i in range(MANY)]
    assert len(re.findall(r"^OGRFeature\(", out, re.M)) == MANY * 12
    # Each memo file is found: no warning but for the table the library
    # refuses, which is not listed; the SQLite database is another driver's.
    assert result.stderr.decode().splitlines() == [
        f"Warning 4: PARADOX: {many_tables}/wide.db: has 201 fields; the filter reads at most 200"]


@pytest.mark.parametrize("path,options,records", real_tables())
def test_ogrinfo_gives_each_field_its_type_and_pdxcat_s_record_count(path, options, records):
    need(path, "the real tables (../shared/realdb) are absent")
    count, fields = ogrinfo_summary(path, *oo_of(options))
    result, rows = pdxcat_csv(path, options)
    # The header's count, which is pdxcat's unless the table is damaged.
    assert count == records
    if result.returncode == 0:
        assert count == len(rows) - 1
    types = pdxcat_types(path, options)
    assert list(fields) == rows[0]
    assert fields == {name: OGR_TYPE[types[name]] for name in rows[0]}


@pytest.mark.parametrize("path,options,records", real_tables())
def test_ogr2ogr_csv_holds_pdxcat_s_values(path, options, records):
    need(path, "the real tables (../shared/realdb) are absent")
    result, ours = ogr_csv(path, *oo_of(options))
    assert result.returncode == 0, result.stderr
    _, theirs = pdxcat_csv(path, options)
    _, fields = ogrinfo_summary(path, *oo_of(options))
    types = pdxcat_types(path, options)
    ours, theirs = same_width(ours, len(fields)), same_width(theirs, len(fields))
    assert ours[0] == theirs[0]
    assert len(ours) == len(theirs)
    names = theirs[0]
    for number, (mine, reference) in enumerate(zip(ours[1:], theirs[1:]), 1):
        for name, a, b in zip(names, mine, reference):
            assert normalised(a, fields[name], types[name], "gdal") == normalised(b, fields[name], types[name],
                                                                                 "pdxcat"), (number, name)


@pytest.mark.parametrize("path,options,refusal", real_tables(readable=False))
def test_an_encrypted_table_is_a_clear_error(path, options, refusal):
    need(path, "the real tables (../shared/realdb) are absent")
    result = run(["ogrinfo", "-ro", "-al", "-so", str(path)])
    assert result.returncode == 1
    assert f"PARADOX: {path}: is encrypted".encode() in result.stderr


def test_a_protected_table_opens_with_its_password_only():
    path = REALDB / "v57" / "p50-pdxdriver-encrypt-encrypted.db"
    need(path, "the real tables (../shared/realdb) are absent")
    # With GDAL's debug messages on: the password is in none of them.
    env = dict(os.environ, CPL_DEBUG="ON")
    result = run(["ogr2ogr", "-f", "CSV", "/vsistdout/", "-oo", "PASSWORD=123", str(path)], env=env)
    assert result.returncode == 0, result.stderr
    rows = list(csv.reader(io.StringIO(result.stdout.decode())))
    assert rows == [["Id", "Text"], ["1", "Value 1"], ["2", "Value 2"], ["3", "Value 3"], ["4", "Last one"]]
    assert b"123" not in result.stderr
    for wrong in ("124", "12", ""):
        result = run(["ogrinfo", "-ro", "-al", "-so", "-oo", f"PASSWORD={wrong}", str(path)], env=env)
        assert result.returncode == 1
        assert f"PARADOX: {path}: wrong password".encode() in result.stderr
        assert wrong == "" or wrong.encode() not in result.stderr.replace(str(path).encode(), b"")


def pdxcat_counts(directory):
    """Layer name to pdxcat's record count, for every readable table of a
    directory."""
    counts = {}
    for path in sorted(directory.iterdir()):
        if path.suffix.lower() == ".db":
            if run([PDXCAT, "--info", str(path)]).returncode == 0:
                counts[path.stem] = len(pdxcat_csv(path)[1]) - 1
    return counts


# The declared column types each driver gives the fields of TypSammlung.
DECLARED = {
    "GPKG": {"Alpha": "TEXT(30)", "Numerisch": "REAL", "Integer kurz": "SMALLINT", "Integer lang": "MEDIUMINT",
             "BCD": "REAL", "Datum": "DATE", "Datum/Zeit": "DATETIME", "Memo": "TEXT", "Logisch": "BOOLEAN",
             "Bytes": "BLOB"},
    "SQLite": {"Alpha": "VARCHAR(30)", "Numerisch": "FLOAT", "Integer kurz": "INTEGER_INT16",
               "Integer lang": "INTEGER", "BCD": "FLOAT", "Datum": "DATE", "Zeit": "TIME", "Datum/Zeit": "TIMESTAMP",
               "Memo": "VARCHAR", "Logisch": "INTEGER_BOOLEAN", "Bytes": "BLOB"},
}


@pytest.mark.parametrize("driver", ["GPKG", "SQLite"])
def test_a_directory_converts_to_a_database_of_typed_tables(tmp_path, driver):
    need((REALDB / "v57").is_dir(), "the real tables (../shared/realdb) are absent")
    out = tmp_path / "out.db"
    for directory in (REALDB, REALDB / "v57"):
        # LAUNDER=NO: SQLite's tables keep the layers' names.
        result = run(["ogr2ogr", "-f", driver, "-append", "-lco", "LAUNDER=NO", str(out), str(directory)])
        assert result.returncode == 0, result.stderr
        # The encrypted table is warned about and left out.
        assert b"is encrypted" in result.stderr
    with sqlite3.connect(out) as db:
        for directory in (REALDB, REALDB / "v57"):
            for layer, count in pdxcat_counts(directory).items():
                assert db.execute(f'SELECT count(*) FROM "{layer}"').fetchone()[0] == count, layer
        declared = {row[1]: row[2] for row in db.execute('PRAGMA table_info("p70-rparadox-TypSammlung")')}
        second = db.execute('SELECT "Integer kurz", "Integer lang", "Numerisch", "Logisch", "Datum" '
                            'FROM "p70-rparadox-TypSammlung" WHERE "Alpha" = ?', ("Zweite Zeile",)).fetchone()
        fish = db.execute('SELECT "Graphic" FROM "p40-dbdemos-biolife" WHERE "Species No" = 90020').fetchone()[0]
    assert {name: declared[name] for name in DECLARED[driver]} == DECLARED[driver]
    assert second == (-40, -40, -40.0, 1, "1999-09-09")
    _, rows = pdxcat_csv(REALDB / "p40-dbdemos-biolife.db")
    assert fish == normalised(rows[1][rows[0].index("Graphic")], "Binary", "graphic", "pdxcat")


# The timestamp of the year 1 BC has no Excel serial number.
@pytest.mark.filterwarnings("ignore:Cell .* is marked as a date")
def test_ogr2ogr_xlsx_reads_back_with_openpyxl(tmp_path):
    openpyxl = pytest.importorskip("openpyxl", reason="python3-openpyxl is not installed")
    path = REALDB / "v57" / "p70-rparadox-TypSammlung.DB"
    need(path.exists(), "the real tables (../shared/realdb) are absent")
    out = tmp_path / "t.xlsx"
    result = run(["ogr2ogr", "-f", "XLSX", str(out), str(path)])
    assert result.returncode == 0, result.stderr
    sheet = openpyxl.load_workbook(out)[path.stem]
    rows = [[cell.value for cell in row] for row in sheet.iter_rows()]
    _, theirs = pdxcat_csv(path)
    assert rows[0] == theirs[0]
    assert len(rows) == len(theirs)
    by_name = {r[0]: dict(zip(rows[0], r)) for r in rows[1:]}
    second = by_name["Zweite Zeile"]
    assert (second["Numerisch"], second["Integer kurz"], second["Zähler"]) == (-40, -40, 2)
    assert second["Datum"].date().isoformat() == "1999-09-09"
    assert second["Datum/Zeit"].isoformat(sep=" ") == "2003-06-10 11:11:11"
    assert second["Logisch"] is True
    assert by_name["Fünfter Datensatz"]["Memo"] == "Dies ist eine Memo im 'Fünften Datensat'"
    assert by_name["Fünfter Datensatz"]["BCD"] == pytest.approx(13.123457)


QGIS_SCRIPT = r"""
import json
import sys
from qgis.core import QgsApplication, QgsVectorLayer


def text(value):
    if value is None or (hasattr(value, "isNull") and value.isNull()):
        return ""
    return value.toString("yyyy-MM-dd") if hasattr(value, "toString") else str(value)  # a QDate


app = QgsApplication([], False)
app.initQgis()
layer = QgsVectorLayer(sys.argv[1], "table", "ogr")
feature = next(layer.getFeatures())
print(json.dumps({"valid": layer.isValid(), "count": layer.featureCount(),
                  "names": [f.name() for f in layer.fields()], "first": [text(v) for v in feature.attributes()]}))
# Before exitQgis: a layer alive after it crashes the interpreter's exit.
del feature, layer
app.exitQgis()
"""


def test_qgis_opens_a_table_as_a_layer(tmp_path):
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    probe = subprocess.run([python, "-c", "import qgis.core"], capture_output=True)
    if probe.returncode != 0:
        if os.environ.get("PDX_GDAL_REQUIRED") == "1":
            pytest.fail("the QGIS Python bindings (python3-qgis) are not installed")
        pytest.skip("the QGIS Python bindings (python3-qgis) are not installed")
    path = REALDB / "v57" / "p70-pdxdriver-geog-tblsttes.DB"
    need(path.exists(), "the real tables (../shared/realdb) are absent")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=str(tmp_path), HOME=str(tmp_path))
    result = run([python, "-c", QGIS_SCRIPT, str(path)], env=env)
    assert result.returncode == 0, result.stderr
    # QGIS asks for update access first; a driver that reads only declines
    # it without a word.
    assert b"ERROR" not in result.stderr, result.stderr
    layer = json.loads(result.stdout.decode().splitlines()[-1])
    _, theirs = pdxcat_csv(path)
    assert layer == {"valid": True, "count": len(theirs) - 1, "names": theirs[0], "first": theirs[1]}
