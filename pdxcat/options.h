// pdxcat's command line: the options, their checks and the help text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "csv_dialect.h"
#include "sql_writer.h"
#include "writers.h"

namespace pdxcat {

// What the command line asks for, as parse leaves it once checked.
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
    std::optional<SqlScriptOptions> sql;    // --format sql or --schema
    std::optional<Dialect> dialect;         // --dialect
    SqlScriptOptions sql_names;             // --sql-prefix, --sql-schema, --drop-table
    CsvDialect csv;
};

// Ends the run with status 1: `what`, and where the options are explained.
[[noreturn]] void usage_error(const std::string &what);

// Returns nothing when the run ends here (--help, --version); throws
// Failure for an option that is unknown, malformed or contradicts another.
std::optional<Options> parse(const std::vector<std::string> &argv);

// The format of the records: --format, else table on a terminal and csv
// elsewhere.
Format output_format(const Options &o);

// Whether the tables are read as whole values; a usage error when the
// options ask for whole values where they cannot be had.
bool whole_values(const Options &o);

}  // namespace pdxcat
