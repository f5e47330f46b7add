// A password kept in a file: its first line, without the line end, and a
// refusal of a file whose first line no password could be (read no further).
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "error.h"
#include "table_input.h"

namespace {

// A file of its own for each test: ctest runs them at once.
std::string written(const std::string &bytes) {
    const std::string path =
        testing::TempDir() + "/first_line_" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(FirstLine, IsTheLineWithoutItsEnd) {
    const struct {
        std::string bytes, line;
    } cases[] = {
        {"123\n", "123"}, {"123\r\nsecond\n", "123"}, {"123", "123"}, {"", ""}, {"\n123\n", ""},
        {std::string(pdxhost::kLongestFirstLine, 'x') + "\n", std::string(pdxhost::kLongestFirstLine, 'x')},
    };
    for (const auto &c : cases) EXPECT_EQ(pdxhost::first_line_of(written(c.bytes)), c.line) << c.bytes.size();
}

TEST(FirstLine, LongerThanAnyPasswordOrMissingIsRefused) {
    const std::string path = written(std::string(pdxhost::kLongestFirstLine + 1, 'x') + "\n");
    try {
        pdxhost::first_line_of(path);
        FAIL() << "a first line of 4097 bytes was read";
    } catch (const pdxhost::Error &e) {
        EXPECT_EQ(e.message, path + ": its first line is longer than 4096 bytes");
    }
    EXPECT_THROW(pdxhost::first_line_of(path + ".missing"), pdxhost::Error);
}

}  // namespace
