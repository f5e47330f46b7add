// --list: one line per table, what it is before it is converted.
#pragma once

#include <iterator>
#include <vector>

#include "batch.h"
#include "filter_library.h"
#include "writers.h"

namespace pdxcat {

// The columns of a line, and whether one holds a number.
inline constexpr const char *kListColumns[] = {"file",   "type", "version",   "records",
                                               "fields", "keys", "memo file", "state"};
inline constexpr size_t kListColumnCount = std::size(kListColumns);
inline bool list_column_numeric(size_t c) { return c >= 2 && c <= 5; }

// One table's line, and its status as a conversion of it would end.
std::vector<Value> list_row(const TableJob &job, const FilterLibrary &filter, int &status);

// Prints the file, type, record and field counts, key fields, memo file
// and whether the filter reads each table, in `format` (table, csv or
// jsonl).  Returns 0 when every table can be read (a missing memo file is
// described, not read), else the status a conversion of the lone table
// would end with, or 5 for several.
int list_tables_of(const std::vector<TableJob> &tables, const FilterLibrary &filter, Format format);

}  // namespace pdxcat
