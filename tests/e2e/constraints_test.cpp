// The constraints of the files beside a table in the SQL scripts: each
// rule's statement, after every table's rows, and what the rows decide of
// it (declared, left out, added unvalidated), on stderr as a user reads it.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/process.h"
#include "support/sibling_fixture.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

// cust.db: CustNo (long, the key), Name.  Customers 1 and 2.
void customers(const ScratchDir &dir) {
    Table t;
    t.version(12).key_fields(1).field(PDX_TYPE_LONG, 4, "CustNo").field(PDX_TYPE_TEXT, 8, "Name");
    t.record({long_int(1), text("Ann", 8)}).record({long_int(2), text("Bob", 8)});
    dir.put("cust.db", t.build());
    // A sibling: the table's key comes with the constraints.
    dir.put("cust.VAL", val_file(0, 11, 0, {}, {}, {{PDX_TYPE_LONG, 4}, {PDX_TYPE_TEXT, 8}}, {"CustNo", "Name"}));
}

struct Row {
    Bytes order, cust, qty;
};

// orders.db: OrderNo (the key), CustNo, Qty (short), with a .VAL: CustNo
// required and referring to cust.db; Qty from 1 to 99, by default 5.
std::string orders(const ScratchDir &dir, const std::vector<Row> &rows, uint8_t val_change = 0) {
    Table t;
    t.version(12).key_fields(1).field(PDX_TYPE_LONG, 4, "OrderNo").field(PDX_TYPE_LONG, 4, "CustNo").field(PDX_TYPE_SHORT, 2, "Qty");
    for (const Row &r : rows) t.record({r.order, r.cust, r.qty});
    Bytes checks = check(1, true);
    const Bytes qty = check(2, false, short_int(1), short_int(99), short_int(5));
    checks.insert(checks.end(), qty.begin(), qty.end());
    Bytes rules;
    put16(rules, 0, 1);
    const Bytes rule = reference("RefCust", "cust.db", false, 2, 1);
    rules.insert(rules.end(), rule.begin(), rule.end());
    dir.put("orders.VAL", val_file(val_change, 11, 2, checks, rules,
                                   {{PDX_TYPE_LONG, 4}, {PDX_TYPE_LONG, 4}, {PDX_TYPE_SHORT, 2}},
                                   {"OrderNo", "CustNo", "Qty"}));
    return dir.put("orders.db", t.build());
}

// The statements after the rows: from the first ALTER TABLE on.
// The statements, without psql's lines that run them only for a table the
// server took (the server tests show those at work).
std::string constraints_of(const std::string &script) {
    const size_t at = script.find("ALTER TABLE");
    const size_t end = script.find("CREATE TABLE IF NOT EXISTS \"pdxcat_checks\"");
    if (at == std::string::npos) return "";
    std::istringstream lines(script.substr(at, end - at));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("\\if :pdxcat_loaded_", 0) != 0 && line != "\\endif") out += line + "\n";
    }
    return out;
}

const char kKey[] = "ALTER TABLE \"orders\" ADD PRIMARY KEY (\"OrderNo\");\n";
const char kNotNull[] = "ALTER TABLE \"orders\" ALTER COLUMN \"CustNo\" SET NOT NULL;\n";
const char kDefault[] = "ALTER TABLE \"orders\" ALTER COLUMN \"Qty\" SET DEFAULT 5;\n";
const char kCheck[] = "ALTER TABLE \"orders\" ADD CONSTRAINT \"orders_Qty_check\" CHECK (\"Qty\" >= 1 AND \"Qty\" <= 99)";
const char kForeign[] = "ALTER TABLE \"orders\" ADD CONSTRAINT \"orders_RefCust_fkey\" FOREIGN KEY (\"CustNo\") "
                        "REFERENCES \"cust\" (\"CustNo\") ON UPDATE RESTRICT";

// Each kind of row a rule does not hold for, and what PostgreSQL is given.
TEST(Constraints, WhatTheRowsBreakIsLeftOutOrUnvalidatedAndNamed) {
    const Row good{long_int(1), long_int(1), short_int(3)};
    const std::string parent_key = "ALTER TABLE \"cust\" ADD PRIMARY KEY (\"CustNo\");\n";
    const struct Case {
        const char *what;
        std::vector<Row> rows;
        std::string statements;
        std::string said;
    } cases[] = {
        {"rows that keep every rule", {good, {long_int(2), long_int(2), short_int(99)}},
         parent_key + kKey + kNotNull + kDefault + kCheck + ";\n" + kForeign + ";\n", ""},
        {"an orphan row", {good, {long_int(2), long_int(7), short_int(3)}},
         parent_key + kKey + kNotNull + kDefault + kCheck + ";\n" + kForeign + " NOT VALID;\n",
         "the reference of CustNo is added unvalidated: 1 value has no row in cust.db"},
        {"an empty key cell", {good, {empty(4), long_int(2), short_int(3)}},
         parent_key + kNotNull + kDefault + kCheck + ";\n" + kForeign + ";\n",
         "the key of OrderNo is left out: 1 row has an empty key cell"},
        {"a repeated key", {good, good, good},
         parent_key + kNotNull + kDefault + kCheck + ";\n" + kForeign + ";\n",
         "the key of OrderNo is left out: 2 rows repeat the key of another"},
        {"a required field left empty", {good, {long_int(2), empty(4), short_int(3)}},
         parent_key + kKey + kDefault + kCheck + ";\n" + kForeign + ";\n",
         "the required of CustNo is left out: 1 row leaves it empty"},
        {"a value out of range", {good, {long_int(2), long_int(2), short_int(100)}},
         parent_key + kKey + kNotNull + kDefault + kCheck + " NOT VALID;\n" + kForeign + ";\n",
         "the range of Qty is added unvalidated: 1 row holds a value outside it"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        customers(dir);
        orders(dir, c.rows);
        const Outcome r = pdxcat({"--format", "sql", "--dialect", "postgres", dir.path("")});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(constraints_of(r.out), c.statements) << c.what;
        const std::string said = c.said.empty() ? "" : "pdxcat: " + dir.path("orders.db") + ": " + c.said + "\n";
        EXPECT_EQ(r.err, said) << c.what;
    }
}

TEST(Constraints, AParentOutsideTheRunAndAStaleCheckFileAreNamed) {
    ScratchDir dir;
    const std::string alone = orders(dir, {{long_int(1), long_int(1), short_int(3)}});
    Outcome r = pdxcat({"--format", "sql", "--dialect", "postgres", alone});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pdxcat: " + alone + ": the reference of CustNo is left out: its parent cust.db is not in the run\n");
    EXPECT_EQ(constraints_of(r.out), std::string(kKey) + kNotNull + kDefault + kCheck + ";\n");

    orders(dir, {{long_int(1), long_int(1), short_int(3)}}, 9);
    r = pdxcat({"--format", "sql", "--dialect", "postgres", alone});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "pdxcat: " + dir.path("orders.VAL") +
                         ": is stale: made for change 9 of the table, which is at 0; not used\n");
    EXPECT_EQ(constraints_of(r.out), kKey);
}

// SQLite cannot add a constraint to a table: the table is rebuilt with
// them, and a CHECK the rows break is left out, as the key without
// siblings stays in CREATE TABLE with --no-constraints.
TEST(Constraints, SqliteRebuildsTheTableAndNoConstraintsKeepsTheKeyAlone) {
    ScratchDir dir;
    customers(dir);
    orders(dir, {{long_int(1), long_int(1), short_int(3)}, {long_int(2), long_int(2), short_int(100)}});
    Outcome r = pdxcat({"--format", "sql", "--dialect", "sqlite", dir.path("orders.db"), dir.path("cust.db")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("CREATE TABLE \"orders (with its constraints)\" (\"OrderNo\" INT, \"CustNo\" INTEGER NOT NULL, "
                         "\"Qty\" INTEGER DEFAULT 5, PRIMARY KEY (\"OrderNo\"), FOREIGN KEY (\"CustNo\") REFERENCES "
                         "\"cust\" (\"CustNo\") ON UPDATE RESTRICT);\nINSERT INTO \"orders (with its constraints)\" "
                         "SELECT * FROM \"orders\";\nDROP TABLE \"orders\";\nALTER TABLE \"orders (with its "
                         "constraints)\" RENAME TO \"orders\";\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("INSERT INTO \"pdxcat_checks\" VALUES ('orders', 'Qty', 'range', '1..99', NULL, NULL, 'no', "
                         "'1 row holds a value outside it');\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "pdxcat: " + dir.path("orders.db") + ": the range of Qty is left out: 1 row holds a value outside it\n");

    r = pdxcat({"--format", "sql", "--dialect", "sqlite", "--no-constraints", dir.path("orders.db")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("CREATE TABLE \"orders\" (\"OrderNo\" INT, \"CustNo\" INTEGER, \"Qty\" INTEGER, PRIMARY KEY "
                         "(\"OrderNo\"));\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("pdxcat_checks"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// A key with an empty cell, and no sibling files: PostgreSQL and MySQL,
// which would refuse its rows, get the key after them and so without it;
// SQLite, which takes them, and --schema keep it in CREATE TABLE.
TEST(Constraints, AKeyWithAnEmptyCellWithoutSiblingsStillLoads) {
    ScratchDir dir;
    Table t;
    t.version(12).key_fields(1).field(PDX_TYPE_LONG, 4, "Id").field(PDX_TYPE_TEXT, 4, "What");
    t.record({long_int(1), text("a", 4)}).record({empty(4), text("b", 4)});
    const std::string table = dir.put("moves.db", t.build());
    const std::string said = "pdxcat: " + table + ": the key of Id is left out: 1 row has an empty key cell\n";
    for (const char *dialect : {"postgres", "mysql"}) {
        const Outcome r = pdxcat({"--format", "sql", "--dialect", dialect, table});
        EXPECT_EQ(r.status, 0) << dialect << ": " << r.err;
        EXPECT_EQ(r.err, said) << dialect;
        EXPECT_EQ(r.out.find("PRIMARY KEY"), std::string::npos) << dialect << ": " << r.out;
        EXPECT_EQ(r.out.find("pdxcat_checks"), std::string::npos) << dialect;
    }
    Outcome r = pdxcat({"--format", "sql", "--dialect", "sqlite", table});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("PRIMARY KEY (\"Id\"));\n"), std::string::npos) << r.out;
    r = pdxcat({"--schema", "postgres", table});
    EXPECT_EQ(r.out, "CREATE TABLE \"moves\" (\"Id\" integer, \"What\" text, PRIMARY KEY (\"Id\"));\n");
}

// A lookup into a table whose first field is its whole key is a foreign
// key; an index file an index; a picture a row of pdxcat_checks alone.
TEST(Constraints, ALookupAnIndexAndAPicture) {
    ScratchDir dir;
    customers(dir);
    Table t;
    t.version(12).key_fields(1).field(PDX_TYPE_LONG, 4, "OrderNo").field(PDX_TYPE_LONG, 4, "CustNo");
    t.record({long_int(1), long_int(2)});
    dir.put("orders.db", t.build());
    dir.put("orders.VAL", val_file(0, 11, 1, check(1, false, {}, {}, {}, "###", "cust.db"), {},
                                   {{PDX_TYPE_LONG, 4}, {PDX_TYPE_LONG, 4}}, {"OrderNo", "CustNo"}));
    dir.put("orders.X02", index_file({5, 1, {{4, "CustNo"}, {4, "OrderNo"}, {3, "Blk Num"}}, {2, 2, 3}, 2, 0, ""}));
    const Outcome r = pdxcat({"--format", "sql", "--dialect", "postgres", dir.path("")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char *statement :
         {"CREATE INDEX \"orders_CustNo\" ON \"orders\" (\"CustNo\");\n",
          "ALTER TABLE \"orders\" ADD CONSTRAINT \"orders_CustNo_fkey\" FOREIGN KEY (\"CustNo\") REFERENCES \"cust\" "
          "(\"CustNo\") ON UPDATE RESTRICT;\n",
          "INSERT INTO \"pdxcat_checks\" VALUES ('orders', 'CustNo', 'lookup', NULL, 'cust.db', NULL, 'yes', NULL);\n",
          "INSERT INTO \"pdxcat_checks\" VALUES ('orders', 'CustNo', 'picture', '###', NULL, NULL, 'no', 'a picture is "
          "kept, not enforced: the stored data was never checked against it');\n"}) {
        EXPECT_NE(r.out.find(statement), std::string::npos) << statement << r.out;
    }
}

}  // namespace
