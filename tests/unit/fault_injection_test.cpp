// A host whose file object fails: every read, seek, tell, open and close of
// a clean reading in turn made to fail, once and for good, and reads that
// deliver a few bytes at a time or claim more than they were asked for.
// Each run ends with a defined result and never a record that differs from
// a clean reading, leaves only the host's table file open and calls no file
// after its close; the sanitizer build adds that nothing leaks.
#include <gtest/gtest.h>

#include "fuzz/bad_files.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

const std::string kTable = "dir/PARTS.DB";
constexpr size_t kMemoField = 2;
// A walk still going after this many marks is taken as a hang.
constexpr size_t kMarkLimit = 10000;

// What a host sees of a table: the open, the walk and, read again by its
// mark's offset, the second record.
struct Seen {
    int32_t open = 0;
    std::vector<std::vector<std::string>> records;
    size_t end_marks = 0;
    std::vector<std::string> again;

    bool operator==(const Seen &) const = default;
};

MemoryDisk &fill(MemoryDisk &disk) {
    disk.put(kTable, pdxfuzz::real_table());
    disk.put(pdxfuzz::memo_path(kTable), pdxfuzz::real_memo());
    return disk;
}

Seen read(MemoryDisk &disk, bool whole = false) {
    Seen seen;
    {
        Session s(disk, kTable);
        s.rec.on_mark = [](uintptr_t, uintptr_t, size_t index) { return index + 1 >= kMarkLimit ? 1 : 0; };
        seen.open = s.open();
        EXPECT_TRUE(seen.open == 0 || seen.open == -2 || seen.open == -4) << seen.open;
        if (whole) s.whole();
        if (seen.open == 0 || seen.open == -4) {
            s.section();
            s.read();
            seen.records = s.rec.records();
            seen.end_marks = s.rec.marks - seen.records.size();
            const std::vector<uint32_t> offsets = s.rec.mark_offsets();
            if (offsets.size() >= 2) {
                s.rt.VwStreamReadRecord(s.stream, offsets[1], s.data);
                seen.again = s.rec.records().back();
            }
        }
        EXPECT_EQ(disk.open_count(), 1) << "a memo file left open";
    }
    EXPECT_FALSE(disk.call_on_closed);
    return seen;
}

const char *name_of(BlockCall::Op op) {
    switch (op) {
    case BlockCall::Read: return "read";
    case BlockCall::Seek: return "seek";
    case BlockCall::Tell: return "tell";
    case BlockCall::Open: return "open";
    default: return "close";
    }
}

}  // namespace

TEST(FaultInjection, ACleanReadingSeesTheWholeTable) {
    MemoryDisk disk;
    const Seen clean = read(fill(disk));
    EXPECT_EQ(clean.open, 0);
    EXPECT_EQ(clean.records, (std::vector<std::vector<std::string>>{
                                 {"Bolt", "5", "a memo that lives in the memo file"},
                                 {"Nut", "12", "short"},
                                 {"Washer", "-3", ""}}));
    EXPECT_EQ(clean.end_marks, 1u);
    EXPECT_EQ(clean.again, clean.records[1]);
}

// Records after a failure may be missing; none may differ.  A failure of
// the memo file loses no record and changes nothing but memo cells.
void expect_true_records(const Seen &seen, const Seen &clean, bool memo_file) {
    if (memo_file) {
        EXPECT_EQ(seen.open, clean.open);
        EXPECT_EQ(seen.records.size(), clean.records.size()) << "records lost to a failure of the memo file";
    }
    ASSERT_LE(seen.records.size(), clean.records.size());
    for (size_t i = 0; i < seen.records.size(); ++i) {
        std::vector<std::string> got = seen.records[i], want = clean.records[i];
        if (memo_file && got.size() == want.size() && got.size() > kMemoField) got[kMemoField] = want[kMemoField];
        EXPECT_EQ(got, want) << "record " << i << " differs from a clean reading";
    }
}

// Each call of the host's file object in turn fails, once or for good, on
// the table file or on the memo file; reads of 100 bytes put a failing read
// inside the header, the field names, each block and each memo in turn.
TEST(FaultInjection, AFailingCallNeverChangesTheRecordsThatArrive) {
    MemoryDisk whole;
    const Seen clean = read(fill(whole));
    for (const uint32_t limit : {0u, 100u}) {
        for (const std::string &file : {kTable, pdxfuzz::memo_path(kTable)}) {
            const bool memo_file = file != kTable;
            for (const BlockCall::Op op :
                 {BlockCall::Read, BlockCall::Seek, BlockCall::Tell, BlockCall::Open, BlockCall::Close}) {
                MemoryDisk counting;
                counting.max_read = limit;
                counting.fail_ops = {op};
                counting.fail_only = file;
                read(fill(counting));
                const uint64_t calls = counting.counted_calls;
                // The host opens the table file; the memo file is read without a tell.
                const bool never = op == (memo_file ? BlockCall::Tell : BlockCall::Open);
                EXPECT_EQ(calls > 0, !never) << name_of(op) << " of " << file;
                for (const bool for_good : {false, true}) {
                    for (uint64_t n = 1; n <= calls; ++n) {
                        SCOPED_TRACE(testing::Message() << name_of(op) << " " << n << " of " << calls << " on "
                                                        << file << " fails" << (for_good ? " for good" : "")
                                                        << ", " << limit << " bytes a read");
                        MemoryDisk disk;
                        disk.max_read = limit;
                        disk.fail_ops = {op};
                        disk.fail_only = file;
                        disk.fail_at = n;
                        disk.fail_for_good = for_good;
                        const Seen seen = read(fill(disk));
                        if (seen.open == 0 || seen.open == -4) {
                            EXPECT_EQ(seen.end_marks, 1u) << "the walk did not end";
                        }
                        expect_true_records(seen, clean, memo_file);
                    }
                }
            }
        }
    }
}

// Hosts whose reads deliver a few bytes at a time, or claim to have
// delivered more than they were asked for, see the same table.
TEST(FaultInjection, ShortAndOverclaimedReadsDeliverTheSameTable) {
    MemoryDisk whole;
    const Seen clean = read(fill(whole));
    for (const uint32_t limit : {1u, 7u, 100u}) {
        SCOPED_TRACE(testing::Message() << limit << " bytes a read");
        MemoryDisk disk;
        disk.max_read = limit;
        EXPECT_EQ(read(fill(disk)), clean);
    }
    MemoryDisk over;
    over.over_report = true;
    EXPECT_EQ(read(fill(over)), clean);
}

// Each seek and read of the memo file failing in turn, in both modes: the
// memo cell it served comes out empty (a failed seek) or as the bytes read
// before the failure, never with bytes of another place of the file; every
// other cell is as a clean reading has it.
TEST(FaultInjection, AFailingMemoFileCallGivesAnEmptyOrShorterMemo) {
    for (const bool whole : {false, true}) {
        MemoryDisk plain;
        const Seen clean = read(fill(plain), whole);
        ASSERT_EQ(clean.records.size(), 3u);
        for (const BlockCall::Op op : {BlockCall::Seek, BlockCall::Read}) {
            MemoryDisk counting;
            counting.fail_ops = {op};
            counting.fail_only = pdxfuzz::memo_path(kTable);
            read(fill(counting), whole);
            EXPECT_GT(counting.counted_calls, 0u);
            for (uint64_t n = 1; n <= counting.counted_calls; ++n) {
                SCOPED_TRACE(testing::Message() << (whole ? "whole, " : "preview, ") << name_of(op) << " " << n
                                                << " of the memo file fails");
                MemoryDisk disk;
                disk.fail_ops = {op};
                disk.fail_only = counting.fail_only;
                disk.fail_at = n;
                const Seen seen = read(fill(disk), whole);
                ASSERT_EQ(seen.records.size(), clean.records.size());
                std::vector<std::vector<std::string>> records = seen.records;
                records.push_back(seen.again);
                std::vector<std::vector<std::string>> expected = clean.records;
                expected.push_back(clean.again);
                size_t differing = 0;
                for (size_t r = 0; r < records.size(); ++r) {
                    for (size_t f = 0; f < records[r].size(); ++f) {
                        if (records[r][f] == expected[r][f]) continue;
                        ++differing;
                        EXPECT_EQ(f, 2u) << "not the memo field";
                        if (op == BlockCall::Seek) {
                            EXPECT_EQ(records[r][f], "");
                        } else {
                            EXPECT_EQ(expected[r][f].rfind(records[r][f], 0), 0u) << records[r][f];
                        }
                    }
                }
                EXPECT_LE(differing, 1u);
            }
        }
    }
}
