// pdxcat's command line: the options, their checks and the help text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "csv_dialect.h"
#include "sql_writer.h"
#include "writers.h"

namespace pdxcat {

// What the command line asks for, as parse leaves it once checked: what
// follows from the options is worked out there, once, and every later part
// reads these fields.
struct Options {
    // --format or --schema; else table on a terminal and csv elsewhere
    // (--list: table).  --info prints aligned text: Table.
    Format format = Format::Csv;
    bool whole = false;  // whole values, else the preview (--memos)
    // BLOB cells print as their label and nothing of their bytes, so that
    // damage to those bytes changes nothing printed.
    bool blob_labels = false;
    bool info = false;
    bool list = false;
    bool names_only = false;  // --list -1
    bool recursive = false;   // directories of directories
    std::string stdin_name;   // the table read from "-", else "stdin"
    std::string stdin_memo;   // its memo file
    bool offsets = false;
    std::optional<uint64_t> limit;  // --schema: 0, the tables are described and not read
    std::optional<uint32_t> record;
    std::string encoding;
    std::string filter;  // --filter, else the environment's PDXFILTER
    // --password, the first line of --password-file, else the environment's
    // PDXCAT_PASSWORD: for every protected table of the run.
    std::optional<std::string> password;
    // No password given: one is typed at the first protected table, where
    // standard input is a terminal and no table is read from it.
    bool ask_password = false;
    std::vector<std::string> files;
    std::string output;      // the database of --format sqlite, the script of --format sql
    std::string output_dir;  // csv, jsonl: a file per table
    bool replace = false;
    bool strict = false;  // a damaged table is not written
    bool live = false;    // --format sqlite --live: virtual tables over the files
    bool constraints = true;  // --format sqlite and sql: what the files beside a table state (--no-constraints); false for the other outputs
    unsigned jobs = 0;    // 0: the number of cores
    std::string blobs = "label";
    SqlScriptOptions sql;  // Format::Sql: the dialect, --schema, the names
    CsvDialect csv;
    std::string serve;   // --serve DIR: the folder the viewer serves
    std::string listen;  // ADDRESS:PORT, empty for the loopback address and a free port
    bool open_browser = false;
};

// Ends the run with status 1: `what`, and where the options are explained.
[[noreturn]] void usage_error(const std::string &what);

// Returns nothing when the run ends here (--help, --version); throws
// Failure for an option that is unknown, malformed or contradicts another.
std::optional<Options> parse(const std::vector<std::string> &argv);

// The usage errors that wait for the FILE arguments to be read as `tables`
// tables: --record of several, and several to standard output in a format
// that holds one.
void check_table_count(const Options &o, size_t tables);

}  // namespace pdxcat
