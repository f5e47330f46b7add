// A host whose file object fails: every read, seek, tell, open and close of
// a clean reading in turn made to fail, once and for good, and reads that
// deliver a few bytes at a time or claim more than they were asked for.
// Each run ends with a defined result and never a record that differs from
// a clean reading, leaves only the host's table file open and calls no file
// after its close; the sanitizer build adds that nothing leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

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

// ------------------------------------------------- real tables, every value
//
// Real tables read in both value modes, with the damage routine registered
// and without it, while each read and each seek of the table file and of
// the memo file in turn fails once, and fails for good from there on.  What
// a host with the routine may see after such a fault, compared with a clean
// reading of the same table (a host without it sees the same, but for the
// reports: its values may be empty or cut short unannounced):
//  - the open refused (-2), or else the clean open's result and the same
//    field descriptions, but for names that a PDX_DAMAGE_TABLE_READ report
//    during VwStreamSection says are cut short from its field on: those
//    may be the first characters of the clean names;
//  - the clean reading's records in order, each at the clean offset, and
//    perhaps fewer of them: a walk that ends early reports
//    PDX_DAMAGE_TABLE_READ (field -1) and no record past it arrives;
//  - in each record delivered, every cell equal to the clean one, except a
//    cell for which a PDX_DAMAGE_MEMO_READ report with that field and that
//    record's offset came before the cell's value was complete (before its
//    first piece, or amid a whole value's pieces): that one may arrive
//    empty or as the first bytes of the clean value, never as other bytes;
//  - a record read by its offset, after the walk, as in the walk, or not at
//    all with a PDX_DAMAGE_TABLE_READ report at that offset;
//  - no report of any other kind: the files themselves are sound.

namespace {

// A record as delivered: its mark's offset, its cells as the recorder shows
// them, and for each cell whether a report naming it came before its value.
struct Delivered {
    uint32_t offset = 0;
    std::vector<std::string> cells;
    std::vector<bool> reported;
};

struct Reading {
    bool routine = true;  // the damage routine was registered
    int32_t open = 0;
    std::vector<std::pair<std::string, std::string>> fields;  // name; width, kind and sub-kind
    size_t names_cut_from = SIZE_MAX;  // the field of a TABLE_READ report during the section
    std::vector<Delivered> walk;
    size_t end_marks = 0;
    std::vector<std::optional<Delivered>> again;  // records read by offset
    std::vector<DamageCall> damage;
};

// The records among calls [from, end): each SOCell or SOTextStart starts a
// cell; a report counts for the record it came in, for its field when the
// field's value was not complete (a whole value's pieces may have begun).
std::vector<Delivered> delivered(const std::vector<SoCall> &calls, size_t from) {
    std::vector<Delivered> out;
    Delivered current;
    std::vector<DamageCall> pending;
    bool more = false;  // the last cell's value has pieces to come
    for (size_t i = from; i < calls.size(); ++i) {
        const SoCall &c = calls[i];
        const auto begun = static_cast<intptr_t>(current.cells.size());
        if (c.id == kDamageId) {
            const auto field = static_cast<intptr_t>(c.args[1]);
            if (field > begun - (more ? 2 : 1)) pending.push_back({c.args[0], field, c.args[2]});
        } else if (c.id == PDX_SO_CELL || c.id == PDX_SO_TEXT_START) {
            current.cells.push_back(c.id == PDX_SO_CELL && c.null ? "-" : c.value);
            more = c.id == PDX_SO_TEXT_START && c.args[2] != 0;
        } else if (c.id == PDX_SO_TEXT_MORE && !current.cells.empty()) {
            current.cells.back() += c.value;
            more = c.args[2] != 0;
        } else if (c.id == PDX_SO_MARK && c.args[0] == PDX_MARK_RECORD) {
            current.offset = static_cast<uint32_t>(c.args[1]);
            current.reported.assign(current.cells.size(), false);
            for (const DamageCall &d : pending) {
                if (d.position == current.offset && d.field >= 0 && static_cast<size_t>(d.field) < current.cells.size()) {
                    current.reported[static_cast<size_t>(d.field)] = true;
                }
            }
            out.push_back(std::move(current));
            current = {};
            pending.clear();
        }
    }
    return out;
}

Reading read_real(MemoryDisk &disk, const std::string &table, bool whole, const std::vector<uint32_t> &again_at,
                  bool routine = true) {
    Reading r;
    r.routine = routine;
    Session s(disk, table);
    if (routine) s.rec.take_damage(s.rt, s.data);
    s.rec.on_mark = [](uintptr_t, uintptr_t, size_t index) { return index + 1 >= kMarkLimit ? 1 : 0; };
    r.open = s.open();
    if (r.open == 0 || r.open == -4) {
        if (whole) {
            EXPECT_EQ(s.values(PDX_VALUES_WHOLE), PDX_REQ_DONE);
        }
        s.section();
        for (const SoCall &c : s.rec.calls) {
            if (c.id == kDamageId && c.args[0] == PDX_DAMAGE_TABLE_READ && static_cast<intptr_t>(c.args[1]) >= 0 &&
                r.names_cut_from == SIZE_MAX) {
                r.names_cut_from = static_cast<size_t>(c.args[1]);
            }
            if (c.id != PDX_SO_FIELD_DEF) continue;
            r.fields.emplace_back(c.value, std::to_string(c.def.width) + " " + std::to_string(c.def.cellKind) + "/" +
                                               std::to_string(c.def.cellSubKind));
        }
        const size_t walk_from = s.rec.calls.size();
        s.read();
        // However it ended, the walk leaves the stream at its next record,
        // where a host's saved position takes it up.
        uint32_t told = 0;
        s.rt.VwStreamTell(s.stream, &told);
        EXPECT_EQ(told, s.data->recordPos) << "the stream is not at the next record after the walk";
        r.walk = delivered(s.rec.calls, walk_from);
        for (size_t i = walk_from; i < s.rec.calls.size(); ++i) {
            const SoCall &c = s.rec.calls[i];
            if (c.id == PDX_SO_MARK && c.args[0] == PDX_MARK_END) ++r.end_marks;
        }
        for (const uint32_t offset : again_at) {
            const size_t from = s.rec.calls.size();
            s.rt.VwStreamReadRecord(s.stream, offset, s.data);
            std::vector<Delivered> got = delivered(s.rec.calls, from);
            EXPECT_LE(got.size(), 1u);
            r.again.push_back(got.empty() ? std::nullopt : std::optional<Delivered>(std::move(got[0])));
        }
    }
    r.damage = s.rec.damage;
    return r;
}

// Without the routine nothing is reported: a value may then be empty or cut
// short unannounced, but still never other bytes.
void expect_true_cells(const Delivered &got, const Delivered &clean, bool routine) {
    ASSERT_EQ(got.offset, clean.offset);
    ASSERT_EQ(got.cells.size(), clean.cells.size()) << "a record at " << got.offset << " without all its cells";
    for (size_t f = 0; f < got.cells.size(); ++f) {
        const std::string &value = got.cells[f], &want = clean.cells[f];
        if (value == want) continue;
        EXPECT_TRUE(got.reported[f] || !routine) << "field " << f << " of the record at " << got.offset
                                     << " differs from a clean reading, unreported";
        EXPECT_TRUE(value == "-" || want.compare(0, value.size(), value) == 0)
            << "field " << f << " of the record at " << got.offset << " holds other bytes than a clean reading ("
            << value.size() << " bytes of " << want.size() << ")";

    }
}

bool reported(const Reading &r, uintptr_t kind, intptr_t field, uintptr_t position) {
    return std::find(r.damage.begin(), r.damage.end(), DamageCall{kind, field, position}) != r.damage.end();
}

void expect_true_reading(const Reading &seen, const Reading &clean) {
    for (const DamageCall &d : seen.damage) {
        EXPECT_TRUE(d.kind == PDX_DAMAGE_TABLE_READ || (d.kind == PDX_DAMAGE_MEMO_READ && d.field >= 0))
            << "a report of kind " << d.kind << " for field " << d.field << " at " << d.position;
    }
    if (seen.open == -2) {
        EXPECT_TRUE(seen.walk.empty());
        return;
    }
    EXPECT_EQ(seen.open, clean.open);
    ASSERT_EQ(seen.fields.size(), clean.fields.size());
    for (size_t f = 0; f < seen.fields.size(); ++f) {
        const auto &[name, rest] = seen.fields[f];
        EXPECT_EQ(rest, clean.fields[f].second) << "field " << f;
        const std::string &want = clean.fields[f].first;
        if (seen.names_cut_from <= f || !seen.routine) {
            EXPECT_EQ(want.compare(0, name.size(), name), 0) << "the name of field " << f << ": " << name;
        } else {
            EXPECT_EQ(name, want) << "the name of field " << f << " differs from a clean reading, unreported";
        }
    }
    EXPECT_EQ(seen.end_marks, 1u) << "the walk did not end";
    ASSERT_LE(seen.walk.size(), clean.walk.size());
    for (size_t i = 0; i < seen.walk.size(); ++i) expect_true_cells(seen.walk[i], clean.walk[i], seen.routine);
    if (seen.walk.size() < clean.walk.size() && seen.routine) {
        const bool said = std::any_of(seen.damage.begin(), seen.damage.end(), [](const DamageCall &d) {
            return d.kind == PDX_DAMAGE_TABLE_READ;
        });
        EXPECT_TRUE(said) << "the walk gave " << seen.walk.size() << " of " << clean.walk.size()
                          << " records and reported no failed read";
    }
    ASSERT_EQ(seen.again.size(), clean.again.size());
    for (size_t k = 0; k < seen.again.size(); ++k) {
        const Delivered &want = *clean.again[k];
        if (seen.again[k]) {
            expect_true_cells(*seen.again[k], want, seen.routine);
        } else if (seen.routine) {
            EXPECT_TRUE(reported(seen, PDX_DAMAGE_TABLE_READ, -1, want.offset))
                << "the record at " << want.offset << " was not read again, unreported";
        }
    }
}

// Memo and graphic BLOBs in a memo file of 1.2 MB, a formatted memo, the
// types of Paradox 7 with a memo and a BLOB, a chain out of file order and
// one that starts at block 2.
constexpr const char *kSweptTables[] = {
    "p40-dbdemos-biolife.db", "v57/p50-pdxdriver-fields-fmemo.db", "v57/p70-rparadox-TypSammlung.DB",
    "p30-pcldata-PCL.DB",     "v57/p50-wdpl-a_Venue.DB",
};

// Within a run of reads of one file, the reads after its first and before
// its last fill the same buffer from the next place: a fault at every
// kStride-th of them stands for the rest.
constexpr size_t kStride = 16;

// Each record makes the calls the one before it made: past the first
// kMostFaults / 2 calls chosen, an even sample of kMostFaults / 2 stands for
// the rest (a memo file of 1.2 MB read whole, once a fault, is the time the
// sweep takes).
constexpr size_t kMostFaults = 128;

// The 1-based numbers, among the reads and seeks of a clean reading, of the
// calls to fail.
std::vector<uint64_t> calls_to_fail(const std::vector<BlockCall> &log) {
    std::vector<const BlockCall *> counted;
    for (const BlockCall &c : log) {
        if (c.op == BlockCall::Read || c.op == BlockCall::Seek) counted.push_back(&c);
    }
    const auto in_run = [&](size_t i, size_t j) {
        return j < counted.size() && counted[i]->op == BlockCall::Read && counted[j]->op == BlockCall::Read &&
               counted[i]->file == counted[j]->file;
    };
    std::vector<uint64_t> out;
    size_t run_index = 0;
    for (size_t i = 0; i < counted.size(); ++i) {
        run_index = i > 0 && in_run(i - 1, i) ? run_index + 1 : 0;
        const bool last_of_run = !in_run(i, i + 1);
        if (run_index == 0 || last_of_run || run_index % kStride == 0) out.push_back(i + 1);
    }
    if (out.size() <= kMostFaults) return out;
    std::vector<uint64_t> sample(out.begin(), out.begin() + kMostFaults / 2);
    const size_t rest = out.size() - kMostFaults / 2;
    for (size_t k = 0; k < kMostFaults / 2; ++k) sample.push_back(out[kMostFaults / 2 + k * rest / (kMostFaults / 2)]);
    sample.back() = out.back();
    return sample;
}

MemoryDisk &put_real(MemoryDisk &disk, const std::string &table, const RealTable &real) {
    disk.put(table, real.table);
    if (real.memo) disk.put(pdxfuzz::memo_path(table), *real.memo);  // the name the library asks for
    return disk;
}

}  // namespace

TEST(FaultInjection, EveryValueOfARealTableIsTheCleanOneOrReported) {
    size_t readings = 0;
    for (const char *file : kSweptTables) {
        const std::optional<RealTable> real = real_table(file);
        if (!real) GTEST_SKIP() << "no real tables beside the clone: " << PDX_REALDB_DIR;
        const std::string name = "dir/" + std::filesystem::path(file).filename().string();
        for (const bool whole : {false, true}) {
            SCOPED_TRACE(testing::Message() << file << (whole ? ", whole values" : ", a preview"));
            MemoryDisk plain;
            plain.fail_ops = {BlockCall::Read, BlockCall::Seek};
            const Reading first = read_real(put_real(plain, name, *real), name, whole, {});
            ASSERT_GE(first.walk.size(), 2u);
            const std::vector<uint32_t> again_at = {first.walk[1].offset, first.walk.back().offset};
            MemoryDisk counting;
            counting.fail_ops = {BlockCall::Read, BlockCall::Seek};
            const Reading clean = read_real(put_real(counting, name, *real), name, whole, again_at);
            ASSERT_EQ(clean.end_marks, 1u);
            EXPECT_TRUE(clean.damage.empty()) << "a clean reading reported damage of kind " << clean.damage[0].kind;
            for (const uint64_t n : calls_to_fail(counting.log)) {
                for (const bool for_good : {false, true}) {
                    for (const bool routine : {true, false}) {
                        SCOPED_TRACE(testing::Message() << "call " << n << " of " << counting.counted_calls << " fails"
                                                        << (for_good ? " for good" : "")
                                                        << (routine ? "" : ", no damage routine"));
                        MemoryDisk disk;
                        disk.fail_ops = {BlockCall::Read, BlockCall::Seek};
                        disk.fail_at = n;
                        disk.fail_for_good = for_good;
                        const Reading seen = read_real(put_real(disk, name, *real), name, whole, again_at, routine);
                        expect_true_reading(seen, clean);
                        ++readings;
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
    RecordProperty("readings", static_cast<int>(readings));
}

// A table file that ends inside a record: with the damage routine the
// record is withheld and reported, and the walk ends with the stream at
// its next record, as after any record.
TEST(FaultInjection, ARecordCutShortEndsTheWalkWhereTheStreamStands) {
    const Bytes table = pdxfuzz::real_table();
    MemoryDisk sizes;
    sizes.put(kTable, table);
    sizes.put(pdxfuzz::memo_path(kTable), pdxfuzz::real_memo());
    uint32_t last = 0;
    {
        Session s(sizes, kTable);
        ASSERT_EQ(s.open(), 0);
        s.read();
        ASSERT_EQ(s.rec.mark_offsets().size(), 3u);
        last = s.rec.mark_offsets().back();
    }
    MemoryDisk disk;
    disk.put(kTable, Bytes(table.begin(), table.begin() + last + 3));
    disk.put(pdxfuzz::memo_path(kTable), pdxfuzz::real_memo());
    Session s(disk, kTable);
    s.rec.take_damage(s.rt, s.data);
    ASSERT_EQ(s.open(), 0);
    s.read();
    EXPECT_EQ(s.rec.records().size(), 2u);
    EXPECT_EQ(s.rec.damage, (std::vector<DamageCall>{{PDX_DAMAGE_RECORD_CUT, -1, last}}));
    uint32_t told = 0;
    s.rt.VwStreamTell(s.stream, &told);
    EXPECT_EQ(told, s.data->recordPos);
    s.rec.calls.clear();
    s.read();
    EXPECT_EQ(s.rec.ids(), std::vector<int>{PDX_SO_MARK}) << "a walk that ended goes on";
}
