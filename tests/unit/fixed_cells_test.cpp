// Text, date, short-integer, money and number cells as the host receives
// them: one SOCell per field, with the value's exact bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

// What SOCell received for one field: NULL, or these bytes.
using Cell = std::optional<Bytes>;

Bytes int_bytes(int32_t v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Reads the one record of a table and returns the cells the host received,
// after checking that each field gave exactly one SOCell and nothing else.
std::vector<Cell> read_cells(const Table &t, size_t fields) {
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    EXPECT_EQ(s.open(), 0);
    s.read();
    std::vector<int> ids(fields, PDX_SO_CELL);
    ids.push_back(PDX_SO_MARK);
    ids.push_back(PDX_SO_MARK);
    EXPECT_EQ(s.rec.ids(), ids);
    EXPECT_TRUE(s.rec.user_words_ok);
    std::vector<Cell> out;
    for (const SoCall &c : s.rec.calls) {
        if (c.id != PDX_SO_CELL) continue;
        if (c.null) {
            out.emplace_back(std::nullopt);
        } else {
            out.emplace_back(c.raw);
        }
    }
    return out;
}

struct Encoding {
    uint8_t type;
    Bytes stored;
    Cell delivered;
};

}  // namespace

// Every stored form of the worked encodings, number rows also as money, in
// one record: one SOCell per field, in field order, with exactly these bytes.
TEST(FixedCells, WorkedEncodings) {
    const Bytes double_one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    const Bytes double_minus_2_5 = {0, 0, 0, 0, 0, 0, 0x04, 0xC0};
    const Bytes double_1234_56 = {0x0A, 0xD7, 0xA3, 0x70, 0x3D, 0x4A, 0x93, 0x40};
    std::vector<Encoding> rows;
    for (const uint8_t type : {uint8_t{PDX_TYPE_NUMBER}, uint8_t{PDX_TYPE_MONEY}}) {
        rows.push_back({type, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, double_one});
        rows.push_back({type, {0x3F, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, double_minus_2_5});
        rows.push_back({type, {0xC0, 0x93, 0x4A, 0x3D, 0x70, 0xA3, 0xD7, 0x0A}, double_1234_56});
        rows.push_back({type, {0x80, 0, 0, 0, 0, 0, 0, 0}, Bytes(8, 0)});
        rows.push_back({type, Bytes(8, 0), std::nullopt});
    }
    rows.push_back({PDX_TYPE_DATE, {0x80, 0x0B, 0x1E, 0x02}, int_bytes(728578)});
    rows.push_back({PDX_TYPE_DATE, {0x80, 0, 0, 1}, int_bytes(1)});
    rows.push_back({PDX_TYPE_DATE, {0x7F, 0xFF, 0xFF, 0xFF}, std::nullopt});
    rows.push_back({PDX_TYPE_DATE, {0, 0, 0, 0}, std::nullopt});
    rows.push_back({PDX_TYPE_SHORT, {0x80, 0x00}, int_bytes(0)});
    rows.push_back({PDX_TYPE_SHORT, {0x80, 0x01}, int_bytes(1)});
    rows.push_back({PDX_TYPE_SHORT, {0x81, 0x2C}, int_bytes(300)});
    rows.push_back({PDX_TYPE_SHORT, {0xFF, 0xFF}, int_bytes(32767)});
    rows.push_back({PDX_TYPE_SHORT, {0x7F, 0xFF}, int_bytes(-1)});
    rows.push_back({PDX_TYPE_SHORT, {0x7E, 0xD4}, int_bytes(-300)});
    rows.push_back({PDX_TYPE_SHORT, {0x00, 0x01}, int_bytes(-32767)});
    rows.push_back({PDX_TYPE_SHORT, {0x00, 0x00}, std::nullopt});
    rows.push_back({PDX_TYPE_TEXT, {0x41, 0x42, 0x43, 0, 0, 0}, Bytes{0x41, 0x42, 0x43, 0, 0, 0, 0}});
    rows.push_back({PDX_TYPE_TEXT, {0, 0x41, 0x42}, Bytes{0, 0x41, 0x42, 0}});

    Table t;
    std::vector<Bytes> record;
    for (const Encoding &e : rows) {
        t.field(e.type, static_cast<uint8_t>(e.stored.size()), "f" + std::to_string(record.size()));
        record.push_back(e.stored);
    }
    t.record(record);
    const auto cells = read_cells(t, rows.size());
    ASSERT_EQ(cells.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("field " + std::to_string(i));
        EXPECT_EQ(cells[i], rows[i].delivered);
    }
}

// A field whose header size does not fit its type still takes the bytes its
// decoder reads, so the field after it (a marker text) starts right.
TEST(FixedCells, SizesThatDoNotFitTheType) {
    struct Case {
        const char *what;
        uint8_t type, size;
        Bytes stored;  // the bytes the decoder takes
        Cell delivered;
    };
    const std::vector<Case> cases = {
        {"number of size 4 takes 8", PDX_TYPE_NUMBER, 4, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0},
         Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"money of size 10 takes 8", PDX_TYPE_MONEY, 10, {0x3F, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         Bytes{0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
        {"date of size 8 takes 4", PDX_TYPE_DATE, 8, {0x80, 0x0B, 0x1E, 0x02}, int_bytes(728578)},
        {"date of size 1 takes 4", PDX_TYPE_DATE, 1, {0x80, 0, 0, 1}, int_bytes(1)},
        {"short of 4 bytes keeps the last two", PDX_TYPE_SHORT, 4, {0x80, 0x12, 0x01, 0x2C}, int_bytes(300)},
        {"short of 4 bytes: the empty test sees them all", PDX_TYPE_SHORT, 4, {0x00, 0x01, 0x00, 0x00},
         int_bytes(-32768)},
        {"short of 4 zero bytes is empty", PDX_TYPE_SHORT, 4, Bytes(4, 0), std::nullopt},
        {"short of 12 bytes keeps the last two", PDX_TYPE_SHORT, 12,
         {0x80, 0x55, 0x66, 0x77, 0, 0, 0, 0, 0, 0, 0x01, 0x2C}, int_bytes(300)},
        {"short of 12 zero bytes is empty", PDX_TYPE_SHORT, 12, Bytes(12, 0), std::nullopt},
        {"short of size 0 is empty", PDX_TYPE_SHORT, 0, {}, std::nullopt},
        {"short of size 1", PDX_TYPE_SHORT, 1, {0x85}, int_bytes(5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t;
        t.field(c.type, c.size, "value").field(PDX_TYPE_TEXT, 4, "mark");
        t.record({c.stored, text("end", 4)});
        const auto cells = read_cells(t, 2);
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(cells[0], c.delivered);
        EXPECT_EQ(cells[1], (Bytes{'e', 'n', 'd', 0, 0}));
    }
}

// A text field of the largest size hands over all 255 bytes, filler included,
// and the NUL.
TEST(FixedCells, TextOfSize255) {
    Bytes stored(255);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(1 + i % 250);
    stored[100] = 0;
    Table t;
    t.field(PDX_TYPE_TEXT, 255, "Long").field(PDX_TYPE_SHORT, 2, "After");
    t.record({stored, short_int(-5)});
    const auto cells = read_cells(t, 2);
    ASSERT_EQ(cells.size(), 2u);
    Bytes expected = stored;
    expected.push_back(0);
    EXPECT_EQ(cells[0], expected);
    EXPECT_EQ(cells[1], int_bytes(-5));
}

// Texts of every length up to 40 and some longer, each byte different from
// its neighbours and none zero, in one record: each arrives whole, in place,
// with the NUL after it, however the copy is split by length.
TEST(FixedCells, TextsOfEachLength) {
    std::vector<uint8_t> sizes;
    for (uint8_t n = 1; n <= 40; ++n) sizes.push_back(n);
    sizes.insert(sizes.end(), {63, 64, 65, 200, 254});
    Table t;
    std::vector<Bytes> record;
    for (const uint8_t n : sizes) {
        Bytes stored(n);
        for (size_t i = 0; i < n; ++i) stored[i] = static_cast<uint8_t>(1 + (i * 7 + n) % 250);
        t.field(PDX_TYPE_TEXT, n, "t" + std::to_string(n));
        record.push_back(stored);
    }
    t.field(PDX_TYPE_SHORT, 2, "After");
    record.push_back(short_int(7));
    t.record(record);
    const auto cells = read_cells(t, record.size());
    ASSERT_EQ(cells.size(), record.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("text of " + std::to_string(sizes[i]));
        Bytes expected = record[i];
        expected.push_back(0);
        EXPECT_EQ(cells[i], expected);
    }
    EXPECT_EQ(cells.back(), int_bytes(7));
}

// A record cut by the end of the file: the missing bytes count as 0xFF, and
// each field still gives one cell.
TEST(FixedCells, ACellCutByTheEndOfTheFile) {
    Table t;
    t.field(PDX_TYPE_TEXT, 2, "a").field(PDX_TYPE_DATE, 4, "b").field(PDX_TYPE_SHORT, 2, "c");
    t.record({text("ok", 2), {0x80, 0x0B, 0x1E, 0x02}, short_int(1)});
    Bytes b = t.build();
    b.resize(t.record_offset(0) + 4);  // two bytes of the date are left
    MemoryDisk disk;
    disk.put("t.db", b);
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.read();
    EXPECT_EQ(s.rec.ids(), (std::vector<int>{PDX_SO_CELL, PDX_SO_CELL, PDX_SO_CELL, PDX_SO_MARK, PDX_SO_MARK}));
    ASSERT_EQ(s.rec.records().size(), 1u);
    EXPECT_EQ(s.rec.records()[0], (std::vector<std::string>{"ok", std::to_string(0x000BFFFF), "32767"}));
}
