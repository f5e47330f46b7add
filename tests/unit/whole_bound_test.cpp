// The bound on whole values: in one reading pass the bytes taken from the
// memo file never exceed its size.  No two records of a sound table share a
// memo, so every real table keeps all its values; a table whose records all
// point at one memo gets it as often as the memo file's size allows, and
// then empty values, each reported as PDX_DAMAGE_MEMO_SHARED.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/bad_files.h"
#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

constexpr size_t kRecords = 60;
constexpr uint8_t kMemoFieldSize = 20;
constexpr intptr_t kMemoField = 1;

struct Shared {
    Table table;
    Bytes memo_file;
    std::string memo;
};

// kRecords records whose memo descriptors are one and the same.
Shared one_memo_for_all() {
    Shared s;
    s.memo = std::string(1000, 'm') + "end";
    MemoFile m;
    const Bytes field = m.add(s.memo, kMemoFieldSize);
    s.table.field(PDX_TYPE_TEXT, 6, "Name").field(PDX_TYPE_MEMO, kMemoFieldSize, "Notes");
    for (size_t i = 0; i < kRecords; ++i) s.table.record({text("r" + std::to_string(i), 6), field});
    s.memo_file = m.bytes();
    return s;
}

// The bytes of whole values among calls [from, end).
size_t piece_bytes(const std::vector<SoCall> &calls, size_t from = 0) {
    size_t n = 0;
    for (size_t i = from; i < calls.size(); ++i) {
        if (calls[i].id == PDX_SO_TEXT_START || calls[i].id == PDX_SO_TEXT_MORE) n += calls[i].args[1];
    }
    return n;
}

}  // namespace

// With and without the damage routine, walked in one call or stopped at
// every record and resumed (the same pass): the first records get the memo
// whole, as many as the memo file holds bytes for; the others an empty
// value.  As a preview, every record shows the memo and nothing is
// reported.
TEST(WholeBound, ManyRecordsPointingAtOneMemoTakeNoMoreThanTheMemoFile) {
    const Shared shared = one_memo_for_all();
    const size_t whole_ones = shared.memo_file.size() / shared.memo.size();
    ASSERT_GE(whole_ones, 2u);
    ASSERT_LT(whole_ones, kRecords);
    for (const bool whole : {true, false}) {
        for (const bool damage : {true, false}) {
            for (const bool stops : {false, true}) {
                SCOPED_TRACE(testing::Message() << (whole ? "whole" : "preview") << (damage ? ", damage routine" : "")
                                                << (stops ? ", a stop at every record" : ""));
                MemoryDisk disk;
                disk.put("dir/T.DB", shared.table.build());
                disk.put("dir/T.MB", shared.memo_file);
                Session s(disk, "dir/T.DB");
                if (damage) {
                    s.rec.take_damage(s.rt, s.data);
                }
                if (stops) s.rec.on_mark = [](uintptr_t kind, uintptr_t, size_t) { return kind == PDX_MARK_RECORD ? 1 : 0; };
                ASSERT_EQ(s.open(), 0);
                if (whole) s.whole();
                s.section();
                for (size_t calls = 0; calls <= kRecords && s.rec.marks == s.rec.records().size(); ++calls) s.read();
                const auto records = s.rec.records();
                ASSERT_EQ(records.size(), kRecords);
                std::vector<DamageCall> expected;
                for (size_t i = 0; i < kRecords; ++i) {
                    std::string want = whole ? shared.memo : shared.memo.substr(0, 510);
                    if (whole && i >= whole_ones) {
                        want.clear();
                        if (damage) expected.push_back({PDX_DAMAGE_MEMO_SHARED, kMemoField, shared.table.record_offset(static_cast<uint32_t>(i))});
                    }
                    EXPECT_EQ(records[i][1], want) << "record " << i;
                }
                EXPECT_EQ(s.rec.damage, expected);
                if (whole) {
                    EXPECT_LE(piece_bytes(s.rec.calls), shared.memo_file.size());
                }
            }
        }
    }
}

// The bound holds for one pass: a walk from a restored position, and one
// record read by its offset, are passes of their own and get the memo again.
TEST(WholeBound, EachPassHasItsOwnBound) {
    const Shared shared = one_memo_for_all();
    const size_t whole_ones = shared.memo_file.size() / shared.memo.size();
    MemoryDisk disk;
    disk.put("dir/T.DB", shared.table.build());
    disk.put("dir/T.MB", shared.memo_file);
    Session s(disk, "dir/T.DB");
    s.rec.take_damage(s.rt, s.data);
    ASSERT_EQ(s.open(), 0);
    s.whole();
    s.section();
    uint8_t start[PDX_SAVE_AREA_SIZE];
    s.rt.VwStreamTell(s.stream, &s.data->streamPos);
    s.rt.VwGetData(start, s.data);
    s.read();
    ASSERT_EQ(s.rec.records().size(), kRecords);
    ASSERT_EQ(s.rec.damage.size(), kRecords - whole_ones);

    const size_t from = s.rec.calls.size();
    s.rt.VwStreamReadRecord(s.stream, shared.table.record_offset(kRecords - 1), s.data);
    EXPECT_EQ(s.rec.records().back()[1], shared.memo);

    s.rt.VwSetData(start, s.data);
    ASSERT_EQ(s.rt.VwStreamSeek(s.stream, &s.data->streamPos), 0);
    s.read();
    const auto records = s.rec.records();
    ASSERT_EQ(records.size(), 2 * kRecords + 1);
    EXPECT_EQ(records[kRecords + 1][1], shared.memo);
    EXPECT_EQ(records[kRecords + whole_ones][1], shared.memo);
    EXPECT_EQ(records[kRecords + whole_ones + 1][1], "");
    EXPECT_EQ(s.rec.damage.size(), 2 * (kRecords - whole_ones));
    EXPECT_LE(piece_bytes(s.rec.calls, from), shared.memo.size() + shared.memo_file.size());
}

// Every real table keeps all its values under the bound: no value is
// reported shared, and the whole values of one walk take no more bytes
// than the memo file holds.
TEST(WholeBound, EveryRealTableKeepsItsValues) {
    const std::vector<std::string> files = real_table_files();
    if (files.empty()) GTEST_SKIP() << "no real tables beside the clone: " << PDX_REALDB_DIR;
    size_t with_memo = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const std::optional<RealTable> real = real_table(file);
        ASSERT_TRUE(real);
        MemoryDisk disk;
        disk.put("dir/TABLE.DB", real->table);
        if (real->memo) disk.put("dir/TABLE.MB", *real->memo);
        with_memo += real->memo ? 1 : 0;
        Session s(disk, "dir/TABLE.DB");
        s.rec.take_damage(s.rt, s.data);
        const int32_t opened = s.open();
        if (opened != 0) continue;  // encrypted: its cells are not the values
        s.whole();
        s.section();
        s.read();
        EXPECT_FALSE(s.rec.records().empty());
        for (const DamageCall &d : s.rec.damage) {
            EXPECT_NE(d.kind, uintptr_t{PDX_DAMAGE_MEMO_SHARED}) << "field " << d.field << " of the record at " << d.position;
        }
        if (real->memo) {
            EXPECT_LE(piece_bytes(s.rec.calls), real->memo->size());
        }
    }
    EXPECT_GE(with_memo, 3u);
}
