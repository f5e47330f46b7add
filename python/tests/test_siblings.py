"""What the files beside a table state: Table.indexes, .checks, .references
and the frame's attrs, from a real set; the package's own road asks the
native reader, and without one has nothing to read them with."""

import pdxfilter
from conftest import realdb_file


def test_a_real_sets_indexes_checks_and_references(both_paths):
    orders = realdb_file("schema/dbdemos/orders.db")
    with pdxfilter.open(orders) as table:
        if both_paths == "python":
            # No native reader (as on Windows): nothing reads the siblings.
            assert (table.indexes, table.checks, table.references) == ([], [], [])
            return
        assert [(i["file"], i["primary"], i["fields"], i["maintained"]) for i in table.indexes] == [
            ("orders.px", True, ["OrderNo"], True), ("orders.x02", False, ["CustNo"], True)]
        assert [(c["field"], c["required"], c["default"]) for c in table.checks] == [
            ("CustNo", True, None), ("EmpNo", True, None)]
        assert table.references == [{"name": "RefCustinOrders", "fields": ["CustNo"], "parent": "customer.db",
                                     "parent_fields": [1], "on_update": "restrict"}]
        assert table.siblings_not_used == []
    frame = pdxfilter.read_pandas(orders)
    assert frame.attrs["references"][0]["parent"] == "customer.db"
    assert frame.attrs["indexes"][1]["fields"] == ["CustNo"]


def test_values_of_checks_come_in_their_fields_types(library):
    with pdxfilter.open(realdb_file("schema/hortfrut/tbl_ContaCorrente.db")) as table:
        assert [(c["field"], c["minimum"], c["default"]) for c in table.checks] == [
            ("Ativo_ContaCorrente", None, "N"), ("Saldo_ContaCorrente", 0, None)]
    # The own road of a path (here: a memo file named) asks the native reader.
    with pdxfilter.open(realdb_file("schema/mtdemo/FILMS.DB"), memo="none.mb") as table:
        assert table.checks == []
        assert [n.rsplit("/", 1)[1] for n in table.siblings_not_used] == [
            "FILMS.VAL: has the version byte 1, the layout of Paradox 3, which is not read"]
