// The field descriptions as the host receives them from VwStreamSection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

// What a section with no fields gives, the same list as section_ids(0). The order counts, because
// the ids are compared as a whole list.
const std::vector<int> kFrame = {PDX_SO_SECTION_KIND, PDX_SO_FIELDS_BEGIN, PDX_SO_FIELDS_END,
                                 PDX_SO_DATE_BASE};

// The ids of a section with n field descriptions.
std::vector<int> section_ids(size_t n) {
    // The n field definitions go between the begin and end marks, so section_ids(2) holds six ids,
    // and one definition too many or too few fails the comparison.
    std::vector<int> ids = {PDX_SO_SECTION_KIND, PDX_SO_FIELDS_BEGIN};
    ids.insert(ids.end(), n, PDX_SO_FIELD_DEF);
    ids.push_back(PDX_SO_FIELDS_END);
    ids.push_back(PDX_SO_DATE_BASE);
    return ids;
}

// Keeps the definitions in the order they arrived, so index i is field i of the table. They are
// copies, which stay usable after rec.calls is cleared.
std::vector<PdxFieldDef> defs(const Recorder &rec) {
    std::vector<PdxFieldDef> out;
    for (const SoCall &c : rec.calls) {
        if (c.id == PDX_SO_FIELD_DEF) out.push_back(c.def);
    }
    return out;
}

// The type, size and name go into the table; the name and the remaining members are what the host
// must receive for that field.
struct Row {
    uint8_t type, size;
    const char *name;
    int32_t width;
    uint16_t kind, subKind;
    uint32_t format;
    uint16_t param, flag;
};

}  // namespace

// Each row follows one that sets members it leaves unset, so a value carried
// over from the field before would show.
TEST(Section, CallOrderAndTheCodesOfEveryType) {
    // Widths follow from more than the size. A memo or BLOB field of size 20 is described with
    // width 10, being 20 - 10, and the last row has size 1 but width 4, because its name "Zero"
    // needs four columns. The bare type numbers 4, 7, 17 and 0 check that a type without codes of
    // its own still gets a description, with every cell member 0.
    const std::vector<Row> rows = {
        {PDX_TYPE_DATE, 4, "Due", 14, 0, 6, 0x214100, 0x688, 0},
        {PDX_TYPE_MEMO, 20, "Notes", 10, 12, 0, 0, 0, 0},
        {PDX_TYPE_DATE, 8, "Odd date", 14, 0, 6, 0x214100, 0x688, 0},
        {4, 3, "F4", 3, 0, 0, 0, 0, 0},
        {PDX_TYPE_MONEY, 8, "Price", 18, 4, 4, 8, 2, 1},
        {PDX_TYPE_FMT_MEMO, 20, "Formatted", 10, 12, 0, 0, 0, 0},
        {PDX_TYPE_NUMBER, 8, "Ratio", 15, 4, 0, 0, 2, 1},
        {PDX_TYPE_BLOB, 20, "Bin", 10, 11, 0, 0, 20, 0},
        {PDX_TYPE_SHORT, 2, "Qty", 9, 0, 0, 0, 2, 1},
        {7, 5, "F7", 5, 0, 0, 0, 0, 0},
        {PDX_TYPE_TEXT, 10, "Name", 10, 11, 0, 0, 10, 0},
        {PDX_TYPE_OLE, 20, "Ole", 10, 11, 0, 0, 20, 0},
        {PDX_TYPE_GRAPHIC, 20, "Picture", 10, 11, 0, 0, 20, 0},
        {PDX_TYPE_TEXT, 255, "Long", 255, 11, 0, 0, 255, 0},
        {17, 6, "F17", 6, 0, 0, 0, 0, 0},
        {0, 1, "Zero", 4, 0, 0, 0, 0, 0},
    };
    Table t;
    for (const Row &r : rows) t.field(r.type, r.size, r.name);
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.section();

    EXPECT_EQ(s.rec.ids(), section_ids(rows.size()));
    EXPECT_EQ(s.rec.calls.front().args, (std::vector<uintptr_t>{2}));
    EXPECT_EQ(s.rec.calls.back().args, (std::vector<uintptr_t>{1721425, 0}));
    EXPECT_TRUE(s.rec.user_words_ok);
    const auto got = defs(s.rec);
    // Must stop the test on a mismatch, since the loop below indexes got by the row number.
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        const PdxFieldDef &d = got[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(d.defSize, 60);
        EXPECT_EQ(d.reserved[0], 0);
        EXPECT_EQ(d.reserved[1], 0);
        EXPECT_EQ(d.width, r.width);
        EXPECT_STREQ(d.name, r.name);
        EXPECT_EQ(d.cellKind, r.kind);
        EXPECT_EQ(d.cellSubKind, r.subKind);
        EXPECT_EQ(d.cellFormat, r.format);
        EXPECT_EQ(d.cellParam, r.param);
        EXPECT_EQ(d.cellFlag, r.flag);
    }
}

// Memo descriptions are limited to width 30 and BLOB ones to 20, the field
// table keeping its own width.
TEST(Section, MemoAndBlobWidthLimits) {
    // tableWidth is what the library keeps in its own field table, described is what the host is
    // told. They differ only where the limit cuts.
    struct Case {
        uint8_t type, size;
        std::string name;
        int16_t tableWidth;
        int32_t described;
    };
    // The cases stand on both sides of each limit. A memo of size 40 gives 40 - 10 = 30 and passes
    // whole, while size 41 gives 31 and is described as 30; for BLOB types the sizes are 30 and
    // 31. A size below 10 gives 0, not a negative width. The memo of size 30 starts at 20, its
    // 35-character name widens it to 35, and the description is then cut to 30, so the limit
    // applies after the widening.
    const std::vector<Case> cases = {
        {PDX_TYPE_MEMO, 50, "a", 40, 30},
        {PDX_TYPE_MEMO, 35, "b", 25, 25},
        {PDX_TYPE_MEMO, 40, "c", 30, 30},
        {PDX_TYPE_FMT_MEMO, 41, "d", 31, 30},
        {PDX_TYPE_MEMO, 30, std::string(35, 'm'), 35, 30},
        {PDX_TYPE_MEMO, 8, "", 0, 0},
        {PDX_TYPE_BLOB, 30, "e", 20, 20},
        {PDX_TYPE_OLE, 31, "f", 21, 20},
        {PDX_TYPE_GRAPHIC, 45, "g", 35, 20},
        {PDX_TYPE_BLOB, 20, "Pict", 10, 10},
        {PDX_TYPE_BLOB, 20, std::string(25, 'b'), 25, 20},
    };
    Table t;
    for (const Case &c : cases) t.field(c.type, c.size, c.name);
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.section();
    const auto got = defs(s.rec);
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].width, cases[i].described);
        // Checked after the section has run, so a limit written back into the field table would
        // fail here.
        EXPECT_EQ(s.data->fields[i].width, cases[i].tableWidth);
    }
}

// A name longer than 39 characters is cut, and the rest of it is consumed:
// the next name is read from its start.
TEST(Section, NamesAreCutAt39Characters) {
    // One name fits exactly, one is a single character too long and one is far too long. The
    // characters beyond the cut are Z and V, so any of them turning up in a description is easy to
    // recognise.
    const std::string n39(39, 'x');
    const std::string n40 = std::string(39, 'y') + "Z";
    const std::string n70 = std::string(39, 'w') + std::string(31, 'V');
    Table t;
    // Each cut name is followed by one that would show leftovers: unread V characters would land
    // in the empty name, and an unread Z would become the name before "Next".
    t.field(PDX_TYPE_TEXT, 5, n70).field(PDX_TYPE_TEXT, 5, "").field(PDX_TYPE_TEXT, 5, n39)
        .field(PDX_TYPE_TEXT, 5, n40).field(PDX_TYPE_TEXT, 5, "Next");
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.section();
    const auto got = defs(s.rec);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(std::string(got[0].name), std::string(39, 'w'));
    EXPECT_EQ(got[0].width, 70);  // the whole name widened the column
    EXPECT_EQ(std::string(got[1].name), "");
    // The size alone, with nothing carried over from the 70 columns before.
    EXPECT_EQ(got[1].width, 5);
    EXPECT_EQ(std::string(got[2].name), n39);
    EXPECT_EQ(std::string(got[3].name), std::string(39, 'y'));
    // The dropped Z still counts: 40 characters of name against a size of 5.
    EXPECT_EQ(got[3].width, 40);
    EXPECT_EQ(std::string(got[4].name), "Next");
}

// A file that ends inside a name: that name ends there, the fields after it
// still get their descriptions, with empty names.
TEST(Section, NameRunningIntoTheEndOfTheFile) {
    Table t;
    t.field(PDX_TYPE_TEXT, 5, "First").field(PDX_TYPE_SHORT, 2, "Second").field(PDX_TYPE_DATE, 4, "Third");
    Bytes b = t.build();
    const std::string cut = "Second";
    const auto at = std::search(b.begin(), b.end(), cut.begin(), cut.end());
    // Has to be an ASSERT, as at + 3 is not valid when the name was not found.
    ASSERT_NE(at, b.end());
    // Leaves "Sec" as the last bytes of the file, with no terminator. The third name and the
    // records are gone as well, yet the open below must still succeed.
    b.erase(at + 3, b.end());
    MemoryDisk disk;
    disk.put("t.db", b);
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.section();
    EXPECT_EQ(s.rec.ids(), section_ids(3));
    const auto got = defs(s.rec);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_STREQ(got[0].name, "First");
    EXPECT_STREQ(got[1].name, "Sec");
    EXPECT_STREQ(got[2].name, "");
    EXPECT_EQ(got[2].cellSubKind, 6);  // still described as a date
}

// The count behaves as a signed 16-bit number: 0xFFFF is -1 and 0x8000 is -32768, and both are
// accepted and treated like 0.
TEST(Section, NoFieldsGivesTheFrameOnly) {
    for (const uint16_t count : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x8000}}) {
        SCOPED_TRACE(count);
        Table t;
        Bytes b = t.build();
        // The count is stored low byte first, so 0x8000 becomes 0x00 at offset 33 and 0x80 at
        // offset 34.
        b[33] = static_cast<uint8_t>(count);
        b[34] = static_cast<uint8_t>(count >> 8);
        MemoryDisk disk;
        disk.put("t.db", b);
        Session s(disk, "t.db");
        ASSERT_EQ(s.open(), 0);
        // Taken after the open, which moves the stream itself; only the movement of the section is
        // under test.
        const uint32_t before = VwCharTell(s.stream);
        s.section();
        EXPECT_EQ(s.rec.ids(), kFrame);
        EXPECT_EQ(s.rec.calls.back().args, (std::vector<uintptr_t>{1721425, 0}));
        EXPECT_EQ(VwCharTell(s.stream), before);
    }
}

// The section leaves the stream where it found it, so reading follows at
// once; a second section repeats the first exactly.
TEST(Section, StreamIsPutBackWhereItStood) {
    Table t;
    t.field(PDX_TYPE_TEXT, 6, "Name").field(PDX_TYPE_SHORT, 2, "Qty");
    t.record({text("Bolt", 6), short_int(7)}).record({text("Nut", 6), short_int(-2)});
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(VwCharTell(s.stream), t.record_offset(0));
    s.section();
    // A copy, because the recorder is cleared before the second section.
    const auto first = s.rec.calls;
    s.rec.calls.clear();
    s.section();
    ASSERT_EQ(s.rec.calls.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(s.rec.calls[i].id, first[i].id);
        EXPECT_EQ(s.rec.calls[i].args, first[i].args);
        // Compares whole structures, including the bytes behind the end of the name, so remains of
        // an earlier field there would show as a difference.
        EXPECT_EQ(0, std::memcmp(&s.rec.calls[i].def, &first[i].def, sizeof(PdxFieldDef)));
    }
    EXPECT_EQ(VwCharTell(s.stream), t.record_offset(0));
    // Without this, the definitions of the second section would still be in the log that records()
    // works from.
    s.rec.calls.clear();
    s.read();
    EXPECT_EQ(s.rec.records(), (std::vector<std::vector<std::string>>{{"Bolt", "7"}, {"Nut", "-2"}}));

    // Wherever the host left the stream, that is where it stays.
    VwCharSeek(s.stream, 100, 0);
    // Offset 100 is not the start of a record, so the section must restore the position it saved
    // and not simply return to the first record.
    s.section();
    EXPECT_EQ(VwCharTell(s.stream), 100u);
}
