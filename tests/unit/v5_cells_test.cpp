// The types of Paradox 5 and 7 tables: long integer, logical, time,
// timestamp, autoincrement, BCD and bytes.  What the host receives for each
// stored form, how each is described, and that older tables keep empty
// cells for the same codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

// Timestamps arrive as milliseconds, with 1 January of year 1 counted as day 1. 2020-02-01 is day
// 737456, so 01:00:01 on that day is 737456 * 86400000 + 3601000 = 63716202001000, which a double
// holds exactly.
constexpr double kMsPerDay = 86400000.0;

// One stored cell and what should reach the host. Both tests that loop over cases() use the same
// rows: version bytes 10 to 12 are held to `delivered`, while the older ones ignore it and expect
// "-" throughout.
struct Case {
    const char *what;
    uint8_t type;
    // The size given in the field definition. For BCD it is the number of decimals, not a length:
    // the stored cell takes 17 bytes whether this is 0, 6 or 40.
    uint8_t size;
    Bytes stored;
    std::string delivered;  // as Recorder::records() shows it; "-" for NULL
};

// The cells of a table of one record per case, one field per table.
std::vector<std::string> read_one_field(uint8_t version, uint8_t type, uint8_t size, const std::vector<Bytes> &rows) {
    Table t;
    t.version(version).field(type, size, "F").field(PDX_TYPE_SHORT, 2, "After");
    for (const Bytes &r : rows) t.record({r, short_int(7)});
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(s.open(), 0);
    s.read();
    std::vector<std::string> cells;
    for (const auto &record : s.rec.records()) {
        EXPECT_EQ(record.size(), 2u);
        // The EXPECT above does not stop the function, so this keeps record[1] from being read out
        // of range. The skipped record also leaves the result short, which fails the caller's
        // comparison.
        if (record.size() != 2) continue;
        // The field took exactly its stored bytes: the next one reads right.
        EXPECT_EQ(record[1], "7");
        cells.push_back(record[0]);
    }
    return cells;
}

// Seventeen significant digits tell any two doubles apart. The result is compared as text, so it
// has to be spelled as the recorder spells a double; whole milliseconds of this size print without
// an exponent.
std::string ms(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Built on the first call, then shared. Integers are big-endian with the sign bit flipped: 40 is
// 0x80000028, and -40 (0xFFFFFFD8) becomes 0x7FFFFFD8. All zero bytes are thus free to mean empty:
// time 0 (0x80000000) is midnight, not NULL, and the smallest long is -2147483647, since one less
// would be stored as zeros. Timestamps are big-endian doubles: zero and positive values have the
// sign bit set, negative ones have every bit inverted, so 0x3DE28D7D99FFFFFF stands for
// 0xC21D728266000000, or -31618800000.
const std::vector<Case> &cases() {
    // A BCD cell is a lead byte and 32 digits in 16 bytes. The lead byte is the number of decimals
    // plus 0xC0 if positive or 0x40 if negative: 0xC6 is positive with 6 decimals. Negative digits
    // are inverted, so 0xBF reads as 40, while 0x5F turns into 0xA0, whose 10 is no digit and
    // makes the cell NULL. A lead byte with neither bit, 0x00 or 0x06, is empty. The bytes
    // literals pass a length to keep their zeros, and are split because "\02" would be a single
    // octal escape.
    static const std::vector<Case> c = {
        {"long 40", PDX_TYPE_LONG, 4, {0x80, 0, 0, 0x28}, "40"},
        {"long -40", PDX_TYPE_LONG, 4, {0x7F, 0xFF, 0xFF, 0xD8}, "-40"},
        {"long 0", PDX_TYPE_LONG, 4, {0x80, 0, 0, 0}, "0"},
        {"long largest", PDX_TYPE_LONG, 4, long_int(2147483647), "2147483647"},
        {"long smallest", PDX_TYPE_LONG, 4, long_int(-2147483647), "-2147483647"},
        {"long 333333333", PDX_TYPE_LONG, 4, {0x93, 0xDE, 0x43, 0x55}, "333333333"},
        {"long empty", PDX_TYPE_LONG, 4, empty(4), "-"},
        {"autoincrement 1", PDX_TYPE_AUTOINC, 4, {0x80, 0, 0, 1}, "1"},
        {"autoincrement 20", PDX_TYPE_AUTOINC, 4, long_int(20), "20"},
        {"autoincrement empty", PDX_TYPE_AUTOINC, 4, empty(4), "-"},
        {"logical true", PDX_TYPE_LOGICAL, 1, {0x81}, "1"},
        {"logical false", PDX_TYPE_LOGICAL, 1, {0x80}, "0"},
        {"logical other byte", PDX_TYPE_LOGICAL, 1, {0x01}, "1"},
        {"logical empty", PDX_TYPE_LOGICAL, 1, {0x00}, "-"},
        {"time 01:00:01", PDX_TYPE_TIME, 4, {0x80, 0x36, 0xF2, 0x68}, "3601000"},
        {"time midnight is a time", PDX_TYPE_TIME, 4, {0x80, 0, 0, 0}, "0"},
        {"time last ms", PDX_TYPE_TIME, 4, long_int(86399999), "86399999"},
        {"time empty", PDX_TYPE_TIME, 4, empty(4), "-"},
        {"timestamp 2020-02-01 01:00:01", PDX_TYPE_TIMESTAMP, 8, {0xC2, 0xCC, 0xF9, 0x8A, 0xCB, 0x19, 0x34, 0x00},
         ms(737456 * kMsPerDay + 3601000)},
        {"timestamp before year 1", PDX_TYPE_TIMESTAMP, 8, {0x3D, 0xE2, 0x8D, 0x7D, 0x99, 0xFF, 0xFF, 0xFF},
         ms(-31618800000.0)},
        {"timestamp 0", PDX_TYPE_TIMESTAMP, 8, {0x80, 0, 0, 0, 0, 0, 0, 0}, "0"},
        {"timestamp empty", PDX_TYPE_TIMESTAMP, 8, empty(8), "-"},
        {"BCD 1.23", PDX_TYPE_BCD, 2, bcd("1.23", 2), "1.23"},
        {"BCD -1.23", PDX_TYPE_BCD, 2, bcd("-1.23", 2), "-1.23"},
        {"BCD 1, no decimals", PDX_TYPE_BCD, 0, bcd("1", 0), "1"},
        {"BCD -1, no decimals", PDX_TYPE_BCD, 0, bcd("-1", 0), "-1"},
        {"BCD zero keeps its decimals", PDX_TYPE_BCD, 2, bcd("0", 2), "0.00"},
        {"BCD negative zero has no sign", PDX_TYPE_BCD, 2, bcd("-0", 2), "0.00"},
        {"BCD 13.123457", PDX_TYPE_BCD, 6, {0xC6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0x12, 0x34, 0x57},
         "13.123457"},
        {"BCD -40.000000", PDX_TYPE_BCD, 6,
         {0x46, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF, 0xFF, 0xFF, 0xFF},
         "-40.000000"},
        {"BCD 32 digits", PDX_TYPE_BCD, 0, bcd("99999999999999999999999999999999", 0),
         "99999999999999999999999999999999"},
        {"BCD -32 digits", PDX_TYPE_BCD, 0, bcd("-12345678901234567890123456789012", 0),
         "-12345678901234567890123456789012"},
        {"BCD 32 decimals", PDX_TYPE_BCD, 32, bcd("-0.00000000000000000000000000000001", 32),
         "-0.00000000000000000000000000000001"},
        {"BCD size above 32 counts 32", PDX_TYPE_BCD, 40, bcd("0.5", 32), "0.50000000000000000000000000000000"},
        {"BCD empty, no decimals", PDX_TYPE_BCD, 0, empty(17), "-"},
        {"BCD empty keeps its decimals", PDX_TYPE_BCD, 6, {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "-"},
        {"BCD nibble above 9", PDX_TYPE_BCD, 32,
         {0xE0, 0x12, 0x29, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x98, 0x0B, 0x00, 0xE0, 0x00, 0x00, 0xBF, 0x4A}, "-"},
        {"BCD low nibble above 9 in the first sixteen digits", PDX_TYPE_BCD, 2,
         {0xC2, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}, "-"},
        {"BCD high nibble above 9 in the first sixteen digits", PDX_TYPE_BCD, 2,
         {0xC2, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}, "-"},
        {"BCD negative with a nibble above 9", PDX_TYPE_BCD, 0,
         {0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5F}, "-"},
        {"bytes as stored", PDX_TYPE_BYTES, 6, {0x31, 0x00, 0x32, 0x00, 0x33, 0x00}, std::string("1\0" "2\0" "3\0", 6)},
        {"bytes with a zero first", PDX_TYPE_BYTES, 3, {0x00, 0xFF, 0x80}, std::string("\0\xFF\x80", 3)},
        {"bytes all zero are empty", PDX_TYPE_BYTES, 4, empty(4), ""},
    };
    return c;
}

}  // namespace

TEST(V5Cells, EachStoredFormInParadox5And7Tables) {
    for (const uint8_t version : {uint8_t{10}, uint8_t{11}, uint8_t{12}}) {
        for (const Case &c : cases()) {
            // The trace also labels failures raised inside read_one_field. int{version} is needed
            // because a uint8_t would be streamed as a character.
            SCOPED_TRACE(testing::Message() << "version " << int{version} << ": " << c.what);
            EXPECT_EQ(read_one_field(version, c.type, c.size, {c.stored}), std::vector<std::string>{c.delivered});
        }
    }
}

// Before Paradox 5 these codes have no decoder: an empty cell, the stored
// size consumed (a BCD field 17 bytes).
TEST(V5Cells, OlderTablesKeepEmptyCells) {
    for (const uint8_t version : {uint8_t{3}, uint8_t{4}, uint8_t{9}}) {
        for (const Case &c : cases()) {
            SCOPED_TRACE(testing::Message() << "version " << int{version} << ": " << c.what);
            // Bytes that are all zero are NULL here but an empty string from version byte 10 on.
            // That the stored size was consumed is checked inside read_one_field, where the field
            // after this one must still read 7.
            EXPECT_EQ(read_one_field(version, c.type, c.size, {c.stored}), std::vector<std::string>{"-"});
        }
    }
}

TEST(V5Cells, BytesArriveAsOnePieceOfTheirSize) {
    Table t;
    t.version(12).field(PDX_TYPE_BYTES, 255, "Raw");
    // A single non-zero byte at the front makes the cell non-empty, so the 254 zeros behind it
    // must be delivered and not trimmed. 255 is the largest size a one-byte field size can state.
    Bytes full(255, 0);
    full[0] = 0x31;
    t.record({full}).record({empty(255)});
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.read();
    std::vector<std::pair<size_t, uintptr_t>> pieces;  // length, more
    for (const SoCall &c : s.rec.calls) {
        EXPECT_NE(c.id, PDX_SO_TEXT_MORE);
        if (c.id == PDX_SO_TEXT_START) pieces.emplace_back(c.args[1], c.args[2]);
    }
    // The all-zero cell still produces a start call, with length 0, which is what sets it apart
    // from NULL. Neither piece announces more to follow.
    EXPECT_EQ(pieces, (std::vector<std::pair<size_t, uintptr_t>>{{255, 0}, {0, 0}}));
    EXPECT_EQ(s.rec.records()[0][0], std::string(full.begin(), full.end()));
}

TEST(V5Cells, DescriptionsSayHowTheCellsArrive) {
    struct Expected {
        uint8_t type, size;
        uint16_t kind, sub_kind, param, flag;
        int32_t width;
    } const expected[] = {
        {PDX_TYPE_LONG, 4, PDX_CELL_INTEGER, PDX_TYPE_LONG, 0, 1, 11},
        {PDX_TYPE_LOGICAL, 1, PDX_CELL_INTEGER, PDX_TYPE_LOGICAL, 0, 0, 5},
        {PDX_TYPE_TIME, 4, PDX_CELL_INTEGER, PDX_TYPE_TIME, 0, 0, 12},
        {PDX_TYPE_TIMESTAMP, 8, PDX_CELL_DOUBLE, PDX_TYPE_TIMESTAMP, 0, 0, 23},
        {PDX_TYPE_AUTOINC, 4, PDX_CELL_INTEGER, PDX_TYPE_AUTOINC, 0, 1, 11},
        {PDX_TYPE_BCD, 6, PDX_CELL_TEXT, PDX_TYPE_BCD, 6, 1, 34},
        {PDX_TYPE_BCD, 0, PDX_CELL_TEXT, PDX_TYPE_BCD, 0, 1, 34},
        {PDX_TYPE_BYTES, 40, PDX_CELL_PIECES, PDX_TYPE_BYTES, 0, 0, 40},
    };
    for (const uint8_t version : {uint8_t{9}, uint8_t{11}, uint8_t{12}}) {
        Table t;
        t.version(version);
        // The one-character name matters: widths are widened to the name's length, and a longer
        // name could hide the width that comes from the type.
        for (const Expected &e : expected) t.field(e.type, e.size, "f");
        MemoryDisk disk;
        disk.put("t.db", t.build());
        Session s(disk, "t.db");
        ASSERT_EQ(s.open(), 0);
        s.section();
        std::vector<PdxFieldDef> defs;
        for (const SoCall &c : s.rec.calls) {
            if (c.id == PDX_SO_FIELD_DEF) defs.push_back(c.def);
        }
        // Must stop the test on a mismatch, because the loop below uses the same index for defs
        // and expected.
        ASSERT_EQ(defs.size(), std::size(expected));
        for (size_t i = 0; i < defs.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "version " << int{version} << ", type " << int{expected[i].type});
            const Expected &e = expected[i];
            const PdxFieldDef &d = defs[i];
            if (version < 10) {
                // As any code without a row: only the width (widened to the
                // name's one character) and the name.
                EXPECT_EQ(d.width, std::max<int32_t>(e.size, 1));
                // The OR is zero only if all five values are zero, so one check covers them.
                EXPECT_EQ(d.cellKind | d.cellSubKind | d.cellFormat | d.cellParam | d.cellFlag, 0u);
                continue;
            }
            EXPECT_EQ(d.width, e.width);
            EXPECT_EQ(d.cellKind, e.kind);
            EXPECT_EQ(d.cellSubKind, e.sub_kind);
            EXPECT_EQ(d.cellFormat, 0u);
            // For BCD this carries the decimals, 6 and 0 in the two rows, while the width stays 34
            // for both.
            EXPECT_EQ(d.cellParam, e.param);
            EXPECT_EQ(d.cellFlag, e.flag);
        }
    }
}

// ------------------------------------------------------------------ headers

namespace {

// Triggers the section call that describes the fields, then gathers names from everything recorded
// so far. Definitions already in s.rec.calls would be returned too.
std::vector<std::string> field_names(Session &s) {
    s.section();
    std::vector<std::string> names;
    for (const SoCall &c : s.rec.calls) {
        if (c.id == PDX_SO_FIELD_DEF) names.emplace_back(c.def.name);
    }
    return names;
}

}  // namespace

// The names follow a table name of 79 bytes (version bytes 10 and 11) or 261
// (12), whatever the pointers before them, which are left from memory, say.
TEST(V5Open, FieldNamesFollowTheTableNameRoomOfTheVersion) {
    for (const uint8_t version : {uint8_t{10}, uint8_t{11}, uint8_t{12}}) {
        // 79 and 261 are the two real name rooms, so each version is tried with its own distance,
        // the other's, and two that fit neither. A reader that took the room from the pointers
        // would fail on some of these.
        for (const uint32_t distance : {0u, 79u, 261u, 0x1234u}) {
            SCOPED_TRACE(testing::Message() << "version " << int{version} << ", pointers " << distance << " apart");
            Table t;
            t.version(version).name_pointer_distance(distance).table_name("resttemp.DB");
            t.field(PDX_TYPE_TEXT, 5, "Alpha").field(PDX_TYPE_LONG, 4, "Integer lang");
            t.record({text("x", 5), long_int(-40)});
            MemoryDisk disk;
            disk.put("t.db", t.build());
            Session s(disk, "t.db");
            ASSERT_EQ(s.open(), 0);
            EXPECT_EQ(s.data->version, version);
            // "Integer lang" has 12 characters, one more than the 11 a long gets by its type, so
            // the width checked next can only come from the name.
            EXPECT_EQ(field_names(s), (std::vector<std::string>{"Alpha", "Integer lang"}));
            // Widths are widened to the names found there.
            EXPECT_EQ(s.data->fields[1].width, 12);
            s.read();
            EXPECT_EQ(s.rec.records(), (std::vector<std::vector<std::string>>{{"x", "-40"}}));
        }
    }
}

// Blocks of 16 and 32 KiB (32 KiB puts last-record offsets past 0x3FFF); a
// table of many fields has a header of 4096 bytes.
TEST(V5Open, LargeBlocksAndLargeHeaders) {
    for (const uint8_t kib : {uint8_t{16}, uint8_t{32}}) {
        SCOPED_TRACE(testing::Message() << int{kib} << " KiB blocks");
        Table t;
        // Makes records of 200 bytes. After its 6-byte header a 32 KiB block has room for 163, the
        // last at offset 162 * 200 = 32400 (0x7E90), well past 0x3FFF; a 16 KiB block has room for
        // 81.
        t.version(12).block_size_kib(kib).field(PDX_TYPE_AUTOINC, 4, "N").field(PDX_TYPE_TEXT, 196, "Pad");
        constexpr int kRecords = 700;  // over two blocks of either size
        for (int r = 1; r <= kRecords; ++r) t.record({long_int(r), text("r", 196)});
        MemoryDisk disk;
        disk.put("t.db", t.build());
        Session s(disk, "t.db");
        ASSERT_EQ(s.open(PDX_FILE_ID_V7), 0);
        s.read();
        const auto records = s.rec.records();
        // Stops here on a wrong count, since the loop below indexes records up to kRecords.
        ASSERT_EQ(records.size(), static_cast<size_t>(kRecords));
        for (int r = 0; r < kRecords; ++r) EXPECT_EQ(records[static_cast<size_t>(r)][0], std::to_string(r + 1));
        std::vector<uint32_t> offsets;
        for (uint32_t r = 0; r < kRecords; ++r) offsets.push_back(t.record_offset(r));
        // Checks positions apart from contents: the mark after each record must carry the file
        // offset at which the builder placed it.
        EXPECT_EQ(s.rec.mark_offsets(), offsets);
    }
    Table wide;
    wide.version(12).header_size(4096);
    constexpr int kFields = 150;
    // These names alone come to 2,440 characters, more than a header of 2048 bytes could hold.
    for (int i = 0; i < kFields; ++i) wide.field(PDX_TYPE_LOGICAL, 1, "logical field " + std::to_string(i));
    std::vector<Bytes> row;
    // True and empty cells alternate, so a slip by one field would swap them. The last two, 148
    // and 149, must come out as "1" and "-".
    for (int i = 0; i < kFields; ++i) row.push_back(i % 2 == 0 ? logical(true) : empty(1));
    wide.record(row);
    MemoryDisk disk;
    disk.put("t.db", wide.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(PDX_FILE_ID_V7), 0);
    const auto names = field_names(s);
    ASSERT_EQ(names.size(), static_cast<size_t>(kFields));
    EXPECT_EQ(names.back(), "logical field 149");
    s.read();
    const auto records = s.rec.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][148], "1");
    EXPECT_EQ(records[0][149], "-");
}

TEST(V5Open, EncryptedTablesAreRefused) {
    for (const uint8_t version : {uint8_t{11}, uint8_t{12}}) {
        Table t;
        t.version(version).encrypted().field(PDX_TYPE_LONG, 4, "n");
        t.record({long_int(1)});
        MemoryDisk disk;
        disk.put("t.db", t.build());
        Session s(disk, "t.db");
        // The refusal comes from open itself, before any record is asked for. The version is
        // streamed in because this loop has no trace.
        EXPECT_EQ(s.open(PDX_FILE_ID_V5), -4) << int{version};
    }
}
