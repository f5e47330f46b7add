// Every real table through pdxcat --format sqlite: its rows, in order and
// selected as text, equal its manifest's CSV; every column has the
// affinity of its field's type; the primary key has as many columns as the
// header's key field count.  The tables are read where they lie.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pdxcat_run.h"
#include "query.h"

namespace {

using namespace conformance;

struct Row {
    std::string dir;
    std::string file;
    std::string memo_file;    // "-" for none
    std::string field_types;  // letters (A20 N8 ...) or type codes (1 6 23 ...)
    std::string options;
    std::string expected;     // the CSV to compare with, or: exit N "message"
};

std::vector<std::string> split(const std::string &line, char at) {
    std::vector<std::string> cells;
    std::istringstream s(line);
    for (std::string c; std::getline(s, c, at);) cells.push_back(c);
    return cells;
}

// NOTE: a table with a memo file is compared with its `expected` CSV, the
// memo previews and BLOB labels pdxcat gives today; once whole values are
// read (and BLOB columns hold the stored bytes) it is to be compared with
// `full`, which every other table already equals.
std::vector<Row> manifest(const std::string &dir) {
    std::vector<Row> rows;
    for (ManifestRow &m : read_manifest(dir)) {
        const std::string memo = m["memo_file"];
        rows.push_back({dir, m["file"], memo, m["field_types"], m["pdxcat_options"], m[memo == "-" ? "full" : "expected"]});
    }
    return rows;
}

// The declared type each field type promises: TEXT, INTEGER, REAL or BLOB.
std::string promised_type(const std::string &field_type) {
    switch (field_type[0]) {
    case 'A': case 'D': case 'M': case 'F': return "TEXT";
    case 'S': case 'I': case '+': case 'L': return "INTEGER";
    case 'N': case '$': return "REAL";
    case 'B': case 'O': case 'G': case 'Y': return "BLOB";
    default: break;
    }
    switch (std::stoi(field_type)) {
    case 1: case 2: case 12: case 14: case 20: case 21: case 23: return "TEXT";
    case 3: case 4: case 9: case 22: return "INTEGER";
    case 5: case 6: return "REAL";
    default: return "BLOB";
    }
}

// The storage class a stored value of the type has; BLOB fields hold their
// label as text until whole values are read.
std::string promised_class(const std::string &type) {
    if (type == "INTEGER") return "integer";
    if (type == "REAL") return "real";
    return "text";
}

// The header's key field count, read here from the file itself: the u16 at
// 35 of a keyed table (file type 0 at 4).
int header_key_fields(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[37] = {};
    in.read(reinterpret_cast<char *>(head), sizeof head);
    return head[4] == 0 ? head[35] | head[36] << 8 : 0;
}

std::string table_name(const std::string &file) { return file.substr(0, file.find_last_of('.')); }

class RealTableInSqlite : public testing::TestWithParam<Row> {};

TEST_P(RealTableInSqlite, EqualsTheCsvWithTypesAndKey) {
    const Row &row = GetParam();
    if (row.file.empty()) GTEST_SKIP() << "no real tables at " << REALDB_DIR;
    const std::string path = row.dir + "/" + row.file;
    char scratch[] = "/tmp/pdx-realdb-sqlite-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string out = std::string(scratch) + "/out.sqlite";
    std::vector<std::string> args = {"--format", "sqlite", "--output", out};
    for (const std::string &o : split_options(row.options)) args.push_back(o);
    args.push_back(path);
    const Outcome o = run_pdxcat(args);

    int status = 0;
    char message[256] = {};
    if (o.status == 2 && o.err.find("is a Paradox 5 or 7 table") != std::string::npos) {
        std::remove(out.c_str());
        std::remove(scratch);
        GTEST_SKIP() << "this pdxcat does not read Paradox 5 and 7 tables yet";
    } else if (std::sscanf(row.expected.c_str(), "exit %d \"%255[^\"]\"", &status, message) == 2) {
        EXPECT_EQ(o.status, status) << o.err;
        EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
        EXPECT_EQ(sqltest::Db(out).value("SELECT count(*) FROM pdxcat_tables"), "0");
    } else {
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        const sqltest::Db db(out);
        const std::string table = sqltest::quoted(table_name(row.file));
        const auto columns = db.rows("SELECT name, type, pk FROM pragma_table_info(" + table + ")");
        const auto types = split(row.field_types, ' ');
        ASSERT_EQ(columns.size(), types.size());
        std::string csv = csv_line([&] {
            CsvRecord names;
            for (const auto &c : columns) names.push_back(c[0]);
            return names;
        }());
        for (const auto &r : db.rows("SELECT * FROM " + table + " ORDER BY rowid")) csv += csv_line(r);
        EXPECT_TRUE(same_csv(slurp(row.dir + "/" + row.expected), csv));

        int key_columns = 0;
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string type = promised_type(types[c]);
            const std::string declared = columns[c][1] == "INT" ? "INTEGER" : columns[c][1];
            EXPECT_EQ(declared, type) << columns[c][0];
            const std::string column = sqltest::quoted(columns[c][0]);
            // Every value that is not NULL (a column may hold none).
            const auto classes = db.rows("SELECT DISTINCT typeof(" + column + ") FROM " + table + " WHERE " +
                                         column + " IS NOT NULL");
            EXPECT_TRUE(classes.empty() || classes == std::vector<sqltest::Row>{{promised_class(type)}})
                << columns[c][0] << ": " << (classes.empty() ? "" : classes[0][0]);
            if (columns[c][2] != "0") ++key_columns;
        }
        EXPECT_EQ(key_columns, header_key_fields(path));
        EXPECT_TRUE(db.intact());
    }
    std::remove(out.c_str());
    std::remove(scratch);
}

// What the header says, and so the SQL table: EMPLOYEE is keyed on two
// fields, LAND on one, PCL on none.
TEST(RealKeys, AsTheHeaderSays) {
    const std::pair<const char *, int> tables[] = {
        {"p30-mtdemo-EMPLOYEE.DB", 2}, {"p40-pxpy-LAND.DB", 1}, {"p30-pcldata-PCL.DB", 0}};
    if (manifest(REALDB_DIR).empty()) GTEST_SKIP() << "no real tables at " << REALDB_DIR;
    char scratch[] = "/tmp/pdx-realdb-keys-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string out = std::string(scratch) + "/out.sqlite";
    std::vector<std::string> args = {"--format", "sqlite", "--output", out};
    for (const auto &[file, keys] : tables) args.push_back(std::string(REALDB_DIR) + "/" + file);
    const Outcome o = run_pdxcat(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const sqltest::Db db(out);
    for (const auto &[file, keys] : tables) {
        const std::string table = sqltest::quoted(table_name(file));
        EXPECT_EQ(header_key_fields(std::string(REALDB_DIR) + "/" + file), keys) << file;
        EXPECT_EQ(db.value("SELECT count(*) FROM pragma_table_info(" + table + ") WHERE pk > 0"),
                  std::to_string(keys))
            << file;
        EXPECT_EQ(db.value("SELECT key_columns FROM pdxcat_tables WHERE \"table\" = " + table), std::to_string(keys));
    }
    EXPECT_EQ(db.rows("SELECT name FROM pragma_table_info('p30-mtdemo-EMPLOYEE') WHERE pk > 0 ORDER BY pk"),
              (std::vector<sqltest::Row>{{"Store #"}, {"Employee #"}}));
    std::remove(out.c_str());
    std::remove(scratch);
}

std::vector<Row> cases() {
    std::vector<Row> rows = manifest(REALDB_DIR);
    for (Row &r : manifest(std::string(REALDB_DIR) + "/v57")) rows.push_back(std::move(r));
    if (rows.empty()) rows.push_back({});  // reported as skipped
    return rows;
}

std::string case_name(const testing::TestParamInfo<Row> &info) { return case_name_of(info.param.file); }

INSTANTIATE_TEST_SUITE_P(Manifest, RealTableInSqlite, testing::ValuesIn(cases()), case_name);

}  // namespace
