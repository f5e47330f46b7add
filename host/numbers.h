// Numbers as pdxcat prints them: the shortest of %.15g, %.16g and %.17g
// that reads back as the same double, written where the caller wants it.
#pragma once

#include <cstddef>
#include <string>

namespace pdxcat {

// Room write_shortest_decimal needs at `out`: its text is at most 24
// bytes, and it copies whole words past its end.
inline constexpr size_t kDecimalRoom = 48;

// The first of %.15g, %.16g and %.17g that reads back as the same double,
// written at `out` (kDecimalRoom bytes); returns its end.
char *write_shortest_decimal(char *out, double v);
std::string shortest_decimal(double v);
// The same by its definition: printed at each precision and read back.
std::string shortest_decimal_by_search(double v);

}  // namespace pdxcat
