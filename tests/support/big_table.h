// A table file past 2 GiB, for the tests of pdxcat's file object on Linux
// and on Windows.
#pragma once

#include <string>

namespace pdxtest {

// Writes at `path` a table of 32 KiB blocks whose second record lies in
// block 65535, the highest, just below 2 GiB, in a file that goes on to
// 3 GiB (sparse).  Returns what `pdxcat --offsets` prints of it, or empty
// when the file could not be written.
std::string write_table_past_2gib(const std::string &path);

}  // namespace pdxtest
