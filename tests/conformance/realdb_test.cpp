// Tables written by real Paradox software, from other projects' test suites:
// pdxcat must print exactly what their expected files hold.  The tables are
// read where they lie and never copied here.
//
// The cases are the manifests' rows as they are when the tests run (ctest
// lists them then), so tables added after the build are run and not missed.
// Without the folder one case reports, as skipped, that the real tables are
// absent; with PDX_REALDB_REQUIRED set (CI) that case fails instead.
// PDX_REALDB_DIR names another folder than the one beside the clone.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include "pdxcat_run.h"

namespace {

using namespace conformance;
namespace fs = std::filesystem;

// The folders of manifests, from the real-table folder.
const char *const kManifestDirs[] = {".", "v57"};

// What a row's CSV is compared with: the manifest column naming the CSV
// file, and the pdxcat options that go with it beside the row's own.
struct Comparison {
    const char *column;
    std::vector<std::string> options;
};
const Comparison kComparisons[] = {
    {"expected", {"--memos", "preview"}},  // what a viewer shows
    {"full", {}},                          // whole memos, BLOB labels
};

struct Case {
    std::string name;      // the test's name
    std::string problem;   // set when the case stands for a missing folder or manifest
    fs::path dir;          // of the manifest
    std::string file;
    std::string options;   // pdxcat_options
    std::string expected;  // the CSV file, or: exit N "message"
    std::string notes;
    const Comparison *comparison = nullptr;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// A case that stands for a folder or manifest that is not there.
Case problem_case(std::string name, std::string problem) {
    Case c;
    c.name = std::move(name);
    c.problem = std::move(problem);
    return c;
}

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> cells;
    std::istringstream s(line);
    for (std::string c; std::getline(s, c, '\t');) cells.push_back(c);
    return cells;
}

std::string test_name(std::string s) {
    for (char &c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

// The rows of one manifest, by the names in its header line.
void add_rows(const fs::path &dir, std::vector<Case> &cases) {
    std::ifstream in(dir / "MANIFEST.tsv");
    std::string line;
    if (!std::getline(in, line)) {
        cases.push_back(problem_case(test_name("no_manifest_in_" + dir.filename().string()),
                                     "no readable MANIFEST.tsv in " + dir.string()));
        return;
    }
    const std::vector<std::string> names = split(line);
    const auto column = [&](const std::vector<std::string> &cells, const std::string &name) {
        for (size_t i = 0; i < names.size() && i < cells.size(); ++i) {
            if (names[i] == name) return cells[i];
        }
        return std::string();
    };
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto cells = split(line);
        for (const Comparison &c : kComparisons) {
            const std::string file = column(cells, "file");
            cases.push_back({test_name(file + "_" + c.column), {}, dir, file, column(cells, "pdxcat_options"),
                             column(cells, c.column), column(cells, "notes"), &c});
        }
    }
}

std::vector<Case> cases() {
    const char *moved = std::getenv("PDX_REALDB_DIR");
    const fs::path root = moved != nullptr ? moved : REALDB_DIR;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        return {problem_case("RealTablesAbsent", "no real tables at " + root.string())};
    }
    std::vector<Case> all;
    for (const char *sub : kManifestDirs) add_rows(root / sub, all);
    return all;
}

// A table known to be damaged says so in its notes: "bcd-nibble>9 xN" is N
// BCD cells whose digits are not all decimal.
std::optional<uint64_t> invalid_bcd_cells(const std::string &notes) {
    constexpr std::string_view kNote = "bcd-nibble>9 x";
    const size_t at = notes.find(kNote);
    if (at == std::string::npos) return std::nullopt;
    return std::strtoull(notes.c_str() + at + kNote.size(), nullptr, 10);
}

class RealTable : public testing::TestWithParam<Case> {};

TEST_P(RealTable, PrintsTheExpectedCsv) {
    const Case &c = GetParam();
    if (!c.problem.empty()) {
        if (c.name == "RealTablesAbsent" && std::getenv("PDX_REALDB_REQUIRED") == nullptr) {
            GTEST_SKIP() << c.problem;
        }
        FAIL() << c.problem;
    }
    const fs::path table = c.dir / c.file;
    ASSERT_TRUE(fs::is_regular_file(table)) << table << " is in the manifest but not in its folder";
    std::vector<std::string> args = {"--format", "csv"};
    args.insert(args.end(), c.comparison->options.begin(), c.comparison->options.end());
    for (const std::string &o : split_options(c.options)) args.push_back(o);
    args.push_back(table.string());
    const Outcome o = run_pdxcat(args);

    if (const auto refused = expected_exit(c.expected)) {
        EXPECT_EQ(o.status, refused->status) << o.err;
        EXPECT_NE(o.err.find(refused->message), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        return;
    }
    ASSERT_FALSE(c.expected.empty()) << "the manifest names no file in its column " << c.comparison->column;
    if (const auto invalid = invalid_bcd_cells(c.notes)) {
        EXPECT_EQ(o.status, 4) << o.err;
        EXPECT_NE(o.err.find(": " + std::to_string(*invalid) + " BCD cells with a digit above 9"), std::string::npos)
            << o.err;
    } else {
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
    }
    EXPECT_TRUE(same_csv(slurp((c.dir / c.expected).string()), o.out));
}

INSTANTIATE_TEST_SUITE_P(Manifest, RealTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &p) { return p.param.name; });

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

// of.db is read as CP437 and holds CP866 text: the list and a conversion
// both name CP866; asked for, CP866 draws no warning.
TEST(RealTableCodePage, CyrillicTextOfAnotherCodePageIsNamed) {
    const std::string table = std::string(REALDB_DIR) + "/p35-rparadox-of.db";
    if (!std::ifstream(table)) GTEST_SKIP() << "no " << table;
    const std::string warning = "pdxcat: " + table +
                                ": its text reads as CP866, not as CP437 (the code page it is read in): "
                                "--encoding CP866 reads it so\n";
    for (const std::vector<std::string> &form : {std::vector<std::string>{"--format", "csv"}, {"--list"}}) {
        std::vector<std::string> args = form;
        args.push_back(table);
        const Outcome o = run_pdxcat(args);
        SCOPED_TRACE(form[0]);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, warning);
    }
    EXPECT_EQ(run_pdxcat({"--format", "csv", "--encoding", "CP866", table}).err, "");
}
