// Several tables in one call: a directory, --output-dir, the title lines of
// the table format, and a batch in which some tables fail.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "e2e/mixed_directory.h"
#include "e2e/process.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

// Writes a table of one short field, n, and one record, and returns its path, which goes to pdxcat
// as an argument. Writing a name a second time puts a new value into that table, which the
// --replace test relies on.
std::string small_table(const ScratchDir &dir, const std::string &name, int16_t value) {
    Table t;
    t.field(PDX_TYPE_SHORT, 2, "n");
    t.record({short_int(value)});
    return dir.put(name, t.build());
}

// Sorted because a directory iterator promises no order. The sort goes by bytes, so capitals come
// first: GOOD.csv before damaged.csv, T_2.jsonl before t.jsonl. The directory must exist, as the
// iterator throws otherwise, and subdirectories are listed but not entered.
std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Batch, ADirectoryOfGoodAndBadTablesIntoCsvFiles) {
    // One set of tables serves both runs, so one job and four must give the same files, messages
    // and status.
    const e2e::MixedDirectory mixed;
    for (const char *jobs : {"1", "4"}) {
        // Each run gets a folder of its own, csv1 and csv4. In a shared one the second run would
        // meet the files of the first and refuse to replace them.
        const std::string out = mixed.dir.path(std::string("csv") + jobs);
        const Outcome r = pdxcat({"--output-dir", out, "-j", jobs, mixed.dir.path("tables")});
        EXPECT_EQ(r.status, 5) << jobs;
        // Compared as sorted lines, because with four jobs the order in which tables finish, and
        // so the order of their messages, is not fixed.
        EXPECT_EQ(e2e::sorted_lines(r.err), mixed.expected_err()) << jobs;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(e2e::read_file(out + "/GOOD.csv"), "Name,Qty\nBolt,5\nNut,7\n");
        EXPECT_EQ(e2e::read_file(out + "/second.csv"), "n\n2.5\n");
        // Nothing of the tables that failed, not even a partial file; the
        // true records of the damaged one.
        EXPECT_EQ(files_in(out), (std::vector<std::string>{"GOOD.csv", "damaged.csv", "second.csv"})) << jobs;
        const std::string damaged = e2e::read_file(out + "/damaged.csv");
        // 26 line ends are 26 whole lines, the header line among them. The search below starts at
        // size() - 2, before the final line end, so it finds the one that closes the line before;
        // the text after that is the last line alone.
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
    // The table now holds 3 while t.jsonl still holds 1, so the file's content tells which run
    // wrote it: 1 after the refusal, 3 after --replace. The refusal gives status 1, not 5, because
    // a single table was named.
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
    // The missing table stands between two good ones to show that the run goes on after a failure
    // and that the output keeps the order of the arguments.
    const Outcome r = pdxcat({"--format", "table", a, dir.path("missing.db"), b});
    EXPECT_EQ(r.status, 5);
    // The missing table gets its title too, with nothing under it. A blank line parts one table
    // from the next, and none follows the last.
    EXPECT_EQ(r.out, "== " + a + " ==\n        n\n---------\n        1\n\n== " + dir.path("missing.db") + " ==\n\n== " + b +
                         " ==\n        n\n---------\n        2\n");
    // The reason comes first and the count of the whole batch last; the four counts add up to the
    // three tables named.
    EXPECT_EQ(r.err, "pdxcat: " + dir.path("missing.db") + ": No such file or directory\n" +
                         "pdxcat: 3 tables: 2 written, 0 written with damage, 0 refused, 1 failed\n");
}

// One table named on the command line keeps its own status; so does a
// directory that holds one.
TEST(Batch, ALoneTableKeepsItsOwnStatus) {
    ScratchDir dir;
    Table secret;
    // No password is given, so the table is refused with 3. The same refusal among several tables
    // would make the status 5.
    secret.encrypted().field(PDX_TYPE_SHORT, 2, "n");
    secret.record({short_int(1)});
    mkdir(dir.path("one").c_str(), 0700);
    dir.put("one/secret.db", secret.build());
    EXPECT_EQ(pdxcat({"--output-dir", dir.path("out"), dir.path("one")}).status, 3);
    EXPECT_EQ(pdxcat({dir.path("one/secret.db")}).status, 3);
}

// A batch's status is the worst of its tables': damage alone is 4, a table
// refused or failed 5; --strict writes no damaged table, so it fails.
// --list exits 0 when it described every table.
TEST(Batch, TheStatusIsTheWorstOfTheTables) {
    ScratchDir dir;
    small_table(dir, "good.db", 1);
    Table cut;
    // Records are counted from 0 here, so record_offset(1) is where the second one starts. One
    // byte more keeps half of its two-byte field: the first record can be read whole and the
    // second cannot, which is damage and not failure.
    cut.field(PDX_TYPE_SHORT, 2, "n").record({short_int(1)}).record({short_int(2)});
    Bytes damaged = cut.build();
    damaged.resize(cut.record_offset(1) + 1);
    dir.put("damaged.db", damaged);
    Table secret;
    secret.encrypted().field(PDX_TYPE_SHORT, 2, "n");
    dir.put("secret.db", secret.build());
    const std::string good = dir.path("good.db"), bad = dir.path("damaged.db"), locked = dir.path("secret.db");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *summary;  // the last line of stderr; "" for none
    } cases[] = {
        {{"--format", "table", good, good}, 0, ""},
        {{"--format", "table", good, bad}, 4, "2 tables: 1 written, 1 written with damage, 0 refused, 0 failed"},
        {{"--format", "table", good, bad, locked}, 5, "3 tables: 1 written, 1 written with damage, 1 refused, 0 failed"},
        {{"--strict", "--output-dir", dir.path("out"), good, bad}, 5,
         "2 tables: 1 written, 0 written with damage, 0 refused, 1 failed"},
        {{"--list", good, locked}, 0, ""},
        {{"--list", locked}, 0, ""},
        {{"--list", good, dir.path("missing.db")}, 5, ""},
    };
    for (const auto &c : cases) {
        const Outcome r = pdxcat(c.args);
        // Many rows begin with the same option, so a failure names the number of arguments as well
        // to tell them apart.
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.size() << ": " << r.err;
        // Finds the start of the last line by skipping the line end that closes it. With a single
        // line there is no earlier line end and the whole text is taken. Empty text makes the
        // subtraction wrap round, which rfind takes as the end of the string, and the next line
        // then yields an empty summary.
        const size_t last = r.err.rfind('\n', r.err.size() - 2);
        const std::string summary = r.err.empty() ? "" : r.err.substr(last == std::string::npos ? 0 : last + 1);
        // A row with a summary must end in exactly that line. A row without one must leave stderr
        // empty if its status is 0; for the missing table under --list the status alone is
        // checked.
        if (*c.summary != 0) {
            EXPECT_EQ(summary, std::string("pdxcat: ") + c.summary + "\n") << c.args[0];
        } else if (c.status == 0) {
            EXPECT_EQ(r.err, "") << c.args[0];
        }
    }
}

// -r reads the directories of a directory, each once; --list -1 names the
// files alone; -f, -o and -V are --format, --output and --version.
TEST(Batch, DirectoriesOfDirectoriesAndTheShortOptions) {
    ScratchDir dir;
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char *sub : {"top", "top/a", "top/a/deep", "top/b"}) mkdir(dir.path(sub).c_str(), 0700);
    small_table(dir, "top/one.db", 1);
    small_table(dir, "top/a/two.DB", 2);
    small_table(dir, "top/a/deep/three.db", 3);
    dir.put("top/b/notes.txt", std::string("no table"));
    // The target is taken from top/a, so the link makes a loop. A walk that followed it without
    // noting where it had been would find one.db again under top/a/up.
    ASSERT_EQ(symlink("..", dir.path("top/a/up").c_str()), 0);  // leads back to top
    const std::string top = dir.path("top");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--list", "-1", top}, 0, top + "/one.db\n"},
        {{"--list", "-1", "-r", top}, 0, top + "/a/deep/three.db\n" + top + "/a/two.DB\n" + top + "/one.db\n"},
        {{"-r", "-f", "table", top}, 0,
         "== " + top + "/a/deep/three.db ==\n        n\n---------\n        3\n\n== " + top +
             "/a/two.DB ==\n        n\n---------\n        2\n\n== " + top + "/one.db ==\n        n\n---------\n        1\n"},
        {{"-f", "jsonl", top + "/one.db"}, 0, "{\"n\":1}\n"},
        {{"-V"}, 0, "pdxcat " PDXCAT_VERSION "\n"},
        {{"-1", top}, 1, ""},
    };
    // Stdout is compared whole, which also shows that notes.txt is passed over, that paths come
    // sorted and that nothing is listed twice. In the last row -1 without --list is refused with
    // status 1 and prints nothing.
    for (const auto &c : cases) {
        const Outcome r = pdxcat(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    }
    // With -o the tables of the whole tree go into one file. Looking for the deepest one shows
    // that -r reached it and that its SQL name is the file's stem.
    const Outcome sql = pdxcat({"-f", "sql", "--dialect", "sqlite", "-o", dir.path("all.sql"), "-r", top});
    EXPECT_EQ(sql.status, 0) << sql.err;
    EXPECT_NE(e2e::read_file(dir.path("all.sql")).find("CREATE TABLE \"three\""), std::string::npos);
}

// A table with a graphic field of each name, one image a record, and its
// memo file, written as DIR/NAME.db and .mb.
void pictures(const ScratchDir &dir, const std::string &name, std::vector<std::string> fields, int records) {
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_SHORT, 2, "n");
    for (const std::string &f : fields) t.field(PDX_TYPE_GRAPHIC, 10, f);
    for (int r = 1; r <= records; ++r) {
        // The number in the cell is the record's own, counted from 1 as in the BLOB file names:
        // record 2 of t prints as 2,t-2-Pic.bmp.
        std::vector<Bytes> cells = {short_int(static_cast<int16_t>(r))};
        for (const std::string &f : fields) {
            // The image's text names its table, field and record, such as "BM in/t Pic 1", so the
            // bytes of a written file prove where it came from even when its name was altered. The
            // value returned by add is the cell that goes into the record; the image itself goes
            // into the memo file.
            cells.push_back(mb.add(e2e::stored_graphic("BM " + name + " " + f + " " + std::to_string(r)), 10));
        }
        t.record(cells);
    }
    // Written after the loop, when the memo file holds the images of all records that the cells
    // refer to.
    dir.put(name + ".db", t.build());
    dir.put(name + ".mb", mb.bytes());
}

// Every file under `dir`, as "NAME" or "SUB/NAME", with its bytes.
std::map<std::string, std::string> tree(const std::string &dir) {
    std::map<std::string, std::string> files;
    // A run that fails early may never make the directory. That counts as no files, where the
    // iterator would throw.
    if (!std::filesystem::exists(dir)) return files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        // Directories themselves are left out, so an empty one that stays behind makes no
        // difference to a comparison.
        if (e.is_regular_file()) files[std::filesystem::relative(e.path(), dir)] = e2e::read_file(e.path());
    }
    return files;
}

// Where tables go: nothing a table could read is dropped, no file one table
// writes replaces another's or one that was there, and a table that fails
// leaves none of its files.  DIR in the arguments and messages is the
// scratch directory.
TEST(Outputs, NothingDroppedNothingOverwritten) {
    // Each row builds its tables in a fresh scratch directory, runs pdxcat once, and states the
    // status, the messages and the complete content of DIR/out.
    struct Case {
        const char *what;
        std::function<void(const ScratchDir &)> make;
        std::vector<std::string> args;
        int status;
        std::string err;                           // "" for none; DIR stands for the directory
        std::map<std::string, std::string> files;  // under DIR/out: name and bytes ("*": any)
    } cases[] = {
        {"a damaged table's true records",
         [](const ScratchDir &d) { e2e::memo_table_alone(d, "in/t.db"); },
         {"--output-dir", "DIR/out", "DIR/in"},
         4,
         "pdxcat: DIR/in/t.db: no memo file DIR/in/t.Mb; memo and BLOB cells hold only what the table keeps of them\n",
         {{"t.csv", "k,m\na,a mem\n"}}},
        {"--strict keeps only tables read whole",
         [](const ScratchDir &d) {
             pictures(d, "in/t", {"Pic"}, 2);
             Table u;
             // The cut leaves the first record whole, hence "1 were read" of 2. Without --strict
             // that record would be written as u.csv; with it the table fails and u.csv must be
             // absent, while t keeps its CSV and both images.
             u.field(PDX_TYPE_SHORT, 2, "n").record({short_int(1)}).record({short_int(2)});
             Bytes cut = u.build();
             cut.resize(u.record_offset(1) + 1);  // inside the second record
             d.put("in/u.db", cut);
         },
         {"--strict", "--output-dir", "DIR/out", "--blobs", "DIR/out/B", "DIR/in"},
         5,
         "pdxcat: DIR/in/u.db: the header promises 2 records; 1 were read: the table file ends inside record 2, at offset "
         "2056\n"
         "pdxcat: 2 tables: 1 written, 0 written with damage, 0 refused, 1 failed\n",
         {{"t.csv", "n,Pic\n1,t-1-Pic.bmp\n2,t-2-Pic.bmp\n"},
          {"B/t-1-Pic.bmp", "BM in/t Pic 1"},
          {"B/t-2-Pic.bmp", "BM in/t Pic 2"}}},
        {"tables whose names differ in a blank and an underscore",
         [](const ScratchDir &d) {
             // BLOB file names turn the blank into an underscore, so both tables would write
             // a_b-1-Pic.bmp; the second takes a_b_2 instead. The CSV names keep the blank and do
             // not clash. Two jobs must not change which table gets which name.
             pictures(d, "in/a b", {"Pic"}, 1);
             pictures(d, "in/a_b", {"Pic"}, 1);
         },
         {"--output-dir", "DIR/out", "--blobs", "DIR/out/B", "-j", "2", "DIR/in"},
         0,
         "",
         {{"a b.csv", "n,Pic\n1,a_b-1-Pic.bmp\n"},
          {"a_b.csv", "n,Pic\n1,a_b_2-1-Pic.bmp\n"},
          {"B/a_b-1-Pic.bmp", "BM in/a b Pic 1"},
          {"B/a_b_2-1-Pic.bmp", "BM in/a_b Pic 1"}}},
        {"tables of one name in two directories",
         [](const ScratchDir &d) {
             // Both stems are parts, so the second table named gets _2 for its CSV and its BLOB
             // files alike. The images' bytes show which table is which, and the CSV files need
             // only exist.
             pictures(d, "a/parts", {"Pic"}, 1);
             pictures(d, "b/parts", {"Pic"}, 1);
         },
         {"--output-dir", "DIR/out", "--blobs", "DIR/out/B", "DIR/a/parts.db", "DIR/b/parts.db"},
         0,
         "",
         {{"parts.csv", "*"},
          {"parts_2.csv", "*"},
          {"B/parts-1-Pic.bmp", "BM a/parts Pic 1"},
          {"B/parts_2-1-Pic.bmp", "BM b/parts Pic 1"}}},
        {"fields whose names differ in a blank and an underscore",
         [](const ScratchDir &d) { pictures(d, "in/t", {"Pic 1", "Pic_1"}, 1); },
         {"--format", "csv", "--blobs", "DIR/out", "DIR/in/t.db"},
         0,
         "",
         {{"t-1-Pic_1.bmp", "BM in/t Pic 1 1"}, {"t-1-Pic_1_2.bmp", "BM in/t Pic_1 1"}}},
        {"a BLOB file that was there before, and the table's others",
         [](const ScratchDir &d) {
             // Three records put the clash in the middle. A file written for record 1 before the
             // clash must be removed again, and none may stay for record 3, so the file that was
             // there is all that is left, with its own bytes.
             pictures(d, "in/t", {"Pic"}, 3);
             mkdir(d.path("out").c_str(), 0700);
             d.put("out/t-2-Pic.bmp", std::string("mine"));
         },
         {"--format", "csv", "--blobs", "DIR/out", "DIR/in/t.db"},
         1,
         "pdxcat: DIR/out/t-2-Pic.bmp exists (--replace replaces it)\n",
         {{"t-2-Pic.bmp", "mine"}}},
        {"--replace replaces it",
         [](const ScratchDir &d) {
             pictures(d, "in/t", {"Pic"}, 1);
             mkdir(d.path("out").c_str(), 0700);
             d.put("out/t-1-Pic.bmp", std::string("mine"));
         },
         {"--format", "csv", "--replace", "--blobs", "DIR/out", "DIR/in/t.db"},
         0,
         "",
         {{"t-1-Pic.bmp", "BM in/t Pic 1"}}},
        {"BLOB files that cannot be written, in a batch",
         [](const ScratchDir &d) {
             // Ordinary files cannot be created in /proc, so t fails at its first image and must
             // leave no t.csv. The other table has no graphic field, never needs that directory,
             // and is written as usual.
             pictures(d, "in/t", {"Pic"}, 1);
             Table other;
             other.field(PDX_TYPE_SHORT, 2, "n");
             other.record({short_int(7)});
             d.put("in/u.db", other.build());
         },
         {"--output-dir", "DIR/out", "--blobs", "/proc", "-j", "2", "DIR/in"},
         5,
         "pdxcat: cannot write /proc/t-1-Pic.bmp: *\n"
         "pdxcat: 2 tables: 1 written, 0 written with damage, 0 refused, 1 failed\n",
         {{"u.csv", "n\n7\n"}}},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        // Made for every row, used or not. DIR/out is not among them: a row that needs it
        // beforehand makes it itself, and otherwise creating it is left to pdxcat.
        for (const char *sub : {"in", "a", "b"}) mkdir(dir.path(sub).c_str(), 0700);
        c.make(dir);
        // The scratch directory differs from row to row, so DIR can be filled in only here, in the
        // arguments and in the expected messages alike.
        const auto in_dir = [&](const std::string &text) { return e2e::in_dir(dir, text); };
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(in_dir(a));
        const Outcome r = pdxcat(args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // A system's reason is whatever it says.
        const std::string err = in_dir(c.err);
        // A star must stand in the first line of the expected text. What precedes it is compared,
        // the rest of that line is skipped, and the comparison resumes after the first line end:
        // for /proc that leaves the path and the summary line checked.
        const size_t any = err.find('*');
        if (any == std::string::npos) {
            EXPECT_EQ(r.err, err) << c.what;
        } else {
            EXPECT_EQ(r.err.substr(0, any), err.substr(0, any)) << c.what << ": " << r.err;
            EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), err.substr(err.find('\n') + 1)) << c.what << ": " << r.err;
        }
        std::map<std::string, std::string> files = tree(dir.path("out"));
        for (const auto &[name, bytes] : c.files) {
            // Only a file that exists is marked as matching. The count also keeps the lookup from
            // adding an entry, which would hide a missing file.
            if (bytes == "*" && files.count(name) != 0) files[name] = "*";
        }
        // The maps must be equal, so a file too many fails the row just as a missing one does.
        EXPECT_EQ(files, c.files) << c.what;
    }
}

// A signal while BLOB files are written: the table in progress leaves none.
// pdxcat writes its CSV into a pipe that nobody reads, so it is still at
// work, blocked, when the signal comes.
TEST(Outputs, ASignalRemovesTheFilesOfTheTableInProgress) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ScratchDir dir;
        MemoFile mb;
        Table t;
        t.field(PDX_TYPE_TEXT, 200, "Line").field(PDX_TYPE_GRAPHIC, 10, "Pic");
        // 2000 records of about 200 characters make some 400,000 bytes of CSV, far more than a
        // pipe holds by default, so pdxcat blocks on its output long before the last record.
        for (int r = 0; r < 2000; ++r) {
            t.record({text(std::string(199, 'x'), 200), mb.add(e2e::stored_graphic("BM" + std::to_string(r)), 10)});
        }
        const std::string table = dir.put("t.db", t.build());
        dir.put("t.mb", mb.bytes());
        const std::string blobs = dir.path("B");
        const e2e::Running p = e2e::start_piped({"--format", "csv", "--blobs", blobs, table}, STDOUT_FILENO);
        // Files are there once the first records are converted.
        bool started = false;
        // At most 2000 waits of 10 ms, which is 20 seconds. The directory's existence is tested
        // first because is_empty throws on a path that is not there.
        for (int wait = 0; wait < 2000 && !started; ++wait) {
            started = std::filesystem::exists(blobs) && !std::filesystem::is_empty(blobs);
            if (!started) usleep(10000);
        }
        // Not an ASSERT: that would leave the test here with pdxcat still running, and the signal
        // and the wait below have to happen in either case.
        EXPECT_TRUE(started) << "no BLOB file after 20 s";
        kill(p.pid, sig);
        const int status = e2e::finish(p);
        // pdxcat must die of the signal itself and not exit with a status of its own, so that a
        // shell or script that started it sees the interruption.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
        // Holds whether the directory itself is removed or stays behind empty; a partial file
        // under a temporary name would count as left.
        EXPECT_TRUE(tree(blobs).empty()) << sig << ": " << tree(blobs).size() << " files left";
    }
}

// A BLOB file cut short never stands under its name: pdxcat is killed by
// SIGXFSZ halfway through a 50,000-byte graphic (a file size limit of
// 20,000 bytes), and the next run writes it whole.
TEST(Outputs, ABlobFileCutShortIsNotLeftUnderItsName) {
    ScratchDir dir;
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_GRAPHIC, 10, "Pic");
    const std::string image = "BM" + std::string(49998, 'x');
    t.record({mb.add(e2e::stored_graphic(image), 10)});
    const std::string table = dir.put("t.db", t.build());
    dir.put("t.mb", mb.bytes());
    const std::string blobs = dir.path("B");
    // prlimit sets the limit and then runs pdxcat, which inherits it. The image alone exceeds it.
    const Outcome killed = e2e::run("/usr/bin/prlimit", {"--fsize=20000", PDXCAT_PATH, "--format", "csv", "--blobs",
                                                         blobs, table});
    // No exit status is negative, so -1 tells a run ended by a signal from one in which pdxcat
    // reported an error and exited.
    EXPECT_EQ(killed.status, -1) << killed.err;
    EXPECT_FALSE(std::filesystem::exists(blobs + "/t-1-Pic.bmp"));
    // Run without the limit and without --replace: a cut file under the final name would make this
    // run refuse.
    const Outcome again = pdxcat({"--format", "csv", "--blobs", blobs, table});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Pic\nt-1-Pic.bmp\n");
    EXPECT_EQ(e2e::read_file(blobs + "/t-1-Pic.bmp"), image);
    // Whatever the killed run may have left under another name must be gone by now too.
    EXPECT_EQ(tree(blobs).size(), 1u);
}

}  // namespace
