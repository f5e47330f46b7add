// The command line: help, version, the choice of library, bad options; and
// the committed sample table against the tool that wrote it.
#include <unistd.h>

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e/process.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

// Writes a table with one short field n and one record holding 1 into the scratch directory and
// returns its path. Printed with no format option it gives "n\n1\n", which the filter test relies
// on. As the table itself is good, a run that is refused is refused for its options.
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
    EXPECT_EQ(r.out.rfind("Usage: pdxcat [OPTION]... FILE...\n", 0), 0u);
    for (const char *option : {"--format", "table", "csv", "jsonl", "sqlite", "--offsets", "--limit", "--record",
                               "--info", "--encoding", "--output", "--output-dir", "--replace", "--jobs", "--filter",
                               "PDXFILTER", "--version", "Exit status", "5 several tables", "--dialect", "--schema",
                               "--sql-prefix", "--sql-schema", "--drop-table", "--inserts", "--no-constraints", "--list", "--delimiter",
                               "--no-header", "--null", "--quote", "--date-format", "--time-format",
                               "--timestamp-format", "--bool", "| psql", "| mariadb", "--serve", "--listen", "--open"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    // A build without SQLite says so.
    EXPECT_EQ(r.out.find("built without the SQLite library") == std::string::npos, PDX_HAVE_SQLITE);
    EXPECT_EQ(r.out.find("built without cpp-httplib") == std::string::npos, PDX_HAVE_VIEWER);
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
        {{table, table}, "2 tables cannot all go to standard output as csv: name a directory with --output-dir DIR, "
                         "or use --format table"},
        {{"--format", "xml", table}, "unknown format 'xml': use table, csv, jsonl, sql or sqlite"},
        {{"--format", "sqlite", table},
         PDX_HAVE_SQLITE ? "--format sqlite needs --output OUT, the database to write"
                         : "--format sqlite is not available (not in this build: pdxcat was built without the SQLite "
                           "library)"},
        {{"--format", "sqlite", "--output", dir.path("out.sqlite"), "--blobs", "base64", table},
         PDX_HAVE_SQLITE ? "--blobs is for csv and jsonl: SQLite keeps a BLOB's bytes"
                         : "--format sqlite is not available (not in this build: pdxcat was built without the SQLite "
                           "library)"},
        {{"--output", dir.path("out.sqlite"), table},
         "--output names the database of --format sqlite or the script of --format sql; csv and jsonl files go to "
         "--output-dir DIR"},
        {{"--format", "table", "--output-dir", dir.path("out"), table}, "--output-dir writes csv or jsonl files"},
        {{"--info", "--output-dir", dir.path("out"), table}, "--info prints to standard output"},
        {{"--record", "2048", table, table}, "--record reads one table, not 2"},
        {{"-j", "0", table}, "--jobs takes a number from 1 to 1024, not '0'"},
        {{"--jobs=x", table}, "--jobs takes a number from 1 to 1024, not 'x'"},
        {{"-j", "2000", table}, "--jobs takes a number from 1 to 1024, not '2000'"},
        {{"--limit", "ten", table}, "--limit takes a number from 0 to 18446744073709551615, not 'ten'"},
        {{"--limit", "-1", table}, "--limit takes a number from 0 to 18446744073709551615, not '-1'"},
        {{"--record", "4294967296", table}, "--record takes a number from 0 to 4294967295, not '4294967296'"},
        {{table, "--limit"}, "--limit needs a value"},
        {{"--info=yes", table}, "--info takes no value"},
        {{"--limit", "+5", table}, "--limit takes a number from 0 to 18446744073709551615, not '+5'"},
        {{"--limit", " 5", table}, "--limit takes a number from 0 to 18446744073709551615, not ' 5'"},
        {{"--limit", "0x", table}, "--limit takes a number from 0 to 18446744073709551615, not '0x'"},
        {{"--record", "0x1g", table}, "--record takes a number from 0 to 4294967295, not '0x1g'"},
        {{"--info", "--record", "2054", table}, "--info prints no records, so it takes no --record"},
        {{"--format", "csv", "--info", table}, "--info prints no records, so it takes no --format"},
        {{"--info", "--offsets", table}, "--info prints no records, so it takes no --offsets"},
        {{"--info", "--limit", "5", table}, "--info prints no records, so it takes no --limit"},
        {{"--record", "2054", "--limit", "0", table}, "--record prints one record, which --limit 0 forbids"},
    };
    for (const Case &c : cases) {
        const Outcome r = pdxcat(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(r.err, std::string("pdxcat: ") + c.message + " (see pdxcat --help)\n");
    }
    // Values may also follow an equals sign, and the last --format counts.
    EXPECT_EQ(pdxcat({"--format=jsonl", "--limit=1", table}).out, "{\"n\":1}\n");
    EXPECT_EQ(pdxcat({"--format", "sql", "--format=jsonl", table}).out, "{\"n\":1}\n");
}

// Decimal, or hex with 0x; a leading zero is no octal.
// --serve takes a folder and its server's options alone; in a build without
// the viewer it says so.  A folder without a table is refused before any
// address is bound.
TEST(Options, ServeTakesAFolderAndTheServersOptions) {
    ScratchDir dir;
    const std::string table = one_record_table(dir);
    ScratchDir empty;
    const std::string folder = empty.path("");
    const std::string missing = "--serve is not available (not in this build: pdxcat was built without cpp-httplib)";
    const std::string alone = PDX_HAVE_VIEWER
                                  ? "--serve DIR takes no FILE and no other option but --listen, --open and --filter"
                                  : missing;
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--listen", "127.0.0.1:8080", table}, "--listen and --open are for --serve DIR"},
        {{"--open", table}, "--listen and --open are for --serve DIR"},
        {{"--serve", folder, table}, alone},
        {{"--serve", folder, "--format", "csv"}, alone},
        {{"--serve", folder, "--limit", "5"}, alone},
        {{"--serve", folder, "--listen", "8080"}, PDX_HAVE_VIEWER ? "--listen takes ADDRESS:PORT, not '8080'" : missing},
        {{"--serve", folder, "--listen", "127.0.0.1:65536"},
         PDX_HAVE_VIEWER ? "--listen's port takes a number from 0 to 65535, not '65536'" : missing},
    };
    for (const auto &c : cases) {
        const Outcome r = pdxcat(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, "pdxcat: " + c.message + " (see pdxcat --help)\n");
    }
    if (PDX_HAVE_VIEWER) {
        const Outcome r = pdxcat({"--serve", folder});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pdxcat: " + folder + ": holds no table (no file whose name ends in .db)\n");
    }
}

// Decimal, or hex with 0x; a leading zero is no octal.
TEST(Options, NumbersAreDecimalOrHex) {
    ScratchDir dir;
    Table t;
    t.field(PDX_TYPE_SHORT, 2, "n");
    std::string all = "n\n";
    // The value of each record equals its index, so a printed value tells which record was read.
    for (int16_t i = 0; i < 20; ++i) {
        t.record({short_int(i)});
        all += std::to_string(i) + "\n";
    }
    const std::string table = dir.put("t.db", t.build());
    const auto lines = [](const std::string &s) { return std::count(s.begin(), s.end(), '\n'); };
    // Ten records and the header line make 11 lines. If "010" were read as octal, the limit would
    // be 8 and the count 9.
    for (const char *ten : {"10", "010", "0x0a", "0XA"}) EXPECT_EQ(lines(pdxcat({"--limit", ten, table}).out), 11) << ten;
    // Record indexes start at 0, so this is the file offset of the ninth record, whose value is 8.
    // --record takes that offset, not the index.
    const uint32_t offset = t.record_offset(8);
    for (const std::string &written : {std::to_string(offset), "0" + std::to_string(offset)}) {
        const Outcome r = pdxcat({"--record", written, table});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "n\n8\n") << written;
    }
}

// The versions are named one way wherever a user reads them, and exit
// status 4 is explained in each.
TEST(Options, TheHelpTheManualAndTheReadmeAgree) {
    // Turns each run of white space into one space and drops any at the start, so a phrase is
    // found even where a document wraps it over two lines. The cast is needed because isspace is
    // undefined for negative values, which a char above 127 may have.
    const auto words = [](std::string text) {
        std::string out;
        for (char c : text) {
            if (std::isspace(static_cast<unsigned char>(c)) == 0) {
                out += c;
            } else if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        }
        return out;
    };
    // The texts are prepared once and serve both loops. The second loop picks entries 0 and 1 by
    // position, so the help and the man page must stay first. The man page is read as its source,
    // not as rendered, so markup inside one of the phrases sought would hide it.
    const struct {
        const char *what;
        std::string text;
    } documents[] = {
        {"--help", words(pdxcat({"--help"}).out)},
        {"man page", words(e2e::read_file(SOURCE_DIR "/docs/pdxcat.1"))},
        {"README", words(e2e::read_file(SOURCE_DIR "/README.md"))},
    };
    for (const auto &d : documents) {
        EXPECT_NE(d.text.find("Paradox 2/3, 3.5, 4, 5 and 7"), std::string::npos) << d.what;
        EXPECT_EQ(d.text.find("3.0,"), std::string::npos) << d.what;
        EXPECT_EQ(d.text.find("4.x"), std::string::npos) << d.what;
        EXPECT_NE(d.text.find("the table was read, but it or its memo file is damaged or incomplete"),
                  std::string::npos)
            << d.what;
    }
    // What JSON lines make numbers, and that a file that cannot be written
    // is status 1.
    for (const auto &d : {documents[0], documents[1]}) {
        EXPECT_NE(d.text.find("short and long integers, autoincrements, numbers, money and BCD as JSON numbers"),
                  std::string::npos)
            << d.what;
        EXPECT_NE(d.text.find("cannot be written"), std::string::npos) << d.what;
    }
}

// Every pdxcat command of the README runs, as written, in a fresh clone: its
// files are the clone's own (what it pipes into, a database server's
// client, is not run).
TEST(Options, EveryPdxcatCommandOfTheReadmeRunsInAClone) {
    ScratchDir clone;
    ASSERT_EQ(symlink(SOURCE_DIR "/samples", clone.path("samples").c_str()), 0);
    const std::string readme = e2e::read_file(SOURCE_DIR "/README.md");
    const std::string program = "build/pdxcat/pdxcat ";
    int commands = 0;
    for (size_t at = 0; (at = readme.find("\n    ", at)) != std::string::npos;) {
        const size_t end = readme.find('\n', at + 1);
        const std::string line = readme.substr(at + 5, end - at - 5);
        at = end;
        const size_t start = line.find(program);
        if (start == std::string::npos) continue;
        // pdxcat's part of the line, before a pipe or the next command.
        const std::string args =
            line.substr(start + program.size(), line.find_first_of("|&", start) - start - program.size());
        if (!PDX_HAVE_SQLITE && args.find("sqlite") != std::string::npos) continue;
        ++commands;
        const Outcome r = e2e::run("/bin/sh", {"-c", "cd '" + clone.path("") + "' && '" PDXCAT_PATH "' " + args});
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    }
    EXPECT_GE(commands, PDX_HAVE_SQLITE ? 3 : 2);
}

// The README's one line of test dependencies installs what CI installs.
TEST(Options, TheReadmeInstallsWhatCiInstalls) {
    // The packages each `apt-get install` of the text names (its options
    // left out), a line continued by a backslash read as one.
    const auto installed = [](std::string text, int *lines) {
        std::set<std::string> packages;
        for (size_t at; (at = text.find("\\\n")) != std::string::npos;) text.replace(at, 2, " ");
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const size_t install = line.find("apt-get install ");
            if (install == std::string::npos) continue;
            ++*lines;
            std::istringstream words(line.substr(install + 16));
            for (std::string word; words >> word && word != "&&" && word != ";";) {
                if (word[0] != '-') packages.insert(word);
            }
        }
        return packages;
    };
    int readme_lines = 0, ci_lines = 0;
    const auto readme = installed(e2e::read_file(SOURCE_DIR "/README.md"), &readme_lines);
    const auto ci = installed(e2e::read_file(SOURCE_DIR "/.ci/run"), &ci_lines);
    EXPECT_EQ(readme_lines, 1);
    EXPECT_GT(ci_lines, 0);
    EXPECT_EQ(readme, ci);
}

TEST(Options, TheFilterLibraryChosenByOptionOrEnvironment) {
    ScratchDir dir;
    const std::string table = one_record_table(dir);
    // Nothing is created at this path, so loading must fail. The same path then serves as the bad
    // value in the environment.
    const std::string nowhere = dir.path("libnowhere.so");
    Outcome r = pdxcat({"--filter", nowhere, table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the beginning is compared; the text after the path is left open and is shown if the
    // test fails.
    EXPECT_EQ(r.err.rfind("pdxcat: cannot load the filter: " + nowhere, 0), 0u) << r.err;

    r = pdxcat({table}, {"PDXFILTER=" + nowhere});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("pdxcat: cannot load the filter: " + nowhere, 0), 0u) << r.err;

    // This library exists but lacks the entry point, which is a different failure from one that
    // cannot be loaded and has its own message, compared whole.
    r = pdxcat({"--filter", NO_ENTRY_POINT_PATH, table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxcat: " NO_ENTRY_POINT_PATH " is not a pdxfilter library: it has no VwGetRtns\n");

    // The option wins over the environment; the default is found beside pdxcat.
    EXPECT_EQ(pdxcat({"--filter", PDXFILTER_PATH, table}, {"PDXFILTER=" + nowhere}).out, "n\n1\n");
    // Here the environment alone names a working library; the next run names none at all and must
    // find the default.
    EXPECT_EQ(pdxcat({table}, {"PDXFILTER=" PDXFILTER_PATH}).out, "n\n1\n");
    EXPECT_EQ(pdxcat({table}).out, "n\n1\n");
}

TEST(SampleTable, TheCommittedFilesAreWhatTheToolWrites) {
    ScratchDir dir;
    const Outcome made = e2e::run(MAKE_SAMPLE_PATH, {dir.path("")});
    // Stops here if the tool failed, as the comparisons below would then only report missing
    // files.
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char *name : {"parts.db", "parts.mb"}) {
        // The files are compared byte for byte, so a change in what the tool writes requires the
        // committed samples to be made again.
        EXPECT_EQ(e2e::read_file(dir.path(name)), e2e::read_file(std::string(SAMPLES_DIR "/") + name)) << name;
    }
    // One line a record when memo line breaks are spaces.
    const Outcome shown = pdxcat({"--memos", "preview", SAMPLES_DIR "/parts.db"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    // The 13 lines are the header and 12 records. A memo line break that was printed as it stands
    // would raise the count.
    EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 13);
}

}  // namespace
