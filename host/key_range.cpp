/*
 * Finds the table blocks that may hold a range of key values, and checks an index against its
 * table. stored_key turns a number into bytes that memcmp orders as the values, fit for the bounds
 * of a KeyRange; blocks_in_range checks the index header and lets Walk descend from the root,
 * collecting table blocks at level 1. index_describes runs the same walk without bounds and
 * follows the table's own chain of blocks beside the result. A broken tree or a stale index is
 * told in words, not thrown.
 */
#include "key_range.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/table_layout.h"
#include "pdxfilter.h"

namespace pdxhost {

namespace {

using namespace pdx::layout;

// The deepest tree walked: a block of 1 KiB holds at least ten entries.
constexpr uint8_t kDeepestTree = 16;

uint16_t u16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

std::string big_endian(uint64_t v, size_t bytes) {
    std::string out(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
    return out;
}

// An integer key of `bytes` bytes: big-endian, the sign bit flipped.
std::optional<std::string> integer_key(double value, bool up, size_t bytes) {
    // For 2 bytes the bound is 32768 and the keys run from -32767, stored 00 01, to 32767, stored
    // FF FF; 5 becomes 80 05.
    const double bound = std::ldexp(1.0, static_cast<int>(8 * bytes - 1));
    // The empty value (all zero bytes) is the lowest key; no value reaches it.
    const double lowest = -bound + 1;
    const double v = up ? std::ceil(value) : std::floor(value);
    if (std::isnan(v)) return std::nullopt;
    // Rounded up, a value above the range has no key; rounded down, it becomes the highest one.
    // The test after this mirrors it at the low end.
    if (v > bound - 1) {
        if (up) return std::nullopt;
        return big_endian(static_cast<uint64_t>(bound * 2 - 1), bytes);
    }
    if (v < lowest) {
        if (!up) return std::nullopt;
        return big_endian(1, bytes);
    }
    const auto n = static_cast<int64_t>(v);
    return big_endian(static_cast<uint64_t>(n) ^ (uint64_t{1} << (8 * bytes - 1)), bytes);
}

// A number's key: its bits with the sign flipped, or all of them for a
// negative number.
std::string number_key(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Inverting a negative number makes larger magnitudes sort lower: -2 starts 3F FF, -1 starts
    // 40 0F and 1 starts BF F0.
    bits = (bits >> 63) != 0 ? ~bits : bits | uint64_t{1} << 63;
    return big_endian(bits, sizeof bits);
}

struct Walk {
    IndexFile &index;
    size_t key_bytes;
    const KeyRange &range;
    std::vector<KeyBlock> &blocks;
    std::string &why;
    std::vector<bool> visited = std::vector<bool>(65536, false);

    // `key` against a bound: <0, 0 or >0, on the first key field.
    int compare(const std::string &key, const std::string &bound) const {
        return std::memcmp(key.data(), bound.data(), std::min(key_bytes, bound.size()));
    }

    bool visit(uint16_t block, uint8_t level) {
        // A block met twice means a loop or a shared subtree, and the walk gives up. The level,
        // which falls by one at each step down, bounds the recursion as well.
        if (visited[block]) {
            why = "its tree comes back to block " + std::to_string(block);
            return false;
        }
        visited[block] = true;
        std::vector<IndexEntry> read;
        if (!index.read_block(block, read)) return false;
        struct Entry {
            std::string key;
            uint16_t block, count;
        };
        std::vector<Entry> entries;
        for (const IndexEntry &e : read) {
            if (e.key.size() < key_bytes) {
                why = "its entries are shorter than the key";
                return false;
            }
            entries.push_back({std::string(e.key), e.block, e.count});
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry &e = entries[i];
            // An entry's key is the first below it: none after it is lower.
            if (range.high && compare(e.key, *range.high) > 0) break;
            // A block is passed over only when the next entry is still below the low bound. With
            // keys 10, 20, 30 and a bound of 20, the block of 10 stays, since its last records may
            // hold 20; with 25 it goes. The last entry has no successor and is not passed over.
            const bool below = range.low && i + 1 < entries.size() && compare(entries[i + 1].key, *range.low) < 0;
            if (below) continue;
            if (level == 1) {
                blocks.push_back({e.block, e.count});
            } else if (!visit(e.block, static_cast<uint8_t>(level - 1))) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

std::optional<std::string> stored_key(int16_t type, double value, bool up) {
    switch (type) {
    case PDX_TYPE_SHORT: return integer_key(value, up, 2);
    case PDX_TYPE_LONG:
    case PDX_TYPE_AUTOINC: return integer_key(value, up, 4);
    case PDX_TYPE_NUMBER:
    case PDX_TYPE_MONEY:
        if (std::isnan(value)) return std::nullopt;
        return number_key(value);
    default: return std::nullopt;
    }
}

bool blocks_in_range(IndexFile &index, size_t key_bytes, const KeyRange &range, std::vector<KeyBlock> &blocks,
                     std::string &why) {
    blocks.clear();
    why.clear();
    const IndexHeader &h = index.header();
    if (!index.error().empty()) {
        why = index.error();
        return false;
    }
    if (h.levels == 0) return true;  // an empty table
    if (h.levels > kDeepestTree) {
        why = "has a tree of " + std::to_string(h.levels) + " levels";
        return false;
    }
    Walk walk{index, key_bytes, range, blocks, why};
    if (walk.visit(h.root_block, h.levels)) return true;
    // visit leaves `why` empty when read_block failed, so the reason then comes from the index.
    // The blocks found so far are dropped.
    if (why.empty()) why = index.error();
    blocks.clear();
    return false;
}

std::string index_describes(IndexFile &index, RawFile &table, const TableFacts &facts, std::vector<KeyBlock> &all) {
    std::string why;
    // A key size of 0 and no bounds let the walk collect all the blocks.
    if (!blocks_in_range(index, 0, {}, all, why)) return why;
    uint64_t records = 0;
    for (const KeyBlock &b : all) records += b.count;
    if (records != facts.record_count) {
        return "is stale: it counts " + std::to_string(records) + " records of the table's " +
               std::to_string(facts.record_count);
    }
    uint8_t head[kFirstBlock + 2] = {};
    if (table.read_at(head, sizeof head, 0) != static_cast<int64_t>(sizeof head)) return "the table's header is short";
    uint16_t next = u16(head + kFirstBlock);
    for (const KeyBlock &b : all) {
        if (b.block != next) return "is stale: its blocks are not the table's chain";
        uint8_t block[kBlockHeaderSize] = {};
        // Blocks count from 1: with a header and blocks of 2048 bytes, block 3 starts at 6144.
        const uint64_t at = facts.header_size + static_cast<uint64_t>(facts.block_size) * (b.block - 1u);
        if (b.block == 0 || table.read_at(block, sizeof block, at) != static_cast<int64_t>(sizeof block)) {
            return "is stale: it names block " + std::to_string(b.block) + ", which the table lacks";
        }
        const auto last = static_cast<int16_t>(u16(block + kBlockLastRecord));
        // The block keeps the offset of its last record, negative for none: records of 50 bytes
        // with the last at 100 make 3.
        const int64_t held = last < 0 || facts.record_size == 0 ? 0 : last / facts.record_size + 1;
        if (held != b.count) {
            return "is stale: block " + std::to_string(b.block) + " holds " + std::to_string(held) + " records, not " +
                   std::to_string(b.count);
        }
        next = u16(block + kBlockNext);
    }
    if (!all.empty() && next != 0) return "is stale: the table's chain goes on past its blocks";
    return {};
}

}  // namespace pdxhost
