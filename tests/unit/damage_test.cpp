// The damage routine: one call for each damaged thing the walk meets,
// before the value it affects, with the kind, the field and the record (or
// block); and a host without the routine that gets the same cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/table_layout.h"
#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

namespace L = pdx::layout;
using Records = std::vector<std::vector<std::string>>;

// Stores the low byte first, as the table and descriptor numbers patched below are laid out: 300,
// which is 0x012C, goes in as 2C 01. Nothing checks the range, so at + 1 must lie inside b.
void put16(Bytes &b, uint32_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The alphabet over and over, so a shorter result is a prefix of a longer one. The cases rely on
// that: a memo stored as letters(400) and read for 300 bytes must equal letters(300).
std::string letters(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

struct Reading {
    Records records;
    std::vector<DamageCall> damage;
    // Compared between a host with the routine and one without it, to show that registering the
    // routine changes no other call.
    std::vector<int> ids;  // every call but the damage routine's
    bool damage_before_cell = true;  // each report of a field came right before a cell's first piece
};

// Reads T.DB from the disk to its end mark.
Reading read_all(MemoryDisk &disk, bool with_routine, bool whole) {
    Reading out;
    Session s(disk, "T.DB");
    // Registered before the open, so that a report made as early as the open would be recorded
    // too.
    if (with_routine) s.rec.take_damage(s.rt, s.data);
    EXPECT_EQ(s.open(), 0);
    if (whole) s.whole();
    s.section();
    // Drops the calls of the open and the section, so ids and the neighbour check below cover the
    // walk alone. The damage list is not cleared here: a report from before the walk would still
    // reach out.damage and fail the comparison.
    s.rec.calls.clear();
    s.read();
    out.records = s.rec.records();
    out.damage = s.rec.damage;
    for (size_t i = 0; i < s.rec.calls.size(); ++i) {
        const SoCall &c = s.rec.calls[i];
        if (c.id != kDamageId) {
            out.ids.push_back(c.id);
            continue;
        }
        // The arguments are unsigned, so the field -1 of a report about a record or block arrives
        // as a huge number; without the cast to signed it would pass for a field.
        const bool of_field = static_cast<intptr_t>(c.args[1]) >= 0;
        // -1 stands for no further call, so a field's report that ends the list counts as
        // misplaced. Another report may follow, since several can come before the same cell.
        const int next = i + 1 < s.rec.calls.size() ? s.rec.calls[i + 1].id : -1;
        if (of_field && next != PDX_SO_CELL && next != PDX_SO_TEXT_START && next != kDamageId) {
            out.damage_before_cell = false;
        }
    }
    return out;
}

// A text field and a memo field of 20 bytes (a leader of 10).
Table memo_layout() {
    Table t;
    t.field(PDX_TYPE_TEXT, 2, "a").field(PDX_TYPE_MEMO, 20, "m");
    return t;
}

// Gives the offset of the first match, or hay.size() when there is none; a caller that uses the
// result as an offset must look for text that was really stored.
size_t find(const Bytes &hay, const std::string &text) {
    const Bytes needle(text.begin(), text.end());
    return static_cast<size_t>(std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) - hay.begin());
}

// The test runs make twice, for a host with the routine and one without, each time with a new disk
// and empty lists. It must therefore build the same files on both runs and keep no state between
// them. An empty without means that both hosts get the same records and the same calls.
struct Case {
    const char *what;
    bool whole;
    // Fills the disk; gives the reports and the records a host with the
    // routine gets, and sets the disk's unpleasantness.
    std::function<void(MemoryDisk &, std::vector<DamageCall> &, Records &)> make;
    // What a host without the routine gets when it differs: a value the
    // routine's host has withheld.
    std::optional<Records> without;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"BCD digit above 9", false, [](MemoryDisk &disk, auto &damage, Records &records) {
                       Table t;
                       t.version(12).field(PDX_TYPE_BCD, 2, "b").field(PDX_TYPE_SHORT, 2, "n");
                       Bytes bad = bcd("1.25", 2);
                       // Puts A, which is no decimal digit, in the upper half of a digit byte. The
                       // whole cell then comes out as "-", while the 7 after it and the next
                       // record are delivered as usual.
                       bad[1] = 0xA0;
                       t.record({bad, short_int(7)}).record({bcd("3.5", 2), short_int(8)});
                       disk.put("T.DB", t.build());
                       damage = {{PDX_DAMAGE_BCD_DIGITS, 0, t.record_offset(0)}};
                       records = {{"-", "7"}, {"3.50", "8"}};
                   }});
    for (const bool whole : {false, true}) {
        out.push_back({"memo cut short by the memo file", whole, [](MemoryDisk &disk, auto &damage, Records &records) {
                           MemoFile mb;
                           Table t = memo_layout();
                           const std::string memo = letters(300);
                           t.record({text("x", 2), mb.add(memo, 20)});
                           Bytes m = mb.bytes();
                           // The file now ends 100 bytes into the memo's text. Those 100 letters
                           // are still delivered, after the report, in both value modes.
                           m.resize(find(m, memo) + 100);
                           disk.put("T.DB", t.build());
                           disk.put("T.MB", m);
                           damage = {{PDX_DAMAGE_MEMO_CUT, 1, t.record_offset(0)}};
                           records = {{"x", memo.substr(0, 100)}};
                       }});
        out.push_back({"memo block outside the memo file", whole, [](MemoryDisk &disk, auto &damage, Records &records) {
                           MemoFile mb;
                           Table t = memo_layout();
                           mb.add(letters(300), 20);
                           // The descriptor is made by hand to point at 0x40000, 256 KiB into a
                           // file that holds one memo of 300 letters. The digits of the leader
                           // must not appear as the value: the expected cell is empty.
                           t.record({text("x", 2), memo_field("0123456789", 20, 0x40000 | 1, 300)});
                           disk.put("T.DB", t.build());
                           disk.put("T.MB", mb.bytes());
                           damage = {{PDX_DAMAGE_MEMO_OUTSIDE, 1, t.record_offset(0)}};
                           records = {{"x", ""}};
                       }});
        // A descriptor changed after its memo was stored: the memo file's
        // entry no longer matches it.  Without the routine the library reads
        // what the descriptor says.
        const auto mismatch = [whole](const char *what, size_t length, MemoFile::Place place,
                                      std::function<void(Bytes &)> change, size_t read) {
            // Everything is captured by value, because the case is stored and run long after this
            // helper has returned. The last member is what the host without the routine reads: the
            // text, where the other host gets an empty cell.
            return Case{what, whole,
                        [=](MemoryDisk &disk, auto &damage, Records &records) {
                            MemoFile mb;
                            Table t = memo_layout();
                            // The memo is stored with modification number 1. Only the copy of the
                            // descriptor that goes into the record is changed afterwards, so the
                            // memo file itself stays as it was written.
                            Bytes field = mb.add(letters(length), 20, place, 1);
                            change(field);
                            t.record({text("x", 2), field});
                            disk.put("T.DB", t.build());
                            disk.put("T.MB", mb.bytes());
                            damage = {{PDX_DAMAGE_MEMO_MISMATCH, 1, t.record_offset(0)}};
                            records = {{"x", ""}};
                        },
                        Records{{"x", letters(read)}}};
        };
        // Byte 18 of the field, after the leader of 10 bytes, holds the modification number: the
        // record says 2, the memo file's entry 1. The length still agrees, so the host without the
        // routine gets all 300 letters.
        out.push_back(mismatch("memo whose entry has another modification number", 300, MemoFile::Place::Auto,
                               [](Bytes &field) { put16(field, 18, 2); }, 300));
        // The stored length, 400, made 300.
        out.push_back(mismatch("memo in a block of its own, of another length", 400, MemoFile::Place::Single,
                               [](Bytes &field) { put16(field, 14, 300); }, 300));
        out.push_back({"memo file missing", whole, [whole](MemoryDisk &disk, auto &damage, Records &records) {
                           MemoFile mb;
                           Table t = memo_layout();
                           // The text "short" fits in the leader of 10 bytes and needs no memo
                           // file, so only the first record is reported although neither has a
                           // memo file to go to.
                           t.record({text("x", 2), mb.add(letters(300), 20)}).record({text("y", 2), mb.add("short", 20)});
                           disk.put("T.DB", t.build());
                           // The length 10 given to std::string keeps the five zero bytes; built
                           // from the literal alone, the string would stop after "short".
                           damage = {{PDX_DAMAGE_MEMO_MISSING, 1, t.record_offset(0)}};
                           // The preview of a leader is all of it, filler included.
                           records = {{"x", letters(10)}, {"y", whole ? "short" : std::string("short\0\0\0\0\0", 10)}};
                       }});
        out.push_back({"memo file read that fails", whole, [](MemoryDisk &disk, auto &damage, Records &records) {
                           MemoFile mb;
                           Table t = memo_layout();
                           t.record({text("x", 2), mb.add(letters(300), 20)}).record({text("y", 2), mb.add(letters(200), 20)});
                           disk.put("T.DB", t.build());
                           disk.put("T.MB", mb.bytes());
                           // The first memo's text is the memo file's second read.
                           disk.fail_only = "T.MB";
                           disk.fail_ops = {BlockCall::Read};
                           disk.fail_at = 2;
                           // The fault strikes once: the first memo comes out empty and the second
                           // one, read after it, is complete.
                           damage = {{PDX_DAMAGE_MEMO_READ, 1, t.record_offset(0)}};
                           records = {{"x", ""}, {"y", letters(200)}};
                       }});
    }
    out.push_back({"memo shared past the memo file's size", true, [](MemoryDisk &disk, auto &damage, Records &records) {
                       MemoFile mb;
                       Table t = memo_layout();
                       const std::string memo = letters(1000);
                       const Bytes field = mb.add(memo, 20);
                       // Repeated deliveries of one memo may add up to the size of the memo file
                       // and no more. For a file of 8192 bytes, 8192 / 1000 gives 8 records with
                       // the full text; the three after them come out empty, each with its own
                       // report. The host without the routine meets the same limit.
                       const size_t whole_ones = mb.bytes().size() / memo.size();
                       for (size_t r = 0; r < whole_ones + 3; ++r) t.record({text("x", 2), field});
                       disk.put("T.DB", t.build());
                       disk.put("T.MB", mb.bytes());
                       for (size_t r = 0; r < whole_ones + 3; ++r) {
                           records.push_back({"x", r < whole_ones ? memo : ""});
                           if (r >= whole_ones) damage.push_back({PDX_DAMAGE_MEMO_SHARED, 1, t.record_offset(static_cast<uint32_t>(r))});
                       }
                   }});
    out.push_back({"table file cut inside a record", false, [](MemoryDisk &disk, auto &damage, Records &records) {
                       Table t;
                       t.field(PDX_TYPE_TEXT, 10, "a").field(PDX_TYPE_SHORT, 2, "n");
                       for (int i = 0; i < 3; ++i) t.record({text("abc", 10), short_int(static_cast<int16_t>(i))});
                       Bytes b = t.build();
                       // A record takes 12 bytes, 10 of text and 2 of number, and the third keeps
                       // 5 of them. With the routine the whole record is withheld. Without it the
                       // text is still "abc", as its letters lie in the part that is left, and the
                       // number is read from FF FF as 32767.
                       b.resize(t.record_offset(2) + 5);
                       disk.put("T.DB", b);
                       damage = {{PDX_DAMAGE_RECORD_CUT, -1, t.record_offset(2)}};
                       records = {{"abc", "0"}, {"abc", "1"}};
                   },
                   // Its missing bytes read as 0xFF.
                   Records{{"abc", "0"}, {"abc", "1"}, {"abc", "32767"}}});
    out.push_back({"records past their block's end", false, [](MemoryDisk &disk, auto &damage, Records &records) {
                       Table t;
                       t.field(PDX_TYPE_TEXT, 200, "a").records_per_block(5);
                       for (int i = 0; i < 10; ++i) t.record({text("r" + std::to_string(i), 200)});
                       Bytes b = t.build();
                       const uint32_t block1 = t.header_bytes();
                       // The offset counts from the end of the block's header: the sixth record
                       // would start at 1000 and need 200 bytes more, which a block of 1024 bytes
                       // cannot hold.
                       put16(b, block1 + L::kBlockLastRecord, 5 * 200);  // a sixth record, past the block's end
                       disk.put("T.DB", b);
                       damage = {{PDX_DAMAGE_RECORD_PLACE, -1, block1 + L::kBlockHeaderSize + 5 * 200}};
                       // Only the record that does not fit is left out; the walk goes on into the
                       // second block, so all ten real records arrive.
                       for (int i = 0; i < 10; ++i) records.push_back({"r" + std::to_string(i)});
                   }});
    const auto chain = [](const char *what, uint16_t from_block, uint16_t to, uintptr_t kind, size_t delivered) {
        return Case{what, false, [=](MemoryDisk &disk, auto &damage, Records &records) {
                        Table t;
                        // Six records, two to a block, fill blocks 1 to 3, while the header claims
                        // 8. The walk therefore still wants records after the sixth and has to
                        // follow the link of block 3; with a count of 6 it would have no reason
                        // to.
                        t.field(PDX_TYPE_SHORT, 2, "n").records_per_block(2).record_count(8);
                        for (int i = 0; i < 6; ++i) t.record({short_int(static_cast<int16_t>(i))});
                        Bytes b = t.build();
                        // Block numbers start at 1, so block 3 begins 2048 bytes after the table's
                        // header.
                        const auto block_at = [&](uint32_t n) { return t.header_bytes() + (n - 1) * 1024u; };
                        put16(b, block_at(from_block) + L::kBlockNext, to);
                        disk.put("T.DB", b);
                        // A chain that ends is reported at the block holding the zero link, any
                        // other at the block the link names, even when that lies outside the file:
                        // block 40 gives the header's size plus 39 * 1024.
                        damage = {{kind, -1, to == 0 ? block_at(from_block) : block_at(to)}};
                        for (size_t i = 0; i < delivered; ++i) records.push_back({std::to_string(i)});
                    }};
    };
    out.push_back(chain("chain that ends before the count", 3, 0, PDX_DAMAGE_CHAIN_END, 6));
    out.push_back(chain("chain that comes back", 3, 1, PDX_DAMAGE_CHAIN_LOOP, 6));
    // Block 2 no longer leads to block 3, so the last two records are never reached and 4 are
    // delivered.
    out.push_back(chain("chain that leads out of the file", 2, 40, PDX_DAMAGE_CHAIN_OUTSIDE, 4));
    out.push_back({"table file read that fails within a record", false,
                   [](MemoryDisk &disk, auto &damage, Records &records) {
                       // Records of 30 bytes: the descriptions leave the
                       // stream's buffer on the field names, 2048 bytes from
                       // them, and record 6 runs across its end.  Its refill
                       // is the table's fourth read.
                       Table t;
                       t.block_size_kib(4).field(PDX_TYPE_TEXT, 30, "a");
                       for (int i = 0; i < 100; ++i) t.record({text(std::to_string(i), 30)});
                       disk.put("T.DB", t.build());
                       disk.fail_only = "T.DB";
                       disk.fail_ops = {BlockCall::Read};
                       disk.fail_at = 4;
                       // The report gives the start of the record that could not be completed, not
                       // the place of the failed read. That record is withheld and the walk ends
                       // there, with or without the routine, so 6 of the 100 records arrive.
                       damage = {{PDX_DAMAGE_TABLE_READ, -1, t.record_offset(6)}};
                       for (int i = 0; i < 6; ++i) records.push_back({std::to_string(i)});
                   }});
    return out;
}

}  // namespace

TEST(Damage, EachKindIsReportedBeforeWhatFollowsIt) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(testing::Message() << c.what << (c.whole ? ", whole values" : ", preview"));
        std::vector<DamageCall> expected_damage;
        Records expected;
        MemoryDisk with;
        c.make(with, expected_damage, expected);
        const Reading r = read_all(with, true, c.whole);
        // Compares the full list in order, so a repeated or additional report fails as surely as a
        // missing one.
        EXPECT_EQ(r.damage, expected_damage);
        EXPECT_EQ(r.records, expected);
        EXPECT_TRUE(r.damage_before_cell);

        // Without the routine: the same calls, but for what the routine's
        // host had withheld.
        std::vector<DamageCall> unused;
        Records unused_records;
        MemoryDisk without;
        c.make(without, unused, unused_records);
        const Reading plain = read_all(without, false, c.whole);
        EXPECT_TRUE(plain.damage.empty());
        EXPECT_EQ(plain.records, c.without.value_or(expected));
        // Where the routine's host had a value or a record withheld, the other host may get
        // further calls for it, so the sequences are compared only when the records agree.
        if (!c.without) {
            EXPECT_EQ(plain.ids, r.ids);
        }
    }
}

// A sound table with memos of every layout gives no report in either mode.
TEST(Damage, NoneInASoundTable) {
    MemoFile mb;
    Table t = memo_layout();
    // Lengths 0 and 5 fit in the leader of 10 bytes; the other three need the memo file.
    const size_t lengths[] = {0, 5, 300, 2000, 5000};
    for (const size_t n : lengths) t.record({text("x", 2), mb.add(letters(n), 20)});
    for (const bool whole : {false, true}) {
        MemoryDisk disk;
        disk.put("T.DB", t.build());
        disk.put("T.MB", mb.bytes());
        const Reading r = read_all(disk, true, whole);
        EXPECT_TRUE(r.damage.empty()) << whole;
        // Without the count, a walk that stopped early and reported nothing would pass as sound.
        EXPECT_EQ(r.records.size(), std::size(lengths));
    }
}
