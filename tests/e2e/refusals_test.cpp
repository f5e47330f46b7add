// Files pdxcat does not show: one line on stderr saying why, nothing on
// stdout, and an exit status by kind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "e2e/process.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

// A valid table of one record that the cases below damage in one way each. The version byte is a
// parameter so that 13 and 255 can be tried on otherwise good bytes.
Bytes small_table(uint8_t version = 9) {
    Table t;
    t.version(version).field(PDX_TYPE_TEXT, 10, "Name").field(PDX_TYPE_SHORT, 2, "Qty");
    t.record({text("Bolt", 10), short_int(5)});
    return t.build();
}

// Takes the bytes by value, so the cut leaves the caller's copy whole. An n beyond the size would
// pad with zeros instead.
Bytes first_bytes(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

TEST(Refusals, EachKindOfFileWithItsMessageAndStatus) {
    Bytes sqlite(4096, 0);
    const char magic[] = "SQLite format 3";
    std::copy(magic, magic + sizeof magic, sqlite.begin());
    Bytes index = small_table();
    index[4] = 1;  // file type: primary index
    const std::string words = "This is a text file, not a table.\n";
    Bytes prose;
    for (int i = 0; i < 20; ++i) prose.insert(prose.end(), words.begin(), words.end());
    Table encrypted3;
    encrypted3.version(3).encrypted().field(PDX_TYPE_SHORT, 2, "n");
    encrypted3.record({short_int(1)});
    Table encrypted4;
    encrypted4.encrypted().field(PDX_TYPE_SHORT, 2, "n");
    encrypted4.record({short_int(1)});

    struct Case {
        const char *what;
        Bytes bytes;
        int status;
        const char *message;  // after the file's name
    } cases[] = {
        {"SQLite", sqlite, 2, ": is an SQLite database"},
        {"empty", {}, 2, ": is empty"},
        {"40 bytes", first_bytes(small_table(), 40), 2, ": is too short to be a Paradox table"},
        {"header cut at 1000 of 2048", first_bytes(small_table(), 1000), 2, ": is too short to be a Paradox table"},
        {"version byte 13", small_table(13), 2,
         ": has the version byte 13, newer than Paradox 7 (12), which this filter does not read"},
        {"version byte 255", small_table(255), 2,
         ": has the version byte 255, newer than Paradox 7 (12), which this filter does not read"},
        {"index", index, 2, ": is a Paradox index, not a table"},
        {"prose", prose, 2, ": is not a Paradox table"},
        {"encrypted 3.0", encrypted3.build(), 3, " is protected by a password (--password-file, PDXCAT_PASSWORD)"},
        {"encrypted 4", encrypted4.build(), 3, " is protected by a password (--password-file, PDXCAT_PASSWORD)"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const std::string file = dir.put("file.db", c.bytes);
        const Outcome r = pdxcat({file});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, "pdxcat: " + file + c.message + "\n") << c.what;
    }
}

// The files beside a table, given as one, say what they are and whose.
TEST(Refusals, AFileBesideATableSaysWhoseItIs) {
    Bytes index = small_table();
    index[4] = 1;  // file type: primary index
    const std::string words = "Validity checks, views and families are not tables.\n";
    Bytes other;
    for (int i = 0; i < 20; ++i) other.insert(other.end(), words.begin(), words.end());
    const struct {
        const char *name;
        Bytes bytes;
        const char *message;
    } cases[] = {
        {"parts.MB", MemoFile().bytes(), "is not a Paradox table: it is the memo file of the table parts.DB"},
        {"parts.px", index, "is a Paradox index, not a table: it is the primary index of the table parts.db"},
        {"parts.X02", index, "is a Paradox index, not a table: it is the secondary index of the table parts.DB"},
        {"parts.yg1", index, "is a Paradox index, not a table: it is the secondary index of the table parts.db"},
        {"parts.VAL", other, "is not a Paradox table: it is the validity checks of the table parts.DB"},
        {"parts.tv", other, "is not a Paradox table: it is the table view of the table parts.db"},
        {"parts.FAM", other, "is not a Paradox table: it is the family file of the table parts.DB"},
        {"parts.txt", other, "is not a Paradox table"},
        {"parts.xyz", other, "is not a Paradox table"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        const std::string file = dir.put(c.name, c.bytes);
        const Outcome r = pdxcat({file});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err, "pdxcat: " + file + ": " + c.message + "\n") << c.name;
    }
}

TEST(Refusals, FilesThatCannotBeReadGiveTheSystemsMessage) {
    ScratchDir dir;
    const std::string missing = dir.path("missing.db");
    Outcome r = pdxcat({missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pdxcat: " + missing + ": No such file or directory\n");

    // A directory means the tables in it.
    mkdir(dir.path("folder.db").c_str(), 0700);
    r = pdxcat({dir.path("folder.db")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxcat: " + dir.path("folder.db") + ": holds no table (no file whose name ends in .db)\n");
}

// A table the filter refuses although pdxcat recognises it: more fields than
// the filter keeps.
TEST(Refusals, TheFiltersOwnRefusals) {
    Table wide;
    // A larger header makes room for the descriptions and names of 201 fields.
    wide.header_size(4096);
    std::vector<Bytes> cells;
    // 201 is one more than the limit of 200, so this is the smallest table that is refused. The
    // record needs one cell for each field.
    for (int i = 0; i < 201; ++i) {
        wide.field(PDX_TYPE_SHORT, 2, "f" + std::to_string(i));
        cells.push_back(short_int(1));
    }
    wide.record(cells);
    ScratchDir dir;
    const std::string file = dir.put("wide.db", wide.build());
    const Outcome r = pdxcat({file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pdxcat: " + file + ": has 201 fields; the filter reads at most 200\n");
}

}  // namespace
