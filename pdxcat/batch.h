// Converting the tables a command line names: several files or a
// directory in one call, each table to standard output, to a file of its
// own or into an SQLite database, up to N tables at once.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace pdxcat {

#ifdef PDXCAT_HAVE_SQLITE
inline constexpr bool kHaveSqlite = true;
#else
inline constexpr bool kHaveSqlite = false;
#endif
#if defined(PDXCAT_HAVE_VIEWER) || defined(PDXCAT_VIEWER_PROGRAM)
inline constexpr bool kHaveViewer = true;
#else
inline constexpr bool kHaveViewer = false;
#endif

struct TableJob {
    std::string file;  // as named on the command line, or DIR/entry
    std::string name;  // the file's stem made unique in the run: the SQL table or the output file
    std::string blob_stem;  // the name as a part of a file name, unique in the run: the start of its BLOB files
    std::string memo;       // its memo file by path (--memo), else the one beside it
};

// How the command line's inputs are read beyond their names.
struct TableSearch {
    bool recursive = false;   // the directories of a directory too
    std::string stdin_name;   // the table read from "-" (--name), else "stdin"
    std::string stdin_memo;   // its memo file (--memo)
};

// Every table that `inputs` names: a file as given; in a directory each
// regular file whose name ends in .db without regard to case, in byte
// order of the names, and with `search.recursive` those of its
// directories at any depth (each directory once).  Each is named after its
// stem ("-" after search.stdin_name); with `sql_names` pdxcat_tables and
// pdxcat_fields are taken and a stem beginning with sqlite_ gets a leading
// _.  The file `output` names (the run's database) is never an input: a
// directory's is passed over, one named is refused.  Throws Failure when a
// directory cannot be read or holds no table.
std::vector<TableJob> list_tables(const std::vector<std::string> &inputs, bool sql_names,
                                  const std::string &output = "", const TableSearch &search = {});

// `wanted`, or `fallback` when it is empty, made unique among `taken` as
// SQLite compares names (ASCII letters without regard to case) by adding
// _2, _3, ...; the result is added to `taken`.
std::string unique_name(const std::string &wanted, const std::string &fallback, std::vector<std::string> &taken);

class RecordSink;

// Where one table goes: text formats and --info to `out`, --format sqlite
// to `rows`.
struct Destination {
    FILE *out = stdout;
    RecordSink *rows = nullptr;
};

// Converts one table; returns its exit status or throws Failure.
using ConvertTable = std::function<int(const TableJob &, Destination &)>;

struct BatchOptions {
    enum class Target { Stdout, Directory, Sqlite };
    Target target = Target::Stdout;
    std::string output;     // the directory or the database
    std::string extension;  // of the files in the directory: ".csv", ".jsonl"
    bool titles = false;    // a title line before each table on standard output
    bool replace = false;   // existing tables or files are replaced, not refused
    bool strict = false;    // a damaged table's records are not kept
    unsigned jobs = 1;      // tables converted at once
};

// Converts every table, reporting each failure on stderr; returns the exit
// status: a lone table's own, else batch_status.  Throws Failure when the
// output cannot be opened.
int run_batch(const std::vector<TableJob> &tables, const BatchOptions &options, const ConvertTable &convert);

// The status of several tables, the worst of theirs: 0 when every one
// ended with 0, 4 when the others were written with damage, 5 when one was
// refused or failed (with `strict`, also one that was damaged, and so not
// written).
int batch_status(const std::vector<int> &statuses, bool strict);

}  // namespace pdxcat
