// The input of the table fuzz target, which the extension's target reads
// too: two control bytes, the table file's length (little-endian), the
// table file, then the memo file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pdxfuzz {

struct TableInput {
    uint8_t control;
    uint8_t host;
    const uint8_t *table;
    size_t table_size;
    const uint8_t *memo;
    size_t memo_size;
};

inline constexpr size_t kTableInputPrefix = 4;
inline constexpr size_t kMaxTableInput = 1u << 17;

// false for an input too short or too long to read.
inline bool split_table_input(const uint8_t *data, size_t size, TableInput &in) {
    if (size < kTableInputPrefix || size > kMaxTableInput) return false;
    const size_t declared = data[2] | static_cast<size_t>(data[3]) << 8;
    in.control = data[0];
    in.host = data[1];
    in.table = data + kTableInputPrefix;
    in.table_size = std::min(declared, size - kTableInputPrefix);
    in.memo = in.table + in.table_size;
    in.memo_size = size - kTableInputPrefix - in.table_size;
    return true;
}

}  // namespace pdxfuzz
