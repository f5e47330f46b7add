// Tables written by real Paradox software, from other projects' test suites:
// pdxcat must print exactly what their expected files hold.  The tables are
// read where they lie and never copied here.
//
// The cases are the manifests' rows as they are when the tests run (ctest
// lists them then), so tables added after the build are run and not missed.
// Without the folder one case reports, as skipped, that the real tables are
// absent; with PDX_REALDB_REQUIRED set (CI) that case fails instead.
// PDX_REALDB_DIR names another folder than the one beside the clone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// The two protected tables of the real ones, password 123, and their
// published rows.
struct Protected {
    const char *file;
    const char *rows;
};
const Protected kProtected[] = {
    {"p35-pdxdriver-encrypted35.db", "A,B\n1,Test 1\n2,Test2\n"},
    {"v57/p50-pdxdriver-encrypt-encrypted.db", "Id,Text\n1,Value 1\n2,Value 2\n3,Value 3\n4,Last one\n"},
};

std::string realdb_path(const std::string &file) {
    const char *moved = std::getenv("PDX_REALDB_DIR");
    return (fs::path(moved != nullptr ? moved : REALDB_DIR) / file).string();
}

// The password reaches pdxcat through its environment for this run alone.
Outcome run_with_env_password(const char *password, const std::vector<std::string> &args) {
    setenv("PDXCAT_PASSWORD", password, 1);
    Outcome o = run_pdxcat(args);
    unsetenv("PDXCAT_PASSWORD");
    return o;
}

// Each way of giving the right password reads the published rows; none, and
// every password that is not quite it, are refused with status 3.
TEST(ProtectedRealTables, ReadOnlyWithTheirPassword) {
    char scratch[] = "/tmp/pdxcat-password-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string password_file = std::string(scratch) + "/password";
    std::ofstream(password_file) << "123\n";
    for (const Protected &p : kProtected) {
        const std::string table = realdb_path(p.file);
        SCOPED_TRACE(table);
        if (!fs::is_regular_file(table)) GTEST_SKIP() << "no " << table;
        for (const Outcome &o : {run_pdxcat({"--format", "csv", "--password", "123", table}),
                                 run_pdxcat({"--format", "csv", "--password-file", password_file, table}),
                                 run_with_env_password("123", {"--format", "csv", table})}) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(o.out, p.rows);
        }
        const Outcome none = run_pdxcat({"--format", "csv", table});
        EXPECT_EQ(none.status, 3);
        EXPECT_EQ(none.out, "");
        EXPECT_EQ(none.err,
                  "pdxcat: " + table + " is protected by a password (--password-file, PDXCAT_PASSWORD)\n");
        for (const char *wrong : {"", "1", "12", "124", "023", "1234", "123 ", " 123", "\xB1" "23"}) {
            SCOPED_TRACE(std::string("password '") + wrong + "'");
            const Outcome o = run_pdxcat({"--format", "csv", "--password", wrong, table});
            EXPECT_EQ(o.status, 3);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, "pdxcat: " + table + ": wrong password\n");
        }
    }
    std::remove(password_file.c_str());
    rmdir(scratch);
}

// One password for every table of a run: the protected ones it opens, a
// plain one as ever; --list says which is which.
TEST(ProtectedRealTables, OnePasswordForARun) {
    std::vector<std::string> tables;
    for (const Protected &p : kProtected) tables.push_back(realdb_path(p.file));
    tables.push_back(realdb_path("p30-mtdemo-EMPLOYEE.DB"));
    for (const std::string &t : tables) {
        if (!fs::is_regular_file(t)) GTEST_SKIP() << "no " << t;
    }
    const auto states = [&](const std::vector<std::string> &options) {
        std::vector<std::string> args = {"--list", "--format", "csv"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), tables.begin(), tables.end());
        const Outcome o = run_pdxcat(args);
        std::vector<std::string> last;
        for (const CsvRecord &row : parse_csv(o.out)) last.push_back(row.back());
        return std::pair{o.status, last};
    };
    using States = std::pair<int, std::vector<std::string>>;
    EXPECT_EQ(states({"--password", "123"}),
              (States{0, {"state", "password accepted", "password accepted", "readable"}}));
    EXPECT_EQ(states({"--password", "321"}), (States{0, {"state", "wrong password", "wrong password", "readable"}}));
    EXPECT_EQ(states({}), (States{0, {"state", "protected", "protected", "readable"}}));

    char scratch[] = "/tmp/pdxcat-password-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    std::vector<std::string> args = {"--password", "123", "--output-dir", scratch};
    args.insert(args.end(), tables.begin(), tables.end());
    const Outcome o = run_pdxcat(args);
    EXPECT_EQ(o.status, 0) << o.err;
    for (const Protected &p : kProtected) {
        const fs::path written = fs::path(scratch) / (fs::path(p.file).stem().string() + ".csv");
        EXPECT_EQ(slurp(written.string()), p.rows);
    }
    fs::remove_all(scratch);
}

}  // namespace

namespace {

// pdxcat with a terminal as standard input: `typed` (and a line end) is
// typed there once stderr shows `prompt`.  What the terminal shows comes
// back in `shown`.
struct TerminalOutcome {
    int status = -1;
    std::string out, err, shown;
};

TerminalOutcome on_terminal(const std::vector<std::string> &args, const std::string &prompt, const std::string &typed) {
    TerminalOutcome o;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return o;
    const std::string terminal = ptsname(master);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return o;
    std::vector<std::string> argv_s = {PDXCAT_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int slave = open(terminal.c_str(), O_RDWR);
        dup2(slave, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {slave, out[0], out[1], err[0], err[1], master}) close(fd);
        setenv("PDXFILTER", PDXFILTER_PATH, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    bool typed_yet = false;
    bool out_open = true, err_open = true;
    // Bounded: a pdxcat that never asks does not keep the test waiting.
    for (int idle = 0; (out_open || err_open) && idle < 100;) {
        pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(fds, 3, 100) <= 0) {
            ++idle;
            continue;
        }
        char buf[4096];
        std::string *into[] = {&o.out, &o.err, &o.shown};
        bool *open_flag[] = {&out_open, &err_open, nullptr};
        for (int i = 0; i < 3; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (open_flag[i] != nullptr) {
                *open_flag[i] = false;
            }
        }
        if (!typed_yet && o.err.find(prompt) != std::string::npos) {
            const std::string line = typed + "\n";
            typed_yet = write(master, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        }
    }
    int status = 0;
    if (out_open || err_open) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(out[0]);
    close(err[0]);
    close(master);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// On a terminal pdxcat asks once for the password, shows nothing of what is
// typed, and reads every protected table of the run with it.
TEST(ProtectedRealTables, ThePasswordTypedOnATerminal) {
    std::vector<std::string> tables;
    for (const Protected &p : kProtected) tables.push_back(realdb_path(p.file));
    for (const std::string &t : tables) {
        if (!fs::is_regular_file(t)) GTEST_SKIP() << "no " << t;
    }
    char scratch[] = "/tmp/pdxcat-password-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    // Both tables at once: the one answer serves them both.
    std::vector<std::string> args = {"--output-dir", scratch, "-j", "2"};
    args.insert(args.end(), tables.begin(), tables.end());
    const TerminalOutcome right = on_terminal(args, "Password for ", "123");
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_TRUE(right.err == "Password for " + tables[0] + ": \n" || right.err == "Password for " + tables[1] + ": \n")
        << right.err;
    EXPECT_EQ(right.shown.find("123"), std::string::npos) << right.shown;
    for (const Protected &p : kProtected) {
        EXPECT_EQ(slurp((fs::path(scratch) / (fs::path(p.file).stem().string() + ".csv")).string()), p.rows);
    }
    fs::remove_all(scratch);

    const std::string prompt = "Password for " + tables[0] + ": ";

    const TerminalOutcome wrong = on_terminal({"--format", "csv", tables[0]}, prompt, "124");
    EXPECT_EQ(wrong.status, 3);
    EXPECT_EQ(wrong.err, prompt + "\npdxcat: " + tables[0] + ": wrong password\n");
    EXPECT_EQ(wrong.shown.find("124"), std::string::npos) << wrong.shown;
}

}  // namespace
