// Data blocks whose records were all deleted.  Paradox and pxlib leave such a
// block in the chain and mark it with minus the record size as its
// last-record offset (0xFF4D for records of 179 bytes, as in a real DBDEMOS
// table); its old records stay in it as stale bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/table_layout.h"
#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

using Records = std::vector<std::vector<std::string>>;

constexpr uint32_t kPerBlock = 2;
constexpr uint16_t kRecordSize = 8;

// Six records "r0" to "r5", two to a block, in blocks 1, 2 and 3.
Table six_records() {
    Table t;
    t.field(PDX_TYPE_TEXT, kRecordSize, "Name").records_per_block(kPerBlock);
    for (int i = 0; i < 6; ++i) t.record({text("r" + std::to_string(i), kRecordSize)});
    return t;
}

uint32_t block_start(const Table &t, uint16_t block) {
    return t.record_offset((block - 1u) * kPerBlock) - pdx::layout::kBlockHeaderSize;
}

void put16(Bytes &b, uint32_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

struct Case {
    const char *what;
    std::vector<uint16_t> emptied;  // blocks marked as holding no record
    uint16_t next_of_last_emptied;  // its next-block number, 0 to keep it
    uint32_t record_count;
    std::vector<int> shown;         // the records the host must see
};

TEST(EmptyBlock, IsSteppedOverAndEndsTheChainWhenLast) {
    const Case cases[] = {
        {"middle block", {2}, 0, 4, {0, 1, 4, 5}},
        {"first block", {1}, 0, 4, {2, 3, 4, 5}},
        {"two in a row", {1, 2}, 0, 2, {4, 5}},
        // The header still counts the deleted records: the chain's end ends the walk.
        {"last block", {3}, 0, 6, {0, 1, 2, 3}},
        {"every block", {1, 2, 3}, 0, 6, {}},
        // An empty block that is its own successor: no hang.
        {"cycle", {2}, 2, 6, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t = six_records();
        t.record_count(c.record_count);
        Bytes bytes = t.build();
        for (uint16_t block : c.emptied) {
            put16(bytes, block_start(t, block) + pdx::layout::kBlockLastRecord, 0x10000u - kRecordSize);
        }
        if (c.next_of_last_emptied != 0) {
            put16(bytes, block_start(t, c.emptied.back()) + pdx::layout::kBlockNext, c.next_of_last_emptied);
        }
        MemoryDisk disk;
        disk.put("t.db", bytes);
        Session s(disk, "t.db");
        ASSERT_EQ(s.open(), 0);
        s.read();

        Records expected;
        std::vector<uint32_t> offsets;
        for (int r : c.shown) {
            expected.push_back({"r" + std::to_string(r)});
            offsets.push_back(t.record_offset(static_cast<uint32_t>(r)));
        }
        EXPECT_EQ(s.rec.records(), expected);
        EXPECT_EQ(s.rec.mark_offsets(), offsets);
        ASSERT_FALSE(s.rec.calls.empty());
        EXPECT_EQ(s.rec.calls.back().args, (std::vector<uintptr_t>{PDX_MARK_END, 0}));
    }
}

}  // namespace
