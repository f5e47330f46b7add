// --list: one line per table, what it is before it is converted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "filter_library.h"
#include "writers.h"

namespace pdxcat {

// Prints the file, type, record and field counts, key fields, memo file
// and whether the filter reads each table (a protected one with
// `password`), in `format` (table, csv or
// jsonl).  Returns 0 when every table can be read (a missing memo file is
// described, not read), else the status a conversion of the lone table
// would end with, or 5 for several.
int list_tables_of(const std::vector<TableJob> &tables, const FilterLibrary &filter, Format format,
                   const std::optional<std::string> &password);

}  // namespace pdxcat
