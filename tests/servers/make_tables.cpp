// Writes the tables that the server tests load beside the real ones into
// the directory given: names that each SQL dialect must quote, cut or make
// unique, and values at the edges of what each dialect's types hold
// (edges.db); a keyed table whose rows repeat a key, which a server
// rejects (duplicate_key.db); and one of a few MB of script, long enough
// to stop its writer halfway (many_rows.db).
//   usage: pdx_server_tables DIRECTORY
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "support/fixture.h"

using namespace pdxtest;

namespace {

constexpr double kMsPerDay = 86400000.0;

// Milliseconds of a timestamp cell: day numbers as dates count them.
double at(int year, int month, int day, double ms_of_day) { return day_number(year, month, day) * kMsPerDay + ms_of_day; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pdx_server_tables DIRECTORY\n");
        return 1;
    }
    const std::string dir = argv[1];
    // CP437: 0x8E is Ä, 0x84 ä.  Thirty-five Ä are 70 bytes of UTF-8, past
    // PostgreSQL's 63; the two long names differ only beyond it.
    const std::string long_a(35, '\x8E');
    Table t;
    t.version(12).key_fields(1).table_name("edges.db");
    t.field(PDX_TYPE_LONG, 4, "Id")
        .field(PDX_TYPE_TEXT, 40, "Quote \"q\" and `b`")
        .field(PDX_TYPE_TEXT, 20, "select")
        .field(PDX_TYPE_NUMBER, 8, "Name")
        .field(PDX_TYPE_NUMBER, 8, "NAME")
        .field(PDX_TYPE_SHORT, 2, "\x8E" "nderung")
        .field(PDX_TYPE_LOGICAL, 1, "\x84" "nderung")
        .field(PDX_TYPE_BCD, 32, long_a + "1")
        .field(PDX_TYPE_BCD, 2, long_a + "2")
        .field(PDX_TYPE_TIME, 4, "end  ")
        .field(PDX_TYPE_TIMESTAMP, 8, "")
        .field(PDX_TYPE_DATE, 4, "Date")
        .field(PDX_TYPE_BYTES, 6, "Bytes")
        .field(PDX_TYPE_MEMO, 20, "Memo")
        .field(PDX_TYPE_GRAPHIC, 10, "Graphic");
    MemoFile mb;
    const double inf = std::numeric_limits<double>::infinity();
    const std::string binary("\x00\xff\x5c\x0a\x27\x60", 6);
    t.record({long_int(1), text("tab\tnew\nline \\ back", 40), text("it's", 20), number(0.1), number(-0.0),
              short_int(-32767), logical(true), bcd("-0.00000000000000000000000000000001", 32),
              bcd("123456789012345678901234567890.99", 2), long_int(86399999), timestamp(at(1, 1, 1, 0)),
              date(day_number(1, 1, 1)), Bytes(binary.begin(), binary.end()),
              mb.add("first line\n\\.\nafter the end mark\ttab 'q' \\N", 20), mb.add(binary + binary, 10)});
    t.record({long_int(2), text("\\.", 40), text("NULL", 20), number(1.7976931348623157e308), number(5e-324),
              short_int(32767), logical(false), bcd("0.5", 32), bcd("-1", 2), long_int(0),
              timestamp(at(9999, 12, 31, kMsPerDay - 1)), date(day_number(9999, 12, 31)), empty(6),
              mb.add(std::string(3000, 'm') + "\r\n", 20), empty(10)});
    // Beyond what the servers hold: a timestamp in year 0 (1 BC), a date
    // and a timestamp before 4713 BC, a time past midnight, infinities and
    // a NaN.
    t.record({long_int(3), text("", 40), empty(20), number(inf), number(-inf), empty(2), empty(1),
              empty(17), empty(17), long_int(90000000), timestamp(at(0, 6, 15, 45296789)),
              date(day_number(-5000, 1, 1)), empty(6), empty(20), empty(10)});
    t.record({long_int(4), text("last", 40), text("x", 20), number(std::nan("")), number(2.5), short_int(0),
              empty(1), bcd("0", 32), bcd("0", 2), long_int(-1), timestamp(at(-5000, 1, 1, 0)),
              date(day_number(0, 2, 29)), Bytes(6, 0), empty(20), empty(10)});
    Table repeated;
    repeated.version(12).key_fields(1).field(PDX_TYPE_LONG, 4, "Id").field(PDX_TYPE_TEXT, 10, "Name");
    repeated.record({long_int(1), text("one", 10)}).record({long_int(1), text("again", 10)});
    Table many;
    many.version(12).key_fields(1).field(PDX_TYPE_LONG, 4, "Id").field(PDX_TYPE_TEXT, 200, "Line");
    for (int32_t r = 1; r <= 20000; ++r) many.record({long_int(r), text(std::string(150, static_cast<char>('a' + r % 26)), 200)});
    if (!write_file(dir + "/edges.db", t.build()) || !write_file(dir + "/edges.mb", mb.bytes()) ||
        !write_file(dir + "/duplicate_key.db", repeated.build()) || !write_file(dir + "/many_rows.db", many.build())) {
        std::perror(dir.c_str());
        return 1;
    }
    return 0;
}
