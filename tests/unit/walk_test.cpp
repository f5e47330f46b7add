// The record walk as the host sees it: the cells of every record, a mark
// with its offset after each, the end mark; stops and resumes, single records
// by offset, and saved positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/table_layout.h"
#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

using Records = std::vector<std::vector<std::string>>;

// The save area as VwGetData copies it out, read through PdxData's names.
PdxData save_area(const Session &s) {
    PdxData area{};
    s.rt.VwGetData(&area, s.data);
    return area;
}

std::array<uint8_t, PDX_SAVE_AREA_SIZE> save_bytes(const Session &s) {
    std::array<uint8_t, PDX_SAVE_AREA_SIZE> b{};
    s.rt.VwGetData(b.data(), s.data);
    return b;
}

uint32_t u16_at(const std::array<uint8_t, PDX_SAVE_AREA_SIZE> &area, size_t at) {
    return area[at] | static_cast<uint32_t>(area[at + 1]) << 8;
}

bool is_end_mark(const SoCall &c) {
    return c.id == PDX_SO_MARK && c.args == std::vector<uintptr_t>{PDX_MARK_END, 0};
}

size_t end_marks(const Recorder &rec) {
    size_t n = 0;
    for (const SoCall &c : rec.calls) n += is_end_mark(c);
    return n;
}

std::vector<uint32_t> table_seeks(const MemoryDisk &disk) {
    std::vector<uint32_t> out;
    for (const BlockCall &c : disk.log) {
        if (c.op == BlockCall::Seek && c.file == 0) out.push_back(c.b);
    }
    return out;
}

// A table of one text field holding "r<i>" and a short integer i, over
// blocks of `per_block` records.
Table numbered(uint32_t records, uint32_t per_block) {
    Table t;
    t.field(PDX_TYPE_TEXT, 8, "Name").field(PDX_TYPE_SHORT, 2, "No").records_per_block(per_block);
    for (uint32_t i = 0; i < records; ++i) {
        t.record({text("r" + std::to_string(i), 8), short_int(static_cast<int16_t>(i))});
    }
    return t;
}

Records numbered_records(uint32_t from, uint32_t to) {
    Records out;
    for (uint32_t i = from; i < to; ++i) out.push_back({"r" + std::to_string(i), std::to_string(i)});
    return out;
}

// A table with a memo field, memos kept in the leader, in sub-allocated
// blocks and in blocks of their own, over blocks of three records.
struct MemoTable {
    Table table;
    Records expected;
    Bytes memo;
};

// The block orders the walk is tried with: file order, and a chain that
// starts at block 3 (the header says so) and ends in block 1.
enum class Chain { FileOrder, FromBlock3 };
const Chain kChains[] = {Chain::FileOrder, Chain::FromBlock3};

MemoTable memo_table(uint32_t records, Chain chain = Chain::FileOrder) {
    MemoTable m;
    MemoFile mb;
    m.table.field(PDX_TYPE_TEXT, 6, "Id").field(PDX_TYPE_MEMO, 20, "Notes").field(PDX_TYPE_SHORT, 2, "No");
    m.table.records_per_block(3);
    if (chain == Chain::FromBlock3) {
        std::vector<uint16_t> order = {3, 2};
        for (uint16_t b = 4; b <= (records + 2) / 3; ++b) order.push_back(b);
        order.push_back(1);
        m.table.block_order(order);
    }
    for (uint32_t i = 0; i < records; ++i) {
        const size_t lengths[] = {5, 200, 3000, 0, 129};
        std::string memo(lengths[i % 5], static_cast<char>('a' + i % 26));
        if (!memo.empty()) memo[0] = static_cast<char>('A' + i % 26);
        const std::string id = "m" + std::to_string(i);
        m.table.record({text(id, 6), mb.add(memo, 20), short_int(static_cast<int16_t>(i))});
        m.expected.push_back({id, memo.size() > 512 ? memo.substr(0, 510) : memo, std::to_string(i)});
    }
    m.memo = mb.bytes();
    return m;
}

void put(MemoryDisk &disk, const MemoTable &m) {
    disk.put("T.DB", m.table.build());
    disk.put("T.MB", m.memo);
}

}  // namespace

// The worked walk: header 2048, blocks of 2048, one text field of 100 bytes,
// five records, block 1 (next 2, last record at 200) and block 2 (next 0,
// last record at 100).  Every mark and the whole save area after each record.
TEST(Walk, WorkedWalk) {
    Table t;
    t.header_size(2048).block_size_kib(2).records_per_block(3).field(PDX_TYPE_TEXT, 100, "Line");
    for (int i = 0; i < 5; ++i) t.record({text("line " + std::to_string(i), 100)});
    MemoryDisk disk;
    disk.put("w.db", t.build());
    Session s(disk, "w.db");
    ASSERT_EQ(s.open(), 0);

    PdxData expected = save_area(s);
    EXPECT_EQ(expected.recordsRead, 0);
    EXPECT_EQ(expected.recordsReadHigh, 0);
    EXPECT_EQ(expected.recordPos, 2054u);
    EXPECT_EQ(expected.lastRecordPos, 2254u);
    EXPECT_EQ(expected.nextBlockPos, 4096u);
    EXPECT_EQ(expected.nextBlock, 2);
    EXPECT_EQ(expected.prevBlock, 0);
    EXPECT_EQ(expected.curBlock, 1);
    EXPECT_EQ(expected.blocksEntered, 1);

    std::vector<std::array<uint8_t, PDX_SAVE_AREA_SIZE>> after;
    s.rec.on_mark = [&](uintptr_t kind, uintptr_t, size_t) {
        if (kind == PDX_MARK_RECORD) after.push_back(save_bytes(s));
        return intptr_t{0};
    };
    s.read();
    EXPECT_EQ(s.rec.mark_offsets(), (std::vector<uint32_t>{2054, 2154, 2254, 4102, 4202}));
    ASSERT_EQ(after.size(), 5u);
    ASSERT_EQ(s.rec.calls.size(), 11u);
    EXPECT_TRUE(is_end_mark(s.rec.calls.back()));
    const Records recs = s.rec.records();
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[4], (std::vector<std::string>{"line 4"}));

    struct Step {
        uint16_t read;
        uint32_t recordPos, lastRecordPos, nextBlockPos;
        uint16_t nextBlock, curBlock, prevBlock, blocksEntered;
    };
    const Step steps[] = {
        {1, 2154, 2254, 4096, 2, 1, 0, 1},
        {2, 2254, 2254, 4096, 2, 1, 0, 1},
        // The record at lastRecordPos ends the block: block 2's header is read.
        {3, 4102, 4202, 0, 0, 2, 1, 2},
        {4, 4202, 4202, 0, 0, 2, 1, 2},
        // The chain has ended: the file's first six bytes are read as a block
        // header (record size 100, header size 2048, bytes 02 02).
        {5, 6, 514 + 6, 99 * 2048 + 2048, 100, 0, 2048, 2},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        expected.recordsRead = steps[i].read;
        expected.recordPos = steps[i].recordPos;
        expected.lastRecordPos = steps[i].lastRecordPos;
        expected.nextBlockPos = steps[i].nextBlockPos;
        expected.nextBlock = steps[i].nextBlock;
        expected.curBlock = steps[i].curBlock;
        expected.prevBlock = steps[i].prevBlock;
        expected.blocksEntered = steps[i].blocksEntered;
        EXPECT_EQ(0, std::memcmp(after[i].data(), &expected, PDX_SAVE_AREA_SIZE));  // streamPos untouched
    }
    EXPECT_EQ(save_bytes(s), after[4]);
}

// A stop on the third record: the next call goes on with the fourth, from
// where the stream stands.  Within a block the walk reads straight through:
// the host sees a seek only at the block transition.
TEST(Walk, StopAndResumeWithoutASeek) {
    // Two-byte records in blocks of 4 KiB: 2045 in block 1, one of them
    // starting where the stream's buffer ends.
    Table t;
    t.block_size_kib(4).field(PDX_TYPE_SHORT, 2, "No");
    for (int i = 0; i < 2100; ++i) t.record({short_int(static_cast<int16_t>(i - 1000))});
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.rec.on_mark = [](uintptr_t, uintptr_t, size_t index) { return intptr_t{index == 2}; };
    disk.clear_log();
    s.read();
    EXPECT_EQ(s.rec.records(), (Records{{"-1000"}, {"-999"}, {"-998"}}));
    EXPECT_EQ(end_marks(s.rec), 0u);
    EXPECT_EQ(VwCharTell(s.stream), t.record_offset(3));

    s.rec.calls.clear();
    s.read();
    const Records recs = s.rec.records();
    ASSERT_EQ(recs.size(), 2097u);
    for (size_t i = 0; i < recs.size(); ++i) ASSERT_EQ(recs[i][0], std::to_string(static_cast<int>(i) - 997));
    EXPECT_TRUE(is_end_mark(s.rec.calls.back()));
    // Into block 2, and after its last record to the start of the file: the
    // chain has ended there.
    EXPECT_EQ(table_seeks(disk), (std::vector<uint32_t>{t.record_offset(2045) - 6, 0}));
}

// A host that stops at every mark gets one record a call, memos included, and
// after the last record one call with the end mark alone.
TEST(Walk, StopOnEveryRecord) {
    for (const Chain chain : kChains) {
        SCOPED_TRACE(static_cast<int>(chain));
        const MemoTable m = memo_table(8, chain);
        MemoryDisk disk;
        put(disk, m);
        Session s(disk, "T.DB");
        ASSERT_EQ(s.open(), 0);
        s.section();
        s.rec.on_mark = [](uintptr_t kind, uintptr_t, size_t) { return intptr_t{kind == PDX_MARK_RECORD}; };
        Records recs;
        size_t calls = 0;
        while (end_marks(s.rec) == 0 && calls < 20) {
            s.rec.calls.clear();
            s.read();
            ++calls;
            EXPECT_EQ(disk.open_count(), 1);
            if (end_marks(s.rec) != 0) {
                EXPECT_EQ(s.rec.ids(), (std::vector<int>{PDX_SO_MARK}));
                break;
            }
            const Records one = s.rec.records();
            ASSERT_EQ(one.size(), 1u);
            recs.push_back(one[0]);
        }
        EXPECT_EQ(calls, 9u);
        EXPECT_EQ(recs, m.expected);
        EXPECT_FALSE(disk.call_on_closed);
        // One more call: the end mark again, nothing read.
        s.rec.calls.clear();
        s.read();
        EXPECT_EQ(s.rec.ids(), (std::vector<int>{PDX_SO_MARK}));
    }
}

// Only the low 16 bits of a mark's answer count; the answer to the end mark
// is kept in stopFlag and ends the call as it would have anyway.
TEST(Walk, MarkAnswers) {
    struct Case {
        intptr_t record_answer, end_answer;
        size_t records;  // records in the first call
        uint16_t stop_flag;
    };
    const Case cases[] = {{0, 0, 3, 0},          {65536, 65536, 3, 0}, {-65536, 0, 3, 0}, {0, 7, 3, 7},
                          {0, 0x10005, 3, 5},    {65537, 0, 1, 1},     {1, 0, 1, 1},      {-1, 0, 1, 0xFFFF}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record_answer);
        SCOPED_TRACE(c.end_answer);
        const Table t = numbered(3, 2);
        MemoryDisk disk;
        disk.put("t.db", t.build());
        Session s(disk, "t.db");
        ASSERT_EQ(s.open(), 0);
        s.rec.on_mark = [&](uintptr_t kind, uintptr_t, size_t) {
            return kind == PDX_MARK_RECORD ? c.record_answer : c.end_answer;
        };
        s.read();
        EXPECT_EQ(s.rec.records(), numbered_records(0, static_cast<uint32_t>(c.records)));
        EXPECT_EQ(end_marks(s.rec), c.records == 3 ? 1u : 0u);
        EXPECT_EQ(s.data->stopFlag, c.stop_flag);
    }
}

// A record count of 0: the end mark at once, on every call.
TEST(Walk, RecordCountZero) {
    Table t = numbered(3, 3);
    t.record_count(0);
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    for (int call = 0; call < 2; ++call) {
        s.rec.calls.clear();
        s.read();
        ASSERT_EQ(s.rec.calls.size(), 1u);
        EXPECT_TRUE(is_end_mark(s.rec.calls[0]));
    }
}

// A header that claims more records than the file holds ends with the end
// mark, after the records the file has: the chain ends, the chain points past
// the end of the file, or the last block claims records past it (it yields
// those that lie within it).
TEST(Walk, MoreRecordsClaimedThanTheFileHolds) {
    constexpr uint32_t kBlock1 = 2048;
    struct Case {
        const char *what;
        uint32_t count;
        uint32_t patch_at;  // a u16 of block 1's header, or 0
        uint16_t patch;
        uint32_t records;  // records the host gets
    };
    const Case cases[] = {
        {"chain ends", 1000, 0, 0, 3},
        {"next block past the end", 1000, kBlock1, 7, 3},
        {"next block with the top bit, past the end", 0xFFFFFFFF, kBlock1, 0x9000, 3},
        {"last record past the end", 0xFFFFFFFF, kBlock1 + 4, 0xFFFF, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t;
        t.field(PDX_TYPE_TEXT, 100, "Line").record_count(c.count);
        for (int i = 0; i < 3; ++i) t.record({text("line " + std::to_string(i), 100)});
        Bytes b = t.build();
        ASSERT_EQ(b.size(), 3072u);
        if (c.patch_at != 0) {
            b[c.patch_at] = static_cast<uint8_t>(c.patch);
            b[c.patch_at + 1] = static_cast<uint8_t>(c.patch >> 8);
        }
        MemoryDisk disk;
        disk.put("t.db", b);
        Session s(disk, "t.db");
        ASSERT_EQ(s.open(), 0);
        // A flood is stopped here so that it fails rather than runs on.
        s.rec.on_mark = [](uintptr_t, uintptr_t, size_t index) { return intptr_t{index >= 100}; };
        s.read();
        std::vector<uint32_t> offsets;
        for (uint32_t i = 0; i < c.records; ++i) offsets.push_back(kBlock1 + 6 + 100 * i);
        EXPECT_EQ(s.rec.mark_offsets(), offsets);
        EXPECT_EQ(end_marks(s.rec), 1u);
        EXPECT_TRUE(is_end_mark(s.rec.calls.back()));
        const Records recs = s.rec.records();
        ASSERT_GE(recs.size(), 3u);
        EXPECT_EQ(recs[2], (std::vector<std::string>{"line 2"}));
    }
}

// A link that leads back into the chain ends the walk: otherwise a header
// claiming 2^32 - 1 records would repeat them without end.  A way back to
// block 1 ends it at once; any other loop once the walk has entered as many
// blocks as the file holds.  So do records that take no bytes.
TEST(Walk, ChainsThatWouldRepeatRecordsEnd) {
    constexpr uint32_t kBlock = 1024;
    const auto block_at = [](uint16_t n) { return 2048 + (n - 1u) * kBlock; };
    struct Link {
        uint16_t block, next, prev;
    };
    struct Case {
        const char *what;
        std::vector<Link> links;
        uint32_t records;  // records the host gets, two a block
    };
    const Case cases[] = {
        {"last block links back to block 1", {{3, 1, 2}}, 6},
        {"blocks 1 and 2 linked to each other both ways", {{1, 2, 2}, {2, 1, 1}}, 4},
        {"a loop behind block 1", {{3, 2, 2}}, 6},
        {"a block that links to itself", {{2, 2, 1}}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t = numbered(6, 2);
        t.record_count(0xFFFFFFFF);
        Bytes b = t.build();
        for (const Link &l : c.links) {
            const uint32_t at = block_at(l.block);
            b[at] = static_cast<uint8_t>(l.next);
            b[at + 1] = static_cast<uint8_t>(l.next >> 8);
            b[at + 2] = static_cast<uint8_t>(l.prev);
            b[at + 3] = static_cast<uint8_t>(l.prev >> 8);
        }
        MemoryDisk disk;
        disk.put("t.db", b);
        Session s(disk, "t.db");
        ASSERT_EQ(s.open(), 0);
        s.rec.on_mark = [](uintptr_t, uintptr_t, size_t index) { return intptr_t{index >= 100}; };
        s.read();
        EXPECT_EQ(s.rec.records(), numbered_records(0, c.records));
        EXPECT_EQ(end_marks(s.rec), 1u);
    }

    Table empty_records;
    empty_records.record_count(0xFFFFFFFF).record({});
    MemoryDisk disk;
    disk.put("t.db", empty_records.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.rec.on_mark = [](uintptr_t, uintptr_t, size_t index) { return intptr_t{index >= 100}; };
    s.read();
    EXPECT_EQ(s.rec.mark_offsets().size(), 1u);
    EXPECT_EQ(end_marks(s.rec), 1u);
}

// The walk follows the next-block links alone: a table whose back links are
// all wrong (a writer that left them stale) reads whole, and a position saved
// at any record goes on from there in a fresh PdxData.  A loop stays bounded
// across saved positions too: the blocks entered are part of the position.
TEST(Walk, BackLinksAreNotNeeded) {
    struct Case {
        const char *what;
        uint16_t loop_to;  // next-block number of the last block, 0 to end there
        uint32_t count;
        uint32_t records;
    };
    const Case cases[] = {
        {"back links all wrong", 0, 9, 9},
        {"back links all wrong, count far beyond", 0, 0xFFFFFFFF, 9},
        {"and the last block loops to block 3", 3, 0xFFFFFFFF, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t = numbered(9, 2);
        t.record_count(c.count);
        Bytes b = t.build();
        for (uint32_t block = 1; block <= 5; ++block) {
            const uint32_t at = t.record_offset(2 * (block - 1)) - 6;
            b[at + 2] = static_cast<uint8_t>(7 * block + 1);  // never the block before
            b[at + 3] = 0x40;
            if (block == 5) b[at] = static_cast<uint8_t>(c.loop_to);
        }
        MemoryDisk disk;
        disk.put("t.db", b);
        {
            Session s(disk, "t.db");
            ASSERT_EQ(s.open(), 0);
            s.read();
            EXPECT_EQ(s.rec.records(), numbered_records(0, c.records));
            EXPECT_EQ(end_marks(s.rec), 1u);
        }
        // One record a session, each resumed from the position the one before saved.
        std::array<uint8_t, PDX_SAVE_AREA_SIZE> saved{};
        Records resumed;
        for (size_t session = 0; session < 20; ++session) {
            Session s(disk, "t.db");
            ASSERT_EQ(s.open(), 0);
            if (session > 0) {
                s.rt.VwSetData(saved.data(), s.data);
                ASSERT_EQ(s.rt.VwStreamSeek(s.stream, &s.data->streamPos), 0);
            }
            s.rec.on_mark = [&](uintptr_t kind, uintptr_t, size_t) {
                s.rt.VwStreamTell(s.stream, &s.data->streamPos);
                s.rt.VwGetData(saved.data(), s.data);
                return intptr_t{kind == PDX_MARK_RECORD};
            };
            s.read();
            if (end_marks(s.rec) != 0) break;
            resumed.push_back(s.rec.records().at(0));
        }
        EXPECT_EQ(resumed, numbered_records(0, c.records));
    }
}

// A block yields only the records that lie within it, and only records that
// take a byte for each of their cells are walked: no file makes the walk
// deliver more cells than it has bytes.  Tables whose last-record offsets
// lie within their blocks read as before.
TEST(Walk, WorkInProportionToTheFile) {
    constexpr uint32_t kBlocks = 80;  // more than 64 KiB: each offset reaches past blocks after it
    const auto all_offsets = [](Bytes &b, const Table &t, uint32_t per_block, uint16_t last) {
        for (uint32_t block = 0; block < kBlocks; ++block) {
            const uint32_t at = t.record_offset(block * per_block) - 6 + 4;
            b[at] = static_cast<uint8_t>(last);
            b[at + 1] = static_cast<uint8_t>(last >> 8);
        }
    };
    struct Case {
        const char *what;
        Bytes file;
        size_t records;
        size_t cells;
    };
    std::vector<Case> cases;
    {
        // Records of one byte: 1018 fit a block of 1 KiB, not 65,535.
        Table t;
        t.field(PDX_TYPE_TEXT, 1, "C").records_per_block(3).record_count(0xFFFFFFFF);
        for (uint32_t i = 0; i < 3 * kBlocks; ++i) t.record({text("x", 1)});
        Bytes b = t.build();
        all_offsets(b, t, 3, 0xFFFE);
        cases.push_back({"records of one byte, offsets 0xFFFE", b, 1018 * kBlocks, 1018 * kBlocks});
    }
    {
        // 199 fields of no bytes and one of one byte: the first record, then the end.
        Table t;
        for (int i = 0; i < 199; ++i) t.field(PDX_TYPE_TEXT, 0, "Z" + std::to_string(i));
        t.field(PDX_TYPE_TEXT, 1, "C").header_size(4096).record_count(0xFFFFFFFF);
        std::vector<Bytes> record(199);
        record.push_back(text("x", 1));
        for (uint32_t i = 0; i < 1000; ++i) t.record(record);
        cases.push_back({"fields of no bytes", t.build(), 1, 200});
    }
    {
        // Records longer than a block's records: the first, then the end.
        Table t;
        t.field(PDX_TYPE_TEXT, 255, "A").field(PDX_TYPE_TEXT, 255, "B").field(PDX_TYPE_TEXT, 255, "C");
        t.field(PDX_TYPE_TEXT, 255, "D").field(PDX_TYPE_TEXT, 100, "E").header_size(8192);
        t.record({text("a", 255), text("b", 255), text("c", 255), text("d", 255), text("e", 100)});
        Bytes b = t.build();
        b[pdx::layout::kBlockSizeKiB] = 1;
        b.resize(b.size() + 4096, 0);
        cases.push_back({"records longer than a block", b, 1, 5});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDisk disk;
        disk.put("t.db", c.file);
        Session s(disk, "t.db");
        ASSERT_EQ(s.open(), 0);
        s.read();
        EXPECT_EQ(s.rec.marks, c.records + 1);
        EXPECT_EQ(s.rec.count(PDX_SO_CELL), c.cells);
        EXPECT_LE(s.rec.count(PDX_SO_CELL), c.file.size());
        EXPECT_EQ(end_marks(s.rec), 1u);
    }
}

// Sets every block's last-record offset to 0xFFFE and the record count to
// 2^32 - 1, as a damaged table might have them.
Bytes offsets_past_every_block(Bytes b) {
    const uint32_t header = b[2] | static_cast<uint32_t>(b[3]) << 8;
    const uint32_t block = b[pdx::layout::kBlockSizeKiB] * 1024u;
    for (uint32_t at = header; at + 6 <= b.size(); at += block) {
        b[at + pdx::layout::kBlockLastRecord] = 0xFE;
        b[at + pdx::layout::kBlockLastRecord + 1] = 0xFF;
    }
    for (uint32_t i = 0; i < 4; ++i) b[pdx::layout::kRecordCount + i] = 0xFF;
    return b;
}

// A table of part-filled blocks whose every last-record offset is 0xFFFE:
// each block yields its records, then the stale bytes after them as far as
// whole records fit, and nothing past its end.
TEST(Walk, LastRecordOffsetsPastEveryBlock) {
    constexpr uint32_t kPerBlock = 40;
    constexpr uint32_t kFit = (1024 - 6) / 10;  // records of 10 bytes
    constexpr uint32_t kRecords = 6 * kPerBlock - 7;
    const Table t = numbered(kRecords, kPerBlock);
    MemoryDisk disk;
    disk.put("t.db", offsets_past_every_block(t.build()));
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.read();
    Records expected;
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < 6 * kFit; ++i) {
        const uint32_t block = i / kFit, at = i % kFit, r = block * kPerBlock + at;
        expected.push_back(at < kPerBlock && r < kRecords ? Records::value_type{"r" + std::to_string(r), std::to_string(r)}
                                                           : Records::value_type{"", "-"});
        offsets.push_back(t.record_offset(block * kPerBlock) + 10 * at);
    }
    EXPECT_EQ(s.rec.records(), expected);
    EXPECT_EQ(s.rec.mark_offsets(), offsets);
    EXPECT_EQ(end_marks(s.rec), 1u);
}

// The same damage to a real table of 314 blocks: each block yields the
// records a clean reading gives, then only stale records that fit it.
TEST(Walk, LastRecordOffsetsPastEveryBlockOfARealTable) {
    const std::string path = PDX_REALDB_DIR "/p35-rparadox-of.db";
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << "no real tables beside the clone: " << path;
    const Bytes clean_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto walk = [](const Bytes &bytes) {
        MemoryDisk disk;
        disk.put("of.db", bytes);
        Session s(disk, "of.db");
        EXPECT_EQ(s.open(PDX_FILE_ID_V35), 0);
        s.read();
        EXPECT_EQ(end_marks(s.rec), 1u);
        return std::pair{s.rec.records(), s.rec.mark_offsets()};
    };
    const auto [clean, clean_at] = walk(clean_bytes);
    ASSERT_EQ(clean.size(), 2197u);
    const Bytes damaged_bytes = offsets_past_every_block(clean_bytes);
    const auto [damaged, damaged_at] = walk(damaged_bytes);

    constexpr uint32_t kHeader = 2048, kBlock = 2048, kRecord = 277;
    size_t cells = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        EXPECT_LE((damaged_at[i] - kHeader) % kBlock + kRecord, kBlock) << "a record past its block at " << damaged_at[i];
        cells += damaged[i].size();
    }
    EXPECT_LE(cells, damaged_bytes.size());
    // Block by block, in chain order, the clean records come first.
    const auto by_block = [&](const Records &recs, const std::vector<uint32_t> &at) {
        std::vector<std::pair<uint32_t, Records>> blocks;
        for (size_t i = 0; i < recs.size(); ++i) {
            const uint32_t block = (at[i] - kHeader) / kBlock;
            if (blocks.empty() || blocks.back().first != block) blocks.push_back({block, {}});
            blocks.back().second.push_back(recs[i]);
        }
        return blocks;
    };
    const auto clean_blocks = by_block(clean, clean_at);
    const auto damaged_blocks = by_block(damaged, damaged_at);
    ASSERT_EQ(damaged_blocks.size(), clean_blocks.size());
    for (size_t b = 0; b < clean_blocks.size(); ++b) {
        SCOPED_TRACE(b);
        ASSERT_EQ(damaged_blocks[b].first, clean_blocks[b].first);
        const Records &mine = damaged_blocks[b].second, &theirs = clean_blocks[b].second;
        ASSERT_GE(mine.size(), theirs.size());
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), mine.begin()));
    }
}

// The chain decides the order of the records, not the file; block numbers
// are unsigned, so one with the top bit set is a block like any other.
TEST(Walk, ChainThroughBlocksNotInFileOrder) {
    const std::vector<std::vector<uint16_t>> orders = {{1, 3, 2}, {1, 0x8000, 2}, {1, 2, 0xFFFF}};
    for (const auto &order : orders) {
        SCOPED_TRACE(order[1]);
        Table t = numbered(8, 3);
        t.block_order(order);
        MemoryDisk disk;
        disk.put("t.db", t.build());
        Session s(disk, "t.db");
        ASSERT_EQ(s.open(), 0);
        s.read();
        EXPECT_EQ(s.rec.records(), numbered_records(0, 8));
        std::vector<uint32_t> offsets;
        for (uint32_t i = 0; i < 8; ++i) offsets.push_back(t.record_offset(i));
        EXPECT_EQ(s.rec.mark_offsets(), offsets);
        EXPECT_EQ(end_marks(s.rec), 1u);
    }
}

// The chain starts at the block the header names when the file holds that
// block, else at block 1.
TEST(Walk, ChainStartsWhereTheHeaderSaysWithinTheFile) {
    const Table t = numbered(8, 3);  // blocks 1, 2, 3
    const std::pair<uint16_t, uint32_t> cases[] = {{0, 0}, {1, 0}, {2, 3}, {3, 6}, {4, 0}, {0xFFFF, 0}};
    for (const auto &[first, from_record] : cases) {
        SCOPED_TRACE(first);
        Bytes b = t.build();
        b[pdx::layout::kFirstBlock] = static_cast<uint8_t>(first);
        b[pdx::layout::kFirstBlock + 1] = static_cast<uint8_t>(first >> 8);
        MemoryDisk disk;
        disk.put("t.db", b);
        Session s(disk, "t.db");
        ASSERT_EQ(s.open(), 0);
        s.read();
        EXPECT_EQ(s.rec.records(), numbered_records(from_record, 8));
    }
}

// VwStreamReadRecord called by the host: the one record at the offset, a mark
// carrying it, one more record counted, and the walk's position left alone.
TEST(Walk, SingleRecordByOffset) {
    const Table t = numbered(5, 3);
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    PdxData expected = save_area(s);
    for (const uint32_t r : {3u, 0u, 4u}) {
        SCOPED_TRACE(r);
        s.rec.calls.clear();
        EXPECT_EQ(s.rt.VwStreamReadRecord(s.stream, t.record_offset(r), s.data), s.stream);
        EXPECT_EQ(s.rec.records(), numbered_records(r, r + 1));
        EXPECT_EQ(s.rec.mark_offsets(), (std::vector<uint32_t>{t.record_offset(r)}));
        EXPECT_EQ(s.rec.calls.size(), 3u);
        ++expected.recordsRead;
        EXPECT_EQ(0, std::memcmp(&expected, s.data, PDX_SAVE_AREA_SIZE));
        EXPECT_EQ(s.data->sequential, 0);
    }
}

// On a table with memos, a record read by its offset outside a reading run
// opens the memo file for that record and closes it after: every record
// re-read shows exactly the cells the walk showed.
TEST(Walk, RecordsReReadByOffsetWithMemos) {
    for (const Chain chain : kChains) {
        SCOPED_TRACE(static_cast<int>(chain));
        const MemoTable m = memo_table(10, chain);
        MemoryDisk disk;
        put(disk, m);
        Session s(disk, "T.DB");
        ASSERT_EQ(s.open(), 0);
        s.section();
        s.read();
        ASSERT_EQ(s.rec.records(), m.expected);
        const std::vector<uint32_t> offsets = s.rec.mark_offsets();
        for (size_t k = offsets.size(); k-- > 0;) {
            SCOPED_TRACE(k);
            s.rec.calls.clear();
            disk.clear_log();
            s.rt.VwStreamReadRecord(s.stream, offsets[k], s.data);
            EXPECT_EQ(s.rec.records(), Records{m.expected[k]});
            EXPECT_EQ(s.rec.mark_offsets(), std::vector<uint32_t>{offsets[k]});
            ASSERT_FALSE(disk.log.empty());
            int memo_file = -1;
            for (const BlockCall &c : disk.log) {
                if (c.op == BlockCall::Open) memo_file = c.file;
            }
            ASSERT_GT(memo_file, 0);
            EXPECT_EQ(disk.log.back().op, BlockCall::Close);
            EXPECT_EQ(disk.log.back().file, memo_file);
            EXPECT_EQ(disk.open_count(), 1);
        }
        EXPECT_FALSE(disk.call_on_closed);
        EXPECT_EQ(s.data->hasMemo, 1);
    }
}

// A position saved while the host handles a mark (VwStreamTell, VwGetData)
// and put into a fresh PdxData of a new session (VwSetData, VwStreamSeek)
// goes on with the next record; across a block transition too.
TEST(Walk, SavedPositionInAFreshPdxData) {
    for (const Chain chain : kChains) {
        const MemoTable m = memo_table(10, chain);
        MemoryDisk disk;
        put(disk, m);
        for (const size_t stop : {size_t{2}, size_t{4}, size_t{9}}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(chain) << " " << stop);
            std::array<uint8_t, PDX_SAVE_AREA_SIZE> saved{};
            {
                Session a(disk, "T.DB");
                ASSERT_EQ(a.open(), 0);
                a.section();
                a.rec.on_mark = [&](uintptr_t, uintptr_t, size_t index) {
                    if (index != stop) return intptr_t{0};
                    EXPECT_EQ(a.rt.VwStreamTell(a.stream, &a.data->streamPos), 0);
                    a.rt.VwGetData(saved.data(), a.data);
                    return intptr_t{1};
                };
                a.read();
                ASSERT_EQ(a.rec.records().size(), stop + 1);
                if (stop + 1 < m.expected.size()) {
                    EXPECT_EQ(a.data->streamPos, m.table.record_offset(static_cast<uint32_t>(stop + 1)));
                }
            }
            Session b(disk, "T.DB");
            ASSERT_EQ(b.open(), 0);
            b.section();
            b.rec.calls.clear();
            b.rt.VwSetData(saved.data(), b.data);
            EXPECT_EQ(b.rt.VwStreamSeek(b.stream, &b.data->streamPos), 0);
            b.read();
            EXPECT_EQ(b.rec.records(), Records(m.expected.begin() + static_cast<long>(stop) + 1, m.expected.end()));
            EXPECT_EQ(end_marks(b.rec), 1u);
            EXPECT_TRUE(is_end_mark(b.rec.calls.back()));
        }
        EXPECT_FALSE(disk.call_on_closed);
    }
}

// 70,000 records over 35,000 blocks of 1 KiB: the record count and the
// records read are 32 bits (their high halves outside the 16-bit fields),
// block numbers past 32,767 are followed, and a position saved past record
// 65,536 goes on in a fresh PdxData.
TEST(Walk, LargeTable) {
    constexpr uint32_t kRecords = 70000;
    const Table t = numbered(kRecords, 2);
    MemoryDisk disk;
    disk.put("big.db", t.build());
    std::array<uint8_t, PDX_SAVE_AREA_SIZE> saved{};
    constexpr uint32_t kSaveAt = 65999;
    {
        Session a(disk, "big.db");
        ASSERT_EQ(a.open(), 0);
        EXPECT_EQ(a.data->recordCount, kRecords & 0xFFFF);
        EXPECT_EQ(a.data->recordCountHigh, kRecords >> 16);
        a.rec.on_mark = [&](uintptr_t, uintptr_t, size_t index) {
            if (index == kSaveAt) {
                a.rt.VwStreamTell(a.stream, &a.data->streamPos);
                a.rt.VwGetData(saved.data(), a.data);
            }
            return intptr_t{0};
        };
        a.read();
        const Records recs = a.rec.records();
        const std::vector<uint32_t> offsets = a.rec.mark_offsets();
        ASSERT_EQ(recs.size(), kRecords);
        ASSERT_EQ(offsets.size(), kRecords);
        for (uint32_t i = 0; i < kRecords; ++i) {
            ASSERT_EQ(recs[i][0], "r" + std::to_string(i)) << i;
            ASSERT_EQ(offsets[i], t.record_offset(i)) << i;
        }
        EXPECT_EQ(end_marks(a.rec), 1u);
        EXPECT_TRUE(is_end_mark(a.rec.calls.back()));
        const auto area = save_bytes(a);
        EXPECT_EQ(u16_at(area, 4), kRecords & 0xFFFF);
        EXPECT_EQ(u16_at(area, 6), kRecords >> 16);
    }
    EXPECT_EQ(u16_at(saved, 4), (kSaveAt + 1) & 0xFFFF);
    EXPECT_EQ(u16_at(saved, 6), (kSaveAt + 1) >> 16);

    Session b(disk, "big.db");
    ASSERT_EQ(b.open(), 0);
    b.rt.VwSetData(saved.data(), b.data);
    ASSERT_EQ(b.rt.VwStreamSeek(b.stream, &b.data->streamPos), 0);
    b.read();
    const Records rest = b.rec.records();
    ASSERT_EQ(rest.size(), kRecords - kSaveAt - 1);
    for (size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i][0], "r" + std::to_string(kSaveAt + 1 + i));
    EXPECT_TRUE(is_end_mark(b.rec.calls.back()));
}
