// Fixed-width cells: text, date, short integer, money and number, and the
// long integers and logicals of Paradox 5 and 7.  Stored values are
// big-endian with the sign in the top bit.  They are most of every record,
// so they are inline where the walk dispatches.
#pragma once

#include <bit>
#include <cstring>

#include "base/so_routines.h"
#include "cells/cells.h"

namespace pdx {

inline constexpr uint8_t kSignBit = 0x80;

inline uint32_t be32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline uint64_t be64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// Up to 32 bytes in two overlapping words: for the short texts of most
// tables a call of memcpy costs more than the copy.
inline void copy_text(uint8_t *dst, const uint8_t *src, uint32_t size) {
    if (size > 32) {
        std::memcpy(dst, src, size);
    } else if (size >= 16) {
        std::memcpy(dst, src, 16);
        std::memcpy(dst + size - 16, src + size - 16, 16);
    } else if (size >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + size - 8, src + size - 8, 8);
    } else {
        for (uint32_t i = 0; i < size; ++i) dst[i] = src[i];
    }
}

inline void text_cell(PdxData *d, const uint8_t *bytes, uint32_t size) {
    uint8_t text[kLargestField + 1];
    copy_text(text, bytes, size);
    text[size] = 0;
    so_cell(d, text);
}

inline void date_cell(PdxData *d, const uint8_t *bytes) {
    const uint32_t v = be32(bytes);
    if ((v & 0x80000000u) == 0) {
        so_cell(d, nullptr);
        return;
    }
    const auto day = static_cast<int32_t>(v & 0x7FFFFFFFu);
    so_cell(d, &day);
}

// Read as a 16-bit accumulation of every byte: only the last two survive,
// and the sign bit is cleared in the first byte only.  The empty test looks
// at every byte.
inline void int_cell(PdxData *d, const uint8_t *bytes, uint32_t size) {
    if (size == 0) {
        so_cell(d, nullptr);
        return;
    }
    const bool positive = (bytes[0] & kSignBit) != 0;
    uint16_t v;
    unsigned any = 0;
    if (size == 2) {
        v = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
        any = v;
        if (positive) v = static_cast<uint16_t>(v & 0x7FFFu);
    } else {
        v = positive ? static_cast<uint16_t>(bytes[0] & 0x7F) : bytes[0];
        for (uint32_t i = 0; i < size; ++i) any |= bytes[i];
        for (uint32_t i = 1; i < size; ++i) v = static_cast<uint16_t>(v * 256u + bytes[i]);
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

// Money and numbers.  The host receives the double least significant byte
// first on every machine: the stored bytes reversed, worked as one word.
inline void double_cell(PdxData *d, const uint8_t *bytes) {
    uint64_t bits = be64(bytes);
    if (bits == 0) {
        so_cell(d, nullptr);
        return;
    }
    constexpr uint64_t kSign = uint64_t{kSignBit} << 56;
    bits = (bits & kSign) != 0 ? bits & ~kSign : ~bits;
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    so_cell(d, &bits);
}

// Long integers, times and autoincrements: four bytes, big-endian, with the
// sign bit inverted; four zero bytes are empty (so 80 00 00 00 is 0, a time
// of midnight).
inline void long_cell(PdxData *d, const uint8_t *bytes) {
    const uint32_t stored = be32(bytes);
    if (stored == 0) {
        so_cell(d, nullptr);
        return;
    }
    const auto value = static_cast<int32_t>(stored ^ 0x80000000u);
    so_cell(d, &value);
}

// 0x80 is false, 0x81 true; any other nonzero byte counts as true.
inline void logical_cell(PdxData *d, const uint8_t *bytes) {
    constexpr uint8_t kFalse = 0x80;
    const uint8_t b = bytes[0];
    if (b == 0) {
        so_cell(d, nullptr);
        return;
    }
    const int32_t value = b == kFalse ? 0 : 1;
    so_cell(d, &value);
}

}  // namespace pdx
