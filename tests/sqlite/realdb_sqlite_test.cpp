// Every real table through pdxcat --format sqlite: its rows, in order and
// selected as text, equal its manifest's CSV; every column has the
// affinity of its field's type; the primary key has as many columns as the
// header's key field count.  The tables are read where they lie.
#include <algorithm>
#include <cctype>
#include <cstring>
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
    std::string notes;
};

std::vector<std::string> split(const std::string &line, char at) {
    std::vector<std::string> cells;
    std::istringstream s(line);
    for (std::string c; std::getline(s, c, at);) cells.push_back(c);
    return cells;
}

// Each table is compared with its `full` CSV: whole memos.  Its BLOB
// columns, which the CSV shows as labels, are compared with the bytes that
// pdxcat --blobs base64 gives.
std::vector<Row> manifest(const std::string &dir) {
    std::vector<Row> rows;
    for (ManifestRow &m : read_manifest(dir)) {
        rows.push_back({dir, m["file"], m["memo_file"], m["field_types"], m["pdxcat_options"], m["full"], m["notes"]});
    }
    return rows;
}

// What each field type promises: the column's declared type and the
// storage class of its values.
struct Promise {
    int type;
    const char *declared;
    const char *storage;
};
constexpr Promise kPromises[] = {
    {1, "TEXT", "text"},     {2, "TEXT", "text"},     {3, "INTEGER", "integer"}, {4, "INTEGER", "integer"},
    {5, "REAL", "real"},     {6, "REAL", "real"},     {9, "INTEGER", "integer"}, {12, "TEXT", "text"},
    {13, "BLOB", "blob"},    {14, "TEXT", "text"},    {15, "BLOB", "blob"},      {16, "BLOB", "blob"},
    {20, "TEXT", "text"},    {21, "TEXT", "text"},    {22, "INTEGER", "integer"}, {23, "TEXT", "text"},
    {24, "BLOB", "blob"},
};
constexpr int kLogical = 9;

bool is_blob(int type) { return type == 13 || type == 15 || type == 16; }

// Base64 as lowercase hex, as the test shows a BLOB.
std::string base64_as_hex(const std::string &text) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const char *at = std::strchr(kAlphabet, c);
        if (c == '\0' || at == nullptr) continue;  // padding
        bits = bits << 6 | static_cast<uint32_t>(at - kAlphabet);
        held += 6;
        if (held >= 8) {
            held -= 8;
            const auto byte = static_cast<unsigned>(bits >> held) & 0xFF;
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 15];
        }
    }
    return hex;
}

// The type code of a manifest's field type: a code, or a letter and size.
int type_code(const std::string &field_type) {
    if (std::isdigit(static_cast<unsigned char>(field_type[0]))) return std::stoi(field_type);
    static constexpr std::pair<char, int> kLetters[] = {{'A', 1},  {'D', 2},  {'S', 3},  {'I', 4}, {'$', 5}, {'N', 6},
                                                        {'M', 12}, {'B', 13}, {'F', 14}, {'O', 15}, {'G', 16}};
    for (const auto &[letter, code] : kLetters) {
        if (letter == field_type[0]) return code;
    }
    return 0;
}

const Promise *promise(int type) {
    for (const Promise &p : kPromises) {
        if (p.type == type) return &p;
    }
    return nullptr;
}

// The CSV as SQLite holds it: logicals as 1 and 0 for true and false, and
// BLOBs as the bytes of `blobs`, the CSV with BLOBs in base64.
std::string as_stored(const std::string &csv, const std::string &blobs, const std::vector<int> &types) {
    const std::vector<CsvRecord> with_bytes = parse_csv(blobs);
    std::string out;
    size_t line = 0;
    for (CsvRecord r : parse_csv(csv)) {
        for (size_t c = 0; c < r.size() && c < types.size() && line > 0; ++c) {
            if (types[c] == kLogical && !r[c].empty()) r[c] = r[c] == "true" ? "1" : "0";
            if (is_blob(types[c])) {
                r[c] = line < with_bytes.size() && c < with_bytes[line].size() ? base64_as_hex(with_bytes[line][c]) : "?";
            }
        }
        out += csv_line(r);
        ++line;
    }
    return out;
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

    if (const auto refused = expected_exit(row.expected)) {
        EXPECT_EQ(o.status, refused->status) << o.err;
        EXPECT_NE(o.err.find(refused->message), std::string::npos) << o.err;
        // Nothing is written, not even pdxcat_tables.
        EXPECT_EQ(sqltest::Db(out).value("SELECT count(*) FROM sqlite_master"), "0");
    } else {
        // Damaged (BCD cells that are no decimal): status 4, every record
        // kept, and the problem recorded.
        const bool damaged = row.notes.find("bcd-nibble>9") != std::string::npos;
        const char *bcd_problem = "BCD cells with a digit above 9";
        if (damaged) {
            EXPECT_EQ(o.status, 4) << o.err;
            EXPECT_NE(o.err.find(bcd_problem), std::string::npos) << o.err;
        } else {
            ASSERT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.err, "");
        }
        const sqltest::Db db(out);
        EXPECT_EQ(db.rows(std::string("SELECT status, instr(problems, '") + bcd_problem + "') > 0 FROM pdxcat_tables"),
                  (std::vector<sqltest::Row>{{damaged ? "4" : "0", damaged ? "1" : ""}}));
        const std::string table = sqltest::quoted(table_name(row.file));
        const auto columns = db.rows("SELECT name, type, pk FROM pragma_table_info(" + table + ")");
        std::vector<int> types;
        for (const std::string &t : split(row.field_types, ' ')) types.push_back(type_code(t));
        ASSERT_EQ(columns.size(), types.size());
        std::string csv = csv_line([&] {
            CsvRecord names;
            for (const auto &c : columns) names.push_back(c[0]);
            return names;
        }());
        for (const auto &r : db.rows("SELECT * FROM " + table + " ORDER BY rowid")) csv += csv_line(r);
        std::string blobs;
        if (std::any_of(types.begin(), types.end(), is_blob)) {
            std::vector<std::string> csv_args = {"--format", "csv", "--blobs", "base64"};
            for (const std::string &option : split_options(row.options)) csv_args.push_back(option);
            csv_args.push_back(path);
            const Outcome base64 = run_pdxcat(csv_args);
            ASSERT_EQ(base64.status, 0) << base64.err;
            blobs = base64.out;
        }
        EXPECT_TRUE(same_csv(as_stored(slurp(row.dir + "/" + row.expected), blobs, types), csv));

        int key_columns = 0;
        for (size_t c = 0; c < columns.size(); ++c) {
            const Promise *p = promise(types[c]);
            ASSERT_NE(p, nullptr) << "field type " << types[c];
            const std::string declared = columns[c][1] == "INT" ? "INTEGER" : columns[c][1];
            EXPECT_EQ(declared, p->declared) << columns[c][0];
            const std::string column = sqltest::quoted(columns[c][0]);
            // Every value that is not NULL (a column may hold none).
            const auto classes = db.rows("SELECT DISTINCT typeof(" + column + ") FROM " + table + " WHERE " +
                                         column + " IS NOT NULL");
            EXPECT_TRUE(classes.empty() || classes == std::vector<sqltest::Row>{{p->storage}})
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
