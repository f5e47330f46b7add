"""The driver's layers through GDAL's Python bindings: random reads,
filters, open options, which files it claims, and damage."""
import os
import pathlib
import re
import resource
import shutil
import sqlite3

import pytest

from conftest import (MANY, PARTS, PARTS_MEMO, PDXCAT, REALDB, need, normalised, ogr_csv, pdxcat_csv, pdxcat_types,
                      run, same_width)

gdal = pytest.importorskip("osgeo.gdal", reason="GDAL's Python bindings (python3-gdal) are not installed")
ogr = pytest.importorskip("osgeo.ogr")
gdal.UseExceptions()

RUSSIAN = REALDB / "p35-rparadox-of.db"  # 2197 records: three stretches between saved positions
TYPES = REALDB / "v57" / "p70-rparadox-TypSammlung.DB"


def open_table(path, **options):
    return gdal.OpenEx(str(path), gdal.OF_VECTOR, allowed_drivers=["PARADOX"],
                       open_options=[f"{k}={v}" for k, v in options.items()])


def layer_of(path, **options):
    """The first layer, which keeps its dataset alive (the bindings' layer
    does not)."""
    dataset = open_table(path, **options)
    layer = dataset.GetLayer(0)
    layer.dataset = dataset
    return layer


def values(feature):
    return [feature.GetField(i) for i in range(feature.GetFieldCount())]


class Errors:
    """The CPLErrors raised while it is active, as (class, message)."""

    def __enter__(self):
        self.seen = []
        gdal.PushErrorHandler(lambda level, number, message: self.seen.append((level, message)))
        gdal.DontUseExceptions()
        return self

    def __exit__(self, *exc):
        gdal.PopErrorHandler()
        gdal.UseExceptions()


def test_a_record_is_read_by_its_number_anywhere_and_the_walk_goes_on():
    need(RUSSIAN.exists(), "the real tables (../shared/realdb) are absent")
    layer = layer_of(RUSSIAN, ENCODING="CP866")
    walked = [(f.GetFID(), values(f)) for f in layer]
    assert [fid for fid, _ in walked] == list(range(1, 2198))
    layer.ResetReading()
    for _ in range(10):
        layer.GetNextFeature()
    # Backwards and forwards over the saved positions, and past the end.
    for fid in (2197, 1, 1500, 999, 1000, 1001, 2000, 3):
        assert values(layer.GetFeature(fid)) == walked[fid - 1][1], fid
    assert layer.GetFeature(0) is None
    assert layer.GetFeature(2198) is None
    following = layer.GetNextFeature()
    assert (following.GetFID(), values(following)) == walked[10]
    layer.ResetReading()
    assert layer.GetNextFeature().GetFID() == 1
    # In a fresh dataset a record far on is found before any walk.
    fresh = layer_of(RUSSIAN, ENCODING="CP866")
    assert values(fresh.GetFeature(2100)) == walked[2099][1]
    assert fresh.GetNextFeature().GetFID() == 1


def test_attribute_filters_go_through_ogr_and_the_count_through_the_header():
    layer = layer_of(PARTS)
    assert layer.TestCapability(ogr.OLCFastFeatureCount)
    assert layer.TestCapability(ogr.OLCRandomRead)
    everything = [values(f) for f in layer]
    assert layer.GetFeatureCount() == len(everything)
    stock = layer.GetLayerDefn().GetFieldIndex("Stock")
    layer.SetAttributeFilter("Stock > 100 AND Notes IS NOT NULL")
    assert not layer.TestCapability(ogr.OLCFastFeatureCount)
    expected = [v for v in everything if v[stock] is not None and v[stock] > 100 and v[6] is not None]
    assert expected and len(expected) < len(everything)
    assert [values(f) for f in layer] == expected
    assert layer.GetFeatureCount() == len(expected)
    # The same through ogr2ogr -where.
    _, rows = ogr_csv(PARTS, "-where", "Stock > 100 AND Notes IS NOT NULL")
    assert len(rows) - 1 == len(expected)


def test_fields_empty_cells_and_names_in_the_table_s_code_page():
    need(TYPES.exists(), "the real tables (../shared/realdb) are absent")
    layer = layer_of(TYPES)
    definition = layer.GetLayerDefn()
    fields = {definition.GetFieldDefn(i).GetName(): definition.GetFieldDefn(i) for i in range(definition.GetFieldCount())}
    assert "Währung" in fields and "Zähler" in fields
    kinds = {name: (ogr.GetFieldTypeName(f.GetType()), ogr.GetFieldSubTypeName(f.GetSubType()))
             for name, f in fields.items()}
    assert kinds["Integer kurz"] == ("Integer", "Int16")
    assert kinds["Logisch"] == ("Integer", "Boolean")
    assert kinds["Datum/Zeit"] == ("DateTime", "None")
    by_name = {f.GetField("Alpha"): f for f in layer}
    empty = by_name["Null-Werte"]
    for name in ("Datum", "Zeit", "Datum/Zeit", "Memo", "Logisch", "Binär", "Bytes"):
        assert empty.IsFieldNull(name), name
    assert by_name["Fünfter Datensatz"].GetFieldAsDateTime("Zeit")[3:6] == [1, 10, pytest.approx(12)]
    # Milliseconds of a timestamp arrive whole.
    _, rows = pdxcat_csv(TYPES)
    stamps = [r[rows[0].index("Datum/Zeit")] for r in rows[1:]]
    ours = [f.GetFieldAsString("Datum/Zeit") for f in by_name.values()]
    assert sorted(normalised(s, "DateTime", "timestamp", "gdal") for s in ours if s) == sorted(s for s in stamps if s)


def test_bcd_as_text_gives_the_exact_digits():
    need(TYPES.exists(), "the real tables (../shared/realdb) are absent")
    layer = layer_of(TYPES, BCD="TEXT")
    definition = layer.GetLayerDefn()
    assert definition.GetFieldDefn(definition.GetFieldIndex("BCD")).GetType() == ogr.OFTString
    _, rows = pdxcat_csv(TYPES)
    column = rows[0].index("BCD")
    assert [f.GetField("BCD") or "" for f in layer] == [r[column] for r in rows[1:]]


def test_memos_preview_gives_what_a_viewer_shows():
    biolife = REALDB / "p40-dbdemos-biolife.db"
    need(biolife.exists(), "the real tables (../shared/realdb) are absent")
    layer = layer_of(biolife, MEMOS="PREVIEW")
    definition = layer.GetLayerDefn()
    assert definition.GetFieldDefn(definition.GetFieldIndex("Graphic")).GetType() == ogr.OFTString
    _, rows = pdxcat_csv(biolife, extra=("--memos", "preview"))
    notes, graphic = rows[0].index("Notes"), rows[0].index("Graphic")
    assert [(f.GetField("Notes"), f.GetField("Graphic")) for f in layer] == [(r[notes], r[graphic]) for r in rows[1:]]
    whole = layer_of(biolife).GetNextFeature()
    assert len(whole.GetFieldAsBinary("Graphic")) > 1000
    assert len(whole.GetField("Notes")) > 510


def test_bad_open_options_are_refused():
    for options in ({"MEMOS": "SOME"}, {"BCD": "EXACT"}, {"ENCODING": "NO-SUCH-CODE-PAGE"}):
        with Errors() as errors:
            assert open_table(PARTS, **options) is None
        assert any("PARADOX" in message for _, message in errors.seen), options


def test_update_access_is_declined_without_an_error_and_the_table_opens_to_read():
    """As QGIS opens a file: for update, and when no driver gives that, to
    read."""
    for path in (PARTS, PARTS.parent):
        with Errors() as errors:
            assert gdal.OpenEx(str(path), gdal.OF_VECTOR | gdal.OF_UPDATE) is None
            reading = gdal.OpenEx(str(path), gdal.OF_VECTOR)
        assert errors.seen == [], path
        assert reading.GetDriver().ShortName == "PARADOX"
        assert reading.GetLayer(0).GetFeatureCount() == 12


def test_only_paradox_tables_are_claimed_whatever_their_names(tmp_path):
    sqlite3.connect(tmp_path / "other.db").execute("CREATE TABLE t (a)").connection.commit()
    (tmp_path / "notes.db").write_text("not a table\n")
    shutil.copy(PARTS, tmp_path / "parts.db")
    shutil.copy(PARTS, tmp_path / "PARTS.DB")
    shutil.copy(PARTS, tmp_path / "parts.table")
    for name in ("other.db", "notes.db"):
        with Errors():
            assert open_table(tmp_path / name) is None, name
    assert gdal.OpenEx(str(tmp_path / "other.db"), gdal.OF_VECTOR).GetDriver().ShortName == "SQLite"
    # The header decides, not the name; the directory holds the .db tables.
    assert layer_of(tmp_path / "parts.table").GetName() == "parts"
    directory = open_table(tmp_path)
    assert sorted(directory.GetLayer(i).GetName() for i in range(directory.GetLayerCount())) == ["PARTS", "parts"]
    with Errors():
        assert open_table(tmp_path / "empty") is None


def bad_files():
    """One entry a bad file: a directory named after it holds its table."""
    directory = os.environ.get("PDX_BAD_FILES")
    entries = sorted(pathlib.Path(directory).iterdir()) if directory else []
    tables = [(next(e.rglob("*.[dD][bB]"), None), e.name) for e in entries]
    return [pytest.param(t, id=name) for t, name in tables if t] or [pytest.param(None, id="absent")]


@pytest.mark.parametrize("path", bad_files())
def test_a_bad_file_gives_its_true_records_and_a_warning_or_an_error(path):
    """The catalogue of damaged and foreign files (fuzz/bad_files.cpp).
    What pdxcat refuses, the driver refuses or leaves to another driver.
    Of the rest the driver delivers pdxcat's records, warns where pdxcat
    finds damage (status 4), and may find more through the library's damage
    routine, which pdxcat does not register: a cell it then leaves empty is
    in a field its warning names."""
    if path is None:
        pytest.skip("PDX_BAD_FILES names no catalogue of bad files")
    theirs = run([PDXCAT, "--format", "csv", str(path)])
    if theirs.returncode not in (0, 4):
        with Errors():
            assert open_table(path) is None
        return
    result, ours = ogr_csv(path)
    _, reference = pdxcat_csv(path)
    assert result.returncode == 0, result.stderr
    warnings = result.stderr.decode()
    assert ("Warning 1: PARADOX: " in warnings) >= (theirs.returncode == 4), warnings
    width = len(pdxcat_types(path))
    ours, reference = same_width(ours, width), same_width(reference, width)
    # A field without a name is fieldN, N its position.
    reference[0] = [name or f"field{i}" for i, name in enumerate(reference[0], 1)]
    assert ours[0] == reference[0] and len(ours) == len(reference)
    warned = set(re.findall(r"\(field (.*?), record at offset", warnings))
    for mine, true in zip(ours[1:], reference[1:]):
        for name, a, b in zip(ours[0], mine, true):
            assert a == b or (a == "" and name in warned), (name, a, b, warnings)
    # STRICT makes the same damage an error, and the reading ends before it.
    with Errors() as errors:
        strict = open_table(path, STRICT="YES")
        read = [values(f) for f in strict.GetLayer(0)] if strict is not None else []
        del strict
    failed = any(level == gdal.CE_Failure for level, _ in errors.seen)
    assert failed == ("Warning 1: PARADOX: " in warnings)
    assert len(read) <= len(reference) - 1


def test_tables_in_memory_read_with_the_memo_file_beside_them():
    """/vsimem/: the memo file is found in the table's virtual directory,
    under the library's name for it or, listed, under another case."""
    expected = [values(f) for f in layer_of(PARTS)]
    for table, memo in (("parts.db", "parts.Mb"), ("parts.db", "parts.mb"), ("Parts.DB", "PARTS.MB")):
        directory = f"/vsimem/{table}-{memo}"
        gdal.Mkdir(directory, 0o755)
        gdal.FileFromMemBuffer(f"{directory}/{table}", PARTS.read_bytes())
        gdal.FileFromMemBuffer(f"{directory}/{memo}", PARTS_MEMO.read_bytes())
        try:
            with Errors() as errors:
                read = [values(f) for f in layer_of(f"{directory}/{table}")]
                listed = open_table(directory)
                names = [listed.GetLayer(i).GetName() for i in range(listed.GetLayerCount())]
            assert errors.seen == [], (table, memo)
            assert read == expected, (table, memo)
            assert names == [table[:-3]], (table, memo)
        finally:
            gdal.RmdirRecursive(directory)
    # Without it, the memos are what the table keeps, and a warning says
    # where the memo file was looked for.
    gdal.Mkdir("/vsimem/alone", 0o755)
    gdal.FileFromMemBuffer("/vsimem/alone/parts.db", PARTS.read_bytes())
    try:
        with Errors() as errors:
            read = [values(f) for f in layer_of("/vsimem/alone/parts.db")]
    finally:
        gdal.RmdirRecursive("/vsimem/alone")
    assert read != expected
    assert [m for _, m in errors.seen if "no memo file /vsimem/alone/parts.Mb" in m]


def test_a_directory_s_layers_open_when_asked_for_and_read_in_turn_within_256_open_files(many_tables):
    """A layer's table is opened when GDAL asks for the layer; the layers
    read last keep their files open, and one read again after many others
    goes on where it stood."""
    expected = [(fid, v) for fid, v in enumerate((values(f) for f in layer_of(PARTS)), 1)]
    refused = f"PARADOX: {many_tables}/wide.db: has 201 fields; the filter reads at most 200"
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))
    try:
        with Errors() as errors:
            dataset = open_table(many_tables)
            # By its name (either case) a layer opens alone: wide.db, the
            # last in name order, is not opened yet.
            assert dataset.GetLayerByName("T1999").GetName() == "t1999"
            assert errors.seen == []
            count = dataset.GetLayerCount()
            assert errors.seen == [(gdal.CE_Warning, refused)]
            layers = [dataset.GetLayer(i) for i in range(count)]
            # A record of each in turn, twice, then a record by its number
            # and the rest of the walk.
            read = [[] for _ in layers]
            for _ in range(2):
                for got, layer in zip(read, layers):
                    feature = layer.GetNextFeature()
                    got.append((feature.GetFID(), values(feature)))
            last = [values(layer.GetFeature(12)) for layer in layers]
            for got, layer in zip(read, layers):
                while feature := layer.GetNextFeature():
                    got.append((feature.GetFID(), values(feature)))
            assert len(errors.seen) == 1
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    assert [layer.GetName() for layer in layers] == [f"t{i:04d}" for i in range(MANY)]
    assert all(got == expected for got in read)
    assert all(values == expected[-1][1] for values in last)


def test_a_directory_s_references_are_relationships_and_its_checks_field_facts():
    dbdemos = REALDB / "schema" / "dbdemos"
    need(dbdemos.is_dir(), "no real tables at %s" % dbdemos)
    dataset = open_table(dbdemos)
    if not hasattr(dataset, "GetRelationshipNames"):
        pytest.skip("GDAL before 3.6 has no relationships")
    names = sorted(dataset.GetRelationshipNames())
    assert names == ["items_CheckPartNo", "items_RefOrders", "orders_RefCustinOrders", "parts_CheckVendor"]
    r = dataset.GetRelationship("orders_RefCustinOrders")
    assert (r.GetLeftTableName(), r.GetRightTableName()) == ("customer", "orders")
    assert (r.GetLeftTableFields(), r.GetRightTableFields()) == (["CustNo"], ["CustNo"])
    assert r.GetCardinality() == gdal.GRC_ONE_TO_MANY
    assert dataset.GetRelationship("nothing") is None
    orders = dataset.GetLayerByName("orders").GetLayerDefn()
    required = [orders.GetFieldDefn(i).GetName() for i in range(orders.GetFieldCount())
                if not orders.GetFieldDefn(i).IsNullable()]
    assert required == ["CustNo", "EmpNo"]
    layer = layer_of(REALDB / "schema" / "hortfrut" / "tbl_ContaCorrente.db")  # the definition is the layer's
    hortfrut = layer.GetLayerDefn()
    defaults = {hortfrut.GetFieldDefn(i).GetName(): hortfrut.GetFieldDefn(i).GetDefault()
                for i in range(hortfrut.GetFieldCount()) if hortfrut.GetFieldDefn(i).GetDefault() is not None}
    assert defaults == {"Ativo_ContaCorrente": "'N'"}
