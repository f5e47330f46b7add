// pdxcat: prints a Paradox table through libpdxfilter, loaded as a viewer
// loads it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "blobs.h"
#include "damage.h"
#include "filter_library.h"
#include "list.h"
#include "pdxcat.h"
#include "posix_file.h"
#include "recognise.h"
#include "session.h"
#include "sql_writer.h"
#include "sqlite_writer.h"
#include "table_input.h"
#include "unfinished.h"
#include "values.h"
#include "writers.h"

namespace pdxcat {
namespace {

constexpr char kUsage[] = "Usage: pdxcat [OPTION]... FILE...\n";

// This text is a printf format with one string argument, the %s after "names" in the list of
// formats. A literal percent sign must therefore be doubled, as in %%L and %%f, and a second
// conversion would need a second argument in parse.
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
  --encoding NAME  the code page of the table's text, any name iconv knows;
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
concerns (a BCD cell whose digits are not all decimal prints empty;
--format sql writes a value its column cannot hold as NULL);
5 several tables, and not every one ended with 0 (each reported on
stderr).  A single table keeps its own status.
)";

// Starts with a blank because it is appended to other text: to the sqlite entry of the help and to
// the message that refuses --format sqlite.
constexpr char kNoSqlite[] = " (not in this build: pdxcat was built without the SQLite library)";

// The cap record_columns puts on a column's first width. widen may later take a column of numbers
// past it, since numbers are not cut.
constexpr int kMaxColumnWidth = 40;
// The rows and the headings that print_info builds must both have this many entries, in the same
// order.
constexpr size_t kFieldInfoColumns = 10;

// What the command line asked for, filled by parse and then settled by check_sql_options. The
// optional members tell "not given" from a given value, which the checks for contradictions and
// the defaults rely on: an empty format is decided later by output_format, and an empty limit
// means no limit while 0 means no records.
struct Options {
    std::optional<Format> format;
    bool sqlite = false;
    bool info = false;
    bool offsets = false;
    std::optional<uint64_t> limit;
    std::optional<uint32_t> record;
    std::string encoding;
    std::string filter;
    std::vector<std::string> files;
    std::string output;      // --format sqlite: the database
    std::string output_dir;  // csv, jsonl: a file per table
    bool replace = false;
    bool strict = false;     // a damaged table is not written
    unsigned jobs = 0;       // 0: the number of cores
    std::optional<bool> whole_asked;  // --memos whole (true) or preview (false)
    std::string blobs = "label";
    bool list = false;                      // --list
    // Having a value is what marks a script run. parse only creates it; the dialect and the names
    // are filled in by check_sql_options once all arguments are known.
    std::optional<SqlScriptOptions> sql;    // --format sql or --schema
    std::optional<Dialect> dialect;         // --dialect
    // Kept apart from `sql` because these options may come before --format sql or --schema, whose
    // emplace starts from a fresh object and would lose them.
    SqlScriptOptions sql_names;             // --sql-prefix, --sql-schema, --drop-table
    CsvDialect csv;
};

// Does not return: the Failure travels to main, which prints the message and ends with
// kExitFailure. Callers rely on that and go on without a return of their own.
[[noreturn]] void usage_error(const std::string &what) {
    throw Failure{kExitFailure, what + " (see pdxcat --help)"};
}

// Decimal, or hex with 0x; a leading zero is no octal.
uint64_t parse_number(const std::string &option, const std::string &text, uint64_t max, uint64_t min = 0) {
    // The prefix counts only with something after it. A bare "0x" is read as decimal, stops at the
    // x and is refused below.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *first = text.data() + (hex ? 2 : 0);
    const char *last = text.data() + text.size();
    uint64_t v = 0;
    const std::from_chars_result r = std::from_chars(first, last, v, hex ? 16 : 10);
    // The whole text must be used up, so "12k" fails, as do blanks and signs, which from_chars
    // does not take for an unsigned type. Overflow arrives as an error code. Accepted examples:
    // "0x1F" is 31 and "010" is 10.
    if (first == last || r.ptr != last || r.ec != std::errc() || v > max || v < min) {
        usage_error(option + " takes a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                    text + "'");
    }
    return v;
}

// Options that ask for opposite things: a message, or nothing.
std::string contradiction(const Options &o) {
    if (o.info) {
        // The first pair names its type so that the list can be deduced; the other braces convert
        // to it. Options are judged by whether they were given or differ from their default, so
        // --blobs label passes unnoticed beside --info.
        for (const auto &[given, name] : {std::pair{o.format.has_value(), "--format"}, {o.offsets, "--offsets"},
                                          {o.limit.has_value(), "--limit"}, {o.record.has_value(), "--record"},
                                          {o.whole_asked.has_value(), "--memos"}, {o.blobs != "label", "--blobs"}}) {
            if (given) return std::string("--info prints no records, so it takes no ") + name;
        }
    }
    // An empty optional does not equal 0, so this holds only for a limit that was really given as
    // 0.
    if (o.record && o.limit == 0) return "--record prints one record, which --limit 0 forbids";
    return {};
}

// --format sql, --schema, --list and the CSV dialect: what they take, and
// which options they leave out.
void check_sql_options(Options &o) {
    // A CSV dialect option implies CSV when no other kind of output was asked for. An explicit
    // --format csv passes, also with --list or --info as far as this test goes; any other format,
    // or one of those modes without --format csv, is refused. The format is set here so that the
    // later checks in parse see it.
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
    // Without a script the dialect and the naming options have nothing to act on, so they are an
    // error and not silently dropped. The rest of the function can then count on o.sql having a
    // value.
    if (!o.sql) {
        if (o.dialect || named) usage_error("--dialect, --sql-prefix, --sql-schema and --drop-table are for --format sql and --schema");
        return;
    }
    if (!o.dialect) usage_error("--format sql needs --dialect postgres, mysql or sqlite");
    // The next assignment replaces the whole object with the collected names, so this flag has to
    // be saved before it and put back after it. The dialect comes from --dialect or from --schema,
    // which sets both.
    const bool schema_only = o.sql->schema_only;
    o.sql = o.sql_names;
    o.sql->dialect = *o.dialect;
    o.sql->schema_only = schema_only;
    if (o.info || !o.output_dir.empty() || o.blobs != "label" || (schema_only && (o.limit || o.record || o.offsets))) {
        usage_error(schema_only ? "--schema prints the DDL alone, to standard output or --output"
                                : "--format sql writes one script, to standard output or --output, and keeps a BLOB's bytes");
    }
    // True only for an explicit --memos preview: an empty optional does not equal false, and
    // without the option whole_values picks whole values for a script.
    if (o.whole_asked == false) usage_error("--format sql and --schema move whole values; --memos preview is for viewing");
    if (schema_only) o.limit = 0;  // the tables are opened and described, not read
}

// Returns nothing when the run ends here (--help, --version).
std::optional<Options> parse(int argc, char **argv) {
    Options o;
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is shorter than 2 characters and so counts as a file, which stands for
        // standard input. After "--" even a name that starts with a dash is a file.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::optional<std::string> inline_value;
        // Only the first equals sign splits, so --null=a=b gives the option --null the value
        // "a=b". Options with a single dash are not split.
        if (const size_t eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        // Takes the part after the equals sign, or else the next argument, which it consumes by
        // moving i. A branch must therefore call it at most once for an option, or it would
        // swallow a file name.
        const auto value = [&]() -> std::string {
            if (inline_value) return *inline_value;
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            return argv[++i];
        };
        // Options that take no value call this, so that --strict=no is an error and not taken as
        // --strict.
        const auto no_value = [&] {
            if (inline_value) usage_error(arg + " takes no value");
        };
        if (arg == "--help" || arg == "-h") {
            no_value();
            std::fputs(kUsage, stdout);
            // The second argument fills the %s of kHelp: nothing when SQLite is built in, else the
            // remark that it is not.
            std::printf(kHelp, kHaveSqlite ? "" : kNoSqlite);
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
            // --list only sets a flag here; check_sql_options weighs it against the other modes,
            // and main takes its own path for it before a batch is set up.
            o.list = true;
        } else if (csv_option(arg, value, o.csv)) {
            // Of the CSV options only this one takes no value, so the check is made here for it
            // alone.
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
            // Records the choice in either direction. Left empty, it lets whole_values choose by
            // the kind of output.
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
            // Three spellings meet here: "-j8" carries its number in the same argument, while "-j
            // 8" and "--jobs 8" fetch it with value(). The test for 'j' in second place keeps
            // --jobs, whose second character is a dash, out of the first case.
            const std::string n = arg.size() > 2 && arg[1] == 'j' ? arg.substr(2) : value();
            // The least value is 1, because 0 in `jobs` stands for an option not given, which main
            // replaces with the number of cores.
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
    // Runs before the checks below because it can set the format to CSV and settles o.sql, and
    // both are tested there.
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
        // With --output-dir the default is CSV even on a terminal. Left empty, the format would
        // follow standard output in output_format, though the tables go to files.
        if (!o.format) o.format = Format::Csv;
    }
    // The option wins over the environment. If both are absent or empty, the path stays empty and
    // FilterLibrary searches its default places.
    if (o.filter.empty()) {
        if (const char *env = std::getenv("PDXFILTER"); env != nullptr) o.filter = env;
    }
    return o;
}

// The encoding of the table's text: the option, else the header's code page.
std::string table_encoding(const Options &o, const TableFacts &facts) {
    if (!o.encoding.empty()) return o.encoding;
    // A header with code page 1252 gives "CP1252"; one with 0 names none and gives "CP437".
    // convert decides what happens when iconv does not know the name.
    return "CP" + std::to_string(facts.code_page != 0 ? facts.code_page : 437);
}

// Trouble that leaves what is printed true but incomplete: one line on
// stderr each, and the run ends with kExitDamaged.
class Damage {
public:
    explicit Damage(const std::string &file) : file_(file) {}
    void report(const std::string &what) {
        std::fflush(stdout);  // after what was printed before it
        std::fprintf(stderr, "pdxcat: %s: %s\n", file_.c_str(), what.c_str());
        lines_.push_back(what);
    }
    // A single report is enough to turn the table's status into kExitDamaged.
    int status() const { return lines_.empty() ? kExitOk : kExitDamaged; }
    const std::vector<std::string> &lines() const { return lines_; }

private:
    // A reference, not a copy: the string given to the constructor must outlive this object. In
    // convert it is the job's own file name.
    const std::string &file_;
    std::vector<std::string> lines_;
};

// The memo file as --info names it, and why memo cells show only the text
// kept in the table (empty while the memo file is open).
struct MemoFileState {
    std::string shown;
    std::string trouble;
};

// Tries the cases from best to worst: an open memo file, a table name that can lead to none, a
// file that was found but refused, and none found. It reads file_log(), which convert clears at
// its start, so the answer is about the current table. `trouble` ends up in the damage lines and
// `shown` in --info.
MemoFileState memo_file_state(const Session &s, const std::string &file, bool named) {
    const std::string &refused = file_log().memo_refused;
    if (s.memo_open()) return {file_log().last_opened, ""};
    if (!named) {
        return {"none: the table's name does not end in .db",
                "has memo fields, but its name does not end in .db, so it names no memo file"};
    }
    if (!refused.empty()) return {refused + " (not used)", "memo file " + refused};
    // The name the filter asks for: the table's, its next-to-last character M.
    std::string asked = file;
    // Needs a name that ends in .db, which the test of `named` has made sure of: "orders.db"
    // becomes "orders.Mb". On a shorter name the index would run below zero.
    asked[asked.size() - 2] = 'M';
    return {"none found", "no memo file " + asked};
}

// Why VwStreamOpen refused a table that pdxcat recognised.
std::string refusal(const TableFacts &facts, int32_t result) {
    // Too many fields is a cause that can be named from the header alone. For other causes the
    // message can only pass on the library's result code.
    if (facts.field_count > PDX_MAX_FIELDS) {
        return "has " + std::to_string(facts.field_count) + " fields; the filter reads at most " +
               std::to_string(PDX_MAX_FIELDS);
    }
    return "the filter does not read this table (VwStreamOpen gave " + std::to_string(result) + ")";
}

void print_info(const Session &s, const std::string &file, const TableFacts &facts, bool memo_fields, bool memo_named,
                const std::string &encoding, TextDecoder &decoder) {
    std::printf("type: %s\n", s.info().typeName);
    std::printf("records: %u\n", facts.record_count);
    std::printf("code page: %s\n", encoding.c_str());
    if (memo_fields) std::printf("memo file: %s\n", memo_file_state(s, file, memo_named).shown.c_str());
    std::printf("whole values: %s\n", has_whole_values(s.routines()) ? "yes" : "no (this filter library gives previews only)");
    // The header's key: its leading fields.
    std::string key;
    // Bounded by both counts, because the header may claim more key fields than the session
    // describes. In that case the line after the loop replaces the list with a plain statement.
    for (size_t i = 0; i < facts.key_fields && i < s.fields().size(); ++i) {
        key += (i > 0 ? ", " : "") + decoder.to_utf8(s.fields()[i].name);
    }
    if (facts.key_fields > s.fields().size()) key = std::to_string(facts.key_fields) + " fields, more than the table has";
    std::printf("key: %s\n", key.empty() ? "none" : key.c_str());
    std::printf("fields: %zu\n", s.fields().size());

    std::vector<std::vector<Value>> rows;
    const auto text = [](std::string t) { return Value{Value::Form::Text, std::move(t)}; };
    const auto number = [](int64_t n) { return Value{Value::Form::Number, std::to_string(n)}; };
    int i = 0;
    // Builds one row per field, numbered from 1, with its values in the order of the headings in
    // `names` below. The two lists must be changed together, along with kFieldInfoColumns.
    for (const Field &f : s.fields()) {
        // The library's name; the 5.x/7.x types have one only in tables of those versions.
        const char *type = f.info != nullptr ? f.info->name : nullptr;
        const PdxFieldDef &d = f.def;
        rows.push_back({number(++i), text(decoder.to_utf8(f.name)),
                        text(type != nullptr ? type : "code " + std::to_string(f.type)), number(f.size),
                        number(d.width), number(d.cellKind), number(d.cellSubKind), number(d.cellFormat),
                        number(d.cellParam), number(d.cellFlag)});
    }
    const char *names[kFieldInfoColumns] = {"#",    "name", "type",   "size",  "width",
                                            "kind", "sub",  "format", "param", "flag"};
    std::vector<Column> columns;
    for (size_t c = 0; c < kFieldInfoColumns; ++c) {
        // Columns 1 and 2, the name and the type, hold text, and the other eight hold numbers. The
        // width is fitted to the rows, so the rows must be complete before the columns are made.
        columns.push_back({names[c], c != 1 && c != 2, fitted_width(names[c], rows, c)});
    }
    auto writer = make_writer(Format::Table, stdout);
    writer->begin(columns);
    for (const auto &row : rows) writer->record(row);
}

std::vector<Column> record_columns(const Session &s, const Options &o, const TableFacts &facts,
                                   TextDecoder &decoder) {
    std::vector<Column> columns;
    if (o.offsets) {
        // The heading "offset" takes 6 characters, and an offset inside the file has no more
        // digits than the file's size: a file of 12345678 bytes gives a width of 8.
        columns.push_back({"offset", true, std::max(6, static_cast<int>(std::to_string(facts.file_size).size()))});
    }
    for (const Field &f : s.fields()) {
        std::string name = decoder.to_utf8(f.name);
        // Starts from the wider of the description's width and the heading, so that the name fits
        // unless the cap below cuts it. The two tests after it can only widen the column further.
        int width = std::max(f.def.width, display_width(name));
        // A BLOB field's width is that of its leader; its cells are labels,
        // as wide as its description's cell parameter.
        if (is_blob(f)) width = std::max(width, int{f.def.cellParam});
        // Bytes print as two hex digits each.
        if (is_bytes(f)) width = std::max(width, 2 * (f.size & 0xFF));
        // The clamp keeps a column at least 1 wide, also when both the described width and the
        // name are empty, and at most kMaxColumnWidth.
        columns.push_back({std::move(name), f.def.cellFlag == 1, std::clamp(width, 1, kMaxColumnWidth)});
    }
    return columns;
}

// Without --format the answer depends on what standard output is, a table for a terminal and CSV
// for a pipe or a file. Database and script runs leave the format empty as well, so for them the
// result says nothing about what is written, and callers have to look at o.sqlite and o.sql first.
Format output_format(const Options &o) { return o.format.value_or(isatty(STDOUT_FILENO) ? Format::Table : Format::Csv); }

void flush_output() {
    // Results of single prints are not checked where they happen. ferror remembers an earlier
    // failed write even when this last flush succeeds, so a full disk or a closed pipe is still
    // noticed here.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        throw Failure{kExitFailure, std::string("cannot write the output: ") + std::strerror(errno)};
    }
}

// Widens the number columns, which are never cut, to the values' widths.
void widen(std::vector<Column> &columns, const std::vector<Value> &values) {
    // Values and columns are matched by position; both start with the offset when --offsets is
    // given. A value that is no number leaves its column as it was.
    for (size_t i = 0; i < values.size() && i < columns.size(); ++i) {
        if (values[i].form == Value::Form::Number) columns[i].width = std::max(columns[i].width, table_width(values[i]));
    }
}

// The damage the library reports in the open and in the reading that
// converts, not in one that measures or looks for --record's offset.
class DamageCount {
public:
    // Registers with the session, before its open.
    DamageCount(Session &s, bool numbered) : s_(s), numbered_(numbered) {
        // The callback holds the address of this object, so the object must stay in place while
        // the session can still report.
        s.report_damage([this](uintptr_t kind, intptr_t field, uintptr_t position) {
            // The record being read has not been handed over yet, hence the + 1: damage met after
            // 4 records belongs to record 5. With --record the reading has no numbers, and 0 makes
            // the line say "the record at offset" instead.
            if (counting_) log_.add(kind, field, static_cast<uint32_t>(position), numbered_ ? s_.records_handed() + 1 : 0);
        });
    }
    void count(bool on) { counting_ = on; }
    const DamageLog &log() const { return log_; }

private:
    Session &s_;
    bool numbered_;
    bool counting_ = true;
    DamageLog log_;
};

// The records to convert: every one the walk delivers, at most --limit, or
// the one --record names.
class RecordWalk {
public:
    // Throws Failure when no record starts where --record says.
    RecordWalk(Session &s, const Options &o, const std::string &file, DamageCount &damage)
        : s_(s), o_(o), damage_(damage) {
        if (!o.record) return;
        // Only an offset the walk arrives at starts a record.
        bool delivered = false;
        // A trial walk that hands nothing on. convert has switched damage counting off by now, so
        // what it meets is not reported. stop() ends it at the match; without a match it runs
        // through the whole table before the error is thrown.
        s.read(UINT64_MAX, [&](const Record &r) {
            if (r.offset == *o.record) {
                delivered = true;
                s.stop();
            }
        });
        if (!delivered) throw Failure{kExitFailure, file + ": no record starts at offset " + std::to_string(*o.record)};
    }

    // Hands each record to `use` with its number from 1; the number handed.
    // Damage counts in the reading that converts (`audited`).
    uint64_t read(const std::function<void(const Record &, uint64_t)> &use, bool audited) {
        uint64_t records = 0;
        // Raises the number before the call, so the first record is 1 and the count returned at
        // the end is that of the records handed to `use`.
        const auto each = [&](const Record &r) { use(r, ++records); };
        // Counting is on for this reading only when asked, and goes off again below, so that
        // reading the table once more cannot add to the log by accident.
        damage_.count(audited);
        if (o_.record) {
            s_.read_record(*o_.record, each);
        } else {
            // With --limit 0, which --schema sets for itself, `use` is given nothing and the table
            // is only opened and described.
            s_.read(o_.limit.value_or(UINT64_MAX), each);
        }
        damage_.count(false);
        return records;
    }

private:
    Session &s_;
    const Options &o_;
    DamageCount &damage_;
};

// Prints the records to `out`; the number printed.
uint64_t print_records(Session &s, const Options &o, RecordWalk &walk, const TableFacts &facts, TextDecoder &decoder,
                       BlobOutput &blobs, FILE *out) {
    // One vector serves all records: it is cleared and refilled for each one, so a `use` function
    // must take what it needs before it returns.
    std::vector<Value> values;
    // Turns a record into a row of values and hands it to `use`. The measuring pass and the
    // printing pass share it, so both see the same cells in the same positions.
    const auto read = [&](const std::function<void(const std::vector<Value> &)> &use, bool audited) {
        return walk.read(
            [&](const Record &r, uint64_t number) {
                values.clear();
                if (o.offsets) {
                    values.push_back({Value::Form::Number, std::to_string(r.offset), static_cast<double>(r.offset)});
                }
                // A BLOB's file is named after its record: its number, or its
                // offset when only that record is read.
                const std::string record = o.record ? "at" + std::to_string(r.offset) : std::to_string(number);
                for (size_t i = 0; i < r.cells.size(); ++i) {
                    // BLOB cells go to BlobOutput, which may write a file for them; the others
                    // become text, with the CSV dialect's formats for dates, times and logicals.
                    const Cell &c = r.cells[i];
                    values.push_back(c.kind == Cell::Kind::Blob ? blobs.value(c, s.fields()[i].type, i, record)
                                                                : csv_value(c, decoder, s.date_base(), o.csv));
                }
                use(values);
            },
            audited);
    };

    const Format format = output_format(o);
    std::vector<Column> columns = record_columns(s, o, facts, decoder);
    // An aligned table is read twice, first to find the widths and then to print, because the
    // headings go out before the first record. The position is taken before the first pass and
    // restored after it. The first pass writes no BLOB files, since whole_values allows nothing
    // but labels with this format. Only the second pass counts damage.
    if (format == Format::Table) {
        // Columns as wide as what they will print: a first reading measures.
        const Session::Position start = s.tell();
        read([&](const std::vector<Value> &v) { widen(columns, v); }, false);
        s.seek(start);
    }
    auto writer = make_writer(format, out, o.csv);
    writer->begin(columns);
    const uint64_t records = read([&](const std::vector<Value> &v) { writer->record(v); }, true);
    writer.reset();  // its last lines out before a report
    return records;
}

// Whether the tables are read as whole values; a usage error when the
// options ask for whole values where they cannot be had.
bool whole_values(const Options &o) {
    const Format format = output_format(o);
    // CSV, JSON lines and SQLite export whole values; the aligned table is a preview.
    const bool database = o.sqlite || o.sql;
    // --info and --list have no use for whole values, whatever else was given. Otherwise --memos
    // decides, and without it databases, scripts, CSV and JSON lines get whole values and the
    // aligned table gets previews.
    const bool whole = !o.info && !o.list && o.whole_asked.value_or(database || format != Format::Table);
    // The test of `database` is needed because a script or database run on a terminal also gets
    // Table from output_format, although it prints no table.
    if (whole && !database && format == Format::Table) usage_error("--memos whole cannot be used with --format table");
    // Any --blobs other than the labels needs the stored bytes, which a preview does not carry, so
    // asking for both is an error here and not a surprise in the output.
    if (!whole && o.blobs != "label") {
        usage_error("--blobs " + o.blobs + " needs whole values, which --memos preview and --format table do not give");
    }
    return whole;
}

// --output of --format sql: the script in place of standard output.
void open_script_output(const Options &o) {
    if (o.output.empty()) return;
    if (!o.replace && access(o.output.c_str(), F_OK) == 0) {
        throw Failure{kExitFailure, o.output + " exists (--replace replaces it)"};
    }
    // freopen puts the file in the place of stdout, so later writes to stdout, including those of
    // the SqlScript, land in it. Mode "w" empties an existing file at once, which is why the check
    // for --replace comes first.
    if (std::freopen(o.output.c_str(), "w", stdout) == nullptr) {
        throw Failure{kExitFailure, o.output + ": " + std::strerror(errno)};
    }
}

// One table, read with `filter`, to `dest`.
int convert(const Options &o, const FilterLibrary &filter, const TableJob &job, Destination &dest) {
    // Kept as the user wrote it for all messages; the name given to the library further down can
    // be a different one.
    const std::string &file = job.file;
    const bool whole = whole_values(o);
    // Starts a fresh log, because the memo file's name, a refused memo file and a read error are
    // taken from it below and must not come from a table read earlier.
    file_log() = FileLog{};
    OwnedFile table(open_table(file));
    TableFacts facts{};
    try {
        // recognise gets only the descriptor and so cannot name the file. The path is put in front
        // of its message, and the same Failure goes on with its status unchanged.
        facts = recognise(table->fd);
    } catch (Failure &f) {
        f.message = file + ": " + f.message;
        throw;
    }

    std::string encoding = table_encoding(o, facts);
    std::optional<TextDecoder> decoder;
    try {
        decoder.emplace(encoding);
    } catch (const Failure &) {
        // An encoding the user named must exist, or the table fails. One that came from the header
        // is only a hint: a warning is printed and CP437 takes its place, and `encoding` is
        // changed too, so that later uses of it name what was really used.
        if (!o.encoding.empty()) throw;
        std::fprintf(stderr, "pdxcat: %s: iconv does not know the table's code page %s; reading it as CP437\n",
                     file.c_str(), encoding.c_str());
        encoding = "CP437";
        decoder.emplace(encoding);
    }

    const bool memo_named = names_memo_file(file);
    const std::string name = !memo_named        ? stand_in_name(*table)
                             : !fits_filter(file) ? long_name_stand_in(*table, file)
                                                  : file;
    Session s(filter.routines(), table.release());
    // Has to be registered before the open, or damage met there would be lost. The second argument
    // is false with --record, whose reading has no record numbers.
    DamageCount damage_count(s, !o.record);
    const int32_t opened = s.open(facts.file_id, name);
    // Off until the reading whose records are put out; the search for --record's offset and the
    // measuring pass lie in between.
    damage_count.count(false);
    // A read that failed is the file's trouble, not the table's.
    if (opened != 0) throw refused(opened, file, refusal(facts, opened));
    // A library that cannot give whole values is refused before anything is printed. Going on
    // would pass off shortened memos as complete ones.
    if (whole && !s.ask_whole_values()) {
        throw Failure{kExitFailure, "the filter library gives previews only; use --memos preview"};
    }
    // Comes before the first use of s.fields() below: the memo test, the names and the columns are
    // all taken from that list.
    s.describe();
    const bool memo_fields = std::any_of(s.fields().begin(), s.fields().end(), is_memo);

    Damage damage(file);
    std::optional<BlobOutput> blobs;  // its files go again unless the table ends well
    if (o.info) {
        print_info(s, file, facts, memo_fields, memo_named, encoding, *decoder);
    } else {
        std::vector<std::string> names;
        for (const Field &f : s.fields()) names.push_back(decoder->to_utf8(f.name));
        const bool memo_was_open = s.memo_open();
        RecordWalk walk(s, o, file, damage_count);
        uint64_t records = 0;
        // There are two kinds of destination. One with `rows` takes the records themselves, after
        // a begin that describes the table; one without gets formatted text on dest.out, and only
        // then is a BlobOutput made.
        if (dest.rows != nullptr) {
            dest.rows->begin({facts, s, encoding, *decoder, o.offsets});
            records = walk.read([&](const Record &r, uint64_t) { dest.rows->record(r); }, true);
        } else {
            blobs.emplace(o.blobs, job.blob_stem, names, filter.blob_labels(), o.replace);
            records = print_records(s, o, walk, facts, *decoder, *blobs, dest.out);
        }
        // BLOB cells shown as labels lose nothing to a memo file's damage.
        std::vector<bool> unshown;
        for (const Field &f : s.fields()) unshown.push_back(!o.sqlite && o.blobs == "label" && is_blob(f));
        const std::string memo_trouble = memo_fields ? memo_file_state(s, file, memo_named).trouble : "";
        const DamageLog::Table read{names, facts.record_count, records, memo_trouble, memo_was_open, memo_fields, unshown};
        check_reads(damage_count.log(), file);
        for (const std::string &line : damage_count.log().lines(read)) damage.report(line);
    }

    const FileLog &log = file_log();
    // An error of the files outweighs damage: the table fails even though records may have been
    // put out already.
    if (!log.error.empty()) throw Failure{kExitFailure, log.error};
    // Must come before keep(): when the output cannot be written this throws, and the BLOB files
    // are then not kept.
    flush_output();
    // Under --strict a damaged table leaves its BLOB files unkept as well. With --info or a
    // destination that takes rows there is no BlobOutput to ask.
    if (blobs && (damage.status() == kExitOk || !o.strict)) blobs->keep();
    if (dest.rows != nullptr) dest.rows->problems(damage.lines());
    return damage.status();
}

}  // namespace
}  // namespace pdxcat

// Settles the options, lists the tables, chooses where the results go and runs the batch. A
// Failure that reaches this level ends the run with its own status.
int main(int argc, char **argv) {
    using namespace pdxcat;
    try {
        const std::optional<Options> options = parse(argc, argv);
        if (!options) {
            // Makes --help and --version fail with a message when their text could not be written.
            flush_output();
            return kExitOk;
        }
        const Options &o = *options;
        whole_values(o);  // the options' contradictions, before any table
        // Set up before the first output is opened, so that a signal at any later point finds the
        // handlers in place.
        remove_unfinished_on_signals();
        // The output path is passed along so that a database lying in a listed directory is not
        // taken for a table.
        const std::vector<TableJob> tables =
            list_tables(o.files, o.sqlite || (o.sql && o.sql->dialect == Dialect::Sqlite), o.output);
        // The library object is a temporary that lives until the call has returned, so it is
        // loaded for the whole listing and closed right after it.
        if (o.list) return list_tables_of(tables, FilterLibrary(o.filter), o.format.value_or(Format::Table));
        // An offset belongs to one file. The check needs the finished list, since a single
        // directory argument may stand for many tables.
        if (o.record && tables.size() > 1) usage_error("--record reads one table, not " + std::to_string(tables.size()));
        BatchOptions batch;
        batch.replace = o.replace;
        batch.strict = o.strict;
        // hardware_concurrency may return 0 when the number of cores is unknown; the max turns
        // that into one job.
        batch.jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
        if (o.sqlite) {
            batch.target = BatchOptions::Target::Sqlite;
            batch.output = o.output;
        } else if (!o.output_dir.empty()) {
            batch.target = BatchOptions::Target::Directory;
            batch.output = o.output_dir;
            batch.extension = o.format == Format::Jsonl ? ".jsonl" : ".csv";
        } else if (tables.size() > 1 && !o.sql) {
            const Format format = output_format(o);
            if (format != Format::Table && !o.info) {
                usage_error(std::to_string(tables.size()) + " tables cannot all go to standard output as " +
                            (format == Format::Csv ? "csv" : "jsonl") +
                            ": name a directory with --output-dir DIR, or use --format table");
            }
            batch.titles = true;
        }
        // Loaded once for all jobs, and only after the options and the list of tables have passed
        // their checks. The callbacks below hold references to it, which is sound because
        // run_batch returns before it is destroyed.
        const FilterLibrary filter(o.filter);
        if (o.sql) {
            // Opened only now, so that a bad option or a library that does not load leaves an
            // existing script as it was. It must also come before the SqlScript, which writes to
            // stdout.
            open_script_output(o);
            SqlScript script(*o.sql, stdout);
            return run_batch(tables, batch, [&](const TableJob &job, Destination &dest) {
                // The conversion is passed as a function, so the script can write its own
                // statements before and after a table's rows and can react when the table fails.
                return script.table(job, dest, [&](Destination &d) { return convert(o, filter, job, d); });
            });
        }
        return run_batch(tables, batch, [&](const TableJob &job, Destination &dest) {
            return convert(o, filter, job, dest);
        });
    } catch (const Failure &f) {
        // Sends out what was printed so far before the message, so that the two appear in order
        // when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "pdxcat: %s\n", f.message.c_str());
        return f.status;
    }
}
