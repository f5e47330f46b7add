// What pdxcat prints for the types of Paradox 5 and 7 tables beyond their
// values (which formats_test.cpp's table of values holds): older tables,
// the table format, --info, BCD cells that hold no number, code page 936.
#include <gtest/gtest.h>

#include "e2e/process.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Milliseconds of a timestamp: its day as a date cell counts it, and the time.
double stamp(int y, int m, int d, int64_t ms_of_day) {
    return static_cast<double>(day_number(y, m, d) * kMsPerDay + ms_of_day);
}

}  // namespace

// The same codes in a Paradox 4 table have no decoder: empty cells, and no
// type names.
TEST(V57Values, OlderTablesShowTheCodesEmpty) {
    ScratchDir dir;
    Table t;
    t.version(9).field(PDX_TYPE_LONG, 4, "l").field(PDX_TYPE_BCD, 2, "b").field(PDX_TYPE_SHORT, 2, "s");
    t.record({long_int(5), bcd("1.5", 2), short_int(3)});
    const std::string table = dir.put("t.db", t.build());
    EXPECT_EQ(pdxcat({"--format", "csv", table}).out, "l,b,s\n,,3\n");
    const std::string info = pdxcat({"--info", table}).out;
    EXPECT_NE(info.find("code 4"), std::string::npos) << info;
    EXPECT_NE(info.find("code 23"), std::string::npos) << info;
}

class V57Table : public testing::Test {
protected:
    ScratchDir dir;
    std::string table;

    void SetUp() override {
        Table t;
        t.version(12).code_page(1252);
        t.field(PDX_TYPE_AUTOINC, 4, "Z\xE4hler").field(PDX_TYPE_LONG, 4, "Long").field(PDX_TYPE_LOGICAL, 1, "OK")
            .field(PDX_TYPE_TIME, 4, "At").field(PDX_TYPE_TIMESTAMP, 8, "Stamp").field(PDX_TYPE_BCD, 6, "Amount")
            .field(PDX_TYPE_BYTES, 3, "Raw");
        t.record({long_int(1), long_int(-40), logical(true), long_int(0), timestamp(stamp(2003, 6, 10, 40271000)),
                  bcd("13.123457", 6), {0xDE, 0xAD, 0x00}});
        t.record({long_int(2), empty(4), empty(1), empty(4), empty(8), empty(17), empty(3)});
        table = dir.put("t.db", t.build());
    }
};

TEST_F(V57Table, TableFormat) {
    const Outcome r = pdxcat({"--format", "table", table});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string header = r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(header.find("Z\xC3\xA4hler"), std::string::npos) << header;  // CP1252 ä
    EXPECT_NE(r.out.find("2003-06-10 11:11:11"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("13.123457"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dead00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("00:00:00"), std::string::npos) << r.out;
}

TEST_F(V57Table, InfoNamesTheVersionAndTheTypes) {
    const Outcome r = pdxcat({"--info", table});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "type: Paradox Version 7");
    for (const char *type : {"autoincrement", "long", "logical", "time", "timestamp", "BCD", "bytes"}) {
        EXPECT_NE(r.out.find(std::string("  ") + type + " "), std::string::npos) << type << "\n" << r.out;
    }
}

// A BCD cell with a nibble above 9 holds no number: it prints empty, one
// warning a field says how many there were and where the first was, and the
// status says damaged.
TEST(V57Values, InvalidBcdCellsPrintEmptyWithOneWarningAField) {
    ScratchDir dir;
    Table t;
    t.version(11).field(PDX_TYPE_BCD, 2, "A").field(PDX_TYPE_BCD, 32, "C").field(PDX_TYPE_SHORT, 2, "n");
    Bytes invalid = bcd("0.123", 32);
    invalid[11] = 0x0B;  // a nibble B among the digits
    Bytes invalid_negative = bcd("-5", 2);
    invalid_negative[16] = 0x5F;  // complemented: A0
    t.record({bcd("1.5", 2), invalid, short_int(1)});
    t.record({invalid_negative, invalid, short_int(2)});
    t.record({empty(17), empty(17), short_int(3)});  // empty, not invalid
    t.record({bcd("-2", 2), bcd("0.5", 32), short_int(4)});
    const std::string table = dir.put("t.db", t.build());
    for (const char *format : {"csv", "jsonl", "table"}) {
        const Outcome r = pdxcat({"--format", format, table});
        EXPECT_EQ(r.status, 4) << format;
        EXPECT_EQ(r.err, "pdxcat: " + table + ": field A: 1 BCD cell with a digit above 9, read as empty (in record 2, " +
                             "at offset " + std::to_string(t.record_offset(1)) + ")\n" + "pdxcat: " + table +
                             ": field C: 2 BCD cells with a digit above 9, read as empty (the first in record 1, " +
                             "at offset " + std::to_string(t.record_offset(0)) + ")\n")
            << format;
        if (std::string(format) == "csv") {
            EXPECT_EQ(r.out, "A,C,n\n1.50,,1\n,,2\n,,3\n-2.00,0.50000000000000000000000000000000,4\n");
        }
    }
    // One record by its offset: only its own cells count.
    const Outcome one = pdxcat({"--format", "csv", "--record", std::to_string(t.record_offset(3)), table});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "A,C,n\n-2.00,0.50000000000000000000000000000000,4\n");
}

// Code page 936 is double-byte: both bytes of a character convert together.
TEST(V57Values, DoubleByteCodePage) {
    ScratchDir dir;
    Table t;
    t.version(11).code_page(936).field(PDX_TYPE_TEXT, 8, "\xC3\xFB\xB3\xC6");  // 名称
    t.record({text("\xD6\xD0\xCE\xC4" "ab", 8)});                              // 中文ab
    const std::string table = dir.put("t.db", t.build());
    const Outcome r = pdxcat({"--format", "csv", table});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\xE5\x90\x8D\xE7\xA7\xB0\n\xE4\xB8\xAD\xE6\x96\x87" "ab\n");
}
