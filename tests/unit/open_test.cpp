// Opening a table: file ids, header layouts, widths, the memo file's name,
// data block 1, and what a refused or hostile header leaves written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pdxfilter.h"
#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

using Op = BlockCall::Op;

// Copies the whole object representation, padding and pointers included, so comparing two results
// shows a write to any byte and not just to the fields a test names. Records of two different
// sessions can match only once their pointers have been made alike, as the encrypted test does.
Bytes record_bytes(const PdxData &d) {
    const auto *b = reinterpret_cast<const uint8_t *>(&d);
    return Bytes(b, b + sizeof d);
}

// The bytes of the record from `from` up to `to` (offsets).
Bytes span(const Bytes &record, size_t from, size_t to) {
    // Half-open range: the byte at `to` is left out, so an offsetof() and the same offset plus a
    // size can be passed as they are. Equal offsets give an empty result.
    return Bytes(record.begin() + static_cast<ptrdiff_t>(from), record.begin() + static_cast<ptrdiff_t>(to));
}

// Patches a 16-bit value in place, low byte first, as the table file stores it: 0x0150 becomes 50
// 01. The buffer must already reach at + 2, since nothing is grown or checked here.
void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// One table on a test disk, opened through a session.
struct Opening {
    // The session is built on this disk, so the disk is declared before `s`: members are destroyed
    // in reverse order, and the session goes first.
    MemoryDisk disk;
    std::string name;
    std::unique_ptr<Session> s;
    Bytes before;  // the record just before the open

    explicit Opening(const Bytes &table, std::string table_name = "dir/t.db") : name(std::move(table_name)) {
        disk.put(name, table);
    }
    int32_t open(int file_id = PDX_FILE_ID_V4) {
        // Order matters here. The snapshot is taken after the session exists but before the open,
        // so it holds what an untouched record looks like. The log is cleared last, so opens() and
        // calls() count only what the open itself does.
        s = std::make_unique<Session>(disk, name);
        before = record_bytes(*s->data);
        disk.clear_log();
        return s->open(file_id);
    }
    // Needs a session: `s` is null until open() has run or a test has set it by hand. The record
    // stays readable after a refused open, which the tests of -2 and -4 rely on.
    PdxData &d() { return *s->data; }
    const PdxField &field(int i) { return s->data->fields[i]; }

    // One open request seen by the disk. The kind is part of the comparison because it tells the
    // open by full name (1) from the search beside the table file (9), which can carry the same
    // name.
    struct OpenCall {
        uint32_t kind;
        std::string name;
        bool ok;
        bool operator==(const OpenCall &o) const { return kind == o.kind && name == o.name && ok == o.ok; }
    };
    // Keeps the open requests in the order they were made, failed ones included, so a comparison
    // also checks which place was tried first.
    std::vector<OpenCall> opens() const {
        std::vector<OpenCall> out;
        for (const BlockCall &c : disk.log) {
            if (c.op == Op::Open) out.push_back({c.a, c.name, c.result == 0});
        }
        return out;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Opening. A failed comparison of opens() then prints calls instead of raw bytes.
void PrintTo(const Opening::OpenCall &c, std::ostream *os) {
    *os << "open(" << c.kind << ", \"" << c.name << "\")" << (c.ok ? "" : " failed");
}

// Gives the field info bytes 1, 10, 3, 2, which the layout test looks for in the built file. Both
// names are shorter than their columns, so they widen nothing.
Table two_fields(uint8_t version = 9) {
    Table t;
    t.version(version).field(PDX_TYPE_TEXT, 10, "Name").field(PDX_TYPE_SHORT, 2, "Qty");
    t.record({text("Bolt", 10), short_int(5)});
    return t;
}

// The memo field makes the open derive a memo name, so the result also depends on the table's
// name. The default dir/t.db allows one, dir/t.Mb.
Table with_memo() {
    Table t;
    t.field(PDX_TYPE_TEXT, 4, "Id").field(PDX_TYPE_MEMO, 20, "Notes");
    t.record({text("a", 4), empty(20)});
    return t;
}

}  // namespace

// ------------------------------------------------------------------- file ids

TEST(Open, FileIdChoosesTheTypeNameWhateverTheVersion) {
    struct Case {
        int id;
        const char *name;
    };
    const Case cases[] = {
        {1206, "Paradox Version 2/3"}, {1207, "Paradox Version 3.5"}, {1217, "Paradox Version 4"},
        {1218, "Paradox Version 5"},   {1219, "Paradox Version 7"}};
    // The versions lie on both sides of 5, where the header layout changes, and each is paired
    // with every id. Version 3 with id 1219 must still give "Paradox Version 7".
    for (const uint8_t version : {uint8_t{3}, uint8_t{4}, uint8_t{9}, uint8_t{11}, uint8_t{12}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "version " << int{version} << ", id " << c.id);
            Opening o(two_fields(version).build());
            ASSERT_EQ(o.open(c.id), 0);
            EXPECT_EQ(o.s->info.fileClass, 122);
            EXPECT_EQ(o.s->info.flags, 1);
            EXPECT_STREQ(o.s->info.typeName, c.name);
        }
    }
}

TEST(Open, OtherFileIdsAreRefusedWithNothingWrittenOrRead) {
    // These are the direct neighbours of the accepted ids, then zero and negatives. -1206 would
    // slip through if the sign were dropped.
    for (const int id : {1208, 1205, 1216, 1220, 0, -1, -1206}) {
        SCOPED_TRACE(id);
        Opening o(two_fields().build());
        // The session is made by hand because Opening::open() would replace it, and the fill
        // pattern below has to be in `info` before the open runs.
        o.s = std::make_unique<Session>(o.disk, o.name);
        // A fill other than zero also exposes a write of zeros, such as clearing `info` before the
        // id is checked.
        std::memset(&o.s->info, 0x5A, sizeof o.s->info);
        const Bytes before = record_bytes(o.d());
        o.disk.clear_log();
        EXPECT_EQ(o.s->open(id), -2);
        EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t *>(&o.s->info),
                        reinterpret_cast<const uint8_t *>(&o.s->info) + sizeof o.s->info),
                  Bytes(sizeof o.s->info, 0x5A));
        EXPECT_EQ(record_bytes(o.d()), before);
        EXPECT_TRUE(o.disk.log.empty());
    }
}

// ------------------------------------------------------------------- layouts

// Versions below 5 keep the field info at 88 and the key at 37; 5 and up
// keep them at 120 and 92.  A 4.x table holds 00 FF 00 FF at 37, and in a
// short table 92 lies among the name pointers: neither may read as a key.
TEST(Open, VersionByteChoosesTheLayout) {
    struct Case {
        uint8_t version;
        bool long_layout;
    };
    // 4 and 5 are the two sides of the limit, 0 and 255 the ends of the byte. Read as a signed
    // byte, 255 would be -1 and fall into the short layout.
    const Case cases[] = {{0, false}, {3, false}, {4, false}, {5, true},  {6, true},
                          {8, true},  {9, true},  {10, true}, {12, true}, {255, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int{c.version});
        Bytes file = two_fields(c.version).build();
        const size_t info_at = c.long_layout ? 120 : 88;
        const size_t key_at = c.long_layout ? 92 : 37;
        // The file holds what the case is about.
        ASSERT_EQ(file[57], c.version);
        // Type and size pairs: text of 10, then short of 2. Finding them at info_at shows that the
        // file really has the layout which the case expects.
        ASSERT_EQ(Bytes(file.begin() + info_at, file.begin() + info_at + 4), (Bytes{1, 10, 3, 2}));
        if (c.long_layout) {
            // These bytes are not zero, so an open that looked for the key at 37 in a long table
            // would return -4. The result 0 for the plain file rules that out.
            ASSERT_EQ(Bytes(file.begin() + 37, file.begin() + 41), (Bytes{0, 0xFF, 0, 0xFF}));
        }

        Opening plain(file);
        ASSERT_EQ(plain.open(), 0);
        EXPECT_EQ(plain.d().fieldCount, 2);
        EXPECT_EQ(plain.field(0).type, 1);
        EXPECT_EQ(plain.field(0).size, 10);
        EXPECT_EQ(plain.field(0).width, 10);
        EXPECT_EQ(plain.field(1).type, 3);
        EXPECT_EQ(plain.field(1).size, 2);
        // A short is 9 wide whatever its stored size of 2, while a text field takes its size as
        // its width.
        EXPECT_EQ(plain.field(1).width, 9);

        // Only the last of the four key bytes is set, so a test of the first byte or the first 16
        // bits would miss the key. As key_at follows the version, this also shows that the right
        // place is read.
        file[key_at + 3] = 1;  // 00 00 00 01
        Opening encrypted(file);
        EXPECT_EQ(encrypted.open(), -4);
    }
}

TEST(Open, EncryptedTableIsSetUpAsFullyAsAPlainOne) {
    for (const uint8_t version : {uint8_t{3}, uint8_t{9}}) {
        SCOPED_TRACE(int{version});
        Table t = with_memo();
        t.version(version);
        const Bytes mb = MemoFile().bytes();

        Opening plain(t.build());
        plain.disk.put("dir/t.Mb", mb);
        ASSERT_EQ(plain.open(), 0);
        // Set after the plain table was built, so both files come from the same description and
        // differ in the encryption alone.
        t.encrypted();
        Opening encrypted(t.build());
        encrypted.disk.put("dir/t.Mb", mb);
        ASSERT_EQ(encrypted.open(), -4);

        EXPECT_EQ(encrypted.d().hasMemo, 1);
        // The first record stands behind the 6-byte head of data block 1. That it is set here
        // shows that -4 is returned after the data block was handled, not as soon as the key is
        // seen.
        EXPECT_EQ(encrypted.d().recordPos, encrypted.d().headerSize + 6);
        EXPECT_EQ(encrypted.d().tableStream, encrypted.s->stream);
        // Pointers and user words differ between the two sessions.
        for (Opening *o : {&plain, &encrypted}) {
            o->d().tableStream = nullptr;
            o->d().memoStream = nullptr;
            o->d().soUser1 = 0;
        }
        // With the session-bound members cleared, the rest must match byte for byte, field table
        // and memo name included.
        EXPECT_EQ(record_bytes(encrypted.d()), record_bytes(plain.d()));
    }
}

// -------------------------------------------------------------------- widths

TEST(Open, WidthsByTypeWidenedToTheNameLength) {
    struct Case {
        uint8_t type, size;
        std::string name;
        int16_t width;
    };
    // A width starts from the type and is then raised to the name length, never lowered. Type 1
    // starts from its size; 2, 3, 5 and 6 start from 14, 9, 18 and 15; 12 to 16 start from the
    // size less 10. So a date with a 13-letter name stays at 14, and one with 20 letters gets 20.
    const Case cases[] = {
        {1, 20, "Name", 20},
        {1, 3, std::string(20, 'n'), 20},
        {2, 4, std::string(13, 'd'), 14},
        {2, 4, std::string(20, 'd'), 20},
        {3, 2, std::string(16, 's'), 16},
        {5, 8, "Cost", 18},
        {6, 8, "Amount", 15},
        {12, 30, "Notes", 20},
        {14, 30, "Formatted", 20},
        {13, 20, "Blob", 10},
        {15, 20, "Ole", 10},
        {16, 25, "Graphic", 15},
        {9, 1, "", 1},
        {12, 8, "", 0},  // -2 from the size, then widened even by an empty name
        {12, 8, "abc", 3},
        {13, 5, "", 0},
    };
    Table t;
    for (const Case &c : cases) t.field(c.type, c.size, c.name);
    Opening o(t.build());
    // Without this file the probe would fail and hasMemo would be 0 at the end, though the widths
    // would be the same.
    o.disk.put("dir/t.Mb", MemoFile().bytes());
    ASSERT_EQ(o.open(), 0);
    ASSERT_EQ(o.d().fieldCount, static_cast<int16_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "field " << i << ", type " << int{cases[i].type});
        EXPECT_EQ(o.field(static_cast<int>(i)).type, cases[i].type);
        EXPECT_EQ(o.field(static_cast<int>(i)).size, cases[i].size);
        EXPECT_EQ(o.field(static_cast<int>(i)).width, cases[i].width);
    }
    EXPECT_EQ(o.d().hasMemo, 1);
}

// The first field name lies as far behind the table name as their pointers
// lie apart: with 3 fields at 88 the pointers end at 110, and 0x50 on is 190.
TEST(Open, NamesPositionFromThePointerDistance) {
    Table t;
    t.version(3).field(PDX_TYPE_TEXT, 2, "x").field(PDX_TYPE_TEXT, 2, "y").field(PDX_TYPE_TEXT, 2, "z");
    Bytes file = t.build();
    // Field info 88 to 93; pointers from 94: table name 0x0100, first field name 0x0150.
    std::fill(file.begin() + 94, file.begin() + 400, 0);
    put16(file, 94, 0x0100);
    put16(file, 98, 0x0150);
    // The three names test both outcomes of widening against a size of 2: Alpha raises it to 5, B
    // leaves it at 2, Gamma_Delta raises it to 11. The NULs separate the names, so a count that
    // ran over one would show in the next width.
    const std::string names = std::string("Alpha") + '\0' + "B" + '\0' + "Gamma_Delta" + '\0';
    std::copy(names.begin(), names.end(), file.begin() + 190);
    file[189] = 'Q';  // a name read one byte early would count this

    Opening o(file);
    ASSERT_EQ(o.open(), 0);
    EXPECT_EQ(o.d().namesPos, 190);
    EXPECT_EQ(o.field(0).width, 5);
    EXPECT_EQ(o.field(1).width, 2);
    EXPECT_EQ(o.field(2).width, 11);

    // A position past the end of the file ends the name pass at once.
    put16(file, 98, 0x8100);
    Opening past(file);
    ASSERT_EQ(past.open(), 0);
    // The distance is now 0x8000, and 110 + 32768 = 32878 does not fit the signed 16-bit namesPos,
    // which wraps to -32658. The open still succeeds and the widths stay at the field sizes.
    EXPECT_LT(past.d().namesPos, 0);
    EXPECT_EQ(past.field(0).width, 2);
    EXPECT_EQ(past.field(2).width, 2);
}

// ------------------------------------------------------------ the memo file

TEST(Open, MemoFileNameFromTheTableName) {
    struct Case {
        std::string table;
        int32_t result;
        std::string memo;  // memoName afterwards
        bool encrypted = false;
    };
    // The character before the last one, or the only one, must be D or d, and it becomes a capital
    // M. The rest is kept, so orders.db gives orders.Mb with its small b. On a refusal memoName
    // holds the table name unchanged.
    const Case cases[] = {
        {"ORDERS.DB", 0, "ORDERS.MB"},
        {"orders.db", 0, "orders.Mb"},
        {"D", 0, "M"},
        {"dir/T.DB", 0, "dir/T.MB"},
        {"ORDERS", -2, "ORDERS"},  // the 'R' is examined
        {"X.D", -2, "X.D"},        // the dot is examined
        {"", -2, ""},
        {"ORDERS", -2, "ORDERS", true},  // -2 wins over -4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        Table t = with_memo();
        t.encrypted(c.encrypted);
        Opening o(t.build(), c.table);
        // In the refused cases `memo` equals the table name, so storing a memo file under it would
        // overwrite the table itself.
        if (c.result == 0) o.disk.put(c.memo, MemoFile().bytes());
        ASSERT_EQ(o.open(), c.result);
        EXPECT_STREQ(o.d().memoName, c.memo.c_str());
        if (c.result == 0) {
            EXPECT_EQ(o.d().hasMemo, 1);
            // The name matches at the first try, so there is one open of kind 1 and no search
            // beside the table.
            EXPECT_EQ(o.opens(), (std::vector<Opening::OpenCall>{{1, c.memo, true}}));
            EXPECT_EQ(o.disk.calls(Op::Close), 1u) << "the probe closes the memo file";
        } else {
            EXPECT_TRUE(o.opens().empty()) << "no probe";
            // An unchanged recordPos shows that the refusal comes before data block 1 is set up,
            // unlike -4, which leaves the record complete.
            EXPECT_EQ(o.d().recordPos, reinterpret_cast<const PdxData *>(o.before.data())->recordPos)
                << "recordPos set";
        }
        // Only the table file is still open, on success and on refusal alike.
        EXPECT_EQ(o.disk.open_count(), 1);
    }
}

TEST(Open, LongTableNameTakesTheMemoNameFromItsLastComponent) {
    struct Case {
        std::string dir;
        size_t stem;  // characters before ".DB"
        std::string memo;
        std::vector<Opening::OpenCall> opens;
    };
    const std::string x72(72, 'x'), x73(73, 'x'), x76(76, 'x');
    const std::string deep = std::string(90, 'p') + "/";
    // The limit is 80 bytes with the NUL. "dir/" + 72 + ".DB" is 79 characters and fits; one more
    // x makes 80 and does not. In the last case the path has 170 characters, but its last
    // component has 79, the longest that still fits.
    const Case cases[] = {
        // 79 characters fit with the NUL: the whole name.
        {"dir/", 72, "dir/" + x72 + ".MB", {{1, "dir/" + x72 + ".MB", true}}},
        // 80 do not: the last component, looked for beside the table file
        // only; as a path it would find the file of that name in the
        // host's current directory (here the disk's top).
        {"dir/", 73, x73 + ".MB", {{9, x73 + ".MB", true}}},
        {deep, 1, "x.MB", {{9, "x.MB", true}}},
        {deep, 76, x76 + ".MB", {{9, x76 + ".MB", true}}},
    };
    for (const Case &c : cases) {
        const std::string table = c.dir + std::string(c.stem, 'x') + ".DB";
        SCOPED_TRACE(table.size());
        Opening o(with_memo().build(), table);
        o.disk.put(c.dir + std::string(c.stem, 'x') + ".MB", MemoFile().bytes());
        // A second file of the same name at the top of the disk. With both present hasMemo is 1
        // whichever one is found, so it is the kind in opens() that tells the two searches apart.
        o.disk.put(std::string(c.stem, 'x') + ".MB", MemoFile().bytes());
        ASSERT_EQ(o.open(), 0);
        EXPECT_STREQ(o.d().memoName, c.memo.c_str());
        EXPECT_EQ(o.d().hasMemo, 1);
        EXPECT_EQ(o.opens(), c.opens);
    }
}

TEST(Open, MemoNameThatCannotFitIsRefusedWithoutWritingPastIt) {
    // 77 + 3 = 80 characters is the shortest last component that no longer fits with its NUL. The
    // second name has no directory to drop, so all of its 303 characters count.
    for (const std::string &table : {"dir/" + std::string(77, 'x') + ".DB", std::string(300, 'x') + ".DB"}) {
        SCOPED_TRACE(table.size());
        Opening o(with_memo().build(), table);
        ASSERT_EQ(o.open(), -2);
        const Bytes after = record_bytes(o.d());
        const size_t end = offsetof(PdxData, memoName) + PDX_MEMO_NAME_SIZE;
        // Compares what lies between the end of memoName and `fields`, where a copy that is too
        // long would land first.
        EXPECT_EQ(span(after, end, offsetof(PdxData, fields)), span(o.before, end, offsetof(PdxData, fields)));
        EXPECT_NE(std::memchr(o.d().memoName, 0, PDX_MEMO_NAME_SIZE), nullptr) << "memoName unterminated";
        EXPECT_TRUE(o.opens().empty());
    }
}

TEST(Open, MissingMemoFileIsNoError) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        Table t = with_memo();
        t.encrypted(encrypted);
        Opening o(t.build());
        ASSERT_EQ(o.open(), encrypted ? -4 : 0);
        EXPECT_EQ(o.d().hasMemo, 0);
        EXPECT_STREQ(o.d().memoName, "dir/t.Mb");
        // The full name is tried first, then the last component beside the table. Both failures
        // are swallowed: the result depends on the key alone, and recordPos is set as usual.
        EXPECT_EQ(o.opens(), (std::vector<Opening::OpenCall>{{1, "dir/t.Mb", false}, {9, "t.Mb", false}}));
        EXPECT_EQ(o.d().recordPos, o.d().headerSize + 6);
    }
}

TEST(Open, BlobFieldsNeedNoMemoName) {
    Table t;
    t.field(PDX_TYPE_BLOB, 20, "B").field(PDX_TYPE_OLE, 20, "O").field(PDX_TYPE_GRAPHIC, 20, "G");
    // The same name gives -2 for a table with a memo field, so a result of 0 shows that these
    // three types do not start the derivation at all.
    Opening o(t.build(), "ORDERS");  // a name no memo name derives from
    ASSERT_EQ(o.open(), 0);
    EXPECT_EQ(o.d().hasMemo, 0);
    EXPECT_TRUE(o.opens().empty());
    const size_t at = offsetof(PdxData, memoName);
    EXPECT_EQ(span(record_bytes(o.d()), at, at + PDX_MEMO_NAME_SIZE), span(o.before, at, at + PDX_MEMO_NAME_SIZE));
}

// --------------------------------------------------------------- data block 1

TEST(Open, DataBlockOneSetsTheChainAndTheFirstRecord) {
    struct Case {
        uint16_t next;
        uint32_t next_pos;
    };
    // The next block's position is firstBlockPos + (next - 1) * blockSize, so 3 gives 2048 + 2 *
    // 2048 = 6144 and 1 gives 2048. Block 0 means the end of the chain and gives position 0, not a
    // block before the first.
    for (const Case c : {Case{3, 6144}, Case{0, 0}, Case{1, 2048}}) {
        SCOPED_TRACE(c.next);
        Table t;
        t.header_size(2048).block_size_kib(2).field(PDX_TYPE_TEXT, 10, "A");
        t.record({text("r", 10)});
        Bytes file = t.build();
        // The head of data block 1 is three 16-bit values: next block, previous block, and the
        // offset of the last record counted from the first. The last record is thus at 2048 + 6 +
        // 500 = 2554.
        put16(file, 2048, c.next);
        put16(file, 2050, 7);
        put16(file, 2052, 500);
        Opening o(file);
        ASSERT_EQ(o.open(), 0);
        const PdxData &d = o.d();
        EXPECT_EQ(d.headerSize, 2048u);
        EXPECT_EQ(d.firstBlockPos, 2048u);
        EXPECT_EQ(d.blockSize, 2048);
        EXPECT_EQ(d.curBlock, 1);
        EXPECT_EQ(d.nextBlock, c.next);
        EXPECT_EQ(d.prevBlock, 7);
        EXPECT_EQ(d.nextBlockPos, c.next_pos);
        EXPECT_EQ(d.lastRecordPos, 2554u);
        EXPECT_EQ(d.recordPos, 2054u);
        EXPECT_EQ(VwCharTell(o.s->stream), 2054u) << "the stream stands on the first record";
        EXPECT_EQ(d.recordsRead, 0);
        EXPECT_EQ(d.curField, 0);
        EXPECT_EQ(d.sequential, 0);
        EXPECT_EQ(d.recordSize, 10);
        EXPECT_EQ(d.recordCount, 1);
    }
}

TEST(Open, BlockSizeByte) {
    struct Case {
        uint8_t kib;
        int32_t result;
        uint16_t block_size;
        uint32_t next_pos;  // of block 3, data block 1 at 2048
    };
    // The size is the byte times 1024, cut to 16 bits: 65 gives 66560 - 65536 = 1024, and
    // multiples of 64 give 0, which is refused. From 32 on the size would be negative as a signed
    // 16-bit value. The positions need 32 bits: for 63, 2048 + 2 * 64512 = 131072.
    const Case cases[] = {
        {1, 0, 1024, 4096},     {2, 0, 2048, 6144},         {31, 0, 31744, 65536},
        {32, 0, 32768, 67584},  {63, 0, 64512, 131072},     {65, 0, 1024, 4096},  // kept in 16 bits
        {0, -2, 0, 0},          {64, -2, 0, 0},             {128, -2, 0, 0},
        {192, -2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int{c.kib});
        Table t;
        t.header_size(2048).field(PDX_TYPE_SHORT, 2, "N").record({short_int(1)});
        Bytes file = t.build();
        // Set in the finished file rather than through the builder, so the header size and the
        // place of data block 1 stay the same for each case.
        file[5] = c.kib;
        put16(file, 2048, 3);
        Opening o(file);
        ASSERT_EQ(o.open(), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(o.d().blockSize, c.block_size);
        EXPECT_EQ(o.d().nextBlockPos, c.next_pos);
    }
}

TEST(Open, RecordCountIs32Bits) {
    Table t = two_fields();
    t.record_count(0x12345);
    Opening o(t.build());
    ASSERT_EQ(o.open(), 0);
    // The count is kept in two 16-bit halves, so a reader of recordCount alone sees 0x2345 of
    // 0x12345 and has to add the high half.
    EXPECT_EQ(o.d().recordCount, 0x2345);
    EXPECT_EQ(o.d().recordCountHigh, 0x0001);
}

// -------------------------------------------------------------- field counts

TEST(Open, FieldCountUpToTheSizeOfTheFieldTable) {
    // 200 is the last count accepted and 0 the smallest. With no fields the record is empty, yet
    // the open succeeds and recordPos is still set behind the block head.
    for (const int n : {0, 1, 200}) {
        SCOPED_TRACE(n);
        Table t;
        t.header_size(4096);
        for (int i = 0; i < n; ++i) t.field(PDX_TYPE_SHORT, 2, "f" + std::to_string(i));
        t.record({Bytes(2 * static_cast<size_t>(n), 0)});
        Opening o(t.build());
        ASSERT_EQ(o.open(), 0);
        EXPECT_EQ(o.d().fieldCount, n);
        const Bytes after = record_bytes(o.d());
        // Start of the first entry that the header does not fill. At 200 it equals `end`, and the
        // comparison below is of two empty ranges.
        const size_t used = offsetof(PdxData, fields) + static_cast<size_t>(n) * sizeof(PdxField);
        const size_t end = offsetof(PdxData, fields) + sizeof o.d().fields;
        EXPECT_EQ(span(after, used, end), span(o.before, used, end)) << "fields beyond the count written";
        if (n > 0) {
            EXPECT_EQ(o.field(n - 1).type, PDX_TYPE_SHORT);
            EXPECT_EQ(o.field(n - 1).width, 9);
        }
        EXPECT_EQ(o.d().recordPos, 4096u + 6);
    }
}

TEST(Open, MoreFieldsThanTheTableHoldsAreRefused) {
    // 201 is the first count too many, 32767 the largest that is positive in 16 signed bits. The
    // file describes 201 fields in full, so the refusal comes from the count and not from missing
    // data.
    for (const uint16_t n : {uint16_t{201}, uint16_t{1000}, uint16_t{32767}}) {
        SCOPED_TRACE(n);
        Table t;
        t.header_size(4096);
        for (int i = 0; i < 201; ++i) t.field(PDX_TYPE_SHORT, 2, "f" + std::to_string(i));
        Bytes file = t.build();
        put16(file, 33, n);
        Opening o(file);
        ASSERT_EQ(o.open(), -2);
        // Past `fields` nothing changes but the open's own fields.
        Bytes after = record_bytes(o.d());
        for (const auto &[at, len] : {std::pair{offsetof(PdxData, headerSize), size_t{4}},
                                    std::pair{offsetof(PdxData, firstBlockPos), size_t{4}},
                                    std::pair{offsetof(PdxData, namesPos), size_t{2}},
                                    std::pair{offsetof(PdxData, sequential), size_t{2}}}) {
            // Puts the old values back over the members that the open may set even when it
            // refuses. Whatever still differs behind `fields` was written by running past the
            // table.
            std::copy_n(o.before.begin() + static_cast<ptrdiff_t>(at), len, after.begin() + static_cast<ptrdiff_t>(at));
        }
        const size_t end = offsetof(PdxData, fields) + sizeof o.d().fields;
        EXPECT_EQ(span(after, end, after.size()), span(o.before, end, o.before.size()));
    }
}

TEST(Open, NegativeFieldCountReadsNoFields) {
    // As signed 16-bit values these are -1 and -32768. They pass the upper limit and must run the
    // field loop zero times, leaving the whole field table as it was.
    for (const uint16_t n : {uint16_t{0xFFFF}, uint16_t{0x8000}}) {
        SCOPED_TRACE(n);
        Bytes file = two_fields().build();
        put16(file, 33, n);
        Opening o(file);
        ASSERT_EQ(o.open(), 0);
        const size_t at = offsetof(PdxData, fields);
        EXPECT_EQ(span(record_bytes(o.d()), at, at + sizeof o.d().fields), span(o.before, at, at + sizeof o.d().fields));
    }
}

// --------------------------------------------------------------- truncation

TEST(Open, TruncatedNamesEndThePassWithTheWidthsCountedSoFar) {
    Table t;
    t.field(PDX_TYPE_TEXT, 2, "LongName1").field(PDX_TYPE_SHORT, 2, "B").field(PDX_TYPE_DATE, 4, std::string(20, 'C'));
    const Bytes full = t.build();
    const std::string first = "LongName1";
    // Finds the names by content, so the cuts below are counted from the first letter of the first
    // name wherever the builder places it.
    const auto names = static_cast<size_t>(std::search(full.begin(), full.end(), first.begin(), first.end()) - full.begin());
    struct Case {
        size_t cut;  // bytes of the names kept
        int16_t widths[3];
    };
    // The names take 10, 2 and 21 bytes with their NULs. A cut of 5 leaves "LongN", so the first
    // width is 5; a cut of 12 + 16 leaves 16 of the C's, which raises the date from 14 to 16.
    // Names not reached keep the width of their type.
    const Case cases[] = {
        {0, {2, 9, 14}},
        {5, {5, 9, 14}},
        {11, {9, 9, 14}},
        {12 + 16, {9, 9, 16}},
    };
    for (const bool encrypted : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "cut " << c.cut << (encrypted ? ", encrypted" : ""));
            Bytes file(full.begin(), full.begin() + static_cast<ptrdiff_t>(names + c.cut));
            // One nonzero key byte in the long layout. It changes the result to -4 but none of the
            // widths, so the name pass must not depend on the key.
            if (encrypted) file[92] = 0x5A;
            Opening o(file);
            ASSERT_EQ(o.open(), encrypted ? -4 : 0);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(o.field(i).width, c.widths[i]) << "field " << i;
        }
    }
}

TEST(Open, EveryTruncationOfTheHeaderOpensOrReportsAKey) {
    Table t;
    t.field(PDX_TYPE_TEXT, 8, "Name").field(PDX_TYPE_MEMO, 20, "Notes");
    t.record({text("a", 8), empty(20)});
    const Bytes full = t.build();
    // From 96 on the key is complete and zero, and the open returns 0 even where the field info at
    // 120 is cut off. Once the memo field can be read, dir/t.db gives a valid memo name and the
    // missing file is no error, so -2 does not appear.
    for (size_t cut = 0; cut <= 300; ++cut) {
        SCOPED_TRACE(cut);
        Opening o(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut)));
        const int32_t result = o.open();
        // The key bytes at 92 (or at 37, read as a short layout) lie within the
        // first 96 bytes: a cut before them reads them as -1, a key.
        EXPECT_EQ(result, cut < 96 ? -4 : 0);
        // The table stays open after -4 as well as after 0, and the memo probe leaves no second
        // file open.
        EXPECT_EQ(o.disk.open_count(), 1);
    }
}
