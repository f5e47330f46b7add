// The table file as pdxcat hands it to the library: opened by its path or
// taken from standard input, and the name the filter is told.
#pragma once

#include <string>

#include "table_file.h"

namespace pdxhost {

// Opens the table `file`, read through a window of `window` bytes; "-" is
// standard input.  A table that cannot be read at any offset (standard
// input, a pipe) is first copied into a temporary file, gone once the table
// is closed.  Throws Error.
PosixFile *open_table(const std::string &file, uint32_t window = kFileWindow);

// Whether the filter can name the memo file after `file`: it turns the
// next-to-last character, D or d, into M.
bool names_memo_file(const std::string &file);

// For a table whose name names no memo file: the name VwStreamOpen is told
// instead (the filter refuses a table with memo fields without one), with
// every open of a memo file beside `table` refused, so that memo cells
// show the text kept in the table.
const char *stand_in_name(PosixFile &table);

// Whether the filter can take `file`'s name: its last component must fit
// the filter's memo name (PDX_MEMO_NAME_SIZE bytes with the zero).
bool fits_filter(const std::string &file);

// For a table whose name is too long for the filter: the name VwStreamOpen
// is told instead, with the memo file it then asks for found under the
// table's own name.
const char *long_name_stand_in(PosixFile &table, const std::string &file);

}  // namespace pdxhost
