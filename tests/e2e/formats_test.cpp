// What pdxcat prints for a table, in each format, and how it shows each kind
// of value.
#include <gtest/gtest.h>

#include "e2e/mixed_directory.h"
#include "e2e/process.h"
#include "e2e/quoted.h"

using namespace pdxtest;
using e2e::csv_quoted;
using e2e::json_quoted;
using e2e::pdxcat;
using e2e::Outcome;
using e2e::ScratchDir;

namespace {

// Memo text as the filter delivers it: CR and LF as spaces.
std::string delivered(std::string memo) {
    // Each break byte becomes one space, so a CR LF pair turns into two and the length stays the
    // same: "a\r\nb" gives "a  b".
    for (char &c : memo) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return memo;
}

// A table with a field of every type, empty cells, a memo in the leader, an
// empty one and one of three pieces in the memo file; two records a block.
// The memo file is stored in lower case, and asked for as parts.Mb.
class EveryType : public testing::Test {
protected:
    // 300 characters: 40 before the run of z, then 260. That is far more than the 10 bytes kept in
    // the table, so the whole text has to come from the memo file, yet it stays below the 510 at
    // which the filter cuts a preview. The comma, the quotes and the CR LF make both CSV and JSON
    // quote or escape it.
    const std::string long_memo = "First line, with a comma\r\nsecond \"line\" " + std::string(260, 'z');

    // The test framework builds a new fixture for each test, so a test may delete or add files
    // without touching the next one. The memo file's bytes are taken after the last add, since
    // every add puts its value into mb and returns the cell that refers to it.
    void SetUp() override {
        MemoFile mb;
        // The sizes here have to agree with those passed to text, empty and mb.add in the records
        // below, because a record is just its cells laid end to end.
        t.field(PDX_TYPE_TEXT, 12, "Name").field(PDX_TYPE_DATE, 4, "When").field(PDX_TYPE_SHORT, 2, "Qty")
            .field(PDX_TYPE_MONEY, 8, "Price").field(PDX_TYPE_NUMBER, 8, "Weight").field(PDX_TYPE_MEMO, 20, "Notes")
            .field(PDX_TYPE_GRAPHIC, 15, "Pic");
        // With three records this puts the last one in a second block, so the tests also follow
        // the step from one block to the next.
        t.records_per_block(2);
        // An ordinary record with a comma in the text, a leap day and a negative number. Its memo
        // of 5 bytes fits in the 10 that a memo field of size 20 keeps in the table.
        t.record({text("Bolt, M8", 12), date(day_number(2024, 2, 29)), short_int(-300), number(1234.5),
                  number(0.1), mb.add("short", 20), empty(15)});
        // Every cell is empty, which shows how each format writes a missing value of each type.
        t.record({text("", 12), empty(4), empty(2), empty(8), empty(8), mb.add("", 20), empty(15)});
        // The extremes: the first day of year 1, the largest short, a small negative amount and a
        // number that needs an exponent. Byte 0x82 is e acute in CP437, and the quotes in the name
        // need escaping in CSV and JSON.
        t.record({text("Caf\x82 \"Z\"", 12), date(day_number(1, 1, 1)), short_int(32767), number(-0.01),
                  number(1e300), mb.add(long_memo, 20), empty(15)});
        table = dir.put("parts.db", t.build());
        dir.put("parts.mb", mb.bytes());
    }

    // CSV exports whole memos; --memos preview shows what the filter previews.
    std::string csv_record(int r, bool whole = true) const {
        // The cases follow the order of the records in SetUp, and whatever is not 0 or 1 gives the
        // third. The flag matters for the third alone, because the other two memos hold no line
        // breaks. The graphic cells are empty in the file and still print their label.
        switch (r) {
        case 0: return "\"Bolt, M8\",2024-02-29,-300,1234.5,0.1,short,<BLOB Graphic>\n";
        case 1: return ",,,,,,<BLOB Graphic>\n";
        default:
            // The name is expected in UTF-8, where e acute is C3 A9, with its quotes doubled. The
            // previewed memo has lost its line breaks but still holds a comma and quotes, so it is
            // quoted as well.
            return "\"Caf\xC3\xA9 \"\"Z\"\"\",0001-01-01,32767,-0.01,1e+300," +
                   csv_quoted(whole ? long_memo : delivered(long_memo)) + ",<BLOB Graphic>\n";
        }
    }

    // pdxcat with `args` and the table succeeds, silently, printing `expected`.
    void expect_shows(std::vector<std::string> args, const std::string &expected) const {
        // The arguments are taken by value, so the path can be added at the end, after the
        // options.
        args.push_back(table);
        const Outcome r = pdxcat(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }

    ScratchDir dir;
    // Kept after the file is written, because the tests ask it for the offsets at which it placed
    // the records.
    Table t;
    std::string table;
};

// Whole memos are the default for CSV. The two runs differ in the third record alone, where the
// preview has two spaces in place of the line break.
TEST_F(EveryType, Csv) {
    expect_shows({"--format", "csv"},
                 "Name,When,Qty,Price,Weight,Notes,Pic\n" + csv_record(0) + csv_record(1) + csv_record(2));
    expect_shows({"--format", "csv", "--memos", "preview"}, "Name,When,Qty,Price,Weight,Notes,Pic\n" +
                                                             csv_record(0, false) + csv_record(1, false) +
                                                             csv_record(2, false));
}

// The output is captured here and so does not go to a terminal. The Csv test checks the text
// itself; this one needs the two runs to agree.
TEST_F(EveryType, CsvIsTheDefaultWhenNotOnATerminal) {
    EXPECT_EQ(pdxcat({table}).out, pdxcat({"--format", "csv", table}).out);
}

// An empty text or memo is an empty string, while an empty date or number is null. Numbers stand
// without quotes and dates with them.
TEST_F(EveryType, Jsonl) {
    expect_shows({"--format", "jsonl"},
                 "{\"Name\":\"Bolt, M8\",\"When\":\"2024-02-29\",\"Qty\":-300,\"Price\":1234.5,\"Weight\":0.1,"
                 "\"Notes\":\"short\",\"Pic\":\"<BLOB Graphic>\"}\n"
                 "{\"Name\":\"\",\"When\":null,\"Qty\":null,\"Price\":null,\"Weight\":null,\"Notes\":\"\","
                 "\"Pic\":\"<BLOB Graphic>\"}\n"
                 "{\"Name\":\"Caf\xC3\xA9 \\\"Z\\\"\",\"When\":\"0001-01-01\",\"Qty\":32767,\"Price\":-0.01,"
                 "\"Weight\":1e+300,\"Notes\":" +
                     json_quoted(long_memo) + ",\"Pic\":\"<BLOB Graphic>\"}\n");
}

// The memo column is 10 wide: nine characters and the ellipsis. The record of empty cells starts
// with 90 blanks, which are the widths 12, 14, 9, 18, 15 and 10 and six gaps of two. The last
// column is not padded after its label.
TEST_F(EveryType, Table) {
    // Widths from the descriptions (the graphic column as wide as its label
    // parameter); numbers right-aligned, money with two decimals, the memo
    // cut with an ellipsis.
    expect_shows({"--format", "table"},
                 "Name          When                  Qty               Price           Weight  Notes       Pic\n"
                 "------------  --------------  ---------  ------------------  ---------------  ----------  "
                 "--------------------\n"
                 "Bolt, M8      2024-02-29           -300             1234.50              0.1  short       "
                 "<BLOB Graphic>\n"
                 "                                                                                          "
                 "<BLOB Graphic>\n"
                 "Caf\xC3\xA9 \"Z\"      0001-01-01          32767               -0.01           1e+300  "
                 "First lin\xE2\x80\xA6  <BLOB Graphic>\n");
}

TEST_F(EveryType, OffsetsComeFromTheRecordMarks) {
    // The offset comes first on the line, ahead of the table's own fields, and the expected value
    // is the place where the builder put the record.
    std::string expected = "offset,Name,When,Qty,Price,Weight,Notes,Pic\n";
    for (int i = 0; i < 3; ++i) {
        expected += std::to_string(t.record_offset(static_cast<uint32_t>(i))) + "," + csv_record(i);
    }
    expect_shows({"--format", "csv", "--offsets"}, expected);
}

TEST_F(EveryType, OneRecordByItsOffset) {
    // The last record lies in the second block, and its memo in the memo file.
    const uint32_t offset = t.record_offset(2);
    // Room for "0x", the eight digits a 32-bit offset can need and the closing zero, 11 characters
    // in all.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", offset);
    // The option takes decimal and hexadecimal alike. Both items are made std::string because a
    // braced list in a range for needs one common type.
    for (const std::string &written : {std::to_string(offset), std::string(hex)}) {
        expect_shows({"--format", "csv", "--record", written},
                     "Name,When,Qty,Price,Weight,Notes,Pic\n" + csv_record(2));
    }
}

TEST_F(EveryType, AnOffsetThatStartsNoRecordIsRefused) {
    // One byte past the start of the second record: a position inside the file and inside a
    // record, but not where one begins. The refusal comes before the header line, so standard
    // output stays empty.
    const std::string offset = std::to_string(t.record_offset(1) + 1);
    const Outcome r = pdxcat({"--record", offset, table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pdxcat: " + table + ": no record starts at offset " + offset + "\n");
}

// The memo file is listed under the name it has on disk, parts.mb, not under the parts.Mb that was
// asked for. The width column holds the widths the table format uses, except for the graphic,
// which takes its 20 from the param column.
TEST_F(EveryType, Info) {
    expect_shows({"--info"}, "type: Paradox Version 4\n"
                             "records: 3\n"
                             "code page: CP437\n"
                             "memo file: " +
                                 dir.path("parts.mb") +
                                 "\n"
                                 "whole values: yes\n"
                                 "key: none\n"
                                 "fields: 7\n"
                                 "#  name    type     size  width  kind  sub   format  param  flag\n"
                                 "-  ------  -------  ----  -----  ----  ---  -------  -----  ----\n"
                                 "1  Name    text       12     12    11    0        0     12     0\n"
                                 "2  When    date        4     14     0    6  2179328   1672     0\n"
                                 "3  Qty     short       2      9     0    0        0      2     1\n"
                                 "4  Price   money       8     18     4    4        8      2     1\n"
                                 "5  Weight  number      8     15     4    0        0      2     1\n"
                                 "6  Notes   memo       20     10    12    0        0      0     0\n"
                                 "7  Pic     graphic    15      5    11    0        0     20     0\n");
    // A keyed table names its key's fields.
    Table keyed;
    // The first two fields form the key. The text searched for starts at a line break and runs on
    // into the fields line, so a third name after "No" would make the search fail.
    keyed.key_fields(2).field(PDX_TYPE_TEXT, 4, "Store").field(PDX_TYPE_SHORT, 2, "No").field(PDX_TYPE_SHORT, 2, "n");
    keyed.record({text("A", 4), short_int(1), short_int(2)});
    EXPECT_NE(pdxcat({"--info", dir.put("keyed.db", keyed.build())}).out.find("\nkey: Store, No\nfields: 3\n"),
              std::string::npos);
}

TEST_F(EveryType, WithoutItsMemoFileTheTableShowsTheLeaders) {
    // SetUp wrote the memo file, so it has to go before the first run. The message then names
    // parts.Mb, the name that was asked for. Of the memos only the third suffers: "short" fits in
    // the table, while the long one shrinks to "First line", which needs no quotes because the
    // comma comes after it.
    std::remove(dir.path("parts.mb").c_str());
    const Outcome r = pdxcat({"--format", "csv", table});
    EXPECT_EQ(r.status, 4);  // the memos are incomplete
    EXPECT_EQ(r.err, "pdxcat: " + table + ": no memo file " + dir.path("parts.Mb") +
                         "; memo and BLOB cells hold only what the table keeps of them\n");
    // The leader holds the first 10 bytes of each memo.
    EXPECT_EQ(r.out, "Name,When,Qty,Price,Weight,Notes,Pic\n" + csv_record(0) + csv_record(1) +
                         "\"Caf\xC3\xA9 \"\"Z\"\"\",0001-01-01,32767,-0.01,1e+300,First line,<BLOB Graphic>\n");
    // A missing memo file is reported by --info too, on its ordinary line for the memo file.
    EXPECT_NE(pdxcat({"--info", table}).out.find("memo file: none found\n"), std::string::npos);
}

TEST(MemoFile, FoundBesideTheTableWhateverTheCaseOfItsName) {
    struct Case {
        const char *table, *memo;
        bool found;
    } cases[] = {
        {"orders.db", "orders.mb", true},   // asked for as orders.Mb
        {"ORDERS.DB", "ORDERS.MB", true},   // asked for by its exact name
        {"Orders.db", "ORDERS.MB", true},
        {"orders.db", "orders.mb.old", false},
    };
    for (const Case &c : cases) {
        // A new directory for each case, or an ORDERS.MB left by one case could be found by the
        // next.
        ScratchDir dir;
        MemoFile mb;
        Table t;
        // A memo field of size 11 keeps a single byte in the table. The text shown therefore tells
        // which source was used: "in the memo file" when the file was found, "i" when it was not.
        t.field(PDX_TYPE_MEMO, 11, "Notes");
        t.record({mb.add("in the memo file", 11)});
        const std::string table = dir.put(c.table, t.build());
        dir.put(c.memo, mb.bytes());
        const Outcome r = pdxcat({table});
        // Status and standard error go together: 0 and silence when the memo file is found, 4 and
        // a message when it is not.
        EXPECT_EQ(r.status, c.found ? 0 : 4) << c.table;
        EXPECT_EQ(r.out, c.found ? "Notes\nin the memo file\n" : "Notes\ni\n") << c.table << " " << c.memo;
        EXPECT_EQ(r.err.empty(), c.found) << r.err;
    }
}

// Each value as csv and jsonl show it, one single-field table per type.
TEST(Values, AsCsvAndJson) {
    // The stored cell and the exact characters expected for it. The JSON text includes its own
    // quotes, and the CSV text has them where the value needs them.
    struct Value {
        Bytes stored;
        std::string csv, json;
    };
    struct Case {
        uint8_t type, size;
        std::vector<Value> values;
        // Last in the struct so that the rows for the older types can leave it out; the rows for
        // Paradox 5 and 7 types set 11 or 12.
        uint8_t version = 9;
    };
    // Numbers look the same in both formats, without quotes.
    const auto n = [](double v, std::string shown) { return Value{number(v), shown, shown}; };
    const auto same = [](Bytes stored, std::string shown) { return Value{std::move(stored), shown, shown}; };
    // For values such as times and hexadecimal bytes, which CSV shows bare and JSON as a string.
    // The text goes into JSON unchanged, so it must not hold a character that needs escaping.
    const auto quoted = [](Bytes stored, std::string shown) {
        return Value{std::move(stored), shown, "\"" + shown + "\""};
    };
    // Fits the types that are stored in four bytes, and is shared by several rows below.
    const Value empty4{empty(4), "", "null"};
    constexpr int64_t kMsPerDay = 86400000;
    // Milliseconds of a timestamp: its day as a date cell counts it, and the time.
    const auto stamp = [](int y, int m, int day, int64_t ms_of_day) {
        // The 64-bit factor keeps the product from overflowing: the last day of 9999 is about
        // 3.2e14 milliseconds, far past 32 bits but still exact in a double. The row for a time
        // before year 1 gives its milliseconds directly: -31618800000 is -366 days and one hour,
        // and with 0001-01-01 as day 1 and year 0 a leap year, day -366 is the last of year -1.
        return timestamp(static_cast<double>(day_number(y, m, day) * kMsPerDay + ms_of_day));
    };
    const auto d = [](int y, int m, int day, std::string shown) {
        return Value{date(day_number(y, m, day)), shown, "\"" + shown + "\""};
    };
    // The two texts are given apart because the formats escape differently: CSV doubles a quote
    // and keeps a line break as it is, JSON writes a backslash form for both.
    const auto s = [](const std::string &stored, std::string csv, std::string json) {
        return Value{text(stored, 16), csv, json};
    };
    // A text that fills its field ends at the field's end: sizes about a
    // word of eight bytes.
    const auto sized = [](const std::string &stored, uint8_t size) {
        // With "abcdefgh" in a field of 8 no zero byte follows the text, so reading has to stop at
        // the field's size; with "abcdefg" one byte is left over.
        return Value{text(stored, size), stored, "\"" + stored + "\""};
    };
    // Some rows need care. 9007199254740993 has no double of its own and is stored as the even
    // neighbour 9007199254740992. A text ends at its first zero byte, so "ab\0cd" shows as ab. For
    // a BCD field the size is the number of decimals, while the cell takes 17 bytes. The literal
    // "\x81" "ber" is split because the escape would otherwise swallow the b and the e, which are
    // hexadecimal digits.
    const Case cases[] = {
        {PDX_TYPE_NUMBER, 8,
         {n(0.1, "0.1"), n(0.1 + 0.2, "0.30000000000000004"), n(1.0 / 3, "0.3333333333333333"),
          n(1e300, "1e+300"), n(0, "0"), n(-2.5, "-2.5"), n(123456789.125, "123456789.125"),
          n(5e-324, "4.94065645841247e-324"), n(9007199254740993.0, "9007199254740992"),
          {empty(8), "", "null"}}},
        {PDX_TYPE_MONEY, 8, {n(-0.01, "-0.01"), n(1299.99, "1299.99"), n(1e15, "1e+15"), {empty(8), "", "null"}}},
        {PDX_TYPE_SHORT, 2,
         {{short_int(0), "0", "0"}, {short_int(32767), "32767", "32767"}, {short_int(-32767), "-32767", "-32767"},
          {empty(2), "", "null"}}},
        {PDX_TYPE_DATE, 4,
         {d(1, 1, 1, "0001-01-01"), d(2024, 2, 29, "2024-02-29"), d(9999, 12, 31, "9999-12-31"),
          d(1900, 2, 28, "1900-02-28"), d(2000, 3, 1, "2000-03-01"), {empty(4), "", "null"}}},
        {PDX_TYPE_TEXT, 16,
         {s("plain", "plain", "\"plain\""), s("a,b", "\"a,b\"", "\"a,b\""),
          s("say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \\\"hi\\\"\""),
          s("two\r\nlines", "\"two\r\nlines\"", "\"two\\r\\nlines\""), s(" lead", " lead", "\" lead\""),
          s(std::string("ab\0cd", 5), "ab", "\"ab\""), s("\x81" "ber", "\xC3\xBC" "ber", "\"\xC3\xBC" "ber\""),
          s("tab\there\\", "tab\there\\", "\"tab\\there\\\\\""), s("\x01", "\x01", "\"\\u0001\""),
          s("", "", "\"\"")}},
        {PDX_TYPE_TEXT, 1, {sized("x", 1)}},
        {PDX_TYPE_TEXT, 7, {sized("abcdefg", 7), sized("abcdef", 7)}},
        {PDX_TYPE_TEXT, 8, {sized("abcdefgh", 8), sized("abcdefg", 8), sized("a", 8)}},
        {PDX_TYPE_TEXT, 9, {sized("abcdefghi", 9), sized("abcdefgh", 9)}},
        {PDX_TYPE_TEXT, 255, {sized(std::string(255, 'w'), 255), sized(std::string(248, 'w'), 255)}},
        // Paradox 5 and 7 types.
        {PDX_TYPE_LONG, 4,
         {same(long_int(40), "40"), same(long_int(-40), "-40"), same(long_int(0), "0"),
          same(long_int(2147483647), "2147483647"), same(long_int(-2147483647), "-2147483647"), empty4},
         12},
        {PDX_TYPE_AUTOINC, 4, {same(long_int(1), "1"), same(long_int(44), "44"), empty4}, 11},
        {PDX_TYPE_LOGICAL, 1, {same(logical(true), "true"), same(logical(false), "false"), {empty(1), "", "null"}},
         11},
        {PDX_TYPE_TIME, 4,
         {quoted(long_int(0), "00:00:00"),  // midnight, not empty
          quoted(long_int(3601000), "01:00:01"), quoted(long_int(40271000), "11:11:11"),
          quoted(long_int(86399999), "23:59:59.999"), quoted(long_int(5), "00:00:00.005"), empty4},
         12},
        {PDX_TYPE_TIMESTAMP, 8,
         {quoted(stamp(2020, 2, 1, 3601000), "2020-02-01 01:00:01"),
          quoted(stamp(1970, 1, 1, 39600000), "1970-01-01 11:00:00"),
          quoted(stamp(2003, 6, 10, 40271123), "2003-06-10 11:11:11.123"),
          quoted(stamp(1, 1, 1, 0), "0001-01-01 00:00:00"),
          quoted(timestamp(-31618800000.0), "-0001-12-31 01:00:00"),  // before year 1
          quoted(stamp(9999, 12, 31, 86399999), "9999-12-31 23:59:59.999"), {empty(8), "", "null"}},
         11},
        {PDX_TYPE_BCD, 2,
         {same(bcd("1.23", 2), "1.23"), same(bcd("-1.23", 2), "-1.23"), same(bcd("0", 2), "0.00"),
          same(bcd("-0.05", 2), "-0.05"),
          same(bcd("123456789012345678901234567890.99", 2), "123456789012345678901234567890.99"),
          {empty(17), "", "null"}},
         12},
        {PDX_TYPE_BCD, 0, {same(bcd("7", 0), "7"), same(bcd("-1", 0), "-1")}, 11},
        {PDX_TYPE_BYTES, 6,
         {quoted({0x31, 0x00, 0x32, 0x00, 0x33, 0x00}, "310032003300"), quoted({0, 0, 0, 0, 0, 0xAB}, "0000000000ab"),
          {empty(6), "", "null"}},
         12},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        Table t;
        // The version goes into the header together with the field, since the later types are
        // tested in tables of version 11 or 12.
        t.version(c.version).field(c.type, c.size, "v");
        // CSV starts with a line of field names; JSON lines have none, as each record carries its
        // own keys.
        std::string csv = "v\n", json;
        for (const Value &v : c.values) {
            t.record({v.stored});
            // A line of one empty field is "", not a blank line.
            csv += (v.csv.empty() ? "\"\"" : v.csv) + "\n";
            json += "{\"v\":" + v.json + "}\n";
        }
        const std::string table = dir.put("t.db", t.build());
        const Outcome as_csv = pdxcat({"--format", "csv", table});
        EXPECT_EQ(as_csv.status, 0) << as_csv.err;
        // The type is a uint8_t, which a stream would print as a character, so the message
        // converts it to int.
        EXPECT_EQ(as_csv.out, csv) << "type " << int{c.type};
        EXPECT_EQ(pdxcat({"--format", "jsonl", table}).out, json) << "type " << int{c.type};
    }
}

TEST(Values, MemosAndLabels) {
    ScratchDir dir;
    MemoFile mb;
    Table t;
    // One column for each label, and a memo column that keeps 5 bytes in the table.
    t.field(PDX_TYPE_MEMO, 15, "m").field(PDX_TYPE_BLOB, 12, "b").field(PDX_TYPE_OLE, 12, "o")
        .field(PDX_TYPE_GRAPHIC, 12, "g");
    const std::string pieces(300, 'p');  // three pieces joined
    t.record({mb.add("a\r\nb", 15), empty(12), empty(12), empty(12)});
    // The length is given because a string made from the literal alone would end at the first zero
    // byte.
    t.record({mb.add(std::string("abc\0\0", 5), 15), empty(12), empty(12), empty(12)});  // zero filler dropped
    t.record({mb.add(pieces, 15), empty(12), empty(12), empty(12)});
    t.record({mb.add(std::string(600, 'q'), 15), empty(12), empty(12), empty(12)});  // the filter keeps 510
    const std::string table = dir.put("t.db", t.build());
    dir.put("t.mb", mb.bytes());
    // Begins with the comma after the memo and ends with the line break, so each expected line is
    // a memo followed by this.
    const std::string labels = ",<BLOB Binary>,<BLOB OLE Object>,<BLOB Graphic>\n";
    const Outcome r = pdxcat({"--format", "csv", "--memos", "preview", table});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "m,b,o,g\na  b" + labels + "abc" + labels + pieces + labels + std::string(510, 'q') + labels);
    // Whole: line breaks kept, nothing cut; the zero bytes after "abc" are
    // the memo's own, and kept (how a zero byte is written is the writer's).
    const Outcome w = pdxcat({"--format", "csv", table});
    EXPECT_EQ(w.status, 0);
    // The whole output is checked from both ends, leaving open the stretch between "abc" and the
    // next comma where the two zero bytes are written.
    const std::string head = "m,b,o,g\n\"a\r\nb\"" + labels + "abc";
    const std::string tail = labels + pieces + labels + std::string(600, 'q') + labels;
    // This has to stop the test when it fails: with a shorter output the subtraction below would
    // wrap round and substr would throw. The 2 asks for at least one character for each zero byte,
    // so the two ends cannot overlap.
    ASSERT_GE(w.out.size(), head.size() + 2 + tail.size());
    EXPECT_EQ(w.out.substr(0, head.size()), head);
    EXPECT_EQ(w.out.substr(w.out.size() - tail.size()), tail);
}

TEST(Encoding, FromTheHeaderOrTheOption) {
    ScratchDir dir;
    Table t;
    // The name of the field is in the table's code page too, so the header line is converted just
    // like the values.
    t.code_page(866).field(PDX_TYPE_TEXT, 8, "\x88\xac\xef");  // "Имя"
    t.record({text("\x80\x81", 8)});
    const std::string table = dir.put("t.db", t.build());
    EXPECT_EQ(pdxcat({table}).out, "\xD0\x98\xD0\xBC\xD1\x8F\n\xD0\x90\xD0\x91\n");  // Имя, АБ
    // 0x81 is no character of CP1252.
    EXPECT_EQ(pdxcat({"--encoding", "CP1252", table}).out, "\xCB\x86\xC2\xAC\xC3\xAF\n\xE2\x82\xAC\\x81\n");
    // 88 and AC can only continue a UTF-8 sequence, and EF starts one that never goes on, so not
    // one of these bytes converts and each is shown by its number.
    EXPECT_EQ(pdxcat({"--encoding", "UTF-8", table}).out, "\\x88\\xac\\xef\n\\x80\\x81\n");

    // An unknown encoding given by the user is an error and nothing is printed. The next test
    // shows the milder rule for one named by the table: a warning, and CP437 instead.
    const Outcome bad = pdxcat({"--encoding", "NO-SUCH-CODE-PAGE", table});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "pdxcat: iconv does not know the encoding NO-SUCH-CODE-PAGE\n");
}

TEST(Encoding, CodePage437WhenTheHeaderNamesNoneOrAnUnknownOne) {
    struct Case {
        uint8_t version;
        uint16_t code_page;
        // Empty when nothing should be said on standard error.
        const char *warning;
    } cases[] = {{9, 0, ""},
                 {4, 866, ""},
                 {9, 999, "iconv does not know the table's code page CP999; reading it as CP437"}};
    for (const Case &c : cases) {
        ScratchDir dir;
        Table t;
        t.version(c.version).code_page(c.code_page).field(PDX_TYPE_TEXT, 4, "v");
        // This byte tells the code pages apart: it is e acute in CP437 but a Cyrillic letter in
        // CP866. The second case thus shows that a table of version 4 is read as CP437 although
        // its header holds 866.
        t.record({text("\x82", 4)});
        const std::string table = dir.put("t.db", t.build());
        const Outcome r = pdxcat({table});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "v\n\xC3\xA9\n") << int{c.version} << " " << c.code_page;
        // Tests the first character, so an empty warning means that standard error must be empty.
        // The status is 0 either way.
        EXPECT_EQ(r.err, *c.warning ? "pdxcat: " + table + ": " + c.warning + "\n" : "");
    }
}

TEST(TableFormat, WideColumnsAreCutAtFortyCharacters) {
    ScratchDir dir;
    Table t;
    t.field(PDX_TYPE_TEXT, 60, "Long").field(PDX_TYPE_SHORT, 2, "N");
    // 45 characters are too many for 40, so 39 of them and the ellipsis are printed.
    t.record({text(std::string(45, 'w'), 60), short_int(7)});
    // In UTF-8 this is 41 bytes, so it fits only if the width is counted in characters.
    t.record({text("\x82" + std::string(39, 'e'), 60), empty(2)});  // 40 characters: fits
    const std::string table = dir.put("t.db", t.build());
    // The second column is 9 wide after a gap of two. In the last line its cell is empty, and the
    // line ends without trailing blanks.
    EXPECT_EQ(pdxcat({"--format", "table", table}).out,
              "Long" + std::string(36, ' ') + "          N\n" + std::string(40, '-') + "  ---------\n" +
                  std::string(39, 'w') + "\xE2\x80\xA6          7\n" + "\xC3\xA9" + std::string(39, 'e') + "\n");
}

// Numbers are never cut: their columns widen to the widest value printed,
// so that the columns after them stay aligned.
TEST(TableFormat, NumberColumnsAreAsWideAsTheirWidestValue) {
    ScratchDir dir;
    Table t;
    t.field(PDX_TYPE_NUMBER, 8, "Len").field(PDX_TYPE_MONEY, 8, "Price").field(PDX_TYPE_TEXT, 6, "Name");
    // Both numbers outgrow the usual widths of 15 and 18: the first takes 17 characters, and the
    // amount, written out with two decimals, takes 19. In CSV the same amount is 1e+15.
    t.record({number(11.81102362204724), number(1e15), text("a", 6)});
    t.record({number(30), number(2.5), text("b", 6)});
    const std::string table = dir.put("t.db", t.build());
    EXPECT_EQ(pdxcat({"--format", "table", table}).out,
              "              Len                Price  Name\n"
              "-----------------  -------------------  ------\n"
              "11.81102362204724  1000000000000000.00  a\n"
              "               30                 2.50  b\n");
    // One record: the widths its own values need.
    EXPECT_EQ(pdxcat({"--format", "table", "--record", std::to_string(t.record_offset(1)), table}).out,
              "            Len               Price  Name\n"
              "---------------  ------------------  ------\n"
              "             30                2.50  b\n");
}

TEST(Jsonl, NoKeyRepeats) {
    ScratchDir dir;
    Table t;
    // The second "a" would become a_2, but a later field already has that name and keeps it, so it
    // becomes a_3. The names of all fields must therefore be known before one is changed. With
    // --offsets the added column takes "offset" and the field of that name becomes offset_2. The
    // values 1 to 4 show which field is which.
    t.field(PDX_TYPE_SHORT, 2, "offset").field(PDX_TYPE_SHORT, 2, "a").field(PDX_TYPE_SHORT, 2, "a")
        .field(PDX_TYPE_SHORT, 2, "a_2");
    t.record({short_int(1), short_int(2), short_int(3), short_int(4)});
    const std::string table = dir.put("t.db", t.build());
    EXPECT_EQ(pdxcat({"--format", "jsonl", table}).out, "{\"offset\":1,\"a\":2,\"a_3\":3,\"a_2\":4}\n");
    EXPECT_EQ(pdxcat({"--format", "jsonl", "--offsets", table}).out,
              "{\"offset\":" + std::to_string(t.record_offset(0)) + ",\"offset_2\":1,\"a\":2,\"a_3\":3,\"a_2\":4}\n");
}

TEST(Versions, TheVersionByteChoosesTheTypeName) {
    struct Case {
        uint8_t version;
        // The byte is not the version number itself: 4 stands for 3.5, and both 5 and 9 for 4.
        const char *type;
    } cases[] = {{3, "Paradox Version 2/3"}, {4, "Paradox Version 3.5"}, {5, "Paradox Version 4"},
                 {9, "Paradox Version 4"},   {10, "Paradox Version 5"},  {11, "Paradox Version 5"},
                 {12, "Paradox Version 7"}};
    for (const Case &c : cases) {
        ScratchDir dir;
        Table t;
        t.version(c.version).field(PDX_TYPE_SHORT, 2, "n");
        t.record({short_int(42)});
        const std::string table = dir.put("t.db", t.build());
        const std::string info = pdxcat({"--info", table}).out;
        // Compares the first line of the listing and leaves the rest to the Info test.
        EXPECT_EQ(info.substr(0, info.find('\n')), std::string("type: ") + c.type);
        EXPECT_EQ(pdxcat({table}).out, "n\n42\n") << int{c.version};
    }
}

// 2500 records over 15 blocks: read 1000 records a call, all of them, in order.
TEST(Paging, EveryRecordInOrderAcrossReads) {
    ScratchDir dir;
    Table t;
    t.field(PDX_TYPE_SHORT, 2, "i").field(PDX_TYPE_TEXT, 4, "t");
    constexpr int kRecords = 2500;
    std::string all = "i,t\n";
    for (int i = 0; i < kRecords; ++i) {
        // The first column numbers the records, so one that is lost, repeated or out of order
        // changes the output. At 1000 records a call the last read brings 500.
        t.record({short_int(static_cast<int16_t>(i)), text(std::to_string(i % 97), 4)});
        all += std::to_string(i) + "," + std::to_string(i % 97) + "\n";
    }
    const std::string table = dir.put("t.db", t.build());
    const Outcome r = pdxcat({table});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, all);

    // Gives the first lines of the expected text, the header counted as one, so a limit of 1500
    // records needs 1501. The number must not exceed the lines there are: a failed search returns
    // npos, and adding 1 would make that 0 and start over.
    const auto first = [&](size_t lines) {
        size_t end = 0;
        for (size_t k = 0; k < lines; ++k) end = all.find('\n', end) + 1;
        return all.substr(0, end);
    };
    // The limits fall inside the second read, exactly at the end of the first, at nothing but the
    // header, and beyond the last record, where the whole table is printed.
    EXPECT_EQ(pdxcat({"--limit", "1500", table}).out, first(1501));
    EXPECT_EQ(pdxcat({"--limit", "1000", table}).out, first(1001));
    EXPECT_EQ(pdxcat({"--limit", "0", table}).out, "i,t\n");
    EXPECT_EQ(pdxcat({"--limit", "9999", table}).out, all);
}

}  // namespace

// BLOB cells as labels, in base64 or as files; an empty BLOB is an empty
// cell where its bytes are asked for.  A graphic's file is the image.
TEST(Blobs, LabelsBase64AndFiles) {
    ScratchDir dir;
    MemoFile mb;
    Table t;
    // The space in the name is there for the file names below, where it becomes an underscore.
    // Fields of size 10 keep none of the value in the table, so every byte has to come from the
    // memo file.
    t.field(PDX_TYPE_SHORT, 2, "n").field(PDX_TYPE_GRAPHIC, 10, "Pic ture").field(PDX_TYPE_BLOB, 10, "Raw");
    // The leading BM is what a bitmap file starts with, and the file written below ends in .bmp.
    const std::string image = "BM" + std::string(3000, '\x7F');
    t.record({short_int(1), mb.add(e2e::stored_graphic(image), 10), mb.add(std::string("\0\x01\xFF", 3), 10)});
    t.record({short_int(2), empty(10), empty(10)});
    const std::string table = dir.put("fish.db", t.build());
    dir.put("fish.mb", mb.bytes());

    Outcome r = pdxcat({"--format", "csv", table});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "n,Pic ture,Raw\n1,<BLOB Graphic>,<BLOB Binary>\n2,<BLOB Graphic>,<BLOB Binary>\n");

    r = pdxcat({"--format", "jsonl", "--blobs", "base64", "--limit", "1", table});
    EXPECT_EQ(r.status, 0) << r.err;
    // The bytes 42 4D 7F encode as "Qk1/", so the text starts with the image itself and not with
    // what the memo file stores before it. In the same way 00 01 FF in the other field gives
    // "AAH/".
    EXPECT_EQ(r.out.substr(0, 22), "{\"n\":1,\"Pic ture\":\"Qk1");
    EXPECT_NE(r.out.find(",\"Raw\":\"AAH/\"}\n"), std::string::npos) << r.out;

    // The cell holds the name of the file without its directory: the table's name, the record's
    // number and the field. The empty BLOBs of the second record get empty cells.
    r = pdxcat({"--format", "csv", "--blobs", dir.path("out"), table});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "n,Pic ture,Raw\n1,fish-1-Pic_ture.bmp,fish-1-Raw.bin\n2,,\n");
    EXPECT_EQ(e2e::read_file(dir.path("out/fish-1-Pic_ture.bmp")), image);
    EXPECT_EQ(e2e::read_file(dir.path("out/fish-1-Raw.bin")), std::string("\0\x01\xFF", 3));
    // A file already there ends the table at its record, of which nothing
    // is printed, not even the fields before its BLOB.
    for (const char *format : {"csv", "jsonl"}) {
        // Uses the directory the run above has filled, so the order of these steps matters. CSV
        // has already printed its header when the file is met, while JSON lines have printed
        // nothing.
        r = pdxcat({"--format", format, "--blobs", dir.path("out"), table});
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_EQ(r.out, format == std::string("csv") ? "n,Pic ture,Raw\n" : "") << format;
        EXPECT_NE(r.err.find("fish-1-Pic_ture.bmp"), std::string::npos) << r.err;
    }
    // A record asked for by offset is named by "at" and that offset instead of its number, so its
    // files do not meet those already in the directory.
    r = pdxcat({"--format", "csv", "--blobs", dir.path("out"), "--record", std::to_string(t.record_offset(0)), table});
    EXPECT_EQ(r.out, "n,Pic ture,Raw\n1,fish-at" + std::to_string(t.record_offset(0)) + "-Pic_ture.bmp,fish-at" +
                         std::to_string(t.record_offset(0)) + "-Raw.bin\n");

    // Bytes need whole values: not in a preview.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--memos", "preview", "--blobs", "base64"},
          std::vector<std::string>{"--format", "table", "--blobs", "base64"}}) {
        std::vector<std::string> a = args;
        a.push_back(table);
        r = pdxcat(a);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pdxcat: --blobs base64 needs whole values, which --memos preview and --format table do not "
                         "give (see pdxcat --help)\n");
    }
    // Asking for whole memos in the table format is refused rather than ignored, since that format
    // cuts them to its columns.
    r = pdxcat({"--format", "table", "--memos", "whole", table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxcat: --memos whole cannot be used with --format table (see pdxcat --help)\n");
    r = pdxcat({"--memos", "all", table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxcat: unknown --memos 'all': use whole or preview (see pdxcat --help)\n");

    // Without the memo file the bytes are missing: said so, and status 4.
    std::remove(dir.path("fish.mb").c_str());
    // Both records now print the same empty cells, although the first one had values. The status
    // and the message are what tells the loss from a BLOB that was empty all along.
    r = pdxcat({"--format", "csv", "--blobs", "base64", table});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "n,Pic ture,Raw\n1,,\n2,,\n");
    EXPECT_EQ(r.err, "pdxcat: " + table + ": no memo file " + dir.path("fish.Mb") +
                         "; memo and BLOB cells hold only what the table keeps of them\n");
    EXPECT_EQ(pdxcat({"--format", "csv", table}).status, 0);  // labels need no memo file
}
