// --info: what a table is, field by field, in place of its records.
#pragma once

#include <string>

#include "recognise.h"
#include "session.h"
#include "values.h"
#include "pdxcat.h"

namespace pdxcat {

// The memo file as --info names it, and why memo cells show only the text
// kept in the table (empty while the memo file is open).
struct MemoFileState {
    std::string shown;
    std::string trouble;
};

// `named`: whether the table's name names a memo file (it ends in .db).
MemoFileState memo_file_state(const Session &s, const std::string &file, bool named);

// Prints the table's type, record count, code page `encoding`, memo file
// (when it has `memo_fields`), whether the filter gives whole values, its
// key, and a line per field, to standard output.
void print_info(const Session &s, const std::string &file, const TableFacts &facts, bool memo_fields, bool memo_named,
                const std::string &encoding, TextDecoder &decoder);

}  // namespace pdxcat
