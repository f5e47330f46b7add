#include "options.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "code_page.h"
#include "pdxcat.h"
#include "system.h"

namespace pdxcat {
namespace {

constexpr char kUsage[] = "Usage: pdxcat [OPTION]... FILE...\n";

constexpr char kHelp[] = R"(Print a Paradox table (Paradox 2/3, 3.5, 4, 5 and 7) through libpdxfilter.
FILE - reads the table from standard input.  The memo file of a table with
memo fields lies beside it (FILE.mb for FILE.db; its name is matched without
regard to case).  Without a usable one (none found, unreadable, empty, or a
table whose name does not end in .db) memo cells show only the text kept in
the table, and the exit status is 4.

Output:
  --format FORMAT  table, csv, jsonl, sql or sqlite.  The default is table when
                   standard output is a terminal and csv otherwise.
                     table  aligned columns under the field names, as wide as
                            the field descriptions say (at most 40) and number
                            columns as their widest value; a longer text or
                            memo ends in an ellipsis; money with two decimals;
                            empty cells blank
                     csv    RFC 4180: a header line of field names, fields
                            quoted only when they hold a comma, a double quote,
                            CR or LF (a quote inside doubled), lines ending
                            with LF; empty cells are empty fields
                     jsonl  one JSON object per record, field names as keys
                            (a name an earlier key took gets _2, _3, ...);
                            short and long integers, autoincrements, numbers,
                            money and BCD as JSON numbers, logicals as
                            true/false, everything else as strings; null for
                            an empty cell
                     sql    one SQL script for --dialect (see SQL scripts)
                     sqlite every table into the database --output names%s
  --memos MODE     whole or preview.  whole (the default of csv, jsonl and
                   sqlite): every byte of each memo, line breaks kept, and
                   the bytes of BLOB, OLE and graphic fields for --blobs.
                   preview (the
                   default of table, which cuts long cells anyway): what a
                   viewer shows, the first 510 bytes of a memo longer than
                   512 with line breaks as spaces, BLOBs as their label
  --blobs WHAT     with whole values, BLOB, OLE and graphic cells as
                     label   their label, e.g. <BLOB Graphic> (the default)
                     base64  their bytes in base64; an empty BLOB is empty
                     hex     their bytes in lowercase hex
                     DIR     each non-empty BLOB written to a file in the
                             directory DIR (made if missing), named after the
                             table's name in the run, the record number (with
                             --record: "at" and its offset) and the field
                             (both made unique), with the extension its bytes
                             show (.bmp, .jpg, .png, .gif, .tif, .pcx, else
                             .bin); the cell holds the file's name.  A file
                             already there is kept and the table fails,
                             unless --replace.  A graphic's file is the
                             image itself
  --offsets        add each record's file offset, as a first column "offset"
  --limit N        stop after N records
  --record OFFSET  print only the record at file offset OFFSET, as --offsets
                   shows it
  --info           print the table's type, record count, code page, memo file,
                   whether the filter library gives whole values, its key's
                   fields, and one line
                   per field (name, type, stored size, width and the codes of
                   its preview description) instead of the records; not with
                   --format, --offsets, --limit, --record, --memos or --blobs
  --encoding NAME  the code page of the table's text, %s;
                   the default is the code page that the header of a
                   Paradox 4 or later table names, else CP437
  --list           one line per table instead of its records: file, type,
                   version byte, records, fields, key fields, memo file
                   (found, missing, or - for none needed) and state
                   (readable, encrypted, or why it cannot be read); aligned
                   text, or --format csv or jsonl
Numbers N and OFFSET are decimal, or hex with 0x.

CSV dialect (these options imply --format csv; without them the output is
the CSV above, byte for byte):
  --delimiter C    the field separator: one character, or tab
  --no-header      no line of field names
  --null TEXT      empty cells as TEXT, never quoted
  --quote WHEN     minimal (the default), all (every field but the
                   --null text), or none: a value that needs quotes stops
                   the output with status 1, and stderr names it
  --date-format P, --time-format P, --timestamp-format P
                   strftime patterns for dates, times and timestamps,
                   with %%L for milliseconds and %%f for microseconds
  --bool WORDS     logicals as true/false (the default), 1/0 or T/F

Several tables: FILE may be a directory, meaning every file in it whose
name ends in .db without regard to case.  Each table is named after its
file's stem; a stem used twice becomes NAME_2, NAME_3, ...
  --output-dir DIR write DIR/NAME.csv (or .jsonl) for each table; without it
                   several tables go to standard output only as table, each
                   after a title line "== FILE =="
  --replace        replace what --output-dir or --output already holds of
                   the same name; otherwise that table is an error
  --strict         write only tables read whole: a damaged one (status 4)
                   leaves nothing, as a table that failed
  -j, --jobs N     convert up to N tables at once (default: the number of
                   cores); SQLite is written from one thread, a table at a
                   time
A table that fails is reported and the others are converted; the run then
ends with status 5 and a line that counts the tables written, written with
damage, refused and failed.  No file or SQL table stays of a table that
failed, also after SIGINT, SIGTERM or SIGHUP; a damaged table's true records
are kept.  The database of --output is never read as a table.

SQLite:
  --output OUT     the database of --format sqlite, created when absent.
                   One table per Paradox table, columns named after the
                   fields in field order (an empty name becomes fieldN, N
                   its position; a repeated one NAME_2, ...): text, memo,
                   date (YYYY-MM-DD), time (HH:MM:SS[.mmm]), timestamp
                   (YYYY-MM-DD HH:MM:SS[.mmm]) and BCD (its decimal text)
                   as TEXT; short, long, autoincrement and logical (0/1) as
                   INTEGER; number and money as REAL; BLOB, OLE, graphic
                   and bytes as BLOB, the stored bytes (with --memos preview
                   BLOB, OLE and graphic fields hold their label); an empty
                   cell or text is NULL.  A keyed table's key fields are its
                   PRIMARY KEY, unless its rows repeat a key: then it is
                   written without one, with a warning.  The tables
                   pdxcat_tables (with each table's status and problems)
                   and pdxcat_fields describe each source.
                   Each table is written in one transaction; on a terminal
                   stderr shows its progress.

SQL scripts:
  --format sql --dialect D
                   one script, to standard output or --output FILE (not
                   written over without --replace), for psql (postgres),
                   mysql or mariadb (mysql) or sqlite3 (sqlite).  Each
                   table: CREATE TABLE, then its rows in one transaction
                   (PostgreSQL: COPY ... FROM stdin; else INSERTs of at
                   most 500 rows or 1 MiB), then COMMIT; a table that
                   fails ends with ROLLBACK (MySQL, whose CREATE TABLE
                   commits, then drops it).  Rows of a damaged table that
                   were read are kept, invalid values NULL, with status 4.
  --schema D       the CREATE TABLE statements alone
  --sql-prefix P   P before every table's name
  --sql-schema S   the tables in schema S (MySQL: database S), created
                   when absent
  --drop-table     DROP TABLE IF EXISTS before each CREATE TABLE
                   Types, postgres / mysql: text text / TEXT (VARCHAR(n) in
                   a key); short smallint / SMALLINT; long and
                   autoincrement integer / INT; number and money double
                   precision / DOUBLE; logical boolean / BOOLEAN; BCD
                   numeric(32,d) / DECIMAL(32,d) (over 30 decimals
                   VARCHAR); date date / DATE; time time(3) / TIME(3);
                   timestamp timestamp(3) / DATETIME(3); memos text /
                   LONGTEXT; BLOB, OLE and graphic bytea / LONGBLOB; bytes
                   bytea / VARBINARY(n).  MySQL tables are utf8mb4 with
                   binary collation.  sqlite: the types of --format sqlite.
                   The header's key is the PRIMARY KEY.  Names are quoted;
                   postgres cuts them to 63 bytes, mysql to 64 characters
                   and drops trailing blanks; a name already taken in its
                   table (mysql and sqlite: without regard to case) becomes
                   NAME_2, NAME_3, ...  A value the column cannot hold is
                   NULL and reported, and the status is 4: postgres dates
                   before 4713 BC (year -4712) or after 9999 (a year 0 or
                   before is written BC), times outside 00:00-24:00; mysql
                   dates before year 1 or after 9999, infinities and NaN
                   (and -0 arrives as 0); sqlite NaN.
  Every table of DIR into PostgreSQL, MySQL or MariaDB, and SQLite:
    createdb legacy
    pdxcat --format sql --dialect postgres DIR | psql -q -d legacy
    mariadb -e 'CREATE DATABASE legacy'
    pdxcat --format sql --dialect mysql DIR | mariadb legacy
    pdxcat --format sqlite --output legacy.sqlite DIR

Values: dates as YYYY-MM-DD; short and long integers and autoincrements in
decimal; numbers and money as the shortest of 15, 16 or 17 significant digits
that reads back as the same number; logicals as true or false; times as
HH:MM:SS and timestamps as YYYY-MM-DD HH:MM:SS, both with .mmm when the
milliseconds are not zero (a year before 0 as -YYYY); BCD as the exact decimal
with the field's number of decimals; bytes as lowercase hex; memos whole or as
a preview (--memos), in the table's code page like text; BLOB, OLE and graphic
fields as --blobs says.  Text is converted to UTF-8; a text ends at its first
zero byte; a byte that the code page cannot convert, and a zero byte in a
memo, show as \xNN.  An empty text is an empty string.

Library:
  --filter PATH    the libpdxfilter.so to load (also the environment variable
                   PDXFILTER); by default the one beside pdxcat, in the
                   directory above it (a build tree), or in ../lib.

  --help           show this text
  --version        show the version

Exit status: 0 success; 1 a file that cannot be read, a file that cannot be
written (the message gives the system's reason), a bad or contradictory
option or no filter library; 2 FILE is not a Paradox table of a version the
filter reads; 3 the table is encrypted; 4 the table was read, but it or its
memo file is damaged or incomplete: what was printed is true, and stderr
says what is missing, one line a kind and field with the first record it
concerns (a BCD cell whose digits are not all decimal reads as empty;
--format sql writes a value its column cannot hold as NULL);
5 several tables, and not every one ended with 0 (each reported on
stderr).  A single table keeps its own status.
)";

constexpr char kNoSqlite[] = " (not in this build: pdxcat was built without the SQLite library)";

// Decimal, or hex with 0x; a leading zero is no octal.
uint64_t parse_number(const std::string &option, const std::string &text, uint64_t max, uint64_t min = 0) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *first = text.data() + (hex ? 2 : 0);
    const char *last = text.data() + text.size();
    uint64_t v = 0;
    const std::from_chars_result r = std::from_chars(first, last, v, hex ? 16 : 10);
    if (first == last || r.ptr != last || r.ec != std::errc() || v > max || v < min) {
        usage_error(option + " takes a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                    text + "'");
    }
    return v;
}

// Options that ask for opposite things: a message, or nothing.
std::string contradiction(const Options &o) {
    if (o.info) {
        for (const auto &[given, name] : {std::pair{o.format.has_value(), "--format"}, {o.offsets, "--offsets"},
                                          {o.limit.has_value(), "--limit"}, {o.record.has_value(), "--record"},
                                          {o.whole_asked.has_value(), "--memos"}, {o.blobs != "label", "--blobs"}}) {
            if (given) return std::string("--info prints no records, so it takes no ") + name;
        }
    }
    if (o.record && o.limit == 0) return "--record prints one record, which --limit 0 forbids";
    return {};
}

// --format sql, --schema, --list and the CSV dialect: what they take, and
// which options they leave out.
void check_sql_options(Options &o) {
    if (!o.csv.is_default()) {
        if (o.format != Format::Csv && (o.format || o.sql || o.sqlite || o.list || o.info)) {
            usage_error("--delimiter, --no-header, --null, --quote, the --*-format and --bool options are for --format csv");
        }
        o.format = Format::Csv;
    }
    if (o.list && (o.sql || o.sqlite || o.info || o.offsets || o.limit || o.record || !o.output_dir.empty())) {
        usage_error("--list prints one line per table, with --format table, csv or jsonl only");
    }
    const bool named = !o.sql_names.prefix.empty() || !o.sql_names.schema.empty() || o.sql_names.drop_table;
    if (!o.sql) {
        if (o.dialect || named) usage_error("--dialect, --sql-prefix, --sql-schema and --drop-table are for --format sql and --schema");
        return;
    }
    if (!o.dialect) usage_error("--format sql needs --dialect postgres, mysql or sqlite");
    const bool schema_only = o.sql->schema_only;
    o.sql = o.sql_names;
    o.sql->dialect = *o.dialect;
    o.sql->schema_only = schema_only;
    if (o.info || !o.output_dir.empty() || o.blobs != "label" || (schema_only && (o.limit || o.record || o.offsets))) {
        usage_error(schema_only ? "--schema prints the DDL alone, to standard output or --output"
                                : "--format sql writes one script, to standard output or --output, and keeps a BLOB's bytes");
    }
    if (o.whole_asked == false) usage_error("--format sql and --schema move whole values; --memos preview is for viewing");
    if (schema_only) o.limit = 0;  // the tables are opened and described, not read
}

}  // namespace

[[noreturn]] void usage_error(const std::string &what) {
    throw Failure{kExitFailure, what + " (see pdxcat --help)"};
}

std::optional<Options> parse(const std::vector<std::string> &argv) {
    const int argc = static_cast<int>(argv.size());
    Options o;
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[static_cast<size_t>(i)];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::optional<std::string> inline_value;
        if (const size_t eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        const auto value = [&]() -> std::string {
            if (inline_value) return *inline_value;
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            return argv[static_cast<size_t>(++i)];
        };
        const auto no_value = [&] {
            if (inline_value) usage_error(arg + " takes no value");
        };
        if (arg == "--help" || arg == "-h") {
            no_value();
            std::fputs(kUsage, stdout);
            std::printf(kHelp, kHaveSqlite ? "" : kNoSqlite, kCodePageNames);
            return std::nullopt;
        } else if (arg == "--version") {
            no_value();
            std::printf("pdxcat %s\n", PDXCAT_VERSION);
            return std::nullopt;
        } else if (arg == "--format") {
            const std::string f = value();
            if (f == "table") {
                o.format = Format::Table;
            } else if (f == "csv") {
                o.format = Format::Csv;
            } else if (f == "jsonl") {
                o.format = Format::Jsonl;
            } else if (f == "sql") {
                o.sql.emplace();
            } else if (f == "sqlite") {
                if (!kHaveSqlite) usage_error(std::string("--format sqlite is not available") + kNoSqlite);
                o.sqlite = true;
            } else {
                usage_error("unknown format '" + f + "': use table, csv, jsonl, sql or sqlite");
            }
        } else if (arg == "--dialect" || arg == "--schema") {
            const std::string name = value();
            const std::optional<Dialect> d = dialect_named(name);
            if (!d) usage_error("unknown SQL dialect '" + name + "': use postgres, mysql or sqlite");
            if (arg == "--schema") o.sql.emplace().schema_only = true;
            o.dialect = d;
        } else if (arg == "--sql-prefix" || arg == "--sql-schema") {
            (arg == "--sql-prefix" ? o.sql_names.prefix : o.sql_names.schema) = value();
        } else if (arg == "--drop-table") {
            no_value();
            o.sql_names.drop_table = true;
        } else if (arg == "--list") {
            no_value();
            o.list = true;
        } else if (csv_option(arg, value, o.csv)) {
            if (arg == "--no-header") no_value();
        } else if (arg == "--info") {
            no_value();
            o.info = true;
        } else if (arg == "--offsets") {
            no_value();
            o.offsets = true;
        } else if (arg == "--limit") {
            o.limit = parse_number(arg, value(), UINT64_MAX);
        } else if (arg == "--record") {
            o.record = static_cast<uint32_t>(parse_number(arg, value(), UINT32_MAX));
        } else if (arg == "--memos") {
            const std::string m = value();
            if (m != "whole" && m != "preview") usage_error("unknown --memos '" + m + "': use whole or preview");
            o.whole_asked = m == "whole";
        } else if (arg == "--blobs") {
            o.blobs = value();
            if (o.blobs.empty()) usage_error("--blobs needs label, base64 or a directory");
        } else if (arg == "--encoding") {
            o.encoding = value();
            if (o.encoding.empty()) usage_error("--encoding needs a name");
        } else if (arg == "--output" || arg == "--output-dir") {
            std::string &path = arg == "--output" ? o.output : o.output_dir;
            path = value();
            if (path.empty()) usage_error(arg + " needs a path");
        } else if (arg == "--replace") {
            no_value();
            o.replace = true;
        } else if (arg == "--strict") {
            no_value();
            o.strict = true;
        } else if (arg == "--jobs" || arg.compare(0, 2, "-j") == 0) {
            const std::string n = arg.size() > 2 && arg[1] == 'j' ? arg.substr(2) : value();
            o.jobs = static_cast<unsigned>(parse_number("--jobs", n, 1024, 1));
        } else if (arg == "--filter") {
            o.filter = value();
            if (o.filter.empty()) usage_error("--filter needs a path");
        } else {
            usage_error("unknown option " + arg);
        }
    }
    if (files.empty()) usage_error("no FILE given");
    o.files = std::move(files);
    check_sql_options(o);
    if (o.sqlite && o.output.empty()) usage_error("--format sqlite needs --output OUT, the database to write");
    if (!o.output.empty() && !o.sqlite && !o.sql) {
        usage_error("--output names the database of --format sqlite or the script of --format sql; csv and jsonl "
                    "files go to --output-dir DIR");
    }
    if (o.info && (o.sqlite || !o.output_dir.empty())) usage_error("--info prints to standard output");
    if (o.sqlite && o.blobs != "label") usage_error("--blobs is for csv and jsonl: SQLite keeps a BLOB's bytes");
    if (const std::string c = contradiction(o); !c.empty()) usage_error(c);
    if (!o.output_dir.empty()) {
        if (o.sqlite || o.format == Format::Table) usage_error("--output-dir writes csv or jsonl files");
        if (!o.format) o.format = Format::Csv;
    }
    if (o.filter.empty()) {
        o.filter = system::environment("PDXFILTER");
    }
    return o;
}

Format output_format(const Options &o) { return o.format.value_or(system::is_terminal(stdout) ? Format::Table : Format::Csv); }

bool whole_values(const Options &o) {
    const Format format = output_format(o);
    // CSV, JSON lines and SQLite export whole values; the aligned table is a preview.
    const bool database = o.sqlite || o.sql;
    const bool whole = !o.info && !o.list && o.whole_asked.value_or(database || format != Format::Table);
    if (whole && !database && format == Format::Table) usage_error("--memos whole cannot be used with --format table");
    if (!whole && o.blobs != "label") {
        usage_error("--blobs " + o.blobs + " needs whole values, which --memos preview and --format table do not give");
    }
    return whole;
}

}  // namespace pdxcat
