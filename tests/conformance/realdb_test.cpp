// Tables written by real Paradox software, from other projects' test suites:
// pdxcat --format csv must print exactly what their expected files hold.
// The tables are read where they lie and never copied here.
#include <gtest/gtest.h>

#include "pdxcat_run.h"

namespace {

using namespace conformance;

struct Row {
    std::string file;
    std::string options;   // pdxcat_options
    std::string expected;  // NAME.expected.csv, or: exit N "message"
};

// The manifest's rows; an empty list when the directory is absent.
std::vector<Row> manifest() {
    std::vector<Row> rows;
    for (ManifestRow &m : read_manifest(REALDB_DIR)) {
        rows.push_back({m["file"], m["pdxcat_options"], m["expected"]});
    }
    return rows;
}

class RealTable : public testing::TestWithParam<Row> {};

TEST_P(RealTable, PrintsTheExpectedCsv) {
    const Row &row = GetParam();
    if (row.file.empty()) GTEST_SKIP() << "no real tables at " << REALDB_DIR;
    std::vector<std::string> args = {"--format", "csv"};
    for (const std::string &o : split_options(row.options)) args.push_back(o);
    args.push_back(std::string(REALDB_DIR) + "/" + row.file);
    const Outcome o = run_pdxcat(args);

    // A refusal is written as: exit N "message".
    int status = 0;
    char message[256] = {};
    if (std::sscanf(row.expected.c_str(), "exit %d \"%255[^\"]\"", &status, message) == 2) {
        EXPECT_EQ(o.status, status) << o.err;
        EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        return;
    }
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(same_csv(slurp(std::string(REALDB_DIR) + "/" + row.expected), o.out));
}

std::vector<Row> cases() {
    std::vector<Row> rows = manifest();
    if (rows.empty()) rows.push_back({});  // reported as skipped
    return rows;
}

std::string case_name(const testing::TestParamInfo<Row> &info) { return case_name_of(info.param.file); }

INSTANTIATE_TEST_SUITE_P(Manifest, RealTable, testing::ValuesIn(cases()), case_name);

}  // namespace
