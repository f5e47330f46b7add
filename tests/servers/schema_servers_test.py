#!/usr/bin/env python3
"""The constraints of the real sets' sibling files, loaded into a server and
read back from its catalog.

    schema_servers_test.py postgres|mariadb|sqlite3

Each set of realdb/schema (dbdemos, hortfrut, mtdemo) is loaded twice by
pdxcat --format sql: with its constraints, and with --no-constraints.  The
first must hold the keys, NOT NULL, defaults, checks, secondary indexes and
foreign keys that the files state (as below), read from the server's own
catalog; both must hold the same rows.  sqlite3: --format sqlite's
database is read back too.  The servers are started and stopped as
sql_servers_test.py does, with its helpers.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sql_servers_test import (FILTER_ENV, PDXCAT, REALDB, checked, give_to_server, run, skip,  # noqa: E402
                              with_server)

# What the files state: (keys, required non-key fields, defaults, checked
# fields, indexes as (table, fields, case-insensitive: of text fields
# alone), foreign keys as (child, fields, parent, fields, update rule)).
EXPECTED = {
    "dbdemos": {
        "keys": {"customer": ["CustNo"], "items": ["OrderNo", "ItemNo"], "orders": ["OrderNo"],
                 "parts": ["PartNo"], "vendors": ["VendorNo"]},
        "not_null": {("orders", "CustNo"), ("orders", "EmpNo")},
        "defaults": {},
        "checks": set(),
        "indexes": {("customer", ("Company",), True), ("items", ("PartNo",), False), ("items", ("OrderNo",), False),
                    ("orders", ("CustNo",), False), ("parts", ("VendorNo",), False),
                    ("parts", ("Description",), True)},
        "foreign": {("items", ("PartNo",), "parts", ("PartNo",), "RESTRICT"),
                    ("items", ("OrderNo",), "orders", ("OrderNo",), "RESTRICT"),
                    ("orders", ("CustNo",), "customer", ("CustNo",), "RESTRICT"),
                    ("parts", ("VendorNo",), "vendors", ("VendorNo",), "RESTRICT")},
    },
    "hortfrut": {
        "keys": {"tbl_ContaCorrente": ["Cod_ContaCorrente"]},
        "not_null": set(),
        "defaults": {("tbl_ContaCorrente", "Ativo_ContaCorrente"): "N"},
        "checks": {("tbl_ContaCorrente", "Saldo_ContaCorrente")},
        "indexes": set(),
        "foreign": set(),
    },
    "mtdemo": {
        "keys": {"FILMS": ["Film #"]}, "not_null": set(), "defaults": {}, "checks": set(), "indexes": set(),
        "foreign": set(),
    },
}


def bare(default):
    """A default as the catalog shows it, without its cast, parentheses and quotes."""
    if default is None:
        return None
    d = re.sub(r"::[\w ]+$", "", default.strip())
    while d.startswith("(") and d.endswith(")"):
        d = d[1:-1]
    return d[1:-1].replace("''", "'") if d.startswith("'") and d.endswith("'") else d


def names_in(text):
    return tuple(m.group(1) or m.group(2) for m in re.finditer(r'"([^"]+)"|`([^`]+)`', text))


class PostgresCatalog:
    def __init__(self, server):
        self.server = server

    def query(self, sql):
        out = checked(self.server.client("-A", "-t", "-F", "\t", "-c", sql)).stdout.decode()
        return [line.split("\t") for line in out.split("\n") if line]

    def read(self, schema):
        got = {"keys": {}, "not_null": set(), "defaults": {}, "checks": set(), "indexes": set(), "foreign": set()}
        for table, definition in self.query(
                "SELECT c.relname, pg_get_constraintdef(k.oid) FROM pg_constraint k JOIN pg_class c ON c.oid = "
                f"k.conrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = '{schema}' "
                "ORDER BY 1, 2"):
            if definition.startswith("PRIMARY KEY"):
                got["keys"][table] = list(names_in(definition))
            elif definition.startswith("CHECK"):
                got["checks"].add((table, names_in(definition)[0]))
            elif definition.startswith("FOREIGN KEY"):
                m = re.match(r"FOREIGN KEY \((.*)\) REFERENCES ([^(]+)\((.*)\)(.*)", definition)
                rule = "CASCADE" if "ON UPDATE CASCADE" in m.group(4) else "RESTRICT"
                parent = m.group(2).split(".")[-1].strip('"')
                got["foreign"].add((table, names_in(m.group(1)), parent, names_in(m.group(3)), rule))
        for table, column, nullable, default in self.query(
                "SELECT table_name, column_name, is_nullable, coalesce(column_default, '') FROM "
                f"information_schema.columns WHERE table_schema = '{schema}'"):
            if nullable == "NO" and column not in got["keys"].get(table, []):
                got["not_null"].add((table, column))
            if default:
                got["defaults"][(table, column)] = bare(default)
        for table, definition in self.query(f"SELECT tablename, indexdef FROM pg_indexes WHERE schemaname = "
                                            f"'{schema}' AND indexname NOT LIKE '%pkey'"):
            columns = definition[definition.index(" USING btree (") + 14:-1]
            got["indexes"].add((table, names_in(columns), "upper(" in columns))
        return got


class MariadbCatalog:
    def __init__(self, server):
        self.server = server

    def query(self, sql):
        out = checked(self.server.client("-e", sql)).stdout.decode()
        return [line.split("\t") for line in out.split("\n") if line]

    def read(self, schema):
        got = {"keys": {}, "not_null": set(), "defaults": {}, "checks": set(), "indexes": set(), "foreign": set()}
        indexes = {}
        for table, index, column in self.query(
                "SELECT table_name, index_name, column_name FROM information_schema.statistics WHERE table_schema = "
                f"'{schema}' ORDER BY table_name, index_name, seq_in_index"):
            if index == "PRIMARY":
                got["keys"].setdefault(table, []).append(column)
            else:
                indexes.setdefault((table, index), []).append(column)
        foreign = {}
        for table, name, column, parent, parent_column, rule in self.query(
                "SELECT k.table_name, k.constraint_name, k.column_name, k.referenced_table_name, "
                "k.referenced_column_name, r.update_rule FROM information_schema.key_column_usage k JOIN "
                "information_schema.referential_constraints r ON r.constraint_schema = k.constraint_schema AND "
                f"r.constraint_name = k.constraint_name WHERE k.table_schema = '{schema}' ORDER BY "
                "k.ordinal_position"):
            f = foreign.setdefault((table, name), [[], parent, [], rule])
            f[0].append(column)
            f[2].append(parent_column)
        got["foreign"] = {(t, tuple(f[0]), f[1], tuple(f[2]), f[3]) for (t, _), f in foreign.items()}
        # An index MariaDB made for a foreign key has the constraint's name;
        # an index compares case as its columns' collation does.
        fk_names = {(t, n) for (t, n) in foreign}
        nocase = {(t, c) for t, c, collation in self.query(
            "SELECT table_name, column_name, IFNULL(collation_name, '') FROM information_schema.columns WHERE "
            f"table_schema = '{schema}'") if collation.endswith("_ci")}
        got["indexes"] = {(t, tuple(c), all((t, x) in nocase for x in c)) for (t, i), c in indexes.items()
                          if (t, i) not in fk_names}
        for table, column, nullable, default in self.query(
                "SELECT table_name, column_name, is_nullable, IFNULL(column_default, 'NULL') FROM "
                f"information_schema.columns WHERE table_schema = '{schema}'"):
            if nullable == "NO" and column not in got["keys"].get(table, []):
                got["not_null"].add((table, column))
            if default != "NULL":
                got["defaults"][(table, column)] = bare(default)
        for table, clause in self.query("SELECT table_name, check_clause FROM information_schema.check_constraints "
                                        f"WHERE constraint_schema = '{schema}'"):
            got["checks"].add((table, names_in(clause)[0]))
        return got


class SqliteCatalog:
    def __init__(self, shell, database):
        self.shell, self.database = shell, database

    def query(self, sql):
        return [line.split("\t") for line in self.shell.query(self.database, sql).split("\n") if line]

    def read(self, _schema):
        got = {"keys": {}, "not_null": set(), "defaults": {}, "checks": set(), "indexes": set(), "foreign": set()}
        tables = [t for (t,) in self.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                           "'pdxcat%'")]
        for table in tables:
            q = table.replace("'", "''")
            keys = sorted((int(pk), name) for _, name, _, notnull, default, pk in
                          self.query(f"SELECT * FROM pragma_table_info('{q}')") if int(pk) > 0)
            if keys:
                got["keys"][table] = [name for _, name in keys]
            for _, name, _, notnull, default, pk in self.query(f"SELECT * FROM pragma_table_info('{q}')"):
                if notnull == "1" and int(pk) == 0:
                    got["not_null"].add((table, name))
                if default:
                    got["defaults"][(table, name)] = bare(default)
            sql = self.query(f"SELECT sql FROM sqlite_master WHERE name = '{q}'")[0][0]
            for m in re.finditer(r'"([^"]+)" [A-Z]*[^,]*? CHECK \(', sql):
                got["checks"].add((table, m.group(1)))
            for _, index, unique, origin, _ in self.query(f"SELECT * FROM pragma_index_list('{q}')"):
                if origin == "pk":
                    continue
                columns = tuple(c for _, _, c in self.query(f"SELECT * FROM pragma_index_info('{index}')"))
                index_sql = self.query(f"SELECT sql FROM sqlite_master WHERE name = '{index}'")[0][0]
                got["indexes"].add((table, columns, "COLLATE NOCASE" in index_sql))
            foreign = {}
            for fk_id, seq, parent, column, parent_column, on_update, *_ in self.query(
                    f"SELECT * FROM pragma_foreign_key_list('{q}')"):
                f = foreign.setdefault(fk_id, [[], parent, [], on_update])
                f[0].append(column)
                f[2].append(parent_column)
            got["foreign"] |= {(table, tuple(f[0]), f[1], tuple(f[2]), f[3]) for f in foreign.values()}
        return got


def expected_for(name):
    return {k: (set(v) if isinstance(v, set) else dict(v)) for k, v in EXPECTED[name].items()}


def compare(label, got, want):
    for part in want:
        assert got[part] == want[part], f"{label}: {part}: the catalog has {got[part]!r}, the files state {want[part]!r}"


def same_rows(server, which, constrained, plain, tables):
    for table in tables:
        if which == "postgres":
            q = '"' + table.replace('"', '""') + '"'
            sql = (f"SELECT (SELECT count(*) FROM {constrained}.{q}), (SELECT count(*) FROM {plain}.{q}), "
                   f"(SELECT count(*) FROM (SELECT * FROM {constrained}.{q} EXCEPT ALL SELECT * FROM {plain}.{q}) d)")
            out = checked(server.client("-A", "-t", "-F", "\t", "-c", sql)).stdout.decode().split()
        else:
            q = "`" + table.replace("`", "``") + "`"
            sql = (f"SELECT (SELECT count(*) FROM `{constrained}`.{q}), (SELECT count(*) FROM `{plain}`.{q}), "
                   f"(SELECT count(*) FROM (SELECT * FROM `{constrained}`.{q} EXCEPT ALL SELECT * FROM "
                   f"`{plain}`.{q}) d)")
            out = checked(server.client("-e", sql)).stdout.decode().split()
        assert out[0] == out[1] and out[2] == "0", f"{table}: rows with constraints {out[0]}, without {out[1]}, " \
                                                   f"{out[2]} differ"


def sqlite_same_rows(shell, constrained, plain, tables):
    for table in tables:
        q = '"' + table.replace('"', '""') + '"'
        dump = f"SELECT * FROM {q} ORDER BY rowid"
        assert shell.query(constrained, dump) == shell.query(plain, dump), f"{table}: the rows differ"


def sets_here():
    return [s for s in sorted(EXPECTED) if os.path.isdir(os.path.join(REALDB, "schema", s))]


def load(server, tmp, name, script):
    """Loads `script` (bytes) as `name`: into the server, or into the
    sqlite3 database it returns the path of."""
    if server.dialect == "sqlite":
        database = os.path.join(tmp, name + ".sqlite")
        checked([server.shell, "-batch", "-bail", database], input=script)
        return database
    path = os.path.join(tmp, name + ".sql")
    with open(path, "wb") as f:
        f.write(script)
    give_to_server(path)
    server.load(path)
    return name


def check_sets(server, tmp):
    which = {"postgres": "postgres", "mysql": "mariadb", "sqlite": "sqlite3"}[server.dialect]
    sets = sets_here()
    env = dict(os.environ, **FILTER_ENV)
    dialect = server.dialect
    for name in sets:
        directory = os.path.join(REALDB, "schema", name)
        loaded = {}
        for variant, options in (("c", []), ("n", ["--no-constraints"])):
            schema = f"{variant}_{name}"
            qualify = [] if which == "sqlite3" else ["--sql-schema", schema]
            r = run([PDXCAT, "--format", "sql", "--dialect", dialect, *qualify, *options, directory], env=env)
            assert r.returncode == 0, f"{name}: pdxcat {r.returncode}: {r.stderr.decode()}"
            loaded[variant] = load(server, tmp, schema, r.stdout)
        tables = list(EXPECTED[name]["keys"])
        want = expected_for(name)
        if which == "sqlite3":
            compare(f"{name} (script)", SqliteCatalog(server, loaded["c"]).read(None), want)
            sqlite_same_rows(server, loaded["c"], loaded["n"], tables)
            direct = os.path.join(tmp, f"{name}.sqlite")
            r = run([PDXCAT, "--format", "sqlite", "--output", direct, directory], env=env)
            assert r.returncode == 0, f"{name}: pdxcat --format sqlite {r.returncode}: {r.stderr.decode()}"
            compare(f"{name} (--format sqlite)", SqliteCatalog(server, direct).read(None), want)
            sqlite_same_rows(server, direct, loaded["n"], tables)
        else:
            catalog = PostgresCatalog(server) if which == "postgres" else MariadbCatalog(server)
            compare(name, catalog.read(loaded["c"]), want)
            same_rows(server, which, loaded["c"], loaded["n"], tables)
    # Every directory of real tables through one pipe, as the README
    # loads it: the script must load whole.
    directories = [d for d in (REALDB, os.path.join(REALDB, "v57")) if os.path.isdir(d)]
    for number, directory in enumerate(directories):
        schema = f"all_{number}"
        qualify = [] if which == "sqlite3" else ["--sql-schema", schema]
        r = run([PDXCAT, "--format", "sql", "--dialect", dialect, *qualify, directory], env=env)
        load(server, tmp, schema, r.stdout)
    return f"{len(sets)} sets, their constraints read back; {len(directories)} directories loaded"


def main():
    if not sets_here():
        return skip(f"no sets in {REALDB}/schema", "PDX_REALDB_REQUIRED")
    return with_server(sys.argv[1], check_sets)


if __name__ == "__main__":
    sys.exit(main())
