// The CSV dialect options: each against the default output of the same
// table, and --quote none's refusal.
#include <gtest/gtest.h>

#include "e2e/process.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

// Checks how pdxcat's CSV options shape its output, byte for byte, on one table that both tests
// build afresh in their own scratch directory. The table has a field of each of seven types and
// two records: the first is full, the second holds double quotes and empty cells. The first test
// runs it under sets of options and compares the complete CSV. The second checks where --quote
// none stops, and that options which are wrong or do not fit together are refused.
std::string dialect_table(const ScratchDir &dir) {
    Table t;
    t.version(12);
    t.field(PDX_TYPE_TEXT, 12, "name").field(PDX_TYPE_NUMBER, 8, "x").field(PDX_TYPE_LOGICAL, 1, "ok");
    t.field(PDX_TYPE_DATE, 4, "day").field(PDX_TYPE_TIME, 4, "at").field(PDX_TYPE_TIMESTAMP, 8, "stamp");
    t.field(PDX_TYPE_GRAPHIC, 10, "pic");
    MemoFile mb;
    const int32_t day = day_number(2024, 2, 29);
    // The time is in milliseconds of the day: 45296789 is 12:34:56.789. A timestamp counts from
    // the same day number as the date, and 86400000.0 makes the product a double, since some
    // 738,000 days in milliseconds would overflow an int32_t.
    t.record({text("a;b", 12), number(1.5), logical(true), date(day), long_int(45296789),
              timestamp(day * 86400000.0 + 45296007), mb.add(std::string("\x01\xAB", 2), 10)});
    // A time of 0 is midnight, not an empty cell, so it is written as 00:00:00 while the empty
    // number, date and timestamp beside it leave nothing between the delimiters.
    t.record({text("say \"hi\"", 12), empty(8), logical(false), empty(4), long_int(0), empty(8), empty(10)});
    // Written after the records, as mb.add() puts the picture into the memo file while the first
    // record is made. It shares the table's base name, and only the table's path is returned.
    dir.put("d.mb", mb.bytes());
    return dir.put("d.db", t.build());
}

TEST(CsvDialect, EachOptionChangesOnlyWhatItNames) {
    ScratchDir dir;
    const std::string table = dialect_table(dir);
    // The first case, without options, is the base to read the others against. The text a;b gains
    // quotes only when the delimiter is ; or all fields are quoted. The empty picture still prints
    // <BLOB Graphic>, but with --blobs hex it turns into the --null text. In strings that start
    // with the byte order mark, the character after \xBF must not be a hex digit, or it would
    // become part of the escape.
    const struct {
        std::vector<std::string> options;
        const char *csv;
    } cases[] = {
        {{},
         "name,x,ok,day,at,stamp,pic\n"
         "a;b,1.5,true,2024-02-29,12:34:56.789,2024-02-29 12:34:56.007,<BLOB Graphic>\n"
         "\"say \"\"hi\"\"\",,false,,00:00:00,,<BLOB Graphic>\n"},
        {{"--delimiter", ";", "--no-header"},
         "\"a;b\";1.5;true;2024-02-29;12:34:56.789;2024-02-29 12:34:56.007;<BLOB Graphic>\n"
         "\"say \"\"hi\"\"\";;false;;00:00:00;;<BLOB Graphic>\n"},
        // A number and a time hold the delimiter "." and are quoted.
        {{"--delimiter", ".", "--no-header"},
         "a;b.\"1.5\".true.2024-02-29.\"12:34:56.789\".\"2024-02-29 12:34:56.007\".<BLOB Graphic>\n"
         "\"say \"\"hi\"\"\"..false..00:00:00..<BLOB Graphic>\n"},
        {{"--delimiter", "tab", "--null", "\\N", "--blobs", "hex", "--bool", "1/0", "--no-header"},
         "a;b\t1.5\t1\t2024-02-29\t12:34:56.789\t2024-02-29 12:34:56.007\t01ab\n"
         "\"say \"\"hi\"\"\"\t\\N\t0\t\\N\t00:00:00\t\\N\t\\N\n"},
        // Every field quoted, empty cells apart.
        {{"--quote", "all", "--bool", "T/F"},
         "\"name\",\"x\",\"ok\",\"day\",\"at\",\"stamp\",\"pic\"\n"
         "\"a;b\",\"1.5\",\"T\",\"2024-02-29\",\"12:34:56.789\",\"2024-02-29 12:34:56.007\",\"<BLOB Graphic>\"\n"
         "\"say \"\"hi\"\"\",\"\",\"F\",\"\",\"00:00:00\",\"\",\"<BLOB Graphic>\"\n"},
        // RFC 4180's line ends, and UTF-8's byte order mark for spreadsheets.
        {{"--crlf", "--no-header", "--bool", "1/0"},
         "a;b,1.5,1,2024-02-29,12:34:56.789,2024-02-29 12:34:56.007,<BLOB Graphic>\r\n"
         "\"say \"\"hi\"\"\",,0,,00:00:00,,<BLOB Graphic>\r\n"},
        {{"--bom", "--quote", "all", "--no-header", "--limit", "1"},
         "\xEF\xBB\xBF\"a;b\",\"1.5\",\"true\",\"2024-02-29\",\"12:34:56.789\",\"2024-02-29 12:34:56.007\","
         "\"<BLOB Graphic>\"\n"},
        {{"--excel", "--limit", "1"},
         "\xEF\xBB\xBFname,x,ok,day,at,stamp,pic\r\n"
         "a;b,1.5,true,2024-02-29,12:34:56.789,2024-02-29 12:34:56.007,<BLOB Graphic>\r\n"},
        {{"--date-format", "%d.%m.%Y %a %j", "--time-format", "%I:%M %p %L", "--timestamp-format",
          "%Y%m%dT%H%M%S.%f", "--no-header"},
         "a;b,1.5,true,29.02.2024 Thu 060,12:34 PM 789,20240229T123456.007000,<BLOB Graphic>\n"
         "\"say \"\"hi\"\"\",,false,,12:00 AM 000,,<BLOB Graphic>\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(table);
        const Outcome r = pdxcat(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The cases have no names, so a failure prints the options to tell them apart.
        EXPECT_EQ(r.out, c.csv) << testing::PrintToString(c.options);
    }
}

TEST(CsvDialect, QuoteNoneRefusesAValueThatNeedsQuotes) {
    ScratchDir dir;
    const std::string table = dialect_table(dir);
    Outcome r = pdxcat({"--quote", "none", "--delimiter", "|", table});
    EXPECT_EQ(r.status, 1);
    // With | as delimiter a;b needs no quotes, so the header and the first record are out before
    // the double quotes in record 2 end the run with status 1.
    EXPECT_EQ(r.out, "name|x|ok|day|at|stamp|pic\na;b|1.5|true|2024-02-29|12:34:56.789|2024-02-29 12:34:56.007|"
                     "<BLOB Graphic>\n");
    EXPECT_EQ(r.err, "pdxcat: --quote none: field name of record 2 holds the delimiter, a double quote, CR or LF, "
                     "which only quotes can write; the output stops before it\n");
    // In turn: an unknown quoting word, a delimiter of two characters, an unaccepted pair for
    // --bool, a --null text that is itself the default delimiter, and CSV options given with
    // another format.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--quote", "some", table}, {"--delimiter", "ab", table}, {"--bool", "yes/no", table},
          {"--null", ",", table}, {"--delimiter", ";", "--format", "jsonl", table},
          {"--excel", "--format", "table", table}}) {
        r = pdxcat(bad);
        EXPECT_EQ(r.status, 1) << bad[0];
        // The pointer to the help marks a refused command line; the message above about record 2,
        // which comes from the data, does not have it.
        EXPECT_NE(r.err.find("(see pdxcat --help)"), std::string::npos) << r.err;
    }
}

}  // namespace
