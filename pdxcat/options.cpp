/*
 * Turns the command line into the Options that the rest of the program runs on. parse() walks the
 * words once, looks each option up in a table and lets that entry's function store its value in a
 * Given, which still knows what was given and what was not. validate() then refuses
 * contradictions, fills in the defaults that depend on other options, the environment or the
 * terminal, and hands the Options over. The number of tables is known only after directories are
 * expanded, so check_table_count() is a separate step for the caller. Errors leave through
 * usage_error(), which throws a Failure and never returns.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "code_page.h"
#include "password.h"
#include "pdxcat.h"
#include "system.h"

namespace pdxcat {
namespace {

// Apart from kHelp because it is printed with fputs and is no format string.
constexpr char kUsage[] = "Usage: pdxcat [OPTION]... FILE...\n";

// A printf format, not plain text: a literal percent sign must be doubled, as in %%L. Its three %s
// take, in this order, the note on SQLite, the code page names and the note on the viewer. The
// --help entry passes them in that order, so moving one of these paragraphs means moving its
// argument too.
constexpr char kHelp[] = R"(Print a Paradox table (Paradox 2/3, 3.5, 4, 5 and 7) through libpdxfilter.
FILE - reads the table from standard input (--name NAME names it, by default
stdin; --memo FILE gives its memo file).  The memo file of a table with
memo fields lies beside it (FILE.mb for FILE.db; its name is matched without
regard to case).  Without a usable one (none found, unreadable, empty, or a
table whose name does not end in .db) memo cells show only the text kept in
the table, and the exit status is 4.

Output:
  -f, --format FORMAT
                   table, csv, jsonl, sql or sqlite.  The default is table when
                   standard output is a terminal and csv otherwise.
                     table  aligned columns under the field names, as wide as
                            the field descriptions say (at most 40) and number
                            columns as their widest value; a longer text or
                            memo ends in an ellipsis; money with two decimals;
                            empty cells blank
                     csv    a header line of field names, fields quoted only
                            when they hold a comma, a double quote, CR or LF
                            (a quote inside doubled), lines ending with LF
                            (RFC 4180's CR LF with --crlf); empty cells are
                            empty fields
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
                             image itself.  Each is written as NAME.partial
                             and renamed once whole
  --offsets        add each record's file offset, as a first column "offset"
  --limit N        stop after N records
  --record OFFSET  print only the record at file offset OFFSET, as --offsets
                   shows it
  --info           print the table's type, record count, code page, memo file,
                   whether the filter library gives whole values, its key's
                   fields, and one line
                   per field (name, type, stored size, width and the codes of
                   its preview description), then what its sibling files
                   state (indexes, checks, references, and those not used
                   and why) instead of the records; not with
                   --format, --offsets, --limit, --record, --memos or --blobs
  --encoding NAME  the code page of the table's text, %s;
                   the default is the code page that the header of a
                   Paradox 4 or later table names, else CP437
  --list           one line per table instead of its records: file, type,
                   version byte, records, fields, key fields, memo file
                   (found, missing, or - for none needed), siblings (the
                   extensions of the index and .VAL files beside it, or
                   -) and state
                   (readable, protected, password accepted, wrong
                   password, or why it cannot be read); aligned
                   text, or --format csv or jsonl
  -1, --single-column
                   with --list: the files' names alone, one a line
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
  --crlf           lines end with CR LF, as RFC 4180 has them
  --bom            UTF-8's byte order mark first, by which spreadsheets know
                   the text is UTF-8
  --excel          --crlf and --bom: what Excel opens as it is

Several tables: FILE may be a directory, meaning every file in it whose
name ends in .db without regard to case.  Each table is named after its
file's stem; a stem used twice becomes NAME_2, NAME_3, ...
  -r, --recursive  also the tables in the directory's directories, at any
                   depth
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
ends with the worst status of its tables (4 when some were written with
damage, 5 when one was refused or failed, or with --strict was damaged) and
a line that counts the tables written, written with damage, refused and
failed.  No file or SQL table stays of a table that
failed, also after SIGINT, SIGTERM or SIGHUP; a damaged table's true records
are kept.  The database of --output is never read as a table.

SQLite:
  -o, --output OUT the database of --format sqlite, created when absent.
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
  --live           with --format sqlite: no rows, but for each table a
                   virtual table of the SQLite extension pdxfilter_sqlite,
                   which reads the table file at every query (its path
                   taken from the database's directory, so that the folder
                   can move with the database; --encoding, --memos and
                   --strict go with it), and its row of pdxcat_tables.
                   Query it with the extension loaded:
                     sqlite3 -cmd '.load pdxfilter_sqlite' legacy.sqlite

SQL scripts:
  --format sql --dialect D
                   one script, to standard output or --output FILE (not
                   written over without --replace), for psql (postgres),
                   mysql or mariadb (mysql) or sqlite3 (sqlite).  Each
                   table: CREATE TABLE, then its rows in one transaction
                   (PostgreSQL: COPY ... FROM stdin; else INSERTs of at
                   most 500 rows or 1 MiB), then COMMIT; a table that
                   fails ends with ROLLBACK.  A table the server rejects
                   leaves nothing and the load goes on: psql names it and
                   exits 3 at the end; MySQL's rows go into the table
                   pdxcat_loading (INSERT IGNORE), renamed to the table's
                   name when no row was refused and the name is free, else
                   dropped, and the client exits 1 at the end with the
                   tables named.  --output is written as OUT.partial and
                   renamed once whole.  Rows of a damaged table that were
                   read are kept, invalid values NULL, with status 4.
  --inserts        postgres: the rows as INSERTs of plain SQL, for clients
                   that run no psql commands (pgAdmin, DBeaver)
  --schema D       the CREATE TABLE statements alone
  --sql-prefix P   P before every table's name
  --sql-schema S   the tables in schema S (MySQL: database S), created
                   when absent
  --drop-table     DROP TABLE IF EXISTS before each CREATE TABLE
  --no-constraints only the header's key, in CREATE TABLE, as for a table
                   without sibling files (see below)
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
                   The header's key is the PRIMARY KEY: in sqlite and
                   --schema in CREATE TABLE, in postgres and mysql after
                   the rows, left out (and said) when a key cell is empty
                   or repeated (see Constraints).  Names are quoted;
                   postgres cuts them to 63 bytes, mysql to 64 characters
                   and drops trailing blanks; a name already taken in its
                   table (mysql and sqlite: without regard to case) becomes
                   NAME_2, NAME_3, ...  A value the column cannot hold is
                   NULL and reported, and the status is 4: postgres dates
                   before 4713 BC (year -4712) or after 9999 (a year 0 or
                   before is written BC), times outside 00:00-24:00; mysql
                   dates before year 1 or after 9999, infinities and NaN
                   (and -0 arrives as 0); sqlite NaN.
  Every table of DIR into PostgreSQL, MySQL or MariaDB, and SQLite (with
  bash's set -o pipefail, a pdxcat stopped halfway fails the pipe):
    createdb legacy
    pdxcat --format sql --dialect postgres DIR | psql -q -d legacy
    mariadb -e 'CREATE DATABASE legacy'
    pdxcat --format sql --dialect mysql DIR | mariadb legacy
    pdxcat --format sqlite --output legacy.sqlite DIR

Constraints (--format sqlite, --format sql, --schema): a table with sibling
files (.PX, .Xnn, .XGn, .VAL) gets what they state once every table's rows
are written: its key, NOT NULL for required fields, DEFAULT, CHECK for a
minimum and maximum of numbers, dates and times, CREATE [UNIQUE] INDEX for
each secondary index (DESC; case-insensitive: upper(col) in postgres,
COLLATE NOCASE in sqlite, in mysql a column of utf8mb4_general_ci unless
it is in the key, a unique index or a foreign key), and FOREIGN KEY ...
ON UPDATE CASCADE|RESTRICT for each reference, and for a lookup into a
table whose first field is its whole key.  Each is checked against the
rows first: one they break is left out (a CHECK or FOREIGN KEY in postgres
is added NOT VALID, a FOREIGN KEY in mysql with foreign_key_checks = 0),
and stderr says which and why, as does a foreign key whose parent is not in
the run.  pdxcat_checks records every
rule as stored (pictures too, which are not enforced) and what became of it.
A stale or damaged sibling is named and not used.  sqlite adds constraints
by rebuilding the table.  A table without siblings keeps its key in
CREATE TABLE in sqlite and --schema; in postgres and mysql its key too
comes after the rows, checked.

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

Viewer:
  --serve DIR      serve the tables of DIR to a browser until interrupted%s:
                   a page of the folder (what --list says of each table,
                   sortable), and a page of each table's records (its fields
                   with their types and widths; 100 records a page, 25 to
                   500; first, previous, next, last and "go to record N";
                   j, k and the arrow keys page), its memos' whole texts, its
                   graphics as images, other BLOBs as downloads, the damage
                   met, and the table as CSV, JSON lines or SQLite as pdxcat
                   writes them.  Prints "pdxcat: serving DIR at URL".
  --listen ADDRESS:PORT
                   the address to listen on (default 127.0.0.1 and a free
                   port); one other than the loopback address is warned of
  --open           start the desktop's browser (xdg-open) on the folder page
Password-protected tables (Paradox keeps the key in the header, so this
keeps out only those who respect it; pdxcat reads a protected table only
with its password, as its owner intended):
  --password-file FILE  the password is FILE's first line
  --password PASSWORD   the password itself; other users of the machine can
                   see a command line, so prefer --password-file or the
                   environment variable PDXCAT_PASSWORD
Without one, pdxcat asks for it (without echo) at the first protected table
where standard input is a terminal (--list does not ask).  One password serves every table of the
run; a table it does not open is reported as "FILE: wrong password".

Library:
  --filter PATH    the libpdxfilter.so to load (also the environment variable
                   PDXFILTER); by default the one beside pdxcat, in the
                   directory above it (a build tree), or in ../lib.

  -h, --help       show this text
  -V, --version    show the version

Exit status: 0 success; 1 a file that cannot be read, a file that cannot be
written (the message gives the system's reason), a bad or contradictory
option or no filter library; 2 FILE is not a Paradox table of a version the
filter reads; 3 the table is protected by a password and none was given,
or the password is wrong; 4 the table was read, but it or its
memo file is damaged or incomplete: what was printed is true, and stderr
says what is missing, one line a kind and field with the first record it
concerns (a BCD cell whose digits are not all decimal reads as empty;
--format sql writes a value its column cannot hold as NULL), also for
several tables of which some were damaged and none failed;
5 several tables, and one was refused or failed (each reported on stderr).
A single table keeps its own status.  --list ends with 0 when it described
every table, an encrypted one too.
)";

// Serves both the help text and the error for --format sqlite, hence the leading space: it is
// appended to a phrase in either place.
constexpr char kNoSqlite[] = " (not in this build: pdxcat was built without the SQLite library)";
constexpr char kNoViewer[] = " (not in this build: pdxcat was built without cpp-httplib)";
// The help's form of kNoViewer: it starts a new line, indented to the column of the descriptions,
// and the colon that follows the %s in kHelp ends it.
constexpr char kNoViewerHelp[] = "\n                   (not in this build: pdxcat was built without cpp-httplib)";

// The command line as read, before validate() works out what follows.
struct Given {
    // Also holds the values that validate() changes in place, so before validate() has run its
    // format, whole and password are not settled.
    Options o;                     // the options that are kept as given
    // Empty means that no option chose a format. The difference from an explicit default matters:
    // --info refuses even --format table, and the terminal decides only when this is empty.
    std::optional<Format> format;  // --format, --schema
    std::optional<Dialect> dialect;
    // Three states: a comparison with false holds only for an explicit --memos preview, not for a
    // missing option.
    std::optional<bool> whole;  // --memos whole (true) or preview (false)
    bool done = false;          // --help or --version has answered
    // Optional rather than empty when missing, so that --password with an empty text still counts
    // as given and keeps PDXCAT_PASSWORD from being used.
    std::optional<std::string> password;
    // Here empty does mean not given, since the option refuses an empty path.
    std::string password_file;
};

// Decimal, or hex with 0x; a leading zero is no octal.
uint64_t parse_number(const std::string &option, const std::string &text, uint64_t max, uint64_t min = 0) {
    // 0x1F is read as hex 31 and 010 as decimal 10. A bare 0x is too short to count as hex; it is
    // then parsed as decimal, stops at the x and is refused below.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *first = text.data() + (hex ? 2 : 0);
    const char *last = text.data() + text.size();
    uint64_t v = 0;
    const std::from_chars_result r = std::from_chars(first, last, v, hex ? 16 : 10);
    // Each test catches something different: no digits at all, trailing text as in 12a, a number
    // beyond 64 bits, and the option's own range. The error code is needed because from_chars
    // leaves v at 0 on overflow, which would pass the range test. A sign or leading blank is
    // refused too, as from_chars takes neither for an unsigned value.
    if (first == last || r.ptr != last || r.ec != std::errc() || v > max || v < min) {
        usage_error(option + " takes a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                    text + "'");
    }
    return v;
}

// A word of the command line and what it stands for; one_of() searches arrays of these, and their
// order is the order in which an error lists them.
template <typename T>
struct Word {
    const char *word;
    T value;
};

// The value of the word `v` that names one of `words`; a usage error names
// them all.
template <typename T, size_t N>
T one_of(const std::string &what, const std::string &v, const Word<T> (&words)[N]) {
    // Collected during the search and used only when nothing matches. For the formats it ends up
    // as "table, csv, jsonl, sql or sqlite", for two words as "whole or preview".
    std::string all;
    for (size_t i = 0; i < N; ++i) {
        // The match is exact, so case counts and abbreviations are refused.
        if (v == words[i].word) return words[i].value;
        all += (i == 0 ? "" : i + 1 < N ? ", " : " or ") + std::string(words[i].word);
    }
    // Does not return, which is why the function can end without a value.
    usage_error("unknown " + what + " '" + v + "': use " + all);
}

constexpr Word<Format> kFormats[] = {
    {"table", Format::Table}, {"csv", Format::Csv}, {"jsonl", Format::Jsonl}, {"sql", Format::Sql},
    {"sqlite", Format::Sqlite}};
// The value is what Given::whole takes: true for whole memos.
constexpr Word<bool> kMemos[] = {{"whole", true}, {"preview", false}};
constexpr Word<CsvDialect::Quote> kQuotes[] = {
    {"minimal", CsvDialect::Quote::Minimal}, {"all", CsvDialect::Quote::All}, {"none", CsvDialect::Quote::None}};
// The two texts of a logical, chosen together by one word such as T/F, so that they cannot be
// mixed from different pairs.
struct Logicals {
    const char *when_true, *when_false;
};
constexpr Word<Logicals> kLogicals[] = {{"true/false", {"true", "false"}}, {"1/0", {"1", "0"}}, {"T/F", {"T", "F"}}};

// The value of an option that cannot be empty.
std::string nonempty(const std::string &option, const std::string &value, const char *what = "a path") {
    // In Options an empty string stands for an option that was not given. Without this refusal an
    // empty value, say from an unset shell variable, would be ignored silently instead of
    // reported.
    if (value.empty()) usage_error(option + " needs " + what);
    return value;
}

// Shared by --dialect and --schema, so when both are given the later one decides the dialect.
void take_dialect(Given &g, const std::string &v) {
    g.dialect = dialect_named(v);
    if (!g.dialect) usage_error("unknown SQL dialect '" + v + "': use postgres, mysql or sqlite");
}

// --date-format, --time-format, --timestamp-format.
template <std::string TextForms::*Pattern>
void take_pattern(Given &g, const std::string &name, const std::string &v) {
    // The field to set is a template argument and not a parameter, so each instance has exactly
    // the signature of OptionSpec::take and can stand in the table beside the lambdas.
    g.o.csv.*Pattern = nonempty(name, v, "a strftime pattern");
}

// One option: its name, whether it takes a value, and what it sets.
struct OptionSpec {
    // The long form with its dashes, as option_named() compares it; the short forms are kept in
    // kShortOptions and lead here.
    const char *name;
    // When true, parse() takes the next word as the value unless one came attached; when false, an
    // attached value is an error.
    bool takes_value;
    // A plain function pointer, so the lambdas in the table must capture nothing and reach their
    // target through g. The name passed is the long one even if the short form was typed: -j 0 is
    // reported as "--jobs takes a number from 1 to 1024".
    void (*take)(Given &g, const std::string &name, const std::string &value);
};

// The functions run in the order of the command line, so a repeated option usually overwrites its
// earlier value. They check only their own value and whether this build has the feature; conflicts
// between options wait for validate(), when everything is known. A new option needs its entry
// here, its paragraph in kHelp and, where it excludes others, a test in validate().
constexpr OptionSpec kOptions[] = {
    {"--help", false,
     [](Given &g, const std::string &, const std::string &) {
         std::fputs(kUsage, stdout);
         // The arguments must match the three %s of kHelp in number and order.
         std::printf(kHelp, kHaveSqlite ? "" : kNoSqlite, kCodePageNames, kHaveViewer ? "" : kNoViewerHelp);
         // Makes parse() stop without validate(), so that --help needs no FILE.
         g.done = true;
     }},
    {"--version", false,
     [](Given &g, const std::string &, const std::string &) {
         std::printf("pdxcat %s\n", PDXCAT_VERSION);
         g.done = true;
     }},
    {"--format", true,
     [](Given &g, const std::string &, const std::string &v) {
         g.format = one_of("format", v, kFormats);
         // Refused while parsing, so a build without SQLite says so before any complaint about a
         // missing --output.
         if (g.format == Format::Sqlite && !kHaveSqlite) {
             usage_error(std::string("--format sqlite is not available") + kNoSqlite);
         }
         // Lets the later option win: --schema mysql --format sql writes the rows as well, while
         // --format sql --schema mysql writes only the statements.
         g.o.sql.schema_only = false;
     }},
    {"--dialect", true, [](Given &g, const std::string &, const std::string &v) { take_dialect(g, v); }},
    {"--schema", true,
     [](Given &g, const std::string &, const std::string &v) {
         // --schema D amounts to --dialect D and --format sql, with the rows left out.
         take_dialect(g, v);
         g.format = Format::Sql;
         g.o.sql.schema_only = true;
     }},
    {"--sql-prefix", true, [](Given &g, const std::string &, const std::string &v) { g.o.sql.prefix = v; }},
    {"--sql-schema", true, [](Given &g, const std::string &, const std::string &v) { g.o.sql.schema = v; }},
    {"--no-constraints", false,
     [](Given &g, const std::string &, const std::string &) { g.o.constraints = false; }},
    {"--drop-table", false, [](Given &g, const std::string &, const std::string &) { g.o.sql.drop_table = true; }},
    {"--inserts", false, [](Given &g, const std::string &, const std::string &) { g.o.sql.inserts = true; }},
    {"--list", false, [](Given &g, const std::string &, const std::string &) { g.o.list = true; }},
    {"--single-column", false, [](Given &g, const std::string &, const std::string &) { g.o.names_only = true; }},
    {"--recursive", false, [](Given &g, const std::string &, const std::string &) { g.o.recursive = true; }},
    {"--name", true, [](Given &g, const std::string &n, const std::string &v) { g.o.stdin_name = nonempty(n, v, "a name"); }},
    {"--memo", true, [](Given &g, const std::string &n, const std::string &v) { g.o.stdin_memo = nonempty(n, v); }},
    {"--delimiter", true,
     [](Given &g, const std::string &, const std::string &v) {
         // The second form is a backslash and a t, two characters, as a shell passes them on from
         // single quotes; the third is a real tab.
         if (v == "tab" || v == "\\t" || v == "\t") {
             g.o.csv.delimiter = '\t';
         } else if (v.size() == 1 && v != "\"" && v != "\r" && v != "\n") {
             // The size is counted in bytes, so a character that takes several bytes in UTF-8 is
             // refused as a delimiter.
             g.o.csv.delimiter = v[0];
         } else {
             usage_error("--delimiter takes one character other than a double quote, CR or LF (or tab), not '" + v +
                         "'");
         }
     }},
    {"--crlf", false, [](Given &g, const std::string &, const std::string &) { g.o.csv.crlf = true; }},
    {"--bom", false, [](Given &g, const std::string &, const std::string &) { g.o.csv.bom = true; }},
    {"--excel", false,
     [](Given &g, const std::string &, const std::string &) {
         // Sets the same two fields as --crlf and --bom, so combining it with either changes
         // nothing.
         g.o.csv.crlf = true;
         g.o.csv.bom = true;
     }},
    {"--no-header", false, [](Given &g, const std::string &, const std::string &) { g.o.csv.header = false; }},
    {"--null", true,
     [](Given &g, const std::string &, const std::string &v) {
         if (v.find_first_of(std::string("\"\r\n") + g.o.csv.delimiter) != std::string::npos) {
             usage_error("--null text must hold no delimiter, double quote, CR or LF");
         }
         g.o.csv.null = v;
     }},
    {"--quote", true,
     [](Given &g, const std::string &, const std::string &v) { g.o.csv.quote = one_of("--quote", v, kQuotes); }},
    {"--date-format", true, take_pattern<&CsvDialect::date_format>},
    {"--time-format", true, take_pattern<&CsvDialect::time_format>},
    {"--timestamp-format", true, take_pattern<&CsvDialect::timestamp_format>},
    {"--bool", true,
     [](Given &g, const std::string &, const std::string &v) {
         // The whole pair is one word: 1/0 sets both texts, and 1 alone is refused.
         const Logicals words = one_of("--bool", v, kLogicals);
         g.o.csv.bool_true = words.when_true;
         g.o.csv.bool_false = words.when_false;
     }},
    {"--info", false, [](Given &g, const std::string &, const std::string &) { g.o.info = true; }},
    {"--offsets", false, [](Given &g, const std::string &, const std::string &) { g.o.offsets = true; }},
    {"--limit", true,
     [](Given &g, const std::string &n, const std::string &v) { g.o.limit = parse_number(n, v, UINT64_MAX); }},
    {"--record", true,
     [](Given &g, const std::string &n, const std::string &v) {
         // The cast loses nothing, because parse_number() has refused anything above UINT32_MAX.
         g.o.record = static_cast<uint32_t>(parse_number(n, v, UINT32_MAX));
     }},
    {"--memos", true,
     [](Given &g, const std::string &, const std::string &v) { g.whole = one_of("--memos", v, kMemos); }},
    {"--blobs", true,
     [](Given &g, const std::string &n, const std::string &v) {
         // A word that is no keyword names a directory, so there is no unknown value to refuse
         // here. validate() compares the text with "label", the default, to see whether something
         // else was asked for.
         g.o.blobs = nonempty(n, v, "label, base64 or a directory");
     }},
    {"--encoding", true,
     [](Given &g, const std::string &n, const std::string &v) { g.o.encoding = nonempty(n, v, "a name"); }},
    {"--output", true, [](Given &g, const std::string &n, const std::string &v) { g.o.output = nonempty(n, v); }},
    {"--output-dir", true,
     [](Given &g, const std::string &n, const std::string &v) { g.o.output_dir = nonempty(n, v); }},
    {"--replace", false, [](Given &g, const std::string &, const std::string &) { g.o.replace = true; }},
    {"--strict", false, [](Given &g, const std::string &, const std::string &) { g.o.strict = true; }},
    {"--live", false, [](Given &g, const std::string &, const std::string &) { g.o.live = true; }},
    {"--jobs", true,
     [](Given &g, const std::string &n, const std::string &v) {
         // The minimum of 1 keeps 0 free to mean that no number was given; main then takes the
         // number of cores.
         g.o.jobs = static_cast<unsigned>(parse_number(n, v, 1024, 1));
     }},
    {"--filter", true, [](Given &g, const std::string &n, const std::string &v) { g.o.filter = nonempty(n, v); }},
    {"--serve", true,
     [](Given &g, const std::string &n, const std::string &v) {
         // Tested before the value, so that a build without the viewer gives that reason first.
         if (!kHaveViewer) usage_error(std::string("--serve is not available") + kNoViewer);
         g.o.serve = nonempty(n, v, "a directory");
     }},
    {"--listen", true,
     [](Given &g, const std::string &n, const std::string &v) {
         // The last colon separates the port, so an address that holds colons itself stays in one
         // piece. A text that starts with its only colon has no address and is refused.
         const size_t colon = v.rfind(':');
         if (colon == std::string::npos || colon == 0) usage_error(n + " takes ADDRESS:PORT, not '" + v + "'");
         // Called for its check alone: the number is dropped and the text kept whole in listen. An
         // empty port is refused here, while port 0 is accepted.
         parse_number(n + "'s port", v.substr(colon + 1), 65535);
         g.o.listen = v;
     }},
    {"--open", false, [](Given &g, const std::string &, const std::string &) { g.o.open_browser = true; }},
    {"--password", true, [](Given &g, const std::string &, const std::string &v) { g.password = v; }},
    {"--password-file", true,
     [](Given &g, const std::string &n, const std::string &v) { g.password_file = nonempty(n, v); }},
};

// Returns the entry of a long name, or null for an unknown one, which parse() reports. The
// comparison is exact, so --form is not taken for --format.
const OptionSpec *option_named(const std::string &name) {
    for (const OptionSpec &spec : kOptions) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

// The short forms: the value of one that takes a value may follow it in
// the same word (-j4).
constexpr struct {
    // Two characters, which is what short_option() compares with the start of the word.
    const char *name;
    // Must name an entry of kOptions: short_option() uses the result of the lookup without testing
    // it for null.
    const char *long_name;
} kShortOptions[] = {{"-h", "--help"},   {"-j", "--jobs"},      {"-o", "--output"}, {"-f", "--format"},
                     {"-V", "--version"}, {"-r", "--recursive"}, {"-1", "--single-column"}};

// Finds the option of a word that begins with one dash and puts an attached value into `value`. It
// leaves `value` unset when the word is the two characters alone, and parse() then looks at the
// next word.
const OptionSpec *short_option(const std::string &arg, std::optional<std::string> &value) {
    for (const auto &[name, long_name] : kShortOptions) {
        const OptionSpec *spec = option_named(long_name);
        // A longer word matches only if the option takes a value. So -j4 is --jobs with 4, whereas
        // -r1 matches nothing and is unknown: flags cannot be joined in one word.
        if (arg.compare(0, 2, name) != 0 || (arg.size() > 2 && !spec->takes_value)) continue;
        if (arg.size() > 2) value = arg.substr(2);
        return spec;
    }
    return nullptr;
}

// What follows from the options, and the options that contradict each
// other, checked in a fixed order so that the first one found is the one
// reported.
Options validate(Given g) {
    // A reference into the by-value parameter, so the changes below touch neither the caller's
    // copy nor need copying back.
    Options &o = g.o;
    // The viewer has its own small set of options and returns early, before the tests that ask for
    // a FILE and choose a format.
    if (!o.serve.empty()) {
        // For plain fields, given is judged by a difference from the default, so --blobs label
        // passes here; for the optional ones, by whether they hold a value.
        const bool others = !o.files.empty() || g.format || g.dialect || g.whole || o.list || o.info ||
                            o.blobs != "label" || o.offsets || o.limit || o.record || !o.output.empty() ||
                            !o.output_dir.empty() || o.replace || o.strict || o.jobs != 0 || !o.encoding.empty() ||
                            !o.csv.is_default() || !o.sql.prefix.empty() || !o.sql.schema.empty() ||
                            o.sql.drop_table;
        if (others) usage_error("--serve DIR takes no FILE and no other option but --listen, --open and --filter");
        // Repeated from further down, because this branch returns before reaching it.
        if (o.filter.empty()) o.filter = system::environment("PDXFILTER");
        return std::move(o);
    }
    if (!o.listen.empty() || o.open_browser) usage_error("--listen and --open are for --serve DIR");
    if (o.files.empty()) usage_error("no FILE given");
    // These options imply CSV. They conflict with another explicit format, and also with --list
    // and --info when no format is given, since those print aligned text by default; --list
    // --format csv may use them.
    if (!o.csv.is_default()) {
        if (g.format != Format::Csv && (g.format || o.list || o.info)) {
            usage_error("--delimiter, --no-header, --null, --quote, the --*-format, --bool, --crlf, --bom and "
                        "--excel options are for --format csv");
        }
        // From here on the format counts as given, so a terminal no longer turns the output into
        // an aligned table.
        g.format = Format::Csv;
    }
    // Comparing an empty optional with a value gives false, so both of these are false when no
    // format was chosen.
    const bool sql = g.format == Format::Sql;
    const bool sqlite = g.format == Format::Sqlite;
    if (o.list && (sql || sqlite || o.info || o.offsets || o.limit || o.record || !o.output_dir.empty())) {
        usage_error("--list prints one line per table, with --format table, csv or jsonl only");
    }
    // A format is refused even if it is table, because the names are printed bare and a format
    // would have nothing to act on.
    if (o.names_only && (!o.list || g.format)) usage_error("-1 (--single-column) is for --list: the files' names alone");
    // A lone dash arrives among the files, since parse() takes a word shorter than two characters
    // as a file.
    const bool from_stdin = std::find(o.files.begin(), o.files.end(), "-") != o.files.end();
    // One name and one memo file can belong to one table only, so standard input must be the
    // single FILE.
    if ((!o.stdin_name.empty() || !o.stdin_memo.empty()) && (!from_stdin || o.files.size() != 1)) {
        usage_error("--name and --memo are for a table read from standard input, FILE -, alone");
    }
    if (!o.constraints && !sql && !sqlite) usage_error("--no-constraints is for --format sqlite, --format sql and --schema");
    o.constraints = sql || sqlite ? o.constraints : false;  // the other outputs declare none
    if (sql) {
        // There is no default dialect, because the same script would not load into each of the
        // servers.
        if (!g.dialect) usage_error("--format sql needs --dialect postgres, mysql or sqlite");
        o.sql.dialect = *g.dialect;
        const bool schema_only = o.sql.schema_only;
        // --limit, --record and --offsets choose or mark rows, so they are refused only where no
        // rows are written.
        if (o.info || !o.output_dir.empty() || o.blobs != "label" ||
            (schema_only && (o.limit || o.record || o.offsets))) {
            usage_error(schema_only ? "--schema prints the DDL alone, to standard output or --output"
                                    : "--format sql writes one script, to standard output or --output, and keeps a "
                                      "BLOB's bytes");
        }
        // Only an explicit preview is refused; a missing --memos becomes whole further down.
        if (g.whole == false) {
            usage_error("--format sql and --schema move whole values; --memos preview is for viewing");
        }
        // Set after the test above, which must still see a limit given by the user. It cannot trip
        // the later test of --record with a limit of 0, because --schema has already refused
        // --record.
        if (schema_only) o.limit = 0;  // the tables are opened and described, not read
        if (o.sql.inserts && o.sql.dialect != Dialect::Postgres) {
            usage_error("--inserts is for --dialect postgres, whose rows are otherwise COPY data");
        }
        // An SQLite script has no schema to create or select, as its tables go into whichever
        // database file reads it.
        if (!o.sql.schema.empty() && o.sql.dialect == Dialect::Sqlite) {
            usage_error("--sql-schema is for postgres and mysql: an sqlite3 script writes into the database it is "
                        "read into");
        }
    } else if (g.dialect || !o.sql.prefix.empty() || !o.sql.schema.empty() || o.sql.drop_table || o.sql.inserts) {
        // Reached for every format but sql. A dialect with --format sqlite is refused as well,
        // since that output writes a database and not a script.
        usage_error("--dialect, --sql-prefix, --sql-schema, --drop-table and --inserts are for --format sql and "
                    "--schema");
    }
    // A database cannot be streamed to standard output, so it needs a path.
    if (sqlite && o.output.empty()) usage_error("--format sqlite needs --output OUT, the database to write");
    // Reports --output for the remaining formats, including an implied one: --null x --output f is
    // CSV by now and ends here.
    if (!o.output.empty() && !sqlite && !sql) {
        usage_error("--output names the database of --format sqlite or the script of --format sql; csv and jsonl "
                    "files go to --output-dir DIR");
    }
    if (o.info && (sqlite || !o.output_dir.empty())) usage_error("--info prints to standard output");
    if (sqlite && o.blobs != "label") usage_error("--blobs is for csv and jsonl: SQLite keeps a BLOB's bytes");
    // A virtual table stands for the whole file, so options that pick or mark records have nothing
    // to apply to.
    if (o.live && (!sqlite || o.offsets || o.limit || o.record)) {
        usage_error("--live is for --format sqlite, whose virtual tables read every record at each query");
    }
    if (o.info) {
        // Pairs of whether an option was given and its name; the first true one is reported, so
        // their order is the order of complaint. The first pair spells out its type, and the
        // braced ones after it take theirs from it.
        for (const auto &[given, name] : {std::pair{g.format.has_value(), "--format"}, {o.offsets, "--offsets"},
                                          {o.limit.has_value(), "--limit"}, {o.record.has_value(), "--record"},
                                          {g.whole.has_value(), "--memos"}, {o.blobs != "label", "--blobs"}}) {
            if (given) usage_error(std::string("--info prints no records, so it takes no ") + name);
        }
    }
    // The comparison is false when no limit was given, so only an explicit --limit 0 is refused; a
    // larger limit beside --record passes.
    if (o.record && o.limit == 0) usage_error("--record prints one record, which --limit 0 forbids");
    if (!o.output_dir.empty()) {
        if (sqlite || g.format == Format::Table) usage_error("--output-dir writes csv or jsonl files");
        // Files default to CSV even when the program runs at a terminal; without this line the
        // terminal would select the aligned table below, which --output-dir refuses.
        if (!g.format) g.format = Format::Csv;
    }
    // The option wins over the environment. If both are empty, filter stays empty and the choice
    // is left to FilterLibrary.
    if (o.filter.empty()) o.filter = system::environment("PDXFILTER");
    // Both are refused together rather than ranked. Otherwise the order is the option, then the
    // file, then PDXCAT_PASSWORD, and the environment is not looked at when an option gives the
    // password.
    if (g.password && !g.password_file.empty()) usage_error("--password and --password-file both give the password");
    if (g.password) {
        o.password = g.password;
    } else if (!g.password_file.empty()) {
        // Done here, so that a password file that fails stops the run before any table is opened.
        o.password = password_from_file(g.password_file);
    } else if (const std::string env = system::environment("PDXCAT_PASSWORD"); !env.empty()) {
        o.password = env;
    }
    // With a table on standard input an answer would be taken from the table's own bytes, so
    // asking is ruled out as soon as one FILE is a dash.
    o.ask_password = !o.password && std::find(o.files.begin(), o.files.end(), "-") == o.files.end();

    // --info prints aligned text, and --list unless told otherwise.
    const bool aligned = o.info || o.list || system::is_terminal(stdout);
    o.format = g.format.value_or(aligned ? Format::Table : Format::Csv);
    // CSV, JSON lines and the databases export whole values; the aligned
    // table is a preview.
    const bool database = sql || sqlite;
    // Needs o.format, so it follows the line that settles it. With no --memos, a table at a
    // terminal is a preview and the same command in a pipe gives whole values; --format csv
    // --memos preview gives previews. For --info and --list it is false whatever was given.
    o.whole = !o.info && !o.list && g.whole.value_or(database || o.format != Format::Table);
    // Only an explicit --memos whole gets here, because the default for a table is a preview. It
    // is refused also when the terminal and not the user chose the table format.
    if (o.whole && !database && o.format == Format::Table) {
        usage_error("--memos whole cannot be used with --format table");
    }
    // Base64, hex and files need the bytes of a BLOB, which a preview replaces by a label. As
    // --list never has whole values, it refuses these choices here too.
    if (!o.whole && o.blobs != "label") {
        usage_error("--blobs " + o.blobs + " needs whole values, which --memos preview and --format table do not give");
    }
    // False for a database although blobs still says "label" there: SQL and SQLite outputs refuse
    // every other value above and do not use this one.
    o.blob_labels = !database && o.blobs == "label";
    // o is a reference, so a plain return would copy the Options; the move takes them out of g,
    // which ends here.
    return std::move(o);
}

}  // namespace

// Throws instead of exiting, so destructors run and main prints the message and returns the
// status. Being noreturn, it lets callers go on as if their test had passed, without an else.
[[noreturn]] void usage_error(const std::string &what) {
    throw Failure{kExitFailure, what + " (see pdxcat --help)"};
}

// Returns nothing when --help or --version has answered, and throws a Failure for a bad command
// line. Files and options may be mixed in any order.
std::optional<Options> parse(const std::vector<std::string> &argv) {
    Given g;
    bool options_done = false;
    // Starts at 1 because the first word is the program's own name.
    for (size_t i = 1; i < argv.size(); ++i) {
        std::string arg = argv[i];
        // A lone dash is standard input and an empty word is kept as a file name; neither is an
        // option. After -- this holds for every word, so a file named -r can be given as -- -r.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            g.o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Optional, to tell --null= with an empty value from --null with none, which takes the
        // next word.
        std::optional<std::string> value;  // given with the option: --name=value, -jN
        const OptionSpec *spec = nullptr;
        if (arg.compare(0, 2, "--") == 0) {
            // Splits at the first equals sign, so the value may hold more of them: --null=a=b sets
            // a=b. The value is copied out before the name is cut, as cutting first would lose it.
            if (const size_t eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
            }
            spec = option_named(arg);
        } else {
            spec = short_option(arg, value);
        }
        if (spec == nullptr) usage_error("unknown option " + arg);
        // Concerns long flags such as --crlf=1; a short flag with text attached was not recognized
        // at all.
        if (!spec->takes_value && value) usage_error(arg + " takes no value");
        if (spec->takes_value && !value) {
            if (i + 1 >= argv.size()) usage_error(arg + " needs a value");
            // The next word is taken whatever it looks like, so --null - works, and --limit --crlf
            // complains about the number. Advancing i keeps the word from being read again as an
            // option or file.
            value = argv[++i];
        }
        spec->take(g, spec->name, value.value_or(""));
        // Stops at once: a mistake before --help is still reported, one after it is not looked at.
        if (g.done) return std::nullopt;
    }
    return validate(std::move(g));
}

// To be called with the count after directories are expanded, since one FILE may stand for many
// tables. main calls it only after --list has returned, as a listing has no such limit.
void check_table_count(const Options &o, size_t tables) {
    // No table at all passes as well; only having several can conflict with the output.
    if (tables < 2) return;
    // An offset is a position within one file, so it means nothing across several.
    if (o.record) usage_error("--record reads one table, not " + std::to_string(tables));
    // Only these two would run together on one stream. The aligned table puts a title before each
    // of several tables, a script holds them all, and SQLite writes to its database.
    const bool one_stream = o.format == Format::Csv || o.format == Format::Jsonl;
    if (one_stream && o.output_dir.empty()) {
        usage_error(std::to_string(tables) + " tables cannot all go to standard output as " +
                    (o.format == Format::Csv ? "csv" : "jsonl") +
                    ": name a directory with --output-dir DIR, or use --format table");
    }
}

}  // namespace pdxcat
