// Numbers as pdxcat prints them: the shortest of %.15g, %.16g and %.17g
// that reads back as the same double, written where the caller wants it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace pdxhost {

// "00" to "99": a pair of digits in one copy.
inline constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int n = 0; n < 100; ++n) {
        pairs[static_cast<size_t>(2 * n)] = static_cast<char>('0' + n / 10);
        pairs[static_cast<size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();
// The two digits of `n`, below 100, at `p`.
inline void put_pair(char *p, uint64_t n) { std::memcpy(p, &kDigitPairs[static_cast<size_t>(2 * n)], 2); }

// Room write_shortest_decimal needs at `out`: its text is at most 24
// bytes, and it copies whole words past its end.
inline constexpr size_t kDecimalRoom = 48;

// Room write_integer needs at `out`: its text is at most 11 bytes, and it
// stores whole words, the last of which ends there.
inline constexpr size_t kIntegerRoom = 11;

// The decimal digits of `n`, a minus sign first when it is negative, at
// `out` (kIntegerRoom bytes); returns their end.
char *write_integer(char *out, int32_t n);

// The first of %.15g, %.16g and %.17g that reads back as the same double,
// written at `out` (kDecimalRoom bytes); returns its end.
char *write_shortest_decimal(char *out, double v);
std::string shortest_decimal(double v);
// The same by its definition: printed at each precision and read back.
std::string shortest_decimal_by_search(double v);

}  // namespace pdxhost
