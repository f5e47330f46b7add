// The extension pdxfilter_sqlite as a SQLite host loads it: tables made
// with the fixture builder read through CREATE VIRTUAL TABLE ... USING
// paradox, and every real table against what pdxcat --format sqlite writes.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdxcat_run.h"
#include "query.h"
#include "support/fixture.h"

namespace {

using conformance::Outcome;
using conformance::run_pdxcat;
using sqltest::Db;
using sqltest::Row;

// A directory of its own for each test, removed at its end.
class Scratch {
public:
    Scratch() {
        char dir[] = "/tmp/pdx-sqlite-ext-XXXXXX";
        if (mkdtemp(dir) == nullptr) ADD_FAILURE() << "mkdtemp";
        dir_ = dir;
    }
    ~Scratch() { std::filesystem::remove_all(dir_); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // An empty file, which SQLite takes as an empty database.
    std::string database(const std::string &name) const {
        std::FILE *f = std::fopen(path(name).c_str(), "wb");
        if (f != nullptr) std::fclose(f);
        return path(name);
    }

private:
    std::string dir_;
};

pdxtest::Table parts_table(int count, int start = 1) {
    pdxtest::Table t;
    t.field(PDX_TYPE_TEXT, 12, "Name").field(PDX_TYPE_SHORT, 2, "Qty").field(PDX_TYPE_NUMBER, 8, "Price");
    for (int i = 0; i < count; ++i) {
        const int n = start + i;
        t.record({pdxtest::text("part " + std::to_string(n), 12), pdxtest::short_int(static_cast<int16_t>(n % 30000)),
                  pdxtest::number(n / 4.0)});
    }
    return t;
}

void write(const std::string &path, const pdxtest::Table &t) { ASSERT_TRUE(pdxtest::write_file(path, t.build())); }

// The extension loaded into `db`, and the virtual tables of `creates` made.
void with_tables(Db &db, const std::vector<std::string> &creates) {
    db.load(PDX_SQLITE_EXTENSION);
    for (const std::string &create : creates) ASSERT_EQ(db.error(create), "(no error)") << create;
}

TEST(Extension, DeclaresTheColumnsOfFormatSqliteAndGivesEveryRecordByNumber) {
    Scratch s;
    pdxtest::Table t = parts_table(3);
    t.key_fields(1);
    write(s.path("PARTS.DB"), t);
    Db db(s.database("live.sqlite"));
    with_tables(db, {"CREATE VIRTUAL TABLE parts USING paradox('PARTS.DB')"});
    EXPECT_EQ(db.rows("SELECT name, type FROM pragma_table_info('parts')"),
              (std::vector<Row>{{"Name", "TEXT"}, {"Qty", "INTEGER"}, {"Price", "REAL"}}));
    EXPECT_EQ(db.rows("SELECT rowid, Name, Qty, typeof(Qty), Price FROM parts"),
              (std::vector<Row>{{"1", "part 1", "1", "integer", "0.25"},
                                {"2", "part 2", "2", "integer", "0.5"},
                                {"3", "part 3", "3", "integer", "0.75"}}));
    EXPECT_EQ(db.value("SELECT sum(Price) FROM parts WHERE Qty >= 2"), "1.25");
    EXPECT_EQ(db.value("SELECT paradox_problems('parts')"), "");
}

// Every record of a table of several checkpoints, looked up by number in an
// order that goes back and forth, and numbers that name none.
TEST(Extension, LooksRecordsUpByRowid) {
    Scratch s;
    write(s.path("MANY.DB"), parts_table(2500));
    Db db(s.database("live.sqlite"));
    with_tables(db, {"CREATE VIRTUAL TABLE many USING paradox('MANY.DB')"});
    for (const int rowid : {2500, 1, 1001, 999, 2001, 1000, 2000, 1999}) {
        EXPECT_EQ(db.value("SELECT Name FROM many WHERE rowid = " + std::to_string(rowid)),
                  "part " + std::to_string(rowid));
    }
    for (const char *none : {"0", "-1", "2501", "'x'", "NULL"}) {
        EXPECT_EQ(db.rows(std::string("SELECT Name FROM many WHERE rowid = ") + none), std::vector<Row>{}) << none;
    }
    EXPECT_EQ(db.value("SELECT count(*) FROM many a JOIN many b ON b.rowid = a.rowid + 1000"), "1500");
    EXPECT_EQ(db.rows("SELECT group_concat(rowid) FROM (SELECT rowid FROM many WHERE rowid IN (3, 2002, 1500))"),
              (std::vector<Row>{{"3,1500,2002"}}));
}

// A table file written again while the virtual table is open: the next
// query reads the new file, its saved positions forgotten.
TEST(Extension, ReadsARewrittenTableAfresh) {
    Scratch s;
    write(s.path("MOVING.DB"), parts_table(1500));
    Db db(s.database("live.sqlite"));
    with_tables(db, {"CREATE VIRTUAL TABLE moving USING paradox('MOVING.DB')"});
    EXPECT_EQ(db.rows("SELECT count(*), max(Qty) FROM moving"), (std::vector<Row>{{"1500", "1500"}}));
    EXPECT_EQ(db.value("SELECT Name FROM moving WHERE rowid = 1200"), "part 1200");
    // The same size, other records: only the header and the records differ.
    write(s.path("MOVING.DB"), parts_table(1500, 10001));
    EXPECT_EQ(db.value("SELECT Name FROM moving WHERE rowid = 1200"), "part 11200");
    EXPECT_EQ(db.rows("SELECT count(*), min(Name) FROM moving"), (std::vector<Row>{{"1500", "part 10001"}}));
    // Its records in other blocks: the positions saved before lead elsewhere.
    pdxtest::Table spread = parts_table(1500, 20001);
    spread.records_per_block(7);
    write(s.path("MOVING.DB"), spread);
    EXPECT_EQ(db.value("SELECT Name FROM moving WHERE rowid = 1200"), "part 21200");
    // Fewer records.
    write(s.path("MOVING.DB"), parts_table(2, 7));
    EXPECT_EQ(db.rows("SELECT rowid, Name FROM moving"), (std::vector<Row>{{"1", "part 7"}, {"2", "part 8"}}));
    EXPECT_EQ(db.rows("SELECT Name FROM moving WHERE rowid = 1200"), std::vector<Row>{});
    // Gone.
    std::filesystem::remove(s.path("MOVING.DB"));
    EXPECT_NE(db.error("SELECT * FROM moving").find("MOVING.DB: No such file or directory"), std::string::npos)
        << db.error("SELECT * FROM moving");
}

// A table file written again while a query reads it: the query fails
// rather than answer from two states of the file.
TEST(Extension, FailsAQueryWhoseTableChangedWhileItWasRead) {
    Scratch s;
    const std::string path = s.path("MOVING.DB");
    write(path, parts_table(3000));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_enable_load_extension(db, 1);
    ASSERT_EQ(sqlite3_load_extension(db, PDX_SQLITE_EXTENSION, nullptr, nullptr), SQLITE_OK);
    const std::string create = "CREATE VIRTUAL TABLE moving USING paradox('" + path + "')";
    ASSERT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // rewrite(n) writes the table again, with one record more, at row n.
    const auto rewrite = [](sqlite3_context *ctx, int, sqlite3_value **) {
        write(*static_cast<const std::string *>(sqlite3_user_data(ctx)), parts_table(3001));
        sqlite3_result_null(ctx);
    };
    sqlite3_create_function(db, "rewrite", 1, SQLITE_UTF8, const_cast<std::string *>(&path), rewrite, nullptr,
                            nullptr);
    char *why = nullptr;
    EXPECT_NE(sqlite3_exec(db, "SELECT CASE WHEN rowid = 1500 THEN rewrite(rowid) END FROM moving", nullptr,
                           nullptr, &why),
              SQLITE_OK);
    EXPECT_NE(std::string(why != nullptr ? why : "").find("MOVING.DB: the table changed while it was read"),
              std::string::npos)
        << (why != nullptr ? why : "");
    sqlite3_free(why);
    sqlite3_stmt *count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM moving", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 3001);
    sqlite3_finalize(count);
    sqlite3_close(db);
}

// BCD cells that are no decimal: every record is given and the damage told
// by paradox_problems(), or with strict=1 the scan fails before it.
TEST(Extension, DamageIsAProblemOrWithStrictAnError) {
    Scratch s;
    pdxtest::Table t;
    t.version(12).field(PDX_TYPE_LONG, 4, "Id").field(PDX_TYPE_BCD, 2, "Amount");
    pdxtest::Bytes bad = pdxtest::bcd("1.50", 2);
    bad[5] = 0xAB;  // a digit above 9
    t.record({pdxtest::long_int(1), pdxtest::bcd("1.25", 2)});
    t.record({pdxtest::long_int(2), bad});
    t.record({pdxtest::long_int(3), pdxtest::bcd("3.00", 2)});
    write(s.path("BCD.DB"), t);
    Db db(s.database("live.sqlite"));
    with_tables(db, {"CREATE VIRTUAL TABLE lenient USING paradox('BCD.DB')",
                     "CREATE VIRTUAL TABLE strict USING paradox('BCD.DB', strict=1)"});
    EXPECT_EQ(db.value("SELECT count(*) FROM lenient"), "3");
    const std::string problems = db.value("SELECT paradox_problems('lenient')");
    EXPECT_NE(problems.find("BCD.DB: "), std::string::npos) << problems;
    EXPECT_NE(problems.find("BCD cell with a digit above 9"), std::string::npos) << problems;
    EXPECT_NE(problems.find("field Amount: 1 BCD cell with a digit above 9, read as empty (in record 2"), std::string::npos) << problems;
    EXPECT_NE(db.error("SELECT * FROM strict").find("BCD cell with a digit above 9"), std::string::npos);
    // The records before the damage are given.
    EXPECT_EQ(db.value("SELECT Id FROM strict LIMIT 1"), "1");
    // A lookup reads its own record whole.
    EXPECT_EQ(db.value("SELECT Id FROM strict WHERE rowid = 3"), "3");
    EXPECT_NE(db.error("SELECT * FROM strict WHERE rowid = 2").find("BCD cell with a digit above 9"),
              std::string::npos);
}

// A keyed table: Id (long), then a BCD field; five records a block, so
// that its index has two levels.  `bad` records hold a BCD digit above 9.
pdxtest::Table keyed_table(int count, const std::vector<int> &bad = {}) {
    pdxtest::Table t;
    t.version(12).key_fields(1).records_per_block(5);
    t.field(PDX_TYPE_LONG, 4, "Id").field(PDX_TYPE_BCD, 2, "Amount");
    for (int i = 0; i < count; ++i) {
        pdxtest::Bytes amount = pdxtest::bcd(std::to_string(i) + ".25", 2);
        if (std::find(bad.begin(), bad.end(), i) != bad.end()) amount[5] = 0xAB;
        t.record({pdxtest::long_int(3 * i - 300), amount});  // -300, -297, ...
    }
    return t;
}

void write_with_index(const Scratch &s, const std::string &stem, const pdxtest::Table &t) {
    write(s.path(stem + ".DB"), t);
    ASSERT_TRUE(pdxtest::write_file(s.path(stem + ".PX"), t.primary_index()));
}

// Every comparison on the key gives through the index what a scan gives
// (+Id keeps SQLite from offering the constraint to the table).
TEST(Extension, LooksKeysUpThroughThePrimaryIndex) {
    Scratch s;
    write_with_index(s, "KEYED", keyed_table(1000));
    Db db(s.database("live.sqlite"));
    with_tables(db, {"CREATE VIRTUAL TABLE k USING paradox('KEYED.DB')"});
    EXPECT_EQ(db.rows("EXPLAIN QUERY PLAN SELECT * FROM k WHERE Id = 3").back().back(),
              "SCAN k VIRTUAL TABLE INDEX 2:=");
    const char *conditions[] = {
        "Id = -300", "Id = 2697", "Id = 1500", "Id = 1501", "Id = 1500.5", "Id = -301", "Id = 2700",
        "Id = 9e99", "Id = -9e99", "Id = 'x'", "Id = NULL", "Id > 2690", "Id >= 2691",
        "Id < -295", "Id <= -297", "Id BETWEEN 1000 AND 1010", "Id > 5 AND Id < 4", "Id > 1e10",
        "Id < -1e10", "Id >= -1e10 AND Id <= 1e10", "Id IN (0, 3, 2697, 7)", "Id > 1200.5 AND Id < 1206",
    };
    for (const char *c : conditions) {
        const std::string sql = std::string("SELECT rowid, Id, Amount FROM k WHERE ");
        const std::string plain = std::string(c).replace(0, 2, "+Id");
        EXPECT_EQ(db.rows(sql + c), db.rows(sql + plain)) << c;
    }
    EXPECT_EQ(db.rows("SELECT rowid, Amount FROM k WHERE Id = 1500"), (std::vector<Row>{{"601", "600.25"}}));
    // A text that reads as a number compares as one, as in a table of INTEGER.
    EXPECT_EQ(db.value("SELECT rowid FROM k WHERE Id = '1500'"), "601");
    EXPECT_EQ(db.value("SELECT count(*) FROM k WHERE Id >= 0"), "900");
}

// The index leads to the blocks of the key alone: damage elsewhere in the
// table is not met, as a scan meets it.  An index the table has outgrown is
// left aside: the scan finds what it does not name.
TEST(Extension, ReadsOnlyTheBlocksOfTheKeyWhileTheIndexIsFresh) {
    Scratch s;
    write_with_index(s, "KEYED", keyed_table(1000, {900}));
    Db db(s.database("live.sqlite"));
    with_tables(db, {"CREATE VIRTUAL TABLE k USING paradox('KEYED.DB')"});
    EXPECT_EQ(db.value("SELECT Amount FROM k WHERE Id = 30"), "110.25");
    EXPECT_EQ(db.value("SELECT paradox_problems('k')"), "");
    EXPECT_EQ(db.value("SELECT Amount FROM k WHERE +Id = 30"), "110.25");
    EXPECT_NE(db.value("SELECT paradox_problems('k')").find("(in record 901"), std::string::npos);

    const pdxtest::Bytes index = keyed_table(1000, {900}).primary_index();
    write(s.path("KEYED.DB"), keyed_table(1001, {900}));  // the index stays as it was
    EXPECT_EQ(db.value("SELECT Amount FROM k WHERE Id = 2700"), "1000.25");
    EXPECT_EQ(db.value("SELECT rowid FROM k WHERE Id = 30"), "111");
    EXPECT_NE(db.value("SELECT paradox_problems('k')").find("(in record 901"), std::string::npos);
}

TEST(Extension, RefusesWhatItCannotServe) {
    Scratch s;
    write(s.path("PARTS.DB"), parts_table(1));
    pdxtest::Table locked = parts_table(1);
    locked.encrypted();
    write(s.path("LOCKED.DB"), locked);
    ASSERT_TRUE(pdxtest::write_file(s.path("NOTES.DB"), pdxtest::Bytes(300, 'x')));
    Db db(s.database("live.sqlite"));
    with_tables(db, {"CREATE VIRTUAL TABLE parts USING paradox('PARTS.DB')"});
    const struct {
        const char *sql;
        const char *says;
    } cases[] = {
        {"INSERT INTO parts VALUES ('x', 1, 2)", "table parts may not be modified"},
        {"UPDATE parts SET Qty = 2", "table parts may not be modified"},
        {"DELETE FROM parts", "table parts may not be modified"},
        {"CREATE VIRTUAL TABLE t USING paradox", "name the table file"},
        {"CREATE VIRTUAL TABLE t USING paradox('MISSING.DB')", "MISSING.DB"},
        {"CREATE VIRTUAL TABLE t USING paradox('NOTES.DB')", "not a Paradox table"},
        {"CREATE VIRTUAL TABLE t USING paradox('LOCKED.DB')", "LOCKED.DB is protected by a password (password_file=FILE)"},
        {"CREATE VIRTUAL TABLE t USING paradox('PARTS.DB', memos=all)", "unknown option memos=all"},
        {"CREATE VIRTUAL TABLE t USING paradox('PARTS.DB', strict=yes)", "unknown option strict=yes"},
        {"CREATE VIRTUAL TABLE t USING paradox('PARTS.DB', encoding=klingon)", "encoding=klingon"},
        {"CREATE VIRTUAL TABLE t USING paradox('PARTS.DB', password_file=pw)", "pw: No such file or directory"},
        {"SELECT paradox_problems('nothing')", "no paradox table nothing"},
    };
    for (const auto &c : cases) EXPECT_NE(db.error(c.sql).find(c.says), std::string::npos) << c.sql << ": " << db.error(c.sql);
    EXPECT_EQ(db.value("SELECT count(*) FROM parts"), "1");
}

// The path is taken from the database's directory, not the process's.
TEST(Extension, FindsTheTableBesideTheDatabase) {
    Scratch s;
    std::filesystem::create_directory(s.path("data"));
    write(s.path("data/PARTS.DB"), parts_table(2));
    const std::string file = s.database("live.sqlite");
    {
        Db db(file);
        with_tables(db, {"CREATE VIRTUAL TABLE parts USING paradox('data/PARTS.DB')"});
    }
    const std::string moved = s.path("elsewhere");
    std::filesystem::create_directory(moved);
    std::filesystem::rename(file, moved + "/live.sqlite");
    std::filesystem::rename(s.path("data"), moved + "/data");
    Db db(moved + "/live.sqlite");
    db.load(PDX_SQLITE_EXTENSION);
    EXPECT_EQ(db.value("SELECT count(*) FROM parts"), "2");
}

// pdxcat --live: a database of one virtual table per table of a folder,
// which moves with the folder; the refused table is reported and left out.
TEST(LiveDatabase, HoldsAVirtualTablePerTableOfAFolder) {
    Scratch s;
    std::filesystem::create_directories(s.path("shop/tables"));
    write(s.path("shop/tables/PARTS.DB"), parts_table(3));
    pdxtest::Table orders;
    orders.field(PDX_TYPE_SHORT, 2, "Item").field(PDX_TYPE_SHORT, 2, "Count");
    for (const int part : {2, 3, 3}) orders.record({pdxtest::short_int(static_cast<int16_t>(part)), pdxtest::short_int(10)});
    write(s.path("shop/tables/ORDERS.DB"), orders);
    pdxtest::Table locked = parts_table(1);
    locked.encrypted();
    write(s.path("shop/tables/LOCKED.DB"), locked);
    const std::string database = s.path("shop/legacy.sqlite");
    const std::vector<std::string> args = {"--format", "sqlite", "--live", "--output", database, "--memos", "preview",
                                           s.path("shop/tables")};
    const Outcome made = run_pdxcat(args);
    EXPECT_EQ(made.status, 5) << made.err;
    EXPECT_NE(made.err.find("LOCKED.DB is protected by a password"), std::string::npos) << made.err;
    std::filesystem::rename(s.path("shop"), s.path("moved"));
    {
        Db db(s.path("moved/legacy.sqlite"));
        EXPECT_EQ(db.rows("SELECT sql FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL%' ORDER BY name"),
                  (std::vector<Row>{{"CREATE VIRTUAL TABLE \"ORDERS\" USING paradox('tables/ORDERS.DB', memos=preview)"},
                                    {"CREATE VIRTUAL TABLE \"PARTS\" USING paradox('tables/PARTS.DB', memos=preview)"}}));
        EXPECT_EQ(db.rows("SELECT \"table\", source, header_records, status FROM pdxcat_tables ORDER BY 1"),
                  (std::vector<Row>{{"ORDERS", "tables/ORDERS.DB", "3", "0"}, {"PARTS", "tables/PARTS.DB", "3", "0"}}));
        db.load(PDX_SQLITE_EXTENSION);
        EXPECT_EQ(db.rows("SELECT Name, sum(Count) FROM ORDERS JOIN PARTS ON Qty = Item GROUP BY Name ORDER BY Name"),
                  (std::vector<Row>{{"part 2", "10"}, {"part 3", "20"}}));
    }
    // Written again: refused without --replace, each table as before with it.
    const std::vector<std::string> again = {"--format", "sqlite", "--live", "--output", s.path("moved/legacy.sqlite"),
                                            s.path("moved/tables/PARTS.DB")};
    const Outcome refused = run_pdxcat(again);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--replace replaces it"), std::string::npos) << refused.err;
    std::vector<std::string> replacing = again;
    replacing.insert(replacing.begin(), "--replace");
    const Outcome replaced = run_pdxcat(replacing);
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    Db db(s.path("moved/legacy.sqlite"));
    db.load(PDX_SQLITE_EXTENSION);
    EXPECT_EQ(db.rows("SELECT sql FROM sqlite_master WHERE name = 'PARTS'"),
              (std::vector<Row>{{"CREATE VIRTUAL TABLE \"PARTS\" USING paradox('tables/PARTS.DB')"}}));
    EXPECT_EQ(db.value("SELECT count(*) FROM PARTS"), "3");
    for (const char *wrong : {"--offsets", "--limit=2"}) {
        const Outcome o = run_pdxcat({"--format", "sqlite", "--live", wrong, "--output", s.path("x.sqlite"),
                                      s.path("moved/tables")});
        EXPECT_EQ(o.status, 1) << wrong;
        EXPECT_NE(o.err.find("--live is for --format sqlite"), std::string::npos) << o.err;
    }
}

// Every real table: the values and storage classes of SELECT * through the
// extension are those pdxcat --format sqlite writes, as are the declared
// types; a refused table is refused with the same words.
struct RealTable {
    std::string dir, file, options, expected;
};

std::vector<RealTable> real_tables() {
    std::vector<RealTable> rows;
    for (const std::string &dir : {std::string(REALDB_DIR), std::string(REALDB_DIR) + "/v57"}) {
        for (conformance::ManifestRow &m : conformance::read_manifest(dir)) {
            rows.push_back({dir, m["file"], m["pdxcat_options"], m["expected"]});
        }
    }
    if (rows.empty()) rows.push_back({});  // reported as skipped
    return rows;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

class RealTableThroughExtension : public testing::TestWithParam<RealTable> {};

TEST_P(RealTableThroughExtension, GivesTheValuesOfFormatSqlite) {
    const RealTable &row = GetParam();
    if (row.file.empty()) GTEST_SKIP() << "no real tables at " << REALDB_DIR;
    Scratch s;
    const std::string out = s.path("out.sqlite");
    std::vector<std::string> args = {"--format", "sqlite", "--output", out};
    std::string options;
    for (const std::string &o : conformance::split_options(row.options)) {
        args.push_back(o);
        options += o == "--encoding" ? ", encoding=" : o;
    }
    ASSERT_TRUE(options.empty() || options.starts_with(", encoding=")) << "an option the test does not pass on";
    const std::string path = row.dir + "/" + row.file;
    args.push_back(path);
    Outcome o = run_pdxcat(args);
    if (!std::filesystem::exists(out)) s.database("out.sqlite");
    Db db(out);
    db.load(PDX_SQLITE_EXTENSION);
    std::string create = "CREATE VIRTUAL TABLE live USING paradox(" + sqltest::quoted(path) + options + ")";
    if (const auto refused = conformance::expected_exit(row.expected)) {
        if (refused->message.find("is protected by a password") == std::string::npos) {
            EXPECT_NE(db.error(create).find(refused->message), std::string::npos) << db.error(create);
            return;
        }
        // A protected table (the real ones' published password is 123):
        // refused without its password, read with it as pdxcat reads it.
        EXPECT_NE(db.error(create).find(path + " is protected by a password (password_file=FILE)"), std::string::npos)
            << db.error(create);
        std::ofstream(s.path("password")) << "123\n";
        args.insert(args.end() - 1, {"--password", "123"});
        o = run_pdxcat(args);
        create = "CREATE VIRTUAL TABLE live USING paradox(" + sqltest::quoted(path) + options + ", password_file=" +
                 sqltest::quoted(s.path("password")) + ")";
    }
    ASSERT_TRUE(o.status == 0 || o.status == 4) << o.err;
    ASSERT_EQ(db.error(create), "(no error)");
    const std::string table = sqltest::quoted(row.file.substr(0, row.file.find_last_of('.')));
    const std::vector<Row> columns = db.rows("SELECT name, type FROM pragma_table_info(" + table + ")");
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(db.rows("SELECT name, type FROM pragma_table_info('live')"), columns);
    std::string quoted_values;
    for (const Row &c : columns) quoted_values += (quoted_values.empty() ? "quote(" : ", quote(") + sqltest::quoted(c[0]) + ")";
    const std::vector<Row> written = db.rows("SELECT " + quoted_values + " FROM " + table + " ORDER BY rowid");
    EXPECT_EQ(db.rows("SELECT " + quoted_values + " FROM live"), written);
    EXPECT_EQ(db.value("SELECT count(*) FROM live"), std::to_string(written.size()));
    // What pdxcat_tables records of a damaged table, the last scan tells.
    std::string expected;
    for (const std::string &line : split_lines(db.value("SELECT ifnull(problems, '') FROM pdxcat_tables"))) {
        expected += (expected.empty() ? "" : "\n") + path + ": " + line;
    }
    EXPECT_EQ(db.value("SELECT paradox_problems('live')"), expected);
}

// The real keyed tables with their primary indexes: each key looked up
// through the index gives the rows a scan gives.
TEST(RealKeyedTables, LookUpEachKeyAsAScanFindsIt) {
    const std::string dir = std::string(REALDB_DIR) + "/schema";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no " << dir;
    Db db(":memory:");
    db.load(PDX_SQLITE_EXTENSION);
    int looked_up = 0, made = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string path = entry.path().string();
        const std::string ext = entry.path().extension().string();
        if (ext != ".db" && ext != ".DB") continue;
        const std::string name = "t" + std::to_string(++made);
        ASSERT_EQ(db.error("CREATE VIRTUAL TABLE " + name + " USING paradox(" + sqltest::quoted(path) + ")"),
                  "(no error)");
        const std::string key = sqltest::quoted(db.value("SELECT name FROM pragma_table_info('" + name + "') WHERE cid = 0"));
        const std::vector<Row> plan = db.rows("EXPLAIN QUERY PLAN SELECT * FROM " + name + " WHERE " + key + " = 1");
        if (plan.back().back().find("INDEX 2") == std::string::npos) continue;  // no number key, or no index
        for (const Row &k : db.rows("SELECT DISTINCT " + key + " FROM " + name)) {
            const std::string sql = "SELECT rowid, * FROM " + name + " WHERE ";
            EXPECT_EQ(db.rows(sql + key + " = " + k[0]), db.rows(sql + "+" + key + " = " + k[0])) << path << " " << k[0];
        }
        EXPECT_EQ(db.value("SELECT paradox_problems('" + name + "')"), "") << path;
        ++looked_up;
    }
    EXPECT_GE(looked_up, 3) << "real tables with a number key and a primary index";
}

std::string real_case_name(const testing::TestParamInfo<RealTable> &info) {
    return conformance::case_name_of(info.param.file);
}

INSTANTIATE_TEST_SUITE_P(Manifest, RealTableThroughExtension, testing::ValuesIn(real_tables()), real_case_name);

}  // namespace
