// The field types that Paradox 5 and 7 added (long integer, logical, time,
// timestamp, autoincrement, BCD and bytes) and the decoders of BCD and
// bytes; the others are inline in fixed_cells.h.  They are decoded only in
// tables whose version byte is 10 or more; in older tables their codes keep
// the empty cell of a code without a decoder.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/so_routines.h"
#include "base/table_layout.h"
#include "cells/cells.h"
#include "cells/fixed_cells.h"
#include "cells/types.h"

namespace pdx {

namespace {

constexpr uint32_t kBcdDigits = layout::kBcdDigits;
// '-', a leading "0." when every digit is a decimal, the digits and the NUL.
constexpr uint32_t kBcdTextSize = 1 + 2 + kBcdDigits + 1;

// True when a nibble of w is above 9: adding 6 carries out of it.
bool has_non_digit(uint64_t w) {
    constexpr uint64_t kNibbles = 0x0F0F0F0F0F0F0F0Fu, kSix = 0x0606060606060606u;
    return ((((w & kNibbles) + kSix) | (((w >> 4) & kNibbles) + kSix)) & ~kNibbles) != 0;
}

// The eight nibbles of x, most significant first, as the digits '0' to '9'
// (x holds no nibble above 9): each nibble is spread to a byte of its own.
void put_digits(char *out, uint32_t x) {
    uint64_t t = x;
    t = (t | t << 16) & 0x0000FFFF0000FFFFu;
    t = (t | t << 8) & 0x00FF00FF00FF00FFu;
    t = (t | t << 4) & 0x0F0F0F0F0F0F0F0Fu;
    // Byte k of t is nibble k, counted from the least significant.
    if constexpr (std::endian::native == std::endian::little) t = __builtin_bswap64(t);
    t += 0x3030303030303030u;
    std::memcpy(out, &t, sizeof t);
}

}  // namespace

// Byte 0: sign, presence, and the decimals again; then 32 digits, one a
// nibble, most significant first, complemented in a negative value.  A
// nibble above 9 is no digit: such a cell is empty, never a made-up number.
// The digits are tested and written sixteen at a time.
void bcd_cell(PdxData *d, const uint8_t *b) {
    if ((b[0] & layout::kBcdPresent) == 0) {
        so_cell(d, nullptr);
        return;
    }
    const bool negative = (b[0] & layout::kBcdPositive) == 0;
    const uint64_t flip = negative ? ~uint64_t{0} : 0;
    // Sixteen digits a word, the first in the top nibble.
    const uint64_t words[2] = {be64(b + 1) ^ flip, be64(b + 9) ^ flip};
    if (has_non_digit(words[0]) || has_non_digit(words[1])) {
        report_cell_damage(d, PDX_DAMAGE_BCD_DIGITS);
        so_cell(d, nullptr);
        return;
    }
    constexpr uint32_t kNibbleBits = 4;
    const uint32_t first_nonzero =
        words[0] != 0   ? static_cast<uint32_t>(std::countl_zero(words[0])) / kNibbleBits
        : words[1] != 0 ? kBcdDigits / 2 + static_cast<uint32_t>(std::countl_zero(words[1])) / kNibbleBits
                        : kBcdDigits;
    char digits[kBcdDigits];
    for (int i = 0; i < 2; ++i) {
        put_digits(digits + 16 * i, static_cast<uint32_t>(words[i] >> 32));
        put_digits(digits + 16 * i + 8, static_cast<uint32_t>(words[i]));
    }
    const uint32_t decimals = bcd_decimals(d->fields[d->curField]);
    const uint32_t whole = kBcdDigits - decimals;
    char text[kBcdTextSize];
    char *p = text;
    if (negative && first_nonzero < kBcdDigits) *p++ = '-';
    // At least one digit before the point.
    const uint32_t from = std::min(first_nonzero, whole == 0 ? whole : whole - 1);
    if (whole == 0) *p++ = '0';
    p = std::copy(digits + from, digits + whole, p);
    if (decimals > 0) {
        *p++ = '.';
        p = std::copy(digits + whole, digits + kBcdDigits, p);
    }
    *p = '\0';
    so_cell(d, text);
}

// The stored bytes as they are, in one piece; all zero is empty, one piece
// of length 0.
void bytes_cell(PdxData *d, const uint8_t *b, uint32_t size) {
    const bool any = std::any_of(b, b + size, [](uint8_t c) { return c != 0; });
    so_text(d, true, reinterpret_cast<const char *>(b), any ? static_cast<intptr_t>(size) : 0, false);
}

}  // namespace pdx
