// --list: one line per table, what it is before it is converted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "filter_library.h"
#include "writers.h"

namespace pdxcat {

// The columns of a line: how many, each one's name, and whether it holds a
// number.
size_t list_column_count();
const char *list_column(size_t c);
bool list_column_numeric(size_t c);

// One table's line, and its status as a conversion of it would end.
std::vector<Value> list_row(const TableJob &job, const FilterLibrary &filter, const std::optional<std::string> &password,
                            int &status);

// Prints the file, type, record and field counts, key fields, memo file
// and whether the filter reads each table (a protected one with
// `password`), in `format` (table, csv or jsonl).  Returns 0 when it
// described every table (an encrypted one, a wrong password and a missing
// memo file are described, not read), else the status of the file it could
// not describe, or 5 for several.  A table whose first records' text reads
// as another code page than `encoding` (empty: the one its header names) is
// named on standard error, as a conversion does.
int list_tables_of(const std::vector<TableJob> &tables, const FilterLibrary &filter, Format format,
                   const std::optional<std::string> &password, const std::string &encoding);

// --list -1: the files of the tables, one a line, as the command line and
// its directories name them; nothing is opened.
int list_names(const std::vector<TableJob> &tables);

}  // namespace pdxcat
