// pdxcat --format sqlite, read back through the SQLite library: column
// names and types, values, keys, the record of the conversion, and what a
// failure leaves in the database.
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "e2e/mixed_directory.h"
#include "e2e/process.h"
#include "query.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;
using sqltest::Db;
using sqltest::Row;

namespace {

// pdxcat --format sqlite --output OUT with `args`.
Outcome to_sqlite(const std::string &out, std::vector<std::string> args) {
    // The options go before the caller's own arguments, so a test's list can end with its table
    // paths. `args` is taken by value, so the insertion leaves the caller's vector alone.
    args.insert(args.begin(), {"--format", "sqlite", "--output", out});
    return pdxcat(args);
}

// (column name, declared type, position in the primary key) of each column.
std::vector<Row> columns(const Db &db, const std::string &table) {
    // `pk` is 0 for a column outside the key and otherwise counts from 1 in key order, so a key of
    // two columns reads "1" and "2". All three values arrive as text.
    return db.rows("SELECT name, type, pk FROM pragma_table_info(" + sqltest::quoted(table) + ")");
}

// Three records go through one table: ordinary values, every cell empty, and values at the edge of
// their range or longer than their field. The same database is then read for its values, their
// storage classes and the record pdxcat keeps of the conversion.
TEST(Sqlite, EveryTypeWithItsAffinityAndEmptyCellsAsNull) {
    ScratchDir dir;
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_TEXT, 12, "Name").field(PDX_TYPE_DATE, 4, "When").field(PDX_TYPE_SHORT, 2, "Qty")
        .field(PDX_TYPE_MONEY, 8, "Price").field(PDX_TYPE_NUMBER, 8, "Weight").field(PDX_TYPE_MEMO, 20, "Notes")
        .field(PDX_TYPE_GRAPHIC, 15, "Pic");
    // Two records a block, so the three records take two blocks and the read has to cross from one
    // to the next.
    t.records_per_block(2);
    // Byte 0x82 is é in CP437 and must come out as the UTF-8 bytes C3 A9. The comma and the quotes
    // inside the name must arrive as they are, with no quoting added.
    t.record({text("Caf\x82, \"Z\"", 12), date(day_number(2024, 2, 29)), short_int(-300), number(1234.5),
              number(0.1), mb.add("short", 20), empty(15)});
    // Text of length zero and an empty memo count as empty cells, just like the cleared date and
    // numbers, and each must become NULL.
    t.record({text("", 12), empty(4), empty(2), empty(8), empty(8), mb.add("", 20), empty(15)});
    // The first day of year 1 must keep its leading zeros, 32767 is the largest value a short
    // holds, and the memo of 300 characters is far longer than its 20-byte field, so it has to
    // come from the memo file.
    t.record({text("Bolt", 12), date(day_number(1, 1, 1)), short_int(32767), number(-0.01), number(1e300),
              mb.add(std::string(300, 'm'), 20), empty(15)});
    const std::string table = dir.put("parts.db", t.build());
    // The memo file needs the table's stem and directory to be found. Its bytes are taken only
    // now, after every `mb.add` above has put its value in.
    dir.put("parts.mb", mb.bytes());
    const std::string out = dir.path("out.sqlite");

    const Outcome r = to_sqlite(out, {table});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress line when stderr is not a terminal
    EXPECT_EQ(r.out, "");
    Db db(out);
    // Dates are declared TEXT, and money and number both REAL.
    EXPECT_EQ(columns(db, "parts"), (std::vector<Row>{{"Name", "TEXT", "0"},
                                                      {"When", "TEXT", "0"},
                                                      {"Qty", "INTEGER", "0"},
                                                      {"Price", "REAL", "0"},
                                                      {"Weight", "REAL", "0"},
                                                      {"Notes", "TEXT", "0"},
                                                      {"Pic", "BLOB", "0"}}));
    // Whole values: the memo in full; the empty graphic is NULL.
    EXPECT_EQ(db.rows("SELECT * FROM parts ORDER BY rowid"),
              (std::vector<Row>{{"Caf\xC3\xA9, \"Z\"", "2024-02-29", "-300", "1234.5", "0.1", "short", ""},
                                {"", "", "", "", "", "", ""},
                                {"Bolt", "0001-01-01", "32767", "-0.01", "1e+300", std::string(300, 'm'), ""}}));
    // A row read back shows NULL and an empty text alike as "", so the comparison above can't tell
    // them apart; `typeof` can.
    EXPECT_EQ(db.rows("SELECT typeof(Name), typeof(\"When\"), typeof(Qty), typeof(Price), typeof(Weight), "
                      "typeof(Notes), typeof(Pic) FROM parts ORDER BY rowid"),
              (std::vector<Row>{{"text", "text", "integer", "real", "real", "text", "null"},
                                {"null", "null", "null", "null", "null", "null", "null"},
                                {"text", "text", "integer", "real", "real", "text", "null"}}));
    // SQLite's date functions read the dates.
    EXPECT_EQ(db.value("SELECT date(\"When\", '+1 day') FROM parts WHERE Qty = -300"), "2024-03-01");

    // `rows_written` equals the header's count of 3 when nothing was lost. "table" is an SQL
    // keyword, so this column name has to be quoted in every query.
    EXPECT_EQ(db.rows("SELECT \"table\", type, version, code_page, header_records, rows_written, "
                      "header_key_fields, key_columns FROM pdxcat_tables"),
              (std::vector<Row>{{"parts", "Paradox Version 4", "9", "CP437", "3", "3", "0", "0"}}));
    // The source is recorded as the path was given on the command line.
    EXPECT_EQ(db.value("SELECT source FROM pdxcat_tables"), table);
    // The codes of the descriptions the table was read with: as --info shows
    // them, but for the graphic, whose whole bytes arrive in pieces.
    EXPECT_EQ(db.rows("SELECT position, field, \"column\", type, size, sql_type, width, kind, sub, format, param, "
                      "flag FROM pdxcat_fields WHERE \"table\" = 'parts' ORDER BY position"),
              (std::vector<Row>{{"1", "Name", "Name", "1", "12", "TEXT", "12", "11", "0", "0", "12", "0"},
                                {"2", "When", "When", "2", "4", "TEXT", "14", "0", "6", "2179328", "1672", "0"},
                                {"3", "Qty", "Qty", "3", "2", "INTEGER", "9", "0", "0", "0", "2", "1"},
                                {"4", "Price", "Price", "5", "8", "REAL", "18", "4", "4", "8", "2", "1"},
                                {"5", "Weight", "Weight", "6", "8", "REAL", "15", "4", "0", "0", "2", "1"},
                                {"6", "Notes", "Notes", "12", "20", "TEXT", "10", "12", "0", "0", "0", "0"},
                                {"7", "Pic", "Pic", "16", "15", "BLOB", "5", "12", "16", "0", "0", "0"}}));
    EXPECT_TRUE(db.intact());

    // Previews, as a viewer shows them: the memo's first 510 bytes, the
    // graphic's label as text.
    const std::string preview = dir.path("preview.sqlite");
    // A second database is used, since the first already has a table `parts` and would be refused.
    // The memo of 300 characters is below the preview limit and so comes whole. The label stays
    // text in a column declared BLOB, because SQLite converts nothing for that affinity.
    ASSERT_EQ(to_sqlite(preview, {"--memos", "preview", table}).status, 0);
    EXPECT_EQ(Db(preview).rows("SELECT Notes, Pic, typeof(Pic) FROM parts ORDER BY rowid"),
              (std::vector<Row>{{"short", "<BLOB Graphic>", "text"},
                                {"", "<BLOB Graphic>", "text"},
                                {std::string(300, 'm'), "<BLOB Graphic>", "text"}}));
}

// Longer than pdxcat holds of a value: spooled and written into its row a
// piece at a time; a text that long becomes a BLOB of its UTF-8 bytes.  The
// repeated key makes the rows be written again, into a table without it.
TEST(Sqlite, ALongValueIsWrittenWholeAPieceAtATime) {
    // 20 << 20 is 20,971,520 bytes.
    constexpr size_t kLong = size_t{20} << 20;
    std::string memo, utf8, blob;
    // The running number makes each line different, so a piece lost, repeated or swapped would
    // show. é is one byte in `memo` and two in `utf8`, so the expected text is longer than the
    // source by one byte a line, and offsets in the two drift apart.
    for (size_t i = 0; memo.size() < kLong; ++i) {
        memo += "Caf\x82 " + std::to_string(i) + "\r\n";
        utf8 += "Caf\xC3\xA9 " + std::to_string(i) + "\r\n";
    }
    // The pattern runs 0, 7, 14 ... 245, then 1, 8 and so on, and repeats after 251 bytes. As 251
    // is odd and prime, pieces of a power of two in size don't line up with it, so a misplaced
    // piece changes the bytes. Zero bytes and bytes above 127 both occur.
    for (size_t i = 0; blob.size() < kLong; ++i) blob += static_cast<char>(i * 7 % 251);
    ScratchDir dir;
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_SHORT, 2, "N").field(PDX_TYPE_MEMO, 11, "Notes").field(PDX_TYPE_BLOB, 10, "Data");
    t.key_fields(1);
    t.record({short_int(1), mb.add(memo, 11), mb.add(blob, 10)});
    t.record({short_int(1), mb.add("short", 11), mb.add("\x01\x02", 10)});
    const std::string table = dir.put("big.db", t.build());
    dir.put("big.mb", mb.bytes());
    const std::string out = dir.path("out.sqlite");
    const Outcome r = to_sqlite(out, {table});
    // The repeated key does not make the run fail: the status is still 0, and stderr is shown only
    // if it isn't.
    ASSERT_EQ(r.status, 0) << r.err;
    Db db(out);
    // SQLite's `length` counts bytes for a BLOB and characters for a text, so the long memo is
    // compared with the byte count of its UTF-8 form.
    EXPECT_EQ(db.rows("SELECT N, typeof(Notes), length(Notes), typeof(Data), length(Data) FROM big ORDER BY rowid"),
              (std::vector<Row>{{"1", "blob", std::to_string(utf8.size()), "blob", std::to_string(blob.size())},
                                {"1", "text", "5", "blob", "2"}}));
    // The cast reads the stored bytes as text without changing them. Comparing inside EXPECT_TRUE
    // keeps a failure from printing two strings of 20 MB each.
    EXPECT_TRUE(db.value("SELECT CAST(Notes AS TEXT) FROM big WHERE rowid = 1") == utf8);
    std::string hex;
    // The expected form is lower-case hex, two digits a byte. Where `char` is signed, the shift
    // carries the sign along, and `& 15` cuts it off: 0xFA is -6, shifted it is -1, masked 15, so
    // "f", and then "a".
    for (const char c : blob) hex += "0123456789abcdef"[(c >> 4) & 15], hex += "0123456789abcdef"[c & 15];
    EXPECT_TRUE(db.value("SELECT Data FROM big WHERE rowid = 1") == hex);
    EXPECT_TRUE(db.intact());
}

// Eight awkward field names go into one table, which is then stored under four awkward file names.
// Each column holds its own position, so a value tells which field a renamed column came from.
TEST(Sqlite, AnyFieldNameWorksAndRepeatedOrEmptyNamesAreMadeUnique) {
    ScratchDir dir;
    Table t;
    const char *names[] = {"Part No", "select", "a\"b", "", "x", "X", "Caf\x82", "x_2"};
    std::vector<Bytes> cells;
    for (const char *n : names) {
        t.field(PDX_TYPE_SHORT, 2, n);
        // The size is read before the push, so the first cell is 1 and the eighth 8.
        cells.push_back(short_int(static_cast<int16_t>(cells.size() + 1)));
    }
    t.record(cells);
    const std::string out = dir.path("out.sqlite");
    // Two files with the same stem need two directories, and this one must exist before `put`
    // writes into it.
    mkdir(dir.path("b").c_str(), 0700);
    const Outcome r = to_sqlite(out, {dir.put("my table.db", t.build()), dir.put("b/my table.DB", t.build()),
                                      dir.put("pdxcat_tables.db", t.build()), dir.put("sqlite_x.db", t.build())});
    ASSERT_EQ(r.status, 0) << r.err;
    Db db(out);
    // An empty name becomes "field" and its position. SQLite compares column names without regard
    // to case, so "X" collides with "x" and becomes "X_2"; the field really named "x_2" then
    // collides with that and becomes "x_2_2".
    EXPECT_EQ(db.rows("SELECT name FROM pragma_table_info('my table')"),
              (std::vector<Row>{{"Part No"}, {"select"}, {"a\"b"}, {"field4"}, {"x"}, {"X_2"}, {"Caf\xC3\xA9"},
                                {"x_2_2"}}));
    // The values 4, 6 and 8 show that the made-up names still sit on the fourth, sixth and eighth
    // fields.
    EXPECT_EQ(db.rows("SELECT \"select\", \"field4\", \"X_2\", \"x_2_2\" FROM \"my table\""),
              (std::vector<Row>{{"2", "4", "6", "8"}}));
    // The second "my table" gets a number, as does the table that would take the name of pdxcat's
    // own `pdxcat_tables`. SQLite reserves names that begin with "sqlite_", hence the underscore
    // in front.
    EXPECT_EQ(db.rows("SELECT \"table\" FROM pdxcat_tables ORDER BY rowid"),
              (std::vector<Row>{{"my table"}, {"my table_2"}, {"pdxcat_tables_2"}, {"_sqlite_x"}}));
    // `field` keeps the name as the table has it, and `column` the one made from it, so a renamed
    // column can be traced back.
    EXPECT_EQ(db.rows("SELECT field, \"column\" FROM pdxcat_fields WHERE \"table\" = 'my table' AND position IN (4, 6)"),
              (std::vector<Row>{{"", "field4"}, {"X", "X_2"}}));
}

// Builds a table of Store, No and Name whose first `key_fields` fields are its key; 0 gives no
// key. A `no` of 0 stands for an empty cell. Name joins the two, so {"A", 17} gives "A17".
Table keyed_table(uint16_t key_fields, const std::vector<std::pair<std::string, int16_t>> &rows) {
    Table t;
    t.key_fields(key_fields).field(PDX_TYPE_TEXT, 4, "Store").field(PDX_TYPE_SHORT, 2, "No")
        .field(PDX_TYPE_TEXT, 10, "Name");
    for (const auto &[store, no] : rows) {
        t.record({text(store, 4), no != 0 ? short_int(no) : empty(2), text(store + std::to_string(no), 10)});
    }
    return t;
}

// One run writes a table with a key of two fields and one without a key. The second holds the same
// row twice, which is no repeat of a key there, so stderr stays empty.
TEST(Sqlite, TheHeadersKeyFieldsBecomeThePrimaryKey) {
    ScratchDir dir;
    const std::string out = dir.path("out.sqlite");
    const Outcome r = to_sqlite(out, {dir.put("two.db", keyed_table(2, {{"A", 1}, {"A", 2}, {"B", 1}}).build()),
                                      dir.put("none.db", keyed_table(0, {{"A", 1}, {"A", 1}}).build())});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Db db(out);
    EXPECT_EQ(columns(db, "two"),
              (std::vector<Row>{{"Store", "TEXT", "1"}, {"No", "INTEGER", "2"}, {"Name", "TEXT", "0"}}));
    EXPECT_EQ(db.value("SELECT count(*) FROM pragma_table_info('none') WHERE pk > 0"), "0");
    EXPECT_EQ(db.rows("SELECT \"table\", header_key_fields, key_columns FROM pdxcat_tables ORDER BY rowid"),
              (std::vector<Row>{{"two", "2", "2"}, {"none", "0", "0"}}));
}

// A lone INTEGER key would be the rowid: an empty key would get a number
// and the rows would come back in key order.
TEST(Sqlite, ALoneIntegerKeyStaysAnOrdinaryColumn) {
    ScratchDir dir;
    Table t;
    // One key field, and a number: the only shape in which SQLite could take the key for the
    // rowid.
    t.key_fields(1).field(PDX_TYPE_SHORT, 2, "No").field(PDX_TYPE_TEXT, 4, "Name");
    t.record({short_int(5), text("five", 4)});
    t.record({empty(2), text("none", 4)});
    t.record({short_int(3), text("thre", 4)});
    const std::string out = dir.path("out.sqlite");
    const Outcome r = to_sqlite(out, {dir.put("lone.db", t.build())});
    ASSERT_EQ(r.status, 0) << r.err;
    Db db(out);
    // SQLite makes a lone primary key the rowid only if its declared type is exactly INTEGER. INT
    // has the same affinity without that effect.
    EXPECT_EQ(columns(db, "lone"), (std::vector<Row>{{"No", "INT", "1"}, {"Name", "TEXT", "0"}}));
    // No ORDER BY, on purpose for this check: the rows must come in the order of the file, 5,
    // empty, 3. The empty key stays NULL, which SQLite allows in a primary key that isn't the
    // rowid.
    EXPECT_EQ(db.rows("SELECT typeof(No), No, Name FROM lone"),
              (std::vector<Row>{{"integer", "5", "five"}, {"null", "", "none"}, {"integer", "3", "thre"}}));
}

// The repeat shows up only after thousands of rows have gone into the keyed table, so the rows
// already written have to survive the change to a table without a key, in their order and without
// loss.
TEST(Sqlite, RowsThatRepeatTheKeyAreAllWrittenWithoutTheKeyAndAWarning) {
    ScratchDir dir;
    // Enough rows that the repeat comes in a later batch than the first.
    std::vector<std::pair<std::string, int16_t>> rows;
    for (int16_t i = 1; i <= 5000; ++i) rows.push_back({"A", i});
    // This is record 5001, and it repeats the key of record 17.
    rows.push_back({"A", 17});
    // Shares its No with record 1 but not its Store, so it repeats nothing. It shows that the
    // records after the repeat are written too.
    rows.push_back({"B", 1});
    const std::string table = dir.put("broken.db", keyed_table(2, rows).build());
    const std::string out = dir.path("out.sqlite");
    const Outcome r = to_sqlite(out, {table});
    EXPECT_EQ(r.status, 0);
    // The whole of stderr is compared, so the warning must come once, with records counted from 1.
    EXPECT_EQ(r.err, "pdxcat: " + table +
                         ": record 5001 repeats the key of its first 2 fields; the table is written without a "
                         "primary key\n");
    Db db(out);
    EXPECT_EQ(columns(db, "broken"),
              (std::vector<Row>{{"Store", "TEXT", "0"}, {"No", "INTEGER", "0"}, {"Name", "TEXT", "0"}}));
    EXPECT_EQ(db.value("SELECT count(*) FROM broken"), "5002");
    // The last three rows, with rowids 5000 to 5002, stand in the order of the file across the
    // point where the key was given up.
    EXPECT_EQ(db.rows("SELECT Store, No FROM broken WHERE rowid > 4999 ORDER BY rowid"),
              (std::vector<Row>{{"A", "5000"}, {"A", "17"}, {"B", "1"}}));
    // The header's claim of two key fields is kept beside the 0 key columns really made, so the
    // difference can be seen in the database.
    EXPECT_EQ(db.rows("SELECT header_key_fields, key_columns, rows_written FROM pdxcat_tables"),
              (std::vector<Row>{{"2", "0", "5002"}}));
    // The rows were written again into another table; no name from that step may be left behind.
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name LIKE '%rebuilt%'"), "0");
}

TEST(Sqlite, AnExistingTableIsRefusedUnlessReplaced) {
    ScratchDir dir;
    const std::string out = dir.path("out.sqlite");
    const std::string first = dir.put("t.db", keyed_table(0, {{"A", 1}}).build());
    ASSERT_EQ(to_sqlite(out, {first}).status, 0);

    mkdir(dir.path("b").c_str(), 0700);
    // The table's name comes from the file's stem, so this one is "t" as well, though it lies in
    // another directory.
    const std::string second = dir.put("b/t.db", keyed_table(0, {{"B", 2}, {"C", 3}}).build());
    Outcome r = to_sqlite(out, {second});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxcat: " + out + ": \"t\" (" + second + ") not written: the database has a table of that name "
                     "(--replace replaces it)\n");
    // The refused run has left the first table's row in place.
    EXPECT_EQ(Db(out).rows("SELECT Store FROM t"), (std::vector<Row>{{"A"}}));

    r = to_sqlite(out, {"--replace", second});
    EXPECT_EQ(r.status, 0) << r.err;
    Db db(out);
    EXPECT_EQ(db.rows("SELECT Store FROM t ORDER BY rowid"), (std::vector<Row>{{"B"}, {"C"}}));
    EXPECT_EQ(db.rows("SELECT rows_written FROM pdxcat_tables"), (std::vector<Row>{{"2"}}));
    // Three, for Store, No and Name. Six would mean that the replaced table's descriptions had
    // been left beside the new ones.
    EXPECT_EQ(db.value("SELECT count(*) FROM pdxcat_fields"), "3");
}

TEST(Sqlite, OffsetsLimitAndOneRecord) {
    ScratchDir dir;
    Table t = keyed_table(0, {{"A", 1}, {"B", 2}, {"C", 3}});
    const std::string table = dir.put("t.db", t.build());
    // Records count from 0 here, so this is where the second one, "B", begins.
    const std::string offset = std::to_string(t.record_offset(1));
    Outcome r = to_sqlite(dir.path("limit.sqlite"), {"--offsets", "--limit", "2", table});
    ASSERT_EQ(r.status, 0) << r.err;
    // `--offsets` puts its column before the table's own.
    EXPECT_EQ(columns(Db(dir.path("limit.sqlite")), "t"),
              (std::vector<Row>{{"offset", "INTEGER", "0"}, {"Store", "TEXT", "0"}, {"No", "INTEGER", "0"},
                                {"Name", "TEXT", "0"}}));
    EXPECT_EQ(Db(dir.path("limit.sqlite")).rows("SELECT offset, Store FROM t ORDER BY rowid"),
              (std::vector<Row>{{std::to_string(t.record_offset(0)), "A"}, {offset, "B"}}));
    // `--record` takes an offset as `--offsets` gives it, so a value read from that column leads
    // back to the same record.
    r = to_sqlite(dir.path("one.sqlite"), {"--record", offset, table});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Db(dir.path("one.sqlite")).rows("SELECT Store, No FROM t"), (std::vector<Row>{{"B", "2"}}));
}

// OUT must be an SQLite database, or nothing: a table named by mistake is
// not touched.
TEST(Sqlite, AnOutputThatIsNoDatabaseIsRefused) {
    ScratchDir dir;
    const std::string table = dir.put("t.db", keyed_table(0, {{"A", 1}}).build());
    const std::string before = e2e::read_file(table);
    // The same file is input and output. The refusal has to come before anything is written, which
    // the comparison of its bytes proves.
    Outcome r = to_sqlite(table, {table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxcat: " + table + ": is the database that --output writes\n");
    EXPECT_EQ(e2e::read_file(table), before);
    // 500 bytes of "x" don't begin with SQLite's header, so SQLite itself reports the file, and
    // the file must stay as it was.
    const std::string prose = dir.put("prose", std::string(500, 'x'));
    r = to_sqlite(prose, {table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxcat: " + prose + ": file is not a database\n");
    EXPECT_EQ(e2e::read_file(prose), std::string(500, 'x'));
    // SQLite creates a missing file but not a missing directory.
    r = to_sqlite(dir.path("none/out.sqlite"), {table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdxcat: " + dir.path("none/out.sqlite") + ": cannot open the database: unable to open database file\n");
}

// On a terminal (script(1) gives pdxcat one) stderr shows the progress of
// each table, and clears the line when the table is done.
TEST(Sqlite, AProgressLineOnlyOnATerminal) {
    ScratchDir dir;
    const std::string table = dir.put("t.db", keyed_table(0, {{"A", 1}, {"B", 2}, {"C", 3}}).build());
    const std::string out = dir.path("out.sqlite");
    // `script` hands the command to a shell, so each path is in single quotes; a path that holds
    // such a quote would break it.
    const std::string command = std::string("'") + PDXCAT_PATH + "' --format sqlite --output '" + out + "' '" + table + "'";
    // `-q` leaves out the start and end messages, `-e` passes on the exit status of the command,
    // and the typescript goes to /dev/null. A terminal has one output, so pdxcat's stderr arrives
    // in `r.out`.
    const Outcome r = e2e::run("/usr/bin/script", {"-q", "-e", "-c", command, "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t line = r.out.find("pdxcat: t: 3 of 3 records, ");
    EXPECT_NE(line, std::string::npos) << r.out;
    // The search starts at the final count, so the clearing must follow it. "\r" goes back to the
    // start of the line and "\033[K" erases to its end.
    EXPECT_NE(r.out.find(" records/s\r\033[K", line), std::string::npos) << r.out;
    EXPECT_EQ(Db(out).value("SELECT count(*) FROM t"), "3");
}

// A run stopped while it writes a table (here by the file size limit, as
// Ctrl-C or a full disk would stop it) leaves the tables committed before
// and nothing of the one it was writing.
TEST(Sqlite, AStoppedRunLeavesNoHalfWrittenTable) {
    ScratchDir dir;
    const std::string small = dir.put("a_small.db", keyed_table(1, {{"A", 1}, {"B", 2}}).build());
    Table big;
    big.field(PDX_TYPE_TEXT, 200, "Line");
    // 20000 records of 200 bytes are about 4 MB. The limit of 1024 blocks is 512 KB or 1 MB,
    // depending on the shell's block size, so it is reached within this table and far beyond the
    // small one.
    for (int i = 0; i < 20000; ++i) big.record({text(std::to_string(i) + std::string(190, 'x'), 200)});
    const std::string large = dir.put("b_large.db", big.build());
    struct Case {
        const char *what;
        // By default SIGXFSZ ends a process that passes the file size limit. If the shell ignores
        // it, that carries over `exec`, and the write fails with an error instead, which pdxcat
        // can report. `exec` also makes pdxcat the process whose end is seen, without a shell
        // between.
        const char *shell;  // runs pdxcat as "$0" "$@"
        int status;
    } cases[] = {
        {"killed", "ulimit -f 1024; exec \"$0\" \"$@\"", -1},
        {"a write fails", "trap '' XFSZ; ulimit -f 1024; exec \"$0\" \"$@\"", 5},
    };
    for (const Case &c : cases) {
        // Each case gets a database of its own, so the second does not find the first one's
        // tables.
        const std::string out = dir.path(std::string(c.what) + ".sqlite");
        // The argument after the script becomes "$0", here pdxcat's path, and the rest "$@". With
        // one job the small table is done before the large one begins.
        const Outcome r = e2e::run("/bin/sh", {"-c", c.shell, PDXCAT_PATH, "--format", "sqlite", "--output", out,
                                               "-j", "1", small, large});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // A process ended by the signal gets no chance to write a message, so only the failing
        // write is checked for one.
        if (c.status == 5) {
            // Once, naming the table that is lost, and the batch's summary.
            const std::string lost = "pdxcat: " + out + ": \"b_large\" (" + large + ") not written: ";
            EXPECT_EQ(r.err.find(lost), 0u) << r.err;
            // Searching from position 1 skips the match at the start, so any hit would be a second
            // message.
            EXPECT_EQ(r.err.find(lost, 1), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("\npdxcat: 2 tables: 1 written, 0 written with damage, 0 refused, 1 failed\n"),
                      std::string::npos)
                << r.err;
        }
        // After the kill pdxcat could tidy up nothing; what is read here rests on SQLite undoing
        // the unfinished transaction.
        Db db(out);
        EXPECT_TRUE(db.intact()) << c.what;
        // Only tables are listed, as the key of `a_small` also brings an index of SQLite's own.
        EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
                  (std::vector<Row>{{"a_small"}, {"pdxcat_fields"}, {"pdxcat_tables"}}))
            << c.what;
        // The lost table has no row here either: its record must not be committed apart from its
        // rows.
        EXPECT_EQ(db.rows("SELECT \"table\" FROM pdxcat_tables"), (std::vector<Row>{{"a_small"}})) << c.what;
        EXPECT_EQ(db.value("SELECT count(*) FROM a_small"), "2") << c.what;
    }
}

TEST(Sqlite, ADirectoryOfGoodAndBadTables) {
    const e2e::MixedDirectory mixed;
    // One job and four must give the same database and the same messages.
    for (const char *jobs : {"1", "4"}) {
        const std::string out = mixed.dir.path(std::string("out") + jobs + ".sqlite");
        const Outcome r = to_sqlite(out, {"-j", jobs, mixed.dir.path("tables")});
        EXPECT_EQ(r.status, 5) << jobs;
        // With several jobs the messages come in no fixed order, so the lines are sorted before
        // they are compared.
        EXPECT_EQ(e2e::sorted_lines(r.err), mixed.expected_err()) << jobs;
        Db db(out);
        // The damaged table's true records are kept, with its status and
        // what is missing.
        EXPECT_EQ(db.rows("SELECT \"table\", rows_written, status, problems FROM pdxcat_tables ORDER BY \"table\""),
                  (std::vector<Row>{{"GOOD", "2", "0", ""},
                                    {"damaged", "25", "4",
                                     "the header promises 40 records; 25 were read: the table file ends inside record 26, "
                                     "at offset " + std::to_string(mixed.damaged_at)},
                                    {"second", "1", "0", ""}}))
            << jobs;
        EXPECT_EQ(db.value("SELECT Line FROM damaged ORDER BY rowid DESC LIMIT 1"), "line 24") << jobs;
        // Three tables from the directory and pdxcat's own two. A refused file leaves no empty
        // table.
        EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "5") << jobs;
        EXPECT_EQ(db.rows("SELECT * FROM GOOD ORDER BY rowid"), (std::vector<Row>{{"Bolt", "5"}, {"Nut", "7"}}));
        EXPECT_EQ(db.rows("SELECT * FROM second"), (std::vector<Row>{{"2.5"}}));
    }
}

// What a run keeps and leaves: a damaged table's true records with its
// status and problems, the table's order behind columns that hide the
// rowid, an existing database left as it was when its table is refused, and
// a database inside the directory it is made from never read as a table.
// DIR stands for the scratch directory.
TEST(Sqlite, NothingDroppedNothingOverwritten) {
    // Makes a table whose repeated key forces the rows to be written again, while its other
    // columns take names that SQLite gives the rowid.
    const auto shadowing = [](const ScratchDir &d, const std::string &name, std::vector<std::string> hiders) {
        // Keys b, a, b: the third repeats the first, and the hiding columns
        // count down, so that an order by them is the reverse of the table's.
        Table t;
        t.key_fields(1).field(PDX_TYPE_TEXT, 2, "k");
        for (const std::string &h : hiders) t.field(PDX_TYPE_SHORT, 2, h);
        // The records become (b, 3), (a, 2), (b, 1). Copied in the order of a hiding column
        // instead of the real rowid, they would come out as 1, 2, 3.
        int16_t n = 3;
        for (const char *k : {"b", "a", "b"}) {
            std::vector<Bytes> cells = {text(k, 2)};
            for (size_t i = 0; i < hiders.size(); ++i) cells.push_back(short_int(n));
            t.record(cells);
            --n;
        }
        d.put(name, t.build());
    };
    const std::string repeated = ": record 3 repeats the key of its first 1 fields; the table is written without a "
                                 "primary key\n";
    struct Case {
        // Printed on failure, and for the last case also what chooses the database's name: the
        // loop below looks for "made again" in it.
        const char *what;
        // Fills the fresh scratch directory before pdxcat runs, with an existing database where
        // the case needs one.
        std::function<void(const ScratchDir &)> make;
        std::vector<std::string> args;  // after --format sqlite --output DIR/out.sqlite
        int status;
        // "DIR" is replaced here, in `args` and in `rows`, but not in `query`.
        std::string err;
        std::string query;
        std::vector<Row> rows;
        bool unchanged = false;  // the database's bytes are those before the run
    } cases[] = {
        {"a table whose memo file is missing",
         [](const ScratchDir &d) { e2e::memo_table_alone(d, "t.db"); },
         {"DIR/t.db"},
         4,
         "pdxcat: DIR/t.db: no memo file DIR/t.Mb; memo and BLOB cells hold only what the table keeps of them\n",
         "SELECT k, m, rows_written, status, problems FROM t, pdxcat_tables",
         {{"a", "a mem", "1", "4", "no memo file DIR/t.Mb; memo and BLOB cells hold only what the table keeps of them"}}},
        {"--strict: the same table is not written",
         [](const ScratchDir &d) { e2e::memo_table_alone(d, "t.db"); },
         {"--strict", "DIR/t.db"},
         4,
         "pdxcat: DIR/t.db: no memo file DIR/t.Mb; memo and BLOB cells hold only what the table keeps of them\n",
         "SELECT count(*) FROM sqlite_master",
         {{"0"}}},
        {"a column named rowid",
         [&](const ScratchDir &d) { shadowing(d, "t.db", {"rowid"}); },
         {"DIR/t.db"},
         0,
         "pdxcat: DIR/t.db" + repeated,
         "SELECT k, \"rowid\" FROM t ORDER BY oid",
         {{"b", "3"}, {"a", "2"}, {"b", "1"}}},
        {"columns named rowid, oid and _rowid_",
         [&](const ScratchDir &d) { shadowing(d, "t.db", {"rowid", "OID", "_rowid_"}); },
         {"DIR/t.db"},
         0,
         "pdxcat: DIR/t.db" + repeated,
         "SELECT k, \"rowid\" FROM t",
         {{"b", "3"}, {"a", "2"}, {"b", "1"}}},
        {"a database an earlier pdxcat made, without status and problems",
         [](const ScratchDir &d) {
             // SQLite opens a file of no bytes as a database without tables, so the older layout
             // can be made in it. The query for `status` then works only if the run has added the
             // missing column.
             d.put("out.sqlite", std::string());
             Db(d.path("out.sqlite"))
                 .rows("CREATE TABLE pdxcat_tables (\"table\" TEXT PRIMARY KEY, source TEXT, type TEXT, version "
                       "INTEGER, code_page TEXT, header_records INTEGER, rows_written INTEGER, header_key_fields "
                       "INTEGER, key_columns INTEGER)");
             e2e::memo_table_alone(d, "t.db");
         },
         {"DIR/t.db"},
         4,
         "pdxcat: DIR/t.db: no memo file DIR/t.Mb; memo and BLOB cells hold only what the table keeps of them\n",
         "SELECT \"table\", status FROM pdxcat_tables",
         {{"t", "4"}}},
        {"an existing database that has a table of the name",
         [](const ScratchDir &d) {
             d.put("out.sqlite", std::string());
             // A table that isn't pdxcat's. After the refusal it must be the only entry, so not
             // even pdxcat's own two tables may have been made.
             Db(d.path("out.sqlite")).rows("CREATE TABLE t (mine)");
             d.put("t.db", keyed_table(0, {{"A", 1}}).build());
         },
         {"DIR/t.db"},
         1,
         "pdxcat: DIR/out.sqlite: \"t\" (DIR/t.db) not written: the database has a table of that name (--replace "
         "replaces it)\n",
         "SELECT name FROM sqlite_master",
         {{"t"}},
         true},
        {"the database in the directory it is made from, made again",
         [](const ScratchDir &d) {
             d.put("t.db", keyed_table(0, {{"A", 1}}).build());
             d.put("u.db", keyed_table(0, {{"B", 2}}).build());
             // The first run: DIR/out.db is not there when the tables are listed.
             EXPECT_EQ(to_sqlite(d.path("out.db"), {d.path("")}).status, 0);
             // With its file gone, `u` can come only from the first run. It must still be there
             // after the second, since `--replace` replaces just the tables that are written
             // again.
             std::remove(d.path("u.db").c_str());
         },
         {"--replace", "DIR"},
         0,
         "",
         "SELECT \"table\" FROM pdxcat_tables ORDER BY 1",
         {{"t"}, {"u"}}},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        const auto in_dir = [&](const std::string &text) { return e2e::in_dir(dir, text); };
        c.make(dir);
        // The last case's database is out.db, beside its tables.
        const std::string out = dir.path(std::string(c.what).find("made again") != std::string::npos ? "out.db"
                                                                                                     : "out.sqlite");
        // Read after `make`, which creates the database, and before pdxcat runs.
        const std::string before = c.unchanged ? e2e::read_file(out) : "";
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(in_dir(a));
        const Outcome r = to_sqlite(out, args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, in_dir(c.err)) << c.what;
        // A copy, since the case is const and the directory's real path has to go into the
        // expected values.
        std::vector<Row> rows = c.rows;
        for (Row &row : rows) {
            for (std::string &v : row) v = in_dir(v);
        }
        EXPECT_EQ(Db(out).rows(c.query), rows) << c.what;
        if (c.unchanged) {
            EXPECT_EQ(e2e::read_file(out), before) << c.what;
        }
    }
}

}  // namespace
