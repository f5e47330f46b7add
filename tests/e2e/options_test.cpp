// The command line: help, version, the choice of library, bad options; and
// the committed sample table against the tool that wrote it.
#include <gtest/gtest.h>

#include "e2e/process.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

std::string one_record_table(const ScratchDir &dir) {
    Table t;
    t.field(PDX_TYPE_SHORT, 2, "n");
    t.record({short_int(1)});
    return dir.put("t.db", t.build());
}

TEST(Options, VersionAndHelp) {
    Outcome r = pdxcat({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pdxcat " PDXCAT_VERSION "\n");

    r = pdxcat({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: pdxcat [OPTION]... FILE\n", 0), 0u);
    for (const char *option : {"--format", "table", "csv", "jsonl", "--offsets", "--limit", "--record", "--info",
                               "--encoding", "--filter", "PDXFILTER", "--version", "Exit status"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

TEST(Options, BadCommandLinesAreRefusedWithStatus1) {
    ScratchDir dir;
    const std::string table = one_record_table(dir);
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--frobnicate", table}, "unknown option --frobnicate"},
        {{}, "no FILE given"},
        {{table, table}, "only one FILE at a time"},
        {{"--format", "xml", table}, "unknown format 'xml': use table, csv or jsonl"},
        {{"--limit", "ten", table}, "--limit takes a number from 0 to 18446744073709551615, not 'ten'"},
        {{"--limit", "-1", table}, "--limit takes a number from 0 to 18446744073709551615, not '-1'"},
        {{"--record", "4294967296", table}, "--record takes a number from 0 to 4294967295, not '4294967296'"},
        {{table, "--limit"}, "--limit needs a value"},
        {{"--info=yes", table}, "--info takes no value"},
    };
    for (const Case &c : cases) {
        const Outcome r = pdxcat(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(r.err, std::string("pdxcat: ") + c.message + " (see pdxcat --help)\n");
    }
    // Values may also follow an equals sign.
    EXPECT_EQ(pdxcat({"--format=jsonl", "--limit=1", table}).out, "{\"n\":1}\n");
}

TEST(Options, TheFilterLibraryChosenByOptionOrEnvironment) {
    ScratchDir dir;
    const std::string table = one_record_table(dir);
    const std::string nowhere = dir.path("libnowhere.so");
    Outcome r = pdxcat({"--filter", nowhere, table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("pdxcat: cannot load the filter: " + nowhere, 0), 0u) << r.err;

    r = pdxcat({table}, {"PDXFILTER=" + nowhere});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("pdxcat: cannot load the filter: " + nowhere, 0), 0u) << r.err;

    r = pdxcat({"--filter", NO_ENTRY_POINT_PATH, table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxcat: " NO_ENTRY_POINT_PATH " is not a pdxfilter library: it has no VwGetRtns\n");

    // The option wins over the environment; the default is found beside pdxcat.
    EXPECT_EQ(pdxcat({"--filter", PDXFILTER_PATH, table}, {"PDXFILTER=" + nowhere}).out, "n\n1\n");
    EXPECT_EQ(pdxcat({table}, {"PDXFILTER=" PDXFILTER_PATH}).out, "n\n1\n");
    EXPECT_EQ(pdxcat({table}).out, "n\n1\n");
}

TEST(SampleTable, TheCommittedFilesAreWhatTheToolWrites) {
    ScratchDir dir;
    const Outcome made = e2e::run(MAKE_SAMPLE_PATH, {dir.path("")});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char *name : {"parts.db", "parts.mb"}) {
        EXPECT_EQ(e2e::read_file(dir.path(name)), e2e::read_file(std::string(SAMPLES_DIR "/") + name)) << name;
    }
    // One line a record when memo line breaks are spaces.
    const Outcome shown = pdxcat({"--memos", "preview", SAMPLES_DIR "/parts.db"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 13);
}

}  // namespace
