// --schema, --format sql and --list: the DDL of each dialect (types, keys,
// names), the scripts' statements and escapes, and the list of tables.
// tests/servers loads the scripts into real servers.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/process.h"

using namespace pdxtest;
using e2e::Outcome;
using e2e::pdxcat;
using e2e::ScratchDir;

namespace {

// A Paradox 7 table with a field of every type, keyed on its first two.
std::string every_type(const ScratchDir &dir) {
    // The third argument of a BCD field is its number of decimals, not its size in bytes: 2
    // becomes numeric(32,2) and 31 becomes numeric(32,31) in the PostgreSQL DDL below. The table
    // has no records, since a schema needs just the field descriptions.
    Table t;
    t.version(12).key_fields(2);
    t.field(PDX_TYPE_TEXT, 10, "Code")
        .field(PDX_TYPE_LONG, 4, "Id")
        .field(PDX_TYPE_SHORT, 2, "Count")
        .field(PDX_TYPE_MONEY, 8, "Price")
        .field(PDX_TYPE_NUMBER, 8, "Weight")
        .field(PDX_TYPE_LOGICAL, 1, "Ok")
        .field(PDX_TYPE_BCD, 2, "Amount")
        .field(PDX_TYPE_BCD, 31, "Fine")
        .field(PDX_TYPE_DATE, 4, "When")
        .field(PDX_TYPE_TIME, 4, "At")
        .field(PDX_TYPE_TIMESTAMP, 8, "Stamp")
        .field(PDX_TYPE_AUTOINC, 4, "Auto")
        .field(PDX_TYPE_BYTES, 4, "Raw")
        .field(PDX_TYPE_MEMO, 20, "Notes")
        .field(PDX_TYPE_FMT_MEMO, 20, "Formatted")
        .field(PDX_TYPE_BLOB, 10, "Blob")
        .field(PDX_TYPE_OLE, 10, "Ole")
        .field(PDX_TYPE_GRAPHIC, 10, "Picture");
    // The memo file shares the table's stem and directory. It is empty, but it is there, so the
    // memo and blob fields have the companion file they refer to.
    dir.put("types.mb", MemoFile().bytes());
    return dir.put("types.db", t.build());
}

TEST(Schema, EachDialectTypesEveryFieldAndKeysTheTable) {
    ScratchDir dir;
    const std::string table = every_type(dir);
    // The same field can get a different type by its role. MySQL cannot index a TEXT column
    // without a prefix length, so the key field Code becomes VARCHAR(10), while Notes is LONGTEXT.
    // MySQL's DECIMAL takes at most 30 decimals: Amount with 2 stays DECIMAL(32,2), but Fine with
    // 31 turns into VARCHAR(35).
    const struct {
        const char *dialect;
        const char *ddl;
    } cases[] = {
        {"sqlite",
         "CREATE TABLE \"types\" (\"Code\" TEXT, \"Id\" INTEGER, \"Count\" INTEGER, \"Price\" REAL, \"Weight\" REAL, "
         "\"Ok\" INTEGER, \"Amount\" TEXT, \"Fine\" TEXT, \"When\" TEXT, \"At\" TEXT, \"Stamp\" TEXT, \"Auto\" INTEGER, "
         "\"Raw\" BLOB, \"Notes\" TEXT, \"Formatted\" TEXT, \"Blob\" BLOB, \"Ole\" BLOB, \"Picture\" BLOB, "
         "PRIMARY KEY (\"Code\", \"Id\"));\n"},
        {"postgres",
         "CREATE TABLE \"types\" (\"Code\" text, \"Id\" integer, \"Count\" smallint, \"Price\" double precision, "
         "\"Weight\" double precision, \"Ok\" boolean, \"Amount\" numeric(32,2), \"Fine\" numeric(32,31), "
         "\"When\" date, \"At\" time(3), \"Stamp\" timestamp(3), \"Auto\" integer, \"Raw\" bytea, \"Notes\" text, "
         "\"Formatted\" text, \"Blob\" bytea, \"Ole\" bytea, \"Picture\" bytea, PRIMARY KEY (\"Code\", \"Id\"));\n"},
        // A key's text is VARCHAR; more decimals than DECIMAL keeps are text.
        {"mysql",
         "CREATE TABLE `types` (`Code` VARCHAR(10), `Id` INT, `Count` SMALLINT, `Price` DOUBLE, `Weight` DOUBLE, "
         "`Ok` BOOLEAN, `Amount` DECIMAL(32,2), `Fine` VARCHAR(35), `When` DATE, `At` TIME(3), `Stamp` DATETIME(3), "
         "`Auto` INT, `Raw` VARBINARY(4), `Notes` LONGTEXT, `Formatted` LONGTEXT, `Blob` LONGBLOB, `Ole` LONGBLOB, "
         "`Picture` LONGBLOB, PRIMARY KEY (`Code`, `Id`)) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;\n"},
    };
    for (const auto &c : cases) {
        const Outcome r = pdxcat({"--schema", c.dialect, table});
        EXPECT_EQ(r.status, 0) << c.dialect << ": " << r.err;
        EXPECT_EQ(r.out, c.ddl) << c.dialect;
    }
}

// Field names each dialect must quote, cut or tell apart.  CP437: 0x8E is
// A with diaeresis, 0x84 its small letter, 0xE4 a capital sigma, 0xE5 a
// small one.
TEST(Schema, HostileNamesAreQuotedAndMadeUniqueTheSameWayEveryTime) {
    ScratchDir dir;
    // Each of these 35 bytes becomes two in UTF-8, so the name takes 70 bytes before its last
    // digit.
    const std::string long_a(35, '\x8E');
    Table t;
    t.version(12);
    // The order matters, because an earlier field keeps its name and a later one gives way. Where
    // case is ignored, NAME clashes with Name and becomes NAME_2; that in turn takes the name of
    // the fifth field, which becomes Name_2_2. The empty name is thirteenth and is called field13
    // after its position.
    for (const std::string &name : {std::string("it's \"quoted\" `ticked`"), std::string("select"),
                                    std::string("Name"), std::string("NAME"), std::string("Name_2"),
                                    std::string("\x8E"), std::string("\x84"), std::string("\xE4"),
                                    std::string("\xE5"), long_a + "1", long_a + "2",
                                    std::string("ends  "), std::string(""), std::string("  ")}) {
        t.field(PDX_TYPE_SHORT, 2, name);
    }
    const std::string table = dir.put("select.db", t.build());
    std::string pg_long, pg_long_2, my_long;
    // 31 letters of two bytes make 62; a 32nd would end at byte 64, past the limit of 63. The
    // digits that told the two long names apart are cut off, so the second needs "_2". That leaves
    // 61 bytes for letters, which hold 30 of them.
    for (int i = 0; i < 31; ++i) pg_long += "\xC3\x84";
    for (int i = 0; i < 30; ++i) pg_long_2 += "\xC3\x84";
    // MySQL counts characters, up to 64, so the 36 of each long name fit uncut.
    for (int i = 0; i < 35; ++i) my_long += "\xC3\x84";
    // The small a with diaeresis shows the three rules: SQLite folds ASCII alone and PostgreSQL
    // nothing, so both keep it, but MySQL folds it onto the capital and adds "_2". Dropping
    // trailing blanks for MySQL leaves the last name empty, hence field14.
    const struct {
        const char *dialect;
        std::string ddl;
    } cases[] = {
        // ASCII letters without regard to case; the rest byte for byte.
        {"sqlite", "CREATE TABLE \"select\" (\"it's \"\"quoted\"\" `ticked`\" INTEGER, \"select\" INTEGER, "
                   "\"Name\" INTEGER, \"NAME_2\" INTEGER, \"Name_2_2\" INTEGER, \"\xC3\x84\" INTEGER, "
                   "\"\xC3\xA4\" INTEGER, \"\xCE\xA3\" INTEGER, \"\xCF\x83\" INTEGER, \"" + my_long +
                   "1\" INTEGER, \"" + my_long + "2\" INTEGER, \"ends  \" INTEGER, \"field13\" INTEGER, \"  \" INTEGER);\n"},
        // Byte for byte, cut to 63 bytes at a character.
        {"postgres", "CREATE TABLE \"select\" (\"it's \"\"quoted\"\" `ticked`\" smallint, \"select\" smallint, "
                     "\"Name\" smallint, \"NAME\" smallint, \"Name_2\" smallint, \"\xC3\x84\" smallint, "
                     "\"\xC3\xA4\" smallint, \"\xCE\xA3\" smallint, \"\xCF\x83\" smallint, \"" + pg_long +
                     "\" smallint, \"" + pg_long_2 + "_2\" smallint, \"ends  \" smallint, \"field13\" smallint, "
                     "\"  \" smallint);\n"},
        // Without regard to case in every script; no trailing blank.
        {"mysql", "CREATE TABLE `select` (`it's \"quoted\" ``ticked``` SMALLINT, `select` SMALLINT, "
                  "`Name` SMALLINT, `NAME_2` SMALLINT, `Name_2_2` SMALLINT, `\xC3\x84` SMALLINT, "
                  "`\xC3\xA4_2` SMALLINT, `\xCE\xA3` SMALLINT, `\xCF\x83_2` SMALLINT, `" + my_long +
                  "1` SMALLINT, `" + my_long + "2` SMALLINT, `ends` SMALLINT, `field13` SMALLINT, `field14` SMALLINT) "
                  "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;\n"},
    };
    for (const auto &c : cases) {
        const Outcome r = pdxcat({"--schema", c.dialect, table});
        EXPECT_EQ(r.status, 0) << c.dialect << ": " << r.err;
        EXPECT_EQ(r.out, c.ddl) << c.dialect;
    }
}

}  // namespace

namespace {

// Two records whose values each script must escape its own way.
std::string awkward_values(const ScratchDir &dir) {
    Table t;
    t.version(12).key_fields(1);
    t.field(PDX_TYPE_SHORT, 2, "n").field(PDX_TYPE_TEXT, 20, "text").field(PDX_TYPE_LOGICAL, 1, "ok");
    t.field(PDX_TYPE_NUMBER, 8, "x").field(PDX_TYPE_TIMESTAMP, 8, "at").field(PDX_TYPE_MEMO, 11, "memo");
    t.field(PDX_TYPE_BYTES, 2, "raw");
    MemoFile mb;
    // The text holds a tab, a backslash and both kinds of quote. The memo begins with a line of
    // just "\.", which is the end mark of COPY data. The timestamp is one millisecond into the
    // last day of year 0, a year that the dialects treat differently.
    t.record({short_int(1), text("a\tb\\c'd\"", 20), logical(true), number(0.1),
              timestamp(day_number(0, 12, 31) * 86400000.0 + 1), mb.add("\\.\r\nend", 11),
              Bytes{0x00, 0xFF}});
    // The empty cells, the empty memo among them, must come out as NULL and not as empty strings.
    // The logical and the number do hold values, so they stay.
    t.record({short_int(2), empty(20), logical(false), number(-1e300), empty(8), mb.add("", 11), empty(2)});
    // Taken after both calls of add, so that the file holds what the records' memo cells refer to.
    dir.put("awkward.mb", mb.bytes());
    return dir.put("awkward.db", t.build());
}

// Each table is loaded in a frame of its own: a table the server rejects
// leaves nothing and the load goes on, and the script's end fails when one
// was rejected.  FILE stands for the table's path.
TEST(SqlScript, EachDialectWritesItsStatementsAndEscapes) {
    ScratchDir dir;
    const std::string table = awkward_values(dir);
    const struct {
        std::vector<std::string> options;
        const char *script;
    } cases[] = {
        // COPY's text format: \t \n \r \\ escaped, so that "\." cannot end
        // the data; bytea as \\x; year 0 is 1 BC.  A failed CREATE TABLE
        // still starts a COPY, so that the data is not read as commands.
        {{"--dialect", "postgres"},
         "\\set ON_ERROR_STOP off\n\\set pdxcat_failed false\nSET client_encoding = 'UTF8';\n"
         "SET standard_conforming_strings = on;\nSET DateStyle = 'ISO, YMD';\nBEGIN;\n"
         "CREATE TABLE \"awkward\" (\"n\" smallint, \"text\" text, \"ok\" boolean, \"x\" double precision, "
         "\"at\" timestamp(3), \"memo\" text, \"raw\" bytea);\n"
         "\\if :ERROR\nROLLBACK;\nBEGIN;\nCREATE TEMP TABLE pdxcat_rejected () ON COMMIT DROP;\n"
         "\\set pdxcat_ok false\n\\set pdxcat_into pdxcat_rejected\n\\else\n\\set pdxcat_ok true\n"
         "\\set pdxcat_into '\"awkward\" (\"n\", \"text\", \"ok\", \"x\", \"at\", \"memo\", \"raw\")'\n\\endif\n"
         "COPY :pdxcat_into FROM stdin;\n"
         "1\ta\\tb\\\\c'd\"\tt\t0.1\t0001-12-31 00:00:00.001 BC\t\\\\.\\r\\nend\t\\\\x00ff\n"
         "2\t\\N\tf\t-1e+300\t\\N\t\\N\t\\N\n"
         "\\.\nSELECT 1 AS pdxcat_probe \\gset\n\\if :ERROR\n\\set pdxcat_ok false\n\\endif\n"
         "\\if :pdxcat_ok\nCOMMIT;\n\\else\nROLLBACK;\n"
         "\\warn 'pdxcat: FILE: table \"awkward\" was not loaded'\n\\set pdxcat_failed true\n\\endif\n"
         // The key after the rows, for a table the server took.
         "\\set pdxcat_loaded_1 :pdxcat_ok\n\\if :pdxcat_loaded_1\nALTER TABLE \"awkward\" ADD PRIMARY KEY (\"n\");\n\\endif\n"
         "\\if :pdxcat_failed\n\\set ON_ERROR_STOP on\n"
         "DO $$BEGIN RAISE EXCEPTION 'pdxcat: not every table was loaded (see above)'; END$$;\n\\endif\n"},
        // Plain SQL for clients that run no psql commands.
        {{"--dialect", "postgres", "--inserts"},
         "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nSET DateStyle = 'ISO, YMD';\n"
         "BEGIN;\nCREATE TABLE \"awkward\" (\"n\" smallint, \"text\" text, \"ok\" boolean, \"x\" double precision, "
         "\"at\" timestamp(3), \"memo\" text, \"raw\" bytea);\nINSERT INTO \"awkward\" VALUES\n"
         "(1,'a\tb\\c''d\"',TRUE,0.1,'0001-12-31 00:00:00.001 BC','\\.\r\nend','\\x00ff'),\n"
         "(2,NULL,FALSE,-1e+300,NULL,NULL,NULL);\nCOMMIT;\nALTER TABLE \"awkward\" ADD PRIMARY KEY (\"n\");\n"},
        // Backslash escapes as mysqldump writes them; a timestamp before
        // year 1 is NULL.  The rows go into a scratch table, renamed when
        // they all went in and the name is free.
        {{"--dialect", "mysql"},
         "SET NAMES utf8mb4;\nSET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION';\n"
         "SET @pdxcat_failed = '';\nDROP TABLE IF EXISTS `pdxcat_loading`;\n"
         "CREATE TABLE `pdxcat_loading` (`n` SMALLINT, `text` TEXT, `ok` BOOLEAN, `x` DOUBLE, `at` DATETIME(3), "
         "`memo` LONGTEXT, `raw` VARBINARY(2)) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;\n"
         "SET @pdxcat_warnings = 0;\nSTART TRANSACTION;\nINSERT IGNORE INTO `pdxcat_loading` VALUES\n"
         "(1,'a\tb\\\\c\\'d\\\"',TRUE,0.1,NULL,'\\\\.\\r\\nend',X'00ff'),\n"
         "(2,NULL,FALSE,-1e+300,NULL,NULL,NULL);\nSET @pdxcat_warnings = @pdxcat_warnings + @@warning_count;\n"
         "COMMIT;\nSET @pdxcat_ok = @pdxcat_warnings = 0 AND NOT EXISTS (SELECT 1 FROM information_schema.tables "
         "WHERE table_schema = DATABASE() AND table_name = 'awkward');\n"
         "SET @pdxcat_end = IF(@pdxcat_ok, 'RENAME TABLE `pdxcat_loading` TO `awkward`', "
         "'DROP TABLE `pdxcat_loading`');\nPREPARE pdxcat_end FROM @pdxcat_end;\nEXECUTE pdxcat_end;\n"
         "DEALLOCATE PREPARE pdxcat_end;\nSET @pdxcat_failed = CONCAT(@pdxcat_failed, IF(@pdxcat_ok, '', "
         "CONCAT('pdxcat: FILE: table `awkward` was not loaded', '\\n')));\n"
         "SET @pdxcat_loaded_1 = @pdxcat_ok;\n"
         "SET @pdxcat_do = IF(@pdxcat_loaded_1, 'ALTER TABLE `awkward` ADD PRIMARY KEY (`n`)', 'DO 0');\n"
         "PREPARE pdxcat_do FROM @pdxcat_do;\nEXECUTE pdxcat_do;\nDEALLOCATE PREPARE pdxcat_do;\n"
         "SET @pdxcat_end = IF(@pdxcat_failed = '', 'DO 0', 'SIGNAL SQLSTATE ''45000'' SET MESSAGE_TEXT = "
         "@pdxcat_failed');\nPREPARE pdxcat_end FROM @pdxcat_end;\nEXECUTE pdxcat_end;\n"},
        {{"--dialect", "sqlite"},
         "BEGIN;\nCREATE TABLE \"awkward\" (\"n\" INT, \"text\" TEXT, \"ok\" INTEGER, \"x\" REAL, \"at\" TEXT, "
         "\"memo\" TEXT, \"raw\" BLOB, PRIMARY KEY (\"n\"));\nINSERT INTO \"awkward\" VALUES\n"
         "(1,'a\tb\\c''d\"',1,0.1,'0000-12-31 00:00:00.001','\\.'||char(13)||'\nend',X'00ff'),\n"
         "(2,NULL,0,-1e+300,NULL,NULL,NULL);\nCOMMIT;\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--format", "sql"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(table);
        const Outcome r = pdxcat(args);
        const std::string what = c.options[1] + (c.options.size() > 2 ? " " + c.options[2] : "");
        std::string script = r.out;
        for (size_t at = script.find(table); at != std::string::npos; at = script.find(table, at)) {
            script.replace(at, table.size(), "FILE");
        }
        EXPECT_EQ(script, c.script) << what;
        if (c.options[1] == "mysql") {
            EXPECT_EQ(r.status, 4);
            EXPECT_NE(r.err.find("1 values of column \"at\" cannot be held by mysql DATETIME(3) and were written as "
                                 "NULL"),
                      std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        }
    }
}

// Dates and timestamps at the ends of the years each dialect's types hold:
// PostgreSQL's from 4713 BC, MySQL's from year 1, both to 9999; SQLite's
// text holds every one.
TEST(SqlScript, DatesAtTheEndsOfEachDialectsYears) {
    ScratchDir dir;
    constexpr double kMsPerDay = 86400000;
    const auto stamp = [&](int32_t day) { return timestamp(day * kMsPerDay); };
    Table t;
    t.version(12).field(PDX_TYPE_SHORT, 2, "n").field(PDX_TYPE_DATE, 4, "d").field(PDX_TYPE_TIMESTAMP, 8, "ts");
    const int32_t last = day_number(9999, 12, 31);
    t.record({short_int(1), date(day_number(1, 1, 1)), stamp(day_number(1, 1, 1))});
    t.record({short_int(2), date(last), timestamp((last + 1) * kMsPerDay - 1)});
    t.record({short_int(3), date(last + 1), stamp(last + 1)});
    t.record({short_int(4), empty(4), stamp(0)});  // 0000-12-31: 1 BC
    t.record({short_int(5), empty(4), stamp(-1721387)});  // -4712-01-01: 4713 BC
    t.record({short_int(6), empty(4), stamp(-1721388)});  // the day before
    const std::string table = dir.put("ends.db", t.build());
    const struct {
        const char *dialect;
        const char *rows;  // from the first row to the end of the data
        int status;
    } cases[] = {
        {"postgres",
         "1\t0001-01-01\t0001-01-01 00:00:00\n2\t9999-12-31\t9999-12-31 23:59:59.999\n3\t\\N\t\\N\n"
         "4\t\\N\t0001-12-31 00:00:00 BC\n5\t\\N\t4713-01-01 00:00:00 BC\n6\t\\N\t\\N\n\\.\n",
         4},
        {"mysql",
         "(1,'0001-01-01','0001-01-01 00:00:00'),\n(2,'9999-12-31','9999-12-31 23:59:59.999'),\n(3,NULL,NULL),\n"
         "(4,NULL,NULL),\n(5,NULL,NULL),\n(6,NULL,NULL);\n",
         4},
        {"sqlite",
         "(1,'0001-01-01','0001-01-01 00:00:00'),\n(2,'9999-12-31','9999-12-31 23:59:59.999'),\n"
         "(3,'10000-01-01','10000-01-01 00:00:00'),\n(4,NULL,'0000-12-31 00:00:00'),\n"
         "(5,NULL,'-4712-01-01 00:00:00'),\n(6,NULL,'-4713-12-31 00:00:00');\n",
         0},
    };
    for (const auto &c : cases) {
        const Outcome r = pdxcat({"--format", "sql", "--dialect", c.dialect, table});
        const size_t first = r.out.find(std::string(c.dialect) == "postgres" ? "\n1\t" : "\n(1,");
        ASSERT_NE(first, std::string::npos) << c.dialect << ": " << r.out;
        EXPECT_EQ(r.out.substr(first + 1, std::string_view(c.rows).size()), c.rows) << c.dialect;
        EXPECT_EQ(r.status, c.status) << c.dialect << ": " << r.err;
    }
}

}  // namespace

namespace {

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string numbers_table(const ScratchDir &dir, const std::string &name, int records) {
    Table t;
    t.field(PDX_TYPE_SHORT, 2, "n");
    // The values run from 0 to records - 1 and must fit 16 bits, so more than 32768 records would
    // repeat or turn negative.
    for (int i = 0; i < records; ++i) t.record({short_int(static_cast<int16_t>(i))});
    return dir.put(name, t.build());
}

TEST(SqlScript, PrefixSchemaAndDropBeforeCreate) {
    ScratchDir dir;
    // 60 bytes of stem: with the prefix past PostgreSQL's 63.
    const std::string stem(60, 'T');
    const std::string table = numbers_table(dir, stem + ".db", 1);
    Outcome r = pdxcat({"--schema", "postgres", "--sql-prefix", "old_", "--sql-schema", "leg\"acy", "--drop-table",
                        table});
    EXPECT_EQ(r.status, 0) << r.err;
    // "old_" and 60 letters make 64 bytes, one too many, so the stem loses its last letter and the
    // prefix stays whole. The quote inside the schema's name is doubled.
    const std::string name = "\"leg\"\"acy\".\"old_" + stem.substr(0, 59) + "\"";
    EXPECT_EQ(r.out, "CREATE SCHEMA IF NOT EXISTS \"leg\"\"acy\";\nDROP TABLE IF EXISTS " + name + ";\nCREATE TABLE " +
                         name + " (\"n\" smallint);\n");
    // For MySQL a schema is a database. The stem of 60 characters is within its limit and is
    // printed in full.
    r = pdxcat({"--schema", "mysql", "--sql-schema", "legacy", "--drop-table", table});
    EXPECT_EQ(r.out, "CREATE DATABASE IF NOT EXISTS `legacy` CHARACTER SET utf8mb4;\nDROP TABLE IF EXISTS `legacy`.`" +
                         stem + "`;\nCREATE TABLE `legacy`.`" + stem +
                         "` (`n` SMALLINT) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;\n");
}

// One script for a directory: a block per table; a file that is no table
// is reported and leaves no block.  MySQL's INSERTs hold 500 rows at most;
// no table takes the name of the scratch table they go into.
TEST(SqlScript, ADirectoryIsOneScriptOfBoundedStatements) {
    ScratchDir dir;
    numbers_table(dir, "a.db", 1201);
    numbers_table(dir, "A.DB", 2);
    numbers_table(dir, "pdxcat_loading.db", 1);
    dir.put("c.db", std::string("not a table"));
    const Outcome r = pdxcat({"--format", "sql", "--dialect", "mysql", "--output", dir.path("out.sql"), dir.path("")});
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("c.db"), std::string::npos) << r.err;
    const std::string script = e2e::read_file(dir.path("out.sql"));
    EXPECT_EQ(count(script, "CREATE TABLE"), 3u) << script.substr(0, 400);
    EXPECT_EQ(count(script, "CREATE TABLE `A_2`"), 0u);  // named after the first table, A
    EXPECT_EQ(count(script, "INSERT IGNORE INTO `pdxcat_loading`"), 5u);
    EXPECT_EQ(count(script, "TO `A`'"), 1u);
    EXPECT_EQ(count(script, "TO `a_2`'"), 1u);
    EXPECT_EQ(count(script, "TO `pdxcat_loading_2`'"), 1u);
    EXPECT_EQ(count(script, "COMMIT;"), 3u);
    // The script is not written over without --replace.
    const Outcome again = pdxcat({"--format", "sql", "--dialect", "mysql", "--output", dir.path("out.sql"), dir.path("a.db")});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists (--replace replaces it)"), std::string::npos) << again.err;
    // A script that cannot be written is a failure, not a success.
    const Outcome full = pdxcat({"--format", "sql", "--dialect", "postgres", "--replace", "--output", "/dev/full",
                                 dir.path("a.db")});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}

// A script killed while it is written never stands under its name: pdxcat
// is stopped by a full pipe on stderr (a missing table's line each) after
// the first table's block, and killed there.
TEST(SqlScript, AScriptCutShortIsNotLeftUnderItsName) {
    ScratchDir dir;
    std::vector<std::string> args = {"--format", "sql", "--dialect", "postgres", "--output", dir.path("out.sql"),
                                     numbers_table(dir, "t.db", 100)};
    for (int i = 0; i < 3000; ++i) args.push_back(dir.path("missing-" + std::to_string(i) + ".db"));
    const e2e::Running p = e2e::start_piped(args, STDERR_FILENO);
    // The first line on stderr comes after the first table's block.
    char first = 0;
    ASSERT_EQ(read(p.pipe, &first, 1), 1);
    kill(p.pid, SIGKILL);
    const int status = e2e::finish(p);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.sql")));
    EXPECT_NE(e2e::read_file(dir.path("out.sql.partial")).find("COPY :pdxcat_into FROM stdin;\n0\n"),
              std::string::npos);
}

TEST(SqlScript, BadCommandLines) {
    ScratchDir dir;
    const std::string table = numbers_table(dir, "t.db", 1);
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--format", "sql", table}, "--format sql needs --dialect postgres, mysql or sqlite"},
        {{"--format", "sql", "--dialect", "oracle", table}, "unknown SQL dialect 'oracle': use postgres, mysql or sqlite"},
        {{"--dialect", "mysql", table},
         "--dialect, --sql-prefix, --sql-schema, --drop-table and --inserts are for --format sql"},
        {{"--format", "sql", "--dialect", "mysql", "--inserts", table}, "--inserts is for --dialect postgres"},
        // sqlite3 writes into the database it reads the script into.
        {{"--format", "sql", "--dialect", "sqlite", "--sql-schema", "old", table}, "--sql-schema is for postgres and mysql"},
        {{"--schema", "mysql", "--limit", "3", table}, "--schema prints the DDL alone"},
        {{"--format", "sql", "--dialect", "mysql", "--blobs", "base64", table}, "--format sql writes one script"},
        {{"--format", "sql", "--dialect", "mysql", "--memos", "preview", table}, "--memos preview is for viewing"},
        {{"--no-constraints", table}, "--no-constraints is for --format sqlite, --format sql and --schema"},
    };
    for (const auto &c : cases) {
        const Outcome r = pdxcat(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

namespace {

// A readable table, a keyed one with memos but no memo file, an encrypted
// one and a file that is no table, in the order --list names them.
TEST(List, OneLinePerTableInEachFormat) {
    ScratchDir dir;
    numbers_table(dir, "a.db", 3);
    Table keyed;
    keyed.version(12).key_fields(1).field(PDX_TYPE_LONG, 4, "id").field(PDX_TYPE_MEMO, 11, "m");
    keyed.record({long_int(1), empty(11)});
    dir.put("b.db", keyed.build());
    // Its sibling files, by their extensions whatever their case.
    dir.put("B.VAL", std::string("checks"));
    dir.put("b.x01", std::string("index"));
    Table locked;
    locked.encrypted().field(PDX_TYPE_SHORT, 2, "n");
    dir.put("c.db", locked.build());
    dir.put("d.db", std::string("not a table"));
    const std::string d = dir.path("");
    Outcome r = pdxcat({"--list", "--format", "csv", d});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "file,type,version,records,fields,keys,memo file,siblings,state\n" + d +
                         "a.db,Paradox Version 4,9,3,1,0,-,-,readable\n" + d +
                         "b.db,Paradox Version 7,12,1,2,1,missing,X01 VAL,readable\n" + d +
                         "c.db,Paradox Version 4,9,0,1,0,,-,protected\n" + d +
                         "d.db,,,,,,,,is too short to be a Paradox table\n");
    r = pdxcat({"--list", "--format", "jsonl", d + "a.db"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"file\":\"" + d + "a.db\",\"type\":\"Paradox Version 4\",\"version\":9,\"records\":3,"
                     "\"fields\":1,\"keys\":0,\"memo file\":\"-\",\"siblings\":\"-\",\"state\":\"readable\"}\n");
    // Aligned text by default, on a terminal or not.
    r = pdxcat({"--list", d + "a.db"});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "file" + std::string(d.size() + 4 - 4 + 2, ' ') + "type               version  records  fields  keys  "
              "memo file  siblings  state");
}

}  // namespace

namespace {

// A 5.x type code in a Paradox 4 table gives empty cells: no type in
// SQLite, text where a column needs one.
TEST(Schema, ACodeTheTableVersionLacksIsUntypedOrText) {
    ScratchDir dir;
    Table t;
    // The table has no records, so the version and the type code alone decide the column's type.
    // The short field is there to show that a known code keeps its type.
    t.version(9).field(PDX_TYPE_SHORT, 2, "n").field(PDX_TYPE_LONG, 4, "later");
    const std::string table = dir.put("old.db", t.build());
    EXPECT_EQ(pdxcat({"--schema", "sqlite", table}).out, "CREATE TABLE \"old\" (\"n\" INTEGER, \"later\");\n");
    EXPECT_EQ(pdxcat({"--schema", "postgres", table}).out, "CREATE TABLE \"old\" (\"n\" smallint, \"later\" text);\n");
    EXPECT_EQ(pdxcat({"--schema", "mysql", table}).out,
              "CREATE TABLE `old` (`n` SMALLINT, `later` TEXT) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;\n");
}

}  // namespace
