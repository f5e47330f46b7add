// --info: what a table is, field by field, in place of its records.
#pragma once

#include "pdxcat.h"
#include "table_open.h"

namespace pdxcat {

// Prints the table's type, record count, code page, memo file (when it has
// memo fields), whether the filter gives whole values, its key, and a line
// per field, to standard output.
void print_info(OpenTable &table);

}  // namespace pdxcat
