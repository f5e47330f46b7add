// The field types that Paradox 5 and 7 added: long integer, logical, time,
// timestamp, autoincrement, BCD and bytes.  They are decoded only in tables
// whose version byte is 10 or more; in older tables their codes keep the
// empty cell of a code without a decoder.
#include <algorithm>

#include "cells/cells.h"
#include "filter/so_routines.h"
#include "reader/table_layout.h"

namespace pdx {

namespace {

constexpr uint32_t kFlippedSign = 0x80000000u;
constexpr uint8_t kLogicalFalse = 0x80;
constexpr uint32_t kBcdDigits = 32;
// '-', a leading "0." when every digit is a decimal, the digits and the NUL.
constexpr uint32_t kBcdTextSize = 1 + 2 + kBcdDigits + 1;

constexpr V5Type kTypes[] = {
    {PDX_TYPE_LONG, 11, PDX_CELL_INTEGER, 1},
    {PDX_TYPE_LOGICAL, 5, PDX_CELL_INTEGER, 0},
    {PDX_TYPE_TIME, 12, PDX_CELL_INTEGER, 0},       // HH:MM:SS.mmm
    {PDX_TYPE_TIMESTAMP, 23, PDX_CELL_DOUBLE, 0},   // YYYY-MM-DD HH:MM:SS.mmm
    {PDX_TYPE_AUTOINC, 11, PDX_CELL_INTEGER, 1},
    {PDX_TYPE_BCD, 34, PDX_CELL_TEXT, 1},           // sign, 32 digits, point
    {PDX_TYPE_BYTES, kWidthOfSize, PDX_CELL_PIECES, 0},
};

}  // namespace

// Long integers, times and autoincrements: four bytes, big-endian, with the
// sign bit inverted; four zero bytes are empty (so 80 00 00 00 is 0, a time
// of midnight).
void long_cell(PdxData *d, const uint8_t *b) {
    const uint32_t stored = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                            (static_cast<uint32_t>(b[2]) << 8) | b[3];
    if (stored == 0) {
        so_cell(d, nullptr);
        return;
    }
    const auto value = static_cast<int32_t>(stored ^ kFlippedSign);
    so_cell(d, &value);
}

// 0x80 is false, 0x81 true; any other nonzero byte counts as true.
void logical_cell(PdxData *d, const uint8_t *bytes) {
    const uint8_t b = bytes[0];
    if (b == 0) {
        so_cell(d, nullptr);
        return;
    }
    const int32_t value = b == kLogicalFalse ? 0 : 1;
    so_cell(d, &value);
}

// Byte 0: sign, presence, and the decimals again; then 32 digits, one a
// nibble, most significant first, complemented in a negative value.  A
// nibble above 9 is no digit: such a cell is empty, never a made-up number.
void bcd_cell(PdxData *d, const uint8_t *b) {
    if ((b[0] & layout::kBcdPresent) == 0) {
        so_cell(d, nullptr);
        return;
    }
    const uint8_t flip = (b[0] & layout::kBcdPositive) != 0 ? 0 : 0xFF;
    char digits[kBcdDigits];
    uint32_t first_nonzero = kBcdDigits;
    for (uint32_t i = 0; i < kBcdDigits / 2; ++i) {
        const auto pair = static_cast<uint8_t>(b[1 + i] ^ flip);
        const uint8_t high = pair >> 4;
        const uint8_t low = pair & 0x0F;
        if (high > 9 || low > 9) {
            so_cell(d, nullptr);
            return;
        }
        digits[2 * i] = static_cast<char>('0' + high);
        digits[2 * i + 1] = static_cast<char>('0' + low);
        if (pair != 0 && first_nonzero == kBcdDigits) first_nonzero = 2 * i + (high == 0);
    }
    const uint32_t decimals = bcd_decimals(d->fields[d->curField]);
    const uint32_t whole = kBcdDigits - decimals;
    char text[kBcdTextSize];
    char *p = text;
    if (flip != 0 && first_nonzero < kBcdDigits) *p++ = '-';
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

bool reads_v5_types(const PdxData *d) { return d->version >= layout::kFirstVersion5; }

const V5Type *v5_type(const PdxData *d, int16_t type) {
    if (!reads_v5_types(d)) return nullptr;
    for (const V5Type &t : kTypes) {
        if (t.type == type) return &t;
    }
    return nullptr;
}

uint32_t bcd_decimals(const PdxField &f) { return std::min(static_cast<uint32_t>(f.size & 0xFF), kBcdDigits); }

}  // namespace pdx
