// A local table file as a host is given it: by its path, or "-" for
// standard input.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "table_file.h"

namespace pdxhost {

// The file `path`; "-" is standard input.  A file that cannot be read at
// any offset (standard input, a pipe) is first copied into a temporary
// file, gone once it is closed.  Throws Error.
std::unique_ptr<RawFile> open_local_input(const std::string &path);

// The first line of the file `path`, without its line end: a password kept
// in a file of its own.  Throws Error (Io), also for a first line longer
// than kLongestFirstLine bytes, which no password is.
inline constexpr size_t kLongestFirstLine = 4096;
std::string first_line_of(const std::string &path);

}  // namespace pdxhost
