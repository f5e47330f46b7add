#include "numbers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pdxhost {

// to_chars with a precision writes what printf's %.*g writes.  strtod
// reads back: it rounds once on every machine, where from_chars of a 32-bit
// x87 build can round twice.
std::string shortest_decimal_by_search(double v) {
    char buf[32];
    std::to_chars_result written{};
    for (int digits = 15; digits <= 17; ++digits) {
        written = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::general, digits);
        *written.ptr = '\0';
        if (std::strtod(buf, nullptr) == v) break;
    }
    return std::string(buf, written.ptr);
}

// A decimal of 15 or fewer significant digits that reads back as a normal
// number is what %.15g prints: 15-digit decimals lie at least 9 units in
// the last place apart, so no other one is as near.  Then only %g's layout
// is left to do.
namespace {

constexpr int kPrecision = 15;
constexpr double kFifteenDigits = 1e15;
constexpr int kMostDecimals = 8;
constexpr double kPowersOfTen[kMostDecimals + 1] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
// Twice 2^-52, above the relative error of two correctly rounded steps.
constexpr double kTwoRoundings = 4.5e-16;

// %g's fixed layout of the digits d1 d2 ... dn times 10^(exponent + 1 - n),
// for -4 <= exponent < n <= 16, at `out`.
char *fixed_layout(char *out, bool negative, const char *digits, int n, int exponent) {
    // Copies of a fixed 16 bytes (digits has 32, out kDecimalRoom) and a
    // pointer step: no call for a handful of bytes.
    char *p = out;
    *p = '-';
    p += negative;
    if (exponent < 0) {
        std::memcpy(p, "0.00000", 8);
        p += 1 - exponent;
        std::memcpy(p, digits, 16);
        return p + n;
    }
    const int whole = exponent + 1;
    std::memcpy(p, digits, 16);
    if (n <= whole) {
        std::memset(p + n, '0', 16);
        return p + whole;
    }
    p += whole;
    *p = '.';
    std::memcpy(p + 1, digits + whole, 16);
    return p + 1 + n - whole;
}


// The number of decimal digits of `n`, from its highest bit: no loop.
int digit_count(uint64_t n) {
    static constexpr uint64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                           1000000000, 10000000000, 100000000000, 1000000000000,
                                           10000000000000, 100000000000000, 1000000000000000};
    const int bits = 64 - __builtin_clzll(n | 1);
    const int guess = (bits * 1233) >> 12;  // 1233 / 4096 is just above log10(2)
    return guess + ((n | 1) >= kPowers[guess] ? 1 : 0);
}

// The `count` last digits of `n`, zeros in front, at `out`.
void digits_at(char *out, uint64_t n, int count) {
    char *p = out + count;
    for (; count >= 2; count -= 2, p -= 2) {
        const uint64_t rest = n / 100;
        put_pair(p - 2, n - rest * 100);
        n = rest;
    }
    if (count == 1) p[-1] = static_cast<char>('0' + n % 10);
}

// The sign of v and the digits of its whole part `whole`, at `out`;
// returns their end.  Written in place, last pair first: no digit is
// stored twice.
char *write_whole_part(char *out, double v, uint64_t whole) {
    char *p = out;
    *p = '-';
    p += std::signbit(v);
    const int whole_digits = digit_count(whole);
    digits_at(p, whole, whole_digits);
    return p + whole_digits;
}

constexpr double kSmall = 1e7;
constexpr double kEightDecimals = 1e8;

// The eight decimal digits of `n` (below 10^8), zeros in front, one a byte
// from the lowest byte up in the order they are written: halves, quarters
// and single digits split off by multiplications within the lanes of one
// word (x * 5243 >> 19 is x / 100 below 10^4, x * 103 >> 10 is x / 10
// below 100, and no lane's product reaches the next).
uint64_t eight_digits(uint32_t n) {
    uint64_t v = n / 10000 | static_cast<uint64_t>(n % 10000) << 32;
    uint64_t q = (v * 5243 >> 19) & 0x0000007F0000007Fu;
    v = q | (v - q * 100) << 16;
    q = (v * 103 >> 10) & 0x000F000F000F000Fu;
    return q | (v - q * 10) << 8;
}

// The digits of a word from eight_digits(), as text, in one store of eight
// bytes at `out`.
void store_digits(char *out, uint64_t digits) {
    uint64_t text = digits + 0x3030303030303030u;
    if constexpr (std::endian::native == std::endian::big) text = __builtin_bswap64(text);
    std::memcpy(out, &text, sizeof text);
}

// The digits of `n`, below 10^8, at `out`, which takes a store of eight
// bytes; returns their end.  At least one digit: zero is written "0".
char *write_below_10e8(char *out, uint32_t n) {
    const uint64_t digits = eight_digits(n);
    const int leading = std::countr_zero(digits | uint64_t{1} << 56) / 8;
    store_digits(out, digits >> (8 * leading));
    return out + 8 - leading;
}

// The same for v below 10^7, without a search: its value in units of
// 10^-8, M = v * 10^8 rounded, is below 10^15, so that for a short decimal
// m / 10^k it is m * 10^(8-k) exactly (within two roundings of it, below a
// quarter).  One division tells whether M / 10^8, the same number as
// m / 10^k, reads back as v; if not, no k does.  The whole part and the
// eight decimals are each made in a word and stored at once; the leading
// zeros of the one and the trailing zeros of the other are the zero bytes
// at its ends.
char *write_small_decimal(char *out, double v, double magnitude) {
    // Below 2^63: one instruction each way.
    const auto units = static_cast<int64_t>(magnitude * kEightDecimals + 0.5);
    if (static_cast<double>(units) / kEightDecimals != magnitude) return nullptr;
    const auto whole = static_cast<uint32_t>(magnitude);  // as in write_short_decimal
    const auto decimals = static_cast<uint32_t>(units - int64_t{whole} * 100000000);
    if (whole == 0 && decimals < 10000) return nullptr;  // below 10^-4
    char *p = out;
    *p = '-';
    p = write_below_10e8(p + std::signbit(v), whole);
    if (decimals == 0) return p;
    *p = '.';
    const uint64_t decimal_digits = eight_digits(decimals);
    store_digits(p + 1, decimal_digits);
    return p + 1 + 8 - std::countl_zero(decimal_digits) / 8;  // decimals is not 0
}

// Most stored values are short decimals: v = m / 10^k exactly as a double
// division (correctly rounded, as reading the decimal back is) for a whole
// m below 10^15 and k of at most 8.  The smallest such k leaves no trailing
// zero in m.  Two whole numbers below 10^15 never divide to the same
// double, so any m that passes is the one: rounding m by adding a half is
// enough.  %g writes it as its whole part, then a point and the k
// decimals, zeros in front; nullptr when v is no such decimal, or one that
// %g writes with an exponent (below 10^-4).
char *write_short_decimal(char *out, double v) {
    const double magnitude = std::fabs(v);
    if (magnitude < kSmall) return write_small_decimal(out, v, magnitude);
    if (magnitude >= kFifteenDigits) return nullptr;
    for (int k = 0; k <= kMostDecimals; ++k) {
        const double scaled = magnitude * kPowersOfTen[k];
        if (scaled >= kFifteenDigits) return nullptr;
        const auto m = static_cast<int64_t>(scaled + 0.5);  // below 2^63: one instruction each way
        // When m / 10^k rounds to v, v * 10^k lies within two roundings of
        // m (2^-52 of it): a scale further off is passed over without the
        // division, which costs dozens of cycles.
        const auto whole_m = static_cast<double>(m);
        if (std::fabs(scaled - whole_m) > whole_m * kTwoRoundings) continue;
        if (whole_m / kPowersOfTen[k] != magnitude) continue;
        // The whole part without a division, which costs dozens of cycles:
        // v lies within 10^-k of no integer but its own (m is below 10^15,
        // so its rounding error is below a tenth of 10^-k).
        const auto scale = static_cast<uint64_t>(kPowersOfTen[k]);
        const auto whole = static_cast<uint64_t>(magnitude);
        const uint64_t decimals = static_cast<uint64_t>(m) - whole * scale;
        if (whole == 0 && k > 4 && decimals < scale / 10000) return nullptr;
        char *p = write_whole_part(out, v, whole);
        if (k == 0) return p;
        *p = '.';
        digits_at(p + 1, decimals, k);  // below 10^k: k digits
        return p + 1 + k;
    }
    return nullptr;
}

char *copy(char *out, std::string_view s) { return std::copy(s.begin(), s.end(), out); }

}  // namespace

namespace {

// The shortest digits that read back (to_chars) decide the rest: with 15
// or fewer they are %.15g's; with 16, %.16g reads back exactly when it
// prints them, as they are the nearest of the 16-digit decimals that read
// back; otherwise %.17g, which always does.  Zero's neighbours and what is
// not a number take the search.
[[gnu::noinline]] char *write_other_decimal(char *out, double v) {
    if (v == 0) return copy(out, std::signbit(v) ? "-0" : "0");
    if (!std::isnormal(v)) return copy(out, shortest_decimal_by_search(v));
    char sci[32];  // [-]d[.ddd]e(+|-)XX
    char *end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char *e = std::find(sci, end, 'e');
    const bool negative = sci[0] == '-';
    char digits[32];
    int n = 0;
    for (const char *p = sci + negative; p < e; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    const auto g_layout = [&](char *at, int precision) {
        return exponent < -4 || exponent >= precision ? std::copy(sci, end, at)
                                                      : fixed_layout(at, negative, digits, n, exponent);
    };
    if (n <= kPrecision) return g_layout(out, kPrecision);
    char buf[32];
    if (n == kPrecision + 1) {
        const char *at16 = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, n).ptr;
        char *shortest_end = g_layout(out, n);
        if (std::string_view(buf, static_cast<size_t>(at16 - buf)) ==
            std::string_view(out, static_cast<size_t>(shortest_end - out))) {
            return shortest_end;
        }
    }
    return std::to_chars(out, out + kDecimalRoom, v, std::chars_format::general, 17).ptr;
}

}  // namespace

char *write_integer(char *out, int32_t n) {
    *out = '-';
    char *p = out + (n < 0 ? 1 : 0);
    const uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    if (magnitude < 100000000) return write_below_10e8(p, magnitude);
    const uint32_t high = magnitude / 100000000;  // 1 to 42
    p = write_below_10e8(p, high);
    store_digits(p, eight_digits(magnitude - high * 100000000));
    return p + 8;
}

// The quick path alone: the general one's frame would cost every call.
char *write_shortest_decimal(char *out, double v) {
    if (std::isnormal(v)) {
        if (char *end = write_short_decimal(out, v)) return end;
    }
    return write_other_decimal(out, v);
}

std::string shortest_decimal(double v) {
    char buf[kDecimalRoom];
    return std::string(buf, write_shortest_decimal(buf, v));
}

}  // namespace pdxhost
