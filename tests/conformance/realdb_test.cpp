// Tables written by real Paradox software, from other projects' test suites:
// pdxcat --format csv must print exactly what their expected files hold.
// The tables are read where they lie and never copied here.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pdxcat_run.h"

namespace {

using namespace conformance;

struct Row {
    std::string file;
    std::string options;   // pdxcat_options
    std::string expected;  // NAME.expected.csv, or: exit N "message"
    std::string full;      // NAME.full.csv: with whole values
    std::string version;   // version_byte
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The manifest's rows, by the names in its header line; an empty list when
// the directory is absent.
std::vector<Row> manifest() {
    std::ifstream in(std::string(REALDB_DIR) + "/MANIFEST.tsv");
    std::vector<Row> rows;
    std::string line;
    if (!std::getline(in, line)) return rows;
    std::vector<std::string> names;
    auto split = [](const std::string &l) {
        std::vector<std::string> cells;
        std::istringstream s(l);
        for (std::string c; std::getline(s, c, '\t');) cells.push_back(c);
        return cells;
    };
    names = split(line);
    auto column = [&](const std::vector<std::string> &cells, const std::string &name) {
        for (size_t i = 0; i < names.size() && i < cells.size(); ++i) {
            if (names[i] == name) return cells[i];
        }
        return std::string();
    };
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto cells = split(line);
        rows.push_back({column(cells, "file"), column(cells, "pdxcat_options"), column(cells, "expected"),
                        column(cells, "full"), column(cells, "version_byte")});
    }
    return rows;
}

class RealTable : public testing::TestWithParam<Row> {};

// pdxcat --format csv with `extra` options against `expected`: a CSV file,
// or: exit N "message".
void expect_csv(const Row &row, const std::vector<std::string> &extra, const std::string &expected) {
    std::vector<std::string> args = {"--format", "csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string &o : split_options(row.options)) args.push_back(o);
    args.push_back(std::string(REALDB_DIR) + "/" + row.file);
    const Outcome o = run_pdxcat(args);

    int status = 0;
    char message[256] = {};
    if (std::sscanf(expected.c_str(), "exit %d \"%255[^\"]\"", &status, message) == 2) {
        EXPECT_EQ(o.status, status) << o.err;
        EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        return;
    }
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(same_csv(slurp(std::string(REALDB_DIR) + "/" + expected), o.out));
}

TEST_P(RealTable, PrintsTheExpectedCsv) {
    const Row &row = GetParam();
    if (row.file.empty()) GTEST_SKIP() << "no real tables at " << REALDB_DIR;
    expect_csv(row, {"--memos", "preview"}, row.expected);
}

// Whole memos and BLOB labels, as the manifest's `full` column names them.
TEST_P(RealTable, PrintsTheFullCsvWithWholeValues) {
    const Row &row = GetParam();
    if (row.file.empty()) GTEST_SKIP() << "no real tables at " << REALDB_DIR;
    if (row.full.empty()) GTEST_SKIP() << row.file << ": the manifest names no full CSV";
    if (std::atoi(row.version.c_str()) >= 10) GTEST_SKIP() << row.file << ": Paradox 5 and 7 come later";
    expect_csv(row, {}, row.full);
}

std::vector<Row> cases() {
    std::vector<Row> rows = manifest();
    if (rows.empty()) rows.push_back({});  // reported as skipped
    return rows;
}

std::string case_name(const testing::TestParamInfo<Row> &info) {
    std::string name = info.param.file.empty() ? "absent" : info.param.file;
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Manifest, RealTable, testing::ValuesIn(cases()), case_name);

}  // namespace

namespace {

uint32_t le32_at(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

}  // namespace

// The fish of biolife.db, written out with --blobs DIR, are bitmaps: each
// file starts as a BMP does and is as long as its header says.
TEST(RealTableBlobs, BiolifeFishAreBitmaps) {
    const std::string table = std::string(REALDB_DIR) + "/p40-dbdemos-biolife.db";
    if (!std::ifstream(table)) GTEST_SKIP() << "no " << table;
    char scratch[] = "/tmp/pdxcat-fish-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    const Outcome o = run_pdxcat({"--format", "csv", "--blobs", dir, table});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<CsvRecord> rows = parse_csv(o.out);
    ASSERT_EQ(rows.size(), 29u);
    ASSERT_EQ(rows[0].back(), "Graphic");
    for (size_t r = 1; r < rows.size(); ++r) {
        const std::string &name = rows[r].back();
        SCOPED_TRACE(name);
        EXPECT_EQ(name, "p40-dbdemos-biolife-" + std::to_string(r) + "-Graphic.bmp");
        const std::string bmp = slurp(dir + "/" + name);
        ASSERT_GE(bmp.size(), 54u);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_EQ(le32_at(bmp, 2), bmp.size());  // the file's size
        EXPECT_EQ(le32_at(bmp, 14), 40u);        // a BITMAPINFOHEADER
        const uint32_t width = le32_at(bmp, 18), height = le32_at(bmp, 22);
        const uint32_t bits = le32_at(bmp, 28) & 0xFFFF;
        // Rows of whole 32-bit words from the pixel data's offset to the end.
        EXPECT_EQ(le32_at(bmp, 10) + (width * bits + 31) / 32 * 4 * height, bmp.size());
        std::remove((dir + "/" + name).c_str());
    }
    rmdir(scratch);
}
