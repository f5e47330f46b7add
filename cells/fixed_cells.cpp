// Fixed-width cells: text, date, short integer, money and number.  Stored
// values are big-endian with the sign in the top bit.
#include <bit>
#include <cstring>

#include "cells/cells.h"
#include "filter/so_routines.h"
#include "reader/table_layout.h"
#include "stream/char_stream.h"

namespace pdx {

namespace {

// Sizes are one stored byte, so a text field holds at most 255 bytes.
constexpr uint32_t kTextBufferSize = 260;
constexpr uint8_t kSignBit = 0x80;

}  // namespace

void text_cell(PdxData *d) {
    uint8_t text[kTextBufferSize];
    const uint32_t size = field_size(d);
    VwCharRead(d->tableStream, text, size);
    text[size] = 0;
    so_cell(d, text);
}

int date_cell(PdxData *d) {
    uint8_t b[4];
    VwCharRead(d->tableStream, b, sizeof b);
    if ((b[0] & kSignBit) == 0) {
        so_cell(d, nullptr);
        return 0;
    }
    const int32_t day = static_cast<int32_t>((static_cast<uint32_t>(b[0] & 0x7F) << 24) |
                                             (static_cast<uint32_t>(b[1]) << 16) |
                                             (static_cast<uint32_t>(b[2]) << 8) | b[3]);
    so_cell(d, &day);
    return 0;
}

// Only the last two bytes survive the 16-bit accumulation; the empty test
// still looks at every byte.
void int_cell(PdxData *d) {
    CharStream *s = d->tableStream;
    const uint32_t size = field_size(d);
    if (size == 0) {
        so_cell(d, nullptr);
        return;
    }
    const auto b0 = static_cast<uint8_t>(VwCharGetc(s));
    const bool positive = (b0 & kSignBit) != 0;
    uint16_t v = positive ? static_cast<uint16_t>(b0 & 0x7F) : b0;
    unsigned any = b0;
    for (uint32_t i = 1; i < size; ++i) {
        const auto b = static_cast<uint8_t>(VwCharGetc(s));
        any |= b;
        v = static_cast<uint16_t>(v * 256u + b);
    }
    if (!positive) {
        if (any == 0) {
            so_cell(d, nullptr);
            return;
        }
        v = static_cast<uint16_t>(v - 1u);
        v = static_cast<uint16_t>(v ^ 0x7FFFu);
        v = static_cast<uint16_t>(0u - v);
    }
    const int32_t value = static_cast<int16_t>(v);
    so_cell(d, &value);
}

// The host receives the double least significant byte first on every machine:
// the stored bytes reversed.  They are worked as one 64-bit word.
int read_double(PdxData *d) {
    uint64_t bits;
    VwCharRead(d->tableStream, reinterpret_cast<uint8_t *>(&bits), sizeof bits);
    if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
    if (bits == 0) {
        so_cell(d, nullptr);
        return 0;
    }
    constexpr uint64_t kSign = uint64_t{kSignBit} << 56;
    bits = (bits & kSign) != 0 ? bits & ~kSign : ~bits;
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    so_cell(d, &bits);
    return 0;
}

void money_cell(PdxData *d) { read_double(d); }
void number_cell(PdxData *d) { read_double(d); }

void unknown_cell(int16_t type, PdxData *d) {
    // A BCD field's size byte holds its number of decimals.
    VwCharSkip(d->tableStream, type == PDX_TYPE_BCD ? layout::kBcdStoredSize : field_size(d));
    so_cell(d, nullptr);
}

}  // namespace pdx
