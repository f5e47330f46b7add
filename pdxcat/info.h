// --info: what a table is, field by field, in place of its records.
#pragma once

#include <string>
#include <vector>

#include "pdxcat.h"
#include "table_open.h"

namespace pdxcat {

// Prints the table's type, record count, code page, memo file (when it has
// memo fields), whether the filter gives whole values, its key, and a line
// per field, to standard output.
void print_info(OpenTable &table);

// What the files beside the table say (its sibling files and primary
// index, indexes, checks, references, files not used), as --info prints
// them: a titled group of lines each, none empty; nothing without them.
struct SiblingSection {
    std::string title;
    std::vector<std::string> lines;
};
std::vector<SiblingSection> describe_siblings(OpenTable &table);

}  // namespace pdxcat
