// Damaged tables and memo files, and tables under odd names: pdxcat prints
// only true data, says on stderr what is missing, and ends with status 4.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/process.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

// The status for output that is true but incomplete. A request that is refused ends with 1
// instead, and an empty table with 2.
constexpr int kDamaged = 4;

// Three records of 18 bytes, two in block 1 and one in block 2.
Table three_records() {
    Table t;
    t.field(PDX_TYPE_TEXT, 10, "Name").field(PDX_TYPE_NUMBER, 8, "Len");
    // Puts "Washer" alone in the second block, so a cut there leaves the first block whole.
    t.records_per_block(2);
    t.record({text("Bolt", 10), number(30)});
    t.record({text("Nut", 10), number(12.5)});
    t.record({text("Washer", 10), number(0.5)});
    return t;
}

const std::string kTwoRecords = "Name,Len\nBolt,30\nNut,12.5\n";
// Built from kTwoRecords, so it must stay below it: globals of one source file are initialized in
// the order they are written.
const std::string kThreeRecords = kTwoRecords + "Washer,0.5\n";

// Works on its own copy, so the caller's table stays whole for the next case. `size` must not
// exceed the table's size, or resize would add zero bytes instead of cutting.
Bytes cut(Bytes b, uint32_t size) {
    b.resize(size);
    return b;
}

// pdxcat in a shell, with `file` piped into its standard input.
Outcome piped(const std::string &file, const std::string &argument) {
    // The file and program paths are in single quotes for the shell, but `argument` is not, so
    // that "--offsets -" splits into two words. The shell returns the status of the last command
    // in the pipe, which is pdxcat's.
    return e2e::run("/bin/sh", {"-c", "cat '" + file + "' | '" PDXCAT_PATH "' " + argument});
}

TEST(DamagedTable, OnlyRecordsThatLieWhollyInTheFileAndTheMissingCounted) {
    const Table t = three_records();
    const Bytes whole = t.build();
    const uint32_t block1 = t.record_offset(0) - 6, block2 = t.record_offset(2) - 6;
    const std::string third_cut = "3 records; 2 were read: the table file ends inside record 3, at offset " +
                                  std::to_string(t.record_offset(2));
    const std::string chain_out = "3 records; 2 were read: the chain of blocks leads out of the file, to the block at offset ";
    struct Case {
        const char *what;
        Bytes table;
        std::vector<std::string> options;
        std::string out;
        std::string promised;  // after "the header promises "; empty: nothing is missing
    } cases[] = {
        {"whole", whole, {}, kThreeRecords, ""},
        {"cut inside the last record", cut(whole, t.record_offset(2) + 12), {}, kTwoRecords, third_cut},
        {"cut one byte before the end of the last record", cut(whole, t.record_offset(2) + 17), {}, kTwoRecords,
         third_cut},
        {"cut where the first block begins", cut(whole, block1), {}, "Name,Len\n",
         "3 records; 0 were read: the chain of blocks leads out of the file, to the block at offset " + std::to_string(block1)},
        {"cut where the second block begins", cut(whole, block2), {}, kTwoRecords, chain_out + std::to_string(block2)},
        {"cut inside the second block's header", cut(whole, block2 + 3), {}, kTwoRecords,
         chain_out + std::to_string(block2 + 3)},
        {"a count beyond the end of the chain", Table(t).record_count(5).build(), {}, kThreeRecords,
         "5 records; 3 were read: the chain of blocks ends in the block at offset " + std::to_string(block2)},
        {"cut, but --limit asks only for what is there", cut(whole, t.record_offset(2) + 12), {"--limit", "2"},
         kTwoRecords, ""},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const std::string file = dir.put("t.db", c.table);
        std::vector<std::string> args = c.options;
        args.push_back(file);
        const Outcome r = pdxcat(args);
        EXPECT_EQ(r.out, c.out) << c.what;
        if (c.promised.empty()) {
            EXPECT_EQ(r.status, 0) << c.what;
            EXPECT_EQ(r.err, "") << c.what;
        } else {
            EXPECT_EQ(r.status, kDamaged) << c.what;
            EXPECT_EQ(r.err, "pdxcat: " + file + ": the header promises " + c.promised + "\n") << c.what;
        }
    }
}

// --record takes only an offset at which the walk finds a record that lies
// wholly in the file.
TEST(DamagedTable, RecordOffsetsTheWalkDoesNotReachAreRefused) {
    const Table t = three_records();
    Bytes stale = t.build();
    // A deleted record's bytes after the last record of block 1.
    const uint32_t past_last = t.record_offset(1) + t.record_size();
    std::copy_n(stale.begin() + t.record_offset(2), t.record_size(), stale.begin() + past_last);
    struct Case {
        const char *what;
        Bytes table;
        uint32_t offset;
    } cases[] = {
        {"past the last record of its block", stale, past_last},
        {"of a record the table file ends inside", cut(t.build(), t.record_offset(2) + 12), t.record_offset(2)},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const std::string file = dir.put("t.db", c.table);
        const std::string offset = std::to_string(c.offset);
        const Outcome r = pdxcat({"--record", offset, file});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, "pdxcat: " + file + ": no record starts at offset " + offset + "\n") << c.what;
    }
    ScratchDir dir;
    const std::string file = dir.put("t.db", stale);
    EXPECT_EQ(pdxcat({file}).out, kThreeRecords);
    EXPECT_EQ(pdxcat({"--record", std::to_string(t.record_offset(1)), file}).out, "Name,Len\nNut,12.5\n");
}

// A table with a memo field, one memo in the memo file and one in the table.
struct MemoTable {
    // Both memos sit in fields of 20 bytes, which keep up to 10 bytes of text in the table. The
    // first memo has 34 bytes and needs the memo file; "short" has 5 and survives without it.
    MemoTable() {
        MemoFile mb;
        Table t;
        t.field(PDX_TYPE_TEXT, 10, "Name").field(PDX_TYPE_MEMO, 20, "Notes");
        t.record({text("Bolt", 10), mb.add("a memo that lives in the memo file", 20)});
        t.record({text("Nut", 10), mb.add("short", 20)});
        // Taken after both records are added, since mb.add supplies the memo cells and fills the
        // memo file along the way.
        table = t.build();
        memo = mb.bytes();
    }
    Bytes table, memo;
};

const std::string kWholeMemos = "Name,Notes\nBolt,a memo that lives in the memo file\nNut,short\n";
const std::string kLeaders = "Name,Notes\nBolt,a memo tha\nNut,short\n";
const std::string kLeadersOnly = "; memo and BLOB cells hold only what the table keeps of them\n";

// Whatever the reason, the output, the status and the end of the message are the same; only the
// reason in the middle differs. --info must give the same reason.
TEST(MemoFileUnusable, OneRuleForEveryMemoFileThatCannotServe) {
    const MemoTable m;
    enum class Memo { Missing, Empty, Directory, Unreadable, Loop };
    struct Case {
        Memo memo;
        const char *reason;  // after "memo file DIR/t.mb: "
    } cases[] = {
        {Memo::Missing, nullptr},
        {Memo::Empty, "is empty"},
        {Memo::Directory, "Is a directory"},
        {Memo::Unreadable, "Permission denied"},
        {Memo::Loop, "Too many levels of symbolic links"},
    };
    for (const Case &c : cases) {
        // Permissions do not stop the superuser.
        if (c.memo == Memo::Unreadable && geteuid() == 0) continue;
        ScratchDir dir;
        const std::string table = dir.put("t.db", m.table);
        // Only the name is made here. The Missing case leaves it without a file, and the others
        // put something under it.
        const std::string mb = dir.path("t.mb");
        switch (c.memo) {
        case Memo::Missing: break;
        case Memo::Empty: dir.put("t.mb", std::string()); break;
        case Memo::Directory: mkdir(mb.c_str(), 0700); break;
        case Memo::Unreadable:
            dir.put("t.mb", m.memo);
            // Permissions go after the content is written, as the file could not be opened for
            // writing afterwards.
            chmod(mb.c_str(), 0);
            break;
        // A link to itself: its relative target is looked up in the link's own directory, so
        // opening it goes round until the system gives up.
        case Memo::Loop: ASSERT_EQ(symlink("t.mb", mb.c_str()), 0); break;
        }
        // A missing file is named as it was asked for, with the ending .Mb. One that exists but
        // cannot serve is named as it is stored, t.mb.
        const std::string why = c.reason == nullptr ? "no memo file " + dir.path("t.Mb")
                                                    : "memo file " + mb + ": " + c.reason;
        const Outcome r = pdxcat({table});
        EXPECT_EQ(r.status, kDamaged) << why;
        EXPECT_EQ(r.out, kLeaders) << why;
        EXPECT_EQ(r.err, "pdxcat: " + table + ": " + why + kLeadersOnly);
        const std::string info = pdxcat({"--info", table}).out;
        EXPECT_NE(info.find(c.reason == nullptr ? "memo file: none found\n"
                                                : "memo file: " + mb + ": " + c.reason + " (not used)\n"),
                  std::string::npos)
            << info;
    }
}

TEST(OddNames, ATableWhoseNameNamesNoMemoFileShowsTheTextKeptInTheTable) {
    const MemoTable m;
    ScratchDir dir;
    // The same bytes under a .db name, beside the same memo file, show whole memos. The difference
    // in the cases below therefore comes from the name alone.
    const std::string db = dir.put("biolife.db", m.table);
    dir.put("biolife.mb", m.memo);
    const std::string dat = dir.put("biolife.dat", m.table);
    EXPECT_EQ(pdxcat({db}).out, kWholeMemos);

    const std::string why = ": has memo fields, but its name does not end in .db, so it names no memo file";
    // The runs happen while this array is filled, all before the first check. Standard input
    // counts as a name without .db, even though biolife.db is what is piped in.
    struct Case {
        std::string shown;
        Outcome r;
    } cases[] = {
        {dat, pdxcat({dat})},
        {"-", piped(db, "-")},
        {"/dev/stdin", piped(db, "/dev/stdin")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.r.status, kDamaged) << c.shown;
        EXPECT_EQ(c.r.out, kLeaders) << c.shown;
        EXPECT_EQ(c.r.err, "pdxcat: " + c.shown + why + kLeadersOnly);
    }
    EXPECT_NE(pdxcat({"--info", dat}).out.find("memo file: none: the table's name does not end in .db\n"),
              std::string::npos);
}

// The memo file is found for names the filter cannot take (80 bytes and
// more, told to it under a stand-in name) and beside names in other scripts
// whose case differs, and beside names that hold a backslash.
TEST(OddNames, TheMemoFileOfLongNamesAndOfNamesInOtherScripts) {
    const MemoTable m;
    const std::string long_name(80, 'p');
    struct Case {
        std::string table, memo;  // names in the directory; memo "" for none
        int status;
        std::string out;
        std::string err;  // after "pdxcat: DIR/TABLE: "
    } cases[] = {
        {long_name + ".db", long_name + ".mb", 0, kWholeMemos, ""},
        {long_name + ".DB", long_name + ".MB", 0, kWholeMemos, ""},
        {long_name + ".db", "", kDamaged, kLeaders, "no memo file DIR/" + long_name + ".Mb" + kLeadersOnly},
        {"PI\u00c8CES.DB", "pi\u00e8ces.MB", 0, kWholeMemos, ""},
        {"\u0394\u03a3.db", "\u03b4\u03c3.mb", 0, kWholeMemos, ""},
        // A backslash is a character of the name here, not a separator.
        {"C:\\old\\parts.db", "C:\\old\\parts.mb", 0, kWholeMemos, ""},
        {"a\\b.DB", "A\\B.MB", 0, kWholeMemos, ""},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const std::string table = dir.put(c.table, m.table);
        if (!c.memo.empty()) dir.put(c.memo, m.memo);
        const Outcome r = pdxcat({table});
        EXPECT_EQ(r.status, c.status) << c.table << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.table;
        std::string err = c.err;
        if (const size_t at = err.find("DIR/"); at != std::string::npos) err.replace(at, 4, dir.path(""));
        EXPECT_EQ(r.err, err.empty() ? "" : "pdxcat: " + table + ": " + err) << c.table;
    }
}

// A table from standard input has no name to find its memo file by, nor
// one for its SQL table: --memo and --name give them.
TEST(OddNames, StandardInputTakesANameAndAMemoFile) {
    const MemoTable m;
    ScratchDir dir;
    const std::string table = dir.put("t.db", m.table), memo = dir.put("notes.mb", m.memo);
    const struct {
        std::string arguments;
        int status;
        std::string out;  // its start
    } cases[] = {
        {"--memo '" + memo + "' -", 0, kWholeMemos},
        {"-", 4, kLeaders},
        {"--format sql --dialect sqlite --name parts --memo '" + memo + "' -", 0,
         "BEGIN;\nCREATE TABLE \"parts\" (\"Name\" TEXT, \"Notes\" TEXT);\nINSERT INTO \"parts\" VALUES\n"
         "('Bolt','a memo that lives in the memo file'),"},
        {"--format sql --dialect sqlite -", 4, "BEGIN;\nCREATE TABLE \"stdin\" ("},
        {"--name parts '" + table + "'", 1, ""},
    };
    for (const auto &c : cases) {
        const Outcome r = piped(table, c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.arguments;
    }
}

TEST(OddNames, StandardInputAndPipesAreReadWhole) {
    ScratchDir dir;
    const std::string file = dir.put("t.db", three_records().build());
    // The expected output is not written out but taken from a run on the named file, so both ways
    // of reading must agree, down to the record offsets.
    struct Case {
        std::string argument;
        std::vector<std::string> same_as;  // the table read by its name
    } cases[] = {{"-", {file}}, {"/dev/stdin", {file}}, {"--offsets -", {"--offsets", file}}};
    for (const Case &c : cases) {
        const Outcome r = piped(file, c.argument);
        EXPECT_EQ(r.status, 0) << c.argument;
        EXPECT_EQ(r.err, "") << c.argument;
        EXPECT_EQ(r.out, pdxcat(c.same_as).out) << c.argument;
    }
    // Nothing at all on standard input is an error of its own, with status 2, not a table without
    // records.
    const Outcome empty = e2e::run("/bin/sh", {"-c", "printf '' | '" PDXCAT_PATH "' -"});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err, "pdxcat: -: is empty\n");
}

}  // namespace

// The sample's memo file cut to 4,200 bytes: the memos and graphics past
// that point are gone.  They print empty, and the status and one line a
// field say so, naming the first record that lost one.
TEST(MemoFileCut, TheValuesItLostAreNamedByFieldAndRecord) {
    ScratchDir dir;
    const std::string table = dir.put("parts.db", e2e::read_file(SAMPLES_DIR "/parts.db"));
    dir.put("parts.mb", e2e::read_file(SAMPLES_DIR "/parts.mb").substr(0, 4200));
    const std::string notes = "pdxcat: " + table +
                              ": field Notes: 6 values outside the memo file, read as empty (the first in record 2, "
                              "at offset 2164)\n";
    const std::string drawing = "pdxcat: " + table +
                                ": field Drawing: 4 values outside the memo file, read as empty (the first in "
                                "record 1, at offset 2054)\n";
    struct Case {
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {{"--format", "csv", "--blobs", "base64"}, notes + drawing},
        // Graphics shown as labels lose nothing.
        {{"--format", "jsonl"}, notes},
        {{"--format", "table"}, notes},
    };
    for (Case &c : cases) {
        c.options.push_back(table);
        const Outcome r = pdxcat(c.options);
        EXPECT_EQ(r.status, kDamaged) << c.options[1];
        EXPECT_EQ(r.err, c.err) << c.options[1];
    }
}

namespace {

enum { kNotes, kData, kPic };

// A record of a memo, a BLOB and a graphic, each in a block of its own in
// the memo file, the value of field `last` stored last.
struct ThreeValues {
    explicit ThreeValues(size_t last) {
        std::string memo, blob, image = "BM";
        for (int i = 0; memo.size() < 3000; ++i) memo += "note " + std::to_string(i) + "; ";
        for (int i = 0; i < 3000; ++i) blob += static_cast<char>(i * 7 % 251);
        for (int i = 0; i < 3000; ++i) image += static_cast<char>(i * 13 % 241);
        // A graphic as the memo file keeps it: 01 00 00 01 and the image's
        // length before the image.
        std::string graphic = {'\x01', '\x00', '\x00', '\x01'};
        for (int i = 0; i < 4; ++i) graphic += static_cast<char>(image.size() >> (8 * i));
        const std::string values[] = {memo, blob, graphic + image};
        MemoFile mb;
        for (size_t i = 1; i <= 3; ++i) {
            const size_t f = (last + i) % 3;
            at[f] = static_cast<uint32_t>(mb.bytes().size()) + 9;  // after its block's header
            cells[f] = mb.add(values[f], 20);
        }
        memo_file = mb.bytes();
        table.field(PDX_TYPE_MEMO, 20, "Notes").field(PDX_TYPE_BLOB, 20, "Data").field(PDX_TYPE_GRAPHIC, 20, "Pic");
    }
    Bytes build() const { return Table(table).record({cells[0], cells[1], cells[2]}).build(); }
    // The memo file cut `n` bytes into the value of `field`.
    Bytes cut_inside(size_t field, uint32_t n) const { return cut(memo_file, at[field] + n); }

    Table table;
    Bytes cells[3];
    Bytes memo_file;
    uint32_t at[3] = {};  // where each value starts in the memo file
};

}  // namespace

// Every output form accounts for the same damage: the same exit status and
// the same line for each kind and field.  Only a form that prints a BLOB as
// its label, and nothing of its bytes, leaves out the damage to those bytes.
TEST(DamageInEveryForm, EachFormNamesTheSameProblems) {
    const uint32_t offset = ThreeValues(kPic).table.record_offset(0);
    const std::string in_record = " (in record 1, at offset " + std::to_string(offset) + ")";
    const auto cut_short = [&](const char *field) {
        return "field " + std::string(field) +
               ": 1 value cut short by the end of the memo file, read as far as it goes" + in_record;
    };
    const auto outside = [&](const char *field) {
        return "field " + std::string(field) + ": 1 value outside the memo file, read as empty" + in_record;
    };
    struct Line {
        bool blob_bytes;  // damage to a BLOB's bytes
        std::string text;
    };
    struct Case {
        const char *what;
        Bytes table;
        std::optional<Bytes> memo;  // none: a directory stands in its place
        std::vector<Line> lines;    // after "pdxcat: FILE: "
    };
    const ThreeValues memo_last(kNotes), blob_last(kData), graphic_last(kPic);
    ThreeValues mismatch(kPic), blob_outside(kPic);
    mismatch.cells[kNotes][14] ^= 1;  // its length, one off
    blob_outside.cells[kData] = memo_field("", 20, 0x100000 | 0xFF, 3000);
    const std::vector<Case> cases = {
        {"the memo file cut inside a memo", memo_last.build(), memo_last.cut_inside(kNotes, 100),
         {{false, cut_short("Notes")}}},
        {"the memo file cut inside a BLOB", blob_last.build(), blob_last.cut_inside(kData, 100),
         {{true, cut_short("Data")}}},
        {"the memo file cut inside a graphic's prefix", graphic_last.build(), graphic_last.cut_inside(kPic, 4),
         {{true, cut_short("Pic")}}},
        // The graphic first, the memo, the BLOB.
        {"the memo file cut inside a memo stored before a BLOB", blob_last.build(), blob_last.cut_inside(kNotes, 100),
         {{false, cut_short("Notes")}, {true, outside("Data")}}},
        {"a memo's descriptor that its entry does not match", mismatch.build(), mismatch.memo_file,
         {{false, "field Notes: 1 value whose length or modification number the memo file's entry does not match, "
                  "read as empty" + in_record}}},
        {"a BLOB's descriptor beyond the memo file", blob_outside.build(), blob_outside.memo_file,
         {{true, outside("Data")}}},
        {"a memo file that cannot be read", ThreeValues(kPic).build(), std::nullopt,
         {{false, "memo file DIR/t.mb: Is a directory; memo and BLOB cells hold only what the table keeps of them"}}},
    };
    struct Form {
        std::vector<std::string> options;
        bool labels;  // BLOBs print as their label
    };
    std::vector<Form> forms = {
        {{"--format", "csv"}, true},
        {{"--format", "jsonl"}, true},
        {{"--format", "table"}, true},
        {{"--format", "csv", "--blobs", "hex"}, false},
        {{"--format", "jsonl", "--blobs", "base64"}, false},
        {{"--format", "sql", "--dialect", "postgres"}, false},
        {{"--format", "sql", "--dialect", "mysql"}, false},
        {{"--format", "sql", "--dialect", "sqlite"}, false},
    };
    if (PDX_HAVE_SQLITE) forms.push_back({{"--format", "sqlite", "--replace", "--output", "DIR/out.sqlite"}, false});
    for (const Case &c : cases) {
        ScratchDir dir;
        const std::string table = dir.put("t.db", c.table);
        if (c.memo) {
            dir.put("t.mb", *c.memo);
        } else {
            ASSERT_EQ(mkdir(dir.path("t.mb").c_str(), 0700), 0);
        }
        const auto in_dir = [&](std::string s) {
            if (const size_t at = s.find("DIR/"); at != std::string::npos) s.replace(at, 4, dir.path(""));
            return s;
        };
        for (const Form &f : forms) {
            std::string form = c.what;
            std::vector<std::string> args;
            for (const std::string &o : f.options) {
                form += " " + o;
                args.push_back(in_dir(o));
            }
            args.push_back(table);
            std::string err;
            for (const Line &l : c.lines) {
                if (!(f.labels && l.blob_bytes)) err += "pdxcat: " + table + ": " + in_dir(l.text) + "\n";
            }
            const Outcome r = pdxcat(args);
            EXPECT_EQ(r.status, err.empty() ? 0 : kDamaged) << form;
            EXPECT_EQ(r.err, err) << form;
        }
    }
}
