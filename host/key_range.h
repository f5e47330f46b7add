// A keyed table's records by the first field of its key, found through its
// primary index (.PX): the tree walked from the root to the table blocks
// whose keys may lie in a range, so that a host reads a few blocks, not the
// table.  The records before a block are counted from the tree's level 1
// alone (the counts above it overflow a short in a large table).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recognise.h"
#include "siblings.h"
#include "table_file.h"

namespace pdxhost {

// The stored bytes of `value` in a key field of `type` (short, long,
// autoincrement, number or money), which order as the values do; rounded
// up (`up`) or down to a value the type holds.  nullopt for another type,
// or a value beyond the type's range on that side.
std::optional<std::string> stored_key(int16_t type, double value, bool up);

// The first key field's values from `low` to `high` (stored bytes; nullopt:
// no bound on that side).
struct KeyRange {
    std::optional<std::string> low, high;
};

// A table block the index leads to: its number and its records.
struct KeyBlock {
    uint16_t block;
    uint16_t count;
};

// The blocks whose first key fields may lie in `range`, in key order (a few
// more at its edges); `key_bytes` is the first key field's stored size.
// false, with index.error() or `why` set, when the tree is damaged.
bool blocks_in_range(IndexFile &index, size_t key_bytes, const KeyRange &range, std::vector<KeyBlock> &blocks,
                     std::string &why);

// Whether `index` describes the table as it is: its blocks are the table's
// chain in order, with as many records each as the blocks hold, as many as
// the header counts.  "" or why not; `chain` gets the blocks in order.
std::string index_describes(IndexFile &index, RawFile &table, const TableFacts &facts, std::vector<KeyBlock> &chain);

}  // namespace pdxhost
