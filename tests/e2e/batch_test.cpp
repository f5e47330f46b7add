// Several tables in one call: a directory, --output-dir, the title lines of
// the table format, and a batch in which some tables fail.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/mixed_directory.h"
#include "e2e/process.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

std::string small_table(const ScratchDir &dir, const std::string &name, int16_t value) {
    Table t;
    t.field(PDX_TYPE_SHORT, 2, "n");
    t.record({short_int(value)});
    return dir.put(name, t.build());
}

std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Batch, ADirectoryOfGoodAndBadTablesIntoCsvFiles) {
    const e2e::MixedDirectory mixed;
    for (const char *jobs : {"1", "4"}) {
        const std::string out = mixed.dir.path(std::string("csv") + jobs);
        const Outcome r = pdxcat({"--output-dir", out, "-j", jobs, mixed.dir.path("tables")});
        EXPECT_EQ(r.status, 5) << jobs;
        EXPECT_EQ(e2e::sorted_lines(r.err), mixed.expected_err()) << jobs;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(e2e::read_file(out + "/GOOD.csv"), "Name,Qty\nBolt,5\nNut,7\n");
        EXPECT_EQ(e2e::read_file(out + "/second.csv"), "n\n2.5\n");
        // Nothing of the tables that failed, not even a partial file; the
        // true records of the damaged one.
        EXPECT_EQ(files_in(out), (std::vector<std::string>{"GOOD.csv", "damaged.csv", "second.csv"})) << jobs;
        const std::string damaged = e2e::read_file(out + "/damaged.csv");
        EXPECT_EQ(std::count(damaged.begin(), damaged.end(), '\n'), 26) << jobs;
        EXPECT_EQ(damaged.substr(damaged.rfind('\n', damaged.size() - 2) + 1), "line 24\n") << jobs;
    }
}

TEST(Batch, TablesOfTheSameStemAndExistingFiles) {
    ScratchDir dir;
    mkdir(dir.path("b").c_str(), 0700);
    const std::string a = small_table(dir, "t.db", 1), b = small_table(dir, "b/T.DB", 2);
    const std::string out = dir.path("out");
    Outcome r = pdxcat({"--format", "jsonl", "--output-dir", out, a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(out), (std::vector<std::string>{"T_2.jsonl", "t.jsonl"}));
    EXPECT_EQ(e2e::read_file(out + "/T_2.jsonl"), "{\"n\":2}\n");

    // A file already there is kept, unless --replace.
    small_table(dir, "t.db", 3);
    r = pdxcat({"--format", "jsonl", "--output-dir", out, a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxcat: " + a + ": " + out + "/t.jsonl exists (--replace replaces it)\n");
    EXPECT_EQ(e2e::read_file(out + "/t.jsonl"), "{\"n\":1}\n");
    r = pdxcat({"--format", "jsonl", "--output-dir", out, "--replace", a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::read_file(out + "/t.jsonl"), "{\"n\":3}\n");
}

TEST(Batch, TheTableFormatPrintsATitleBeforeEachTable) {
    ScratchDir dir;
    const std::string a = small_table(dir, "a.db", 1), b = small_table(dir, "b.db", 2);
    const Outcome r = pdxcat({"--format", "table", a, dir.path("missing.db"), b});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "== " + a + " ==\n        n\n---------\n        1\n\n== " + dir.path("missing.db") + " ==\n\n== " + b +
                         " ==\n        n\n---------\n        2\n");
    EXPECT_EQ(r.err, "pdxcat: " + dir.path("missing.db") + ": No such file or directory\n" +
                         "pdxcat: 3 tables: 2 written, 0 written with damage, 0 refused, 1 failed\n");
}

// One table named on the command line keeps its own status; so does a
// directory that holds one.
TEST(Batch, ALoneTableKeepsItsOwnStatus) {
    ScratchDir dir;
    Table secret;
    secret.encrypted().field(PDX_TYPE_SHORT, 2, "n");
    secret.record({short_int(1)});
    mkdir(dir.path("one").c_str(), 0700);
    dir.put("one/secret.db", secret.build());
    EXPECT_EQ(pdxcat({"--output-dir", dir.path("out"), dir.path("one")}).status, 3);
    EXPECT_EQ(pdxcat({dir.path("one/secret.db")}).status, 3);
}

}  // namespace
