// Memo cells (text in pieces, from the memo file or from the leader), BLOB
// labels and fields of type codes without a decoder, as the host receives
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

struct Piece {
    int id;
    intptr_t length;
    uintptr_t more;
    bool operator==(const Piece &) const = default;
};

void PrintTo(const Piece &p, std::ostream *os) {
    *os << (p.id == PDX_SO_TEXT_START ? "start(" : "more(") << p.length << ", " << p.more << ")";
}

constexpr int kStart = PDX_SO_TEXT_START;
constexpr int kMore = PDX_SO_TEXT_MORE;

// The text calls of each record, in order.
std::vector<std::vector<Piece>> pieces(const Recorder &rec) {
    std::vector<std::vector<Piece>> out(1);
    for (const SoCall &c : rec.calls) {
        if (c.id == kStart || c.id == kMore) {
            EXPECT_EQ(c.value.size(), c.args[1]);
            out.back().push_back({c.id, static_cast<intptr_t>(c.args[1]), c.args[2]});
        } else if (c.id == PDX_SO_MARK && c.args[0] == PDX_MARK_RECORD) {
            out.emplace_back();
        }
    }
    out.pop_back();
    return out;
}

// How a text of n characters reaches the host: pieces of 128, the first
// through SOTextStart, the more flag on all but the last.
std::vector<Piece> pieces_for(size_t n) {
    std::vector<Piece> out;
    size_t done = 0;
    do {
        const size_t k = std::min<size_t>(128, n - done);
        done += k;
        out.push_back({out.empty() ? kStart : kMore, static_cast<intptr_t>(k), done < n ? 1u : 0u});
    } while (done < n);
    return out;
}

// Printable text in which every offset shows: no two nearby windows agree.
std::string pattern(size_t n, int seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (seed + i * 7 + i / 13) % 90);
    return s;
}

// What the host delivers of a memo: the first 510 bytes of a long one.
std::string delivered(const std::string &memo) { return memo.size() > 512 ? memo.substr(0, 510) : memo; }

struct MemoRun {
    Recorder rec;
    std::vector<BlockCall> memo_calls;  // calls that reached the memo file
};

// Opens T.DB (and T.MB when given) and reads the whole table.
MemoRun read_table(const Bytes &table, const std::optional<Bytes> &memo) {
    MemoryDisk disk;
    disk.put("T.DB", table);
    if (memo) disk.put("T.MB", *memo);
    MemoRun run;
    {
        Session s(disk, "T.DB");
        EXPECT_EQ(s.open(), 0);
        EXPECT_EQ(s.data->hasMemo, memo ? 1 : 0);
        disk.clear_log();
        s.read();
        EXPECT_TRUE(s.rec.user_words_ok);
        EXPECT_EQ(disk.open_count(), 1);  // the memo file is closed again
        run.rec = s.rec;
    }
    EXPECT_FALSE(disk.call_on_closed);
    for (const BlockCall &c : disk.log) {
        if (c.file != 0) run.memo_calls.push_back(c);
    }
    return run;
}

size_t count_op(const std::vector<BlockCall> &calls, BlockCall::Op op) {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [op](const BlockCall &c) { return c.op == op; }));
}

uint32_t le32(const Bytes &b, size_t at) {
    return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

}  // namespace

// Stored lengths around the piece size and the 512-byte read.
TEST(MemoCells, PiecesOf128) {
    const std::vector<std::pair<size_t, std::vector<Piece>>> cases = {
        {0, {{kStart, 0, 0}}},
        {100, {{kStart, 100, 0}}},
        {128, {{kStart, 128, 0}}},
        {129, {{kStart, 128, 1}, {kMore, 1, 0}}},
        {300, {{kStart, 128, 1}, {kMore, 128, 1}, {kMore, 44, 0}}},
        {511, {{kStart, 128, 1}, {kMore, 128, 1}, {kMore, 128, 1}, {kMore, 127, 0}}},
        {512, {{kStart, 128, 1}, {kMore, 128, 1}, {kMore, 128, 1}, {kMore, 128, 0}}},
        {513, {{kStart, 128, 1}, {kMore, 128, 1}, {kMore, 128, 1}, {kMore, 126, 0}}},
        {600, {{kStart, 128, 1}, {kMore, 128, 1}, {kMore, 128, 1}, {kMore, 126, 0}}},
    };
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_MEMO, 20, "Notes");
    std::vector<std::string> memos;
    for (size_t i = 0; i < cases.size(); ++i) {
        memos.push_back(pattern(cases[i].first, static_cast<int>(i)));
        t.record({mb.add(memos.back(), 20)});
    }
    const MemoRun run = read_table(t.build(), mb.bytes());
    const auto got = pieces(run.rec);
    const auto recs = run.rec.records();
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(got[i], cases[i].second);
        EXPECT_EQ(recs[i][0], delivered(memos[i]));
    }
    // Two seeks and two reads per memo from the file; none for the empty one.
    EXPECT_EQ(count_op(run.memo_calls, BlockCall::Read), 2 * (cases.size() - 1));
    EXPECT_EQ(count_op(run.memo_calls, BlockCall::Seek), 2 * (cases.size() - 1));
}

// A memo file written by hand: block at 512, pointer entry 3 at 539 whose
// first byte 5 puts the data at 592.  A type-14 memo's text starts 44 bytes
// later and is 166 bytes shorter than its stored length; CR and LF become
// spaces; the modification number changes nothing.
TEST(MemoCells, DescriptorArithmeticAndFormattedMemos) {
    Bytes mb(4096, 0);
    mb[539] = 5;
    const std::string text = "A\r\nB" + pattern(300, 3);
    std::copy(text.begin(), text.end(), mb.begin() + 592);
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), '\r', ' ');
    std::replace(spaced.begin(), spaced.end(), '\n', ' ');

    const uint32_t where = 0x200 | 3;
    struct Case {
        uint8_t type;
        uint32_t length;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {PDX_TYPE_MEMO, 11, spaced.substr(0, 11)},
        {PDX_TYPE_MEMO, 300, spaced.substr(0, 300)},
        {PDX_TYPE_FMT_MEMO, 300, spaced.substr(44, 134)},
        {PDX_TYPE_FMT_MEMO, 167, spaced.substr(44, 1)},
        {PDX_TYPE_FMT_MEMO, 166, ""},
        {PDX_TYPE_FMT_MEMO, 100, ""},
        {PDX_TYPE_FMT_MEMO, 0, ""},
        {PDX_TYPE_MEMO, 0, ""},
    };
    Table t;
    std::vector<Bytes> record;
    for (size_t i = 0; i < cases.size(); ++i) {
        t.field(cases[i].type, 20, "m" + std::to_string(i));
        record.push_back(memo_field("leader", 20, where, cases[i].length, 0xBEEF));
    }
    t.record(record);
    const MemoRun run = read_table(t.build(), mb);
    const auto recs = run.rec.records();
    ASSERT_EQ(recs.size(), 1u);
    const auto got = pieces(run.rec);
    std::vector<Piece> expected_pieces;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recs[0][i], cases[i].expected);
        const auto p = pieces_for(cases[i].expected.size());
        expected_pieces.insert(expected_pieces.end(), p.begin(), p.end());
    }
    EXPECT_EQ(got[0], expected_pieces);
    // The pointer entry is read where index 3 of the block at 512 lies.
    const auto seeks = std::count_if(run.memo_calls.begin(), run.memo_calls.end(),
                                     [](const BlockCall &c) { return c.op == BlockCall::Seek && c.b == 539; });
    EXPECT_EQ(seeks, 4);  // the four memos that have text
}

namespace {

std::vector<Bytes> g_leaders;  // each first piece and the byte after it

void capture_start(const char *text, intptr_t length, uintptr_t more, uintptr_t, uintptr_t) {
    EXPECT_EQ(more, 0u);
    g_leaders.emplace_back(text, text + length + 1);
}

}  // namespace

// Without the memo file a memo's whole leader is the text, filler included,
// in one NUL-terminated piece of any length.
TEST(MemoCells, NoMemoFileDeliversTheLeader) {
    Bytes hi = {0x48, 0x49, 0x0D};
    hi.resize(20, 0);
    const std::string lines = "Line1\r\nLine2";
    const std::string long_leader = pattern(245, 9);
    Table t;
    t.field(PDX_TYPE_MEMO, 30, "a").field(PDX_TYPE_MEMO, 30, "b").field(PDX_TYPE_MEMO, 255, "c")
        .field(PDX_TYPE_TEXT, 4, "mark");
    t.record({memo_field(std::string(hi.begin(), hi.end()), 30, 0x1000, 300),
              memo_field(lines, 30, 0x1000 | 2, 500), memo_field(long_leader, 255, 0x2000, 900),
              text("end", 4)});
    MemoryDisk disk;
    disk.put("T.DB", t.build());
    Session s(disk, "T.DB");
    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(s.data->hasMemo, 0);
    g_leaders.clear();
    s.rt.VwSetSoRtn(PDX_SO_TEXT_START, reinterpret_cast<PdxRoutine>(capture_start), s.data);
    s.read();

    Bytes spaced_hi = {0x48, 0x49, 0x20};
    spaced_hi.resize(21, 0);
    Bytes spaced_lines = {'L', 'i', 'n', 'e', '1', ' ', ' ', 'L', 'i', 'n', 'e', '2'};
    spaced_lines.resize(21, 0);
    Bytes long_piece(long_leader.begin(), long_leader.end());
    long_piece.push_back(0);
    EXPECT_EQ(g_leaders, (std::vector<Bytes>{spaced_hi, spaced_lines, long_piece}));
    EXPECT_EQ(s.rec.count(PDX_SO_TEXT_MORE), 0u);
    const auto recs = s.rec.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0], (std::vector<std::string>{"end"}));  // the descriptors were consumed
}

// A formatted memo's leader starts with its formatting: without the memo
// file the host receives the text the leader holds (from byte 44, CR and LF
// as spaces), in one NUL-terminated piece, and a text that reaches past the
// leader is reported as missing.
TEST(MemoCells, NoMemoFileGivesTheTextAFormattedMemosLeaderHolds) {
    const std::string prefix = std::string(20, '\0') + "6" + std::string(23, '\0');  // formatting, 44 bytes
    const std::string suffix(122, '\x01');
    const std::string long_text = pattern(400, 4);
    struct Case {
        uint8_t size;
        std::string stored;
        std::string text;
    };
    const std::vector<Case> cases = {
        {250, prefix + "123" + suffix, "123"},
        {250, prefix + "a\r\nb" + suffix, "a  b"},
        {250, prefix + long_text + suffix, long_text.substr(0, 240 - 44)},
        {30, prefix + long_text + suffix, ""},  // the leader holds formatting only
        {250, prefix + suffix, ""},             // no text
    };
    MemoFile mb;
    Table t;
    t.block_size_kib(2);
    std::vector<Bytes> record;
    for (size_t i = 0; i < cases.size(); ++i) {
        t.field(PDX_TYPE_FMT_MEMO, cases[i].size, "f" + std::to_string(i));
        record.push_back(mb.add(cases[i].stored, cases[i].size));
    }
    t.record(record);
    MemoryDisk disk;
    disk.put("T.DB", t.build());
    Session s(disk, "T.DB");
    s.rec.take_damage(s.rt, s.data);
    ASSERT_EQ(s.open(), 0);
    g_leaders.clear();
    s.rt.VwSetSoRtn(PDX_SO_TEXT_START, reinterpret_cast<PdxRoutine>(capture_start), s.data);
    s.read();
    std::vector<Bytes> expected;
    for (const Case &c : cases) {
        expected.emplace_back(c.text.begin(), c.text.end());
        expected.back().push_back(0);
    }
    EXPECT_EQ(g_leaders, expected);
    const uint32_t at = t.record_offset(0);
    EXPECT_EQ(s.rec.damage, (std::vector<DamageCall>{{PDX_DAMAGE_MEMO_MISSING, 2, at}, {PDX_DAMAGE_MEMO_MISSING, 3, at}}));
}

// Memo files as they are written: a memo no longer than the leader kept
// there, blocks above 64 KiB, memos in blocks of their own (index 0xFF, text
// at +9) and stored lengths of 32 bits.
TEST(MemoCells, RealMemoFiles) {
    struct Case {
        const char *what;
        std::string memo;
        MemoFile::Place place;
        size_t reads;  // reads of the memo file it costs
    };
    std::vector<Case> cases;
    cases.push_back({"sub-allocated below 64 KiB", pattern(300, 1), MemoFile::Place::Auto, 2});
    cases.push_back({"in the leader", "Hi\r\nthere", MemoFile::Place::Auto, 0});
    cases.push_back({"as long as the leader", pattern(10, 2), MemoFile::Place::Auto, 0});
    cases.push_back({"one longer than the leader", pattern(11, 3), MemoFile::Place::Auto, 2});
    cases.push_back({"single block of 3000", pattern(3000, 4), MemoFile::Place::Auto, 1});
    cases.push_back({"single block of 300", pattern(300, 5), MemoFile::Place::Single, 1});
    cases.push_back({"40000 bytes", pattern(40000, 6), MemoFile::Place::Auto, 1});
    cases.push_back({"65636 bytes", pattern(65636, 7), MemoFile::Place::Auto, 1});
    cases.push_back({"sub-allocated above 64 KiB", pattern(200, 8), MemoFile::Place::SubAllocated, 2});
    cases.push_back({"second in the block above 64 KiB", pattern(129, 9), MemoFile::Place::Auto, 2});
    cases.push_back({"70000 bytes", pattern(70000, 10), MemoFile::Place::Auto, 1});

    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_MEMO, 20, "Notes").field(PDX_TYPE_SHORT, 2, "n");
    std::vector<uint32_t> blocks;
    for (size_t i = 0; i < cases.size(); ++i) {
        if (i == 8) mb.skip_to(70000);
        const Bytes field = mb.add(cases[i].memo, 20, cases[i].place);
        blocks.push_back(le32(field, 10) & 0xFFFFFF00u);
        t.record({field, short_int(static_cast<int16_t>(i))});
    }
    ASSERT_EQ(blocks[1], 0u);  // kept in the leader: no block at all
    ASSERT_GT(blocks[8], 0xFFFFu);
    ASSERT_EQ(blocks[9], blocks[8]);

    const MemoRun run = read_table(t.build(), mb.bytes());
    const auto recs = run.rec.records();
    const auto got = pieces(run.rec);
    ASSERT_EQ(recs.size(), cases.size());
    size_t reads = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::string expected = delivered(cases[i].memo);
        std::replace(expected.begin(), expected.end(), '\r', ' ');
        std::replace(expected.begin(), expected.end(), '\n', ' ');
        EXPECT_EQ(recs[i], (std::vector<std::string>{expected, std::to_string(i)}));
        EXPECT_EQ(got[i], pieces_for(expected.size()));
        reads += cases[i].reads;
    }
    EXPECT_EQ(got[6], (std::vector<Piece>{{kStart, 128, 1}, {kMore, 128, 1}, {kMore, 128, 1}, {kMore, 126, 0}}));
    EXPECT_EQ(count_op(run.memo_calls, BlockCall::Read), reads);
}

// The last byte of a pointer entry is the length beyond 16 x (units - 1):
// Paradox's own files give 1 to 16, so a multiple of 16 is written as 16;
// other writers put 0 there.  The reader does not need it: both read alike.
TEST(MemoCells, PointerEntryLengthByteOf0Or16) {
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_MEMO, 15, "m");
    const std::vector<std::string> memos = {pattern(32, 1), pattern(160, 2), pattern(33, 3)};
    for (const std::string &m : memos) t.record({mb.add(m, 15, MemoFile::Place::SubAllocated)});
    Bytes written = mb.bytes();
    constexpr size_t kEntries = 4096 + 12;  // the first sub-allocated block's pointer table
    const auto length_byte = [&](size_t memo) { return kEntries + 5 * memo + 4; };
    EXPECT_EQ(written[length_byte(0)], 16);
    EXPECT_EQ(written[length_byte(1)], 16);
    EXPECT_EQ(written[length_byte(2)], 1);
    for (const uint8_t byte : {uint8_t{16}, uint8_t{0}}) {
        SCOPED_TRACE(int{byte});
        written[length_byte(0)] = written[length_byte(1)] = byte;
        const MemoRun run = read_table(t.build(), written);
        const auto recs = run.rec.records();
        ASSERT_EQ(recs.size(), memos.size());
        for (size_t i = 0; i < memos.size(); ++i) EXPECT_EQ(recs[i], std::vector<std::string>{memos[i]});
    }
}

// A memo kept in the leader costs no access to the memo file beyond its
// open and close.
TEST(MemoCells, MemoInTheLeaderLeavesTheMemoFileAlone) {
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_MEMO, 60, "Notes");
    t.record({mb.add("kept\r\nhere", 60)}).record({mb.add(pattern(50, 1), 60)});
    const MemoRun run = read_table(t.build(), mb.bytes());
    EXPECT_EQ(run.rec.records(), (std::vector<std::vector<std::string>>{{"kept  here"}, {pattern(50, 1)}}));
    ASSERT_FALSE(run.memo_calls.empty());
    for (const BlockCall &c : run.memo_calls) {
        EXPECT_TRUE(c.op == BlockCall::Open || c.op == BlockCall::Close) << "op " << c.op;
    }
}

// A memo field too small for its descriptor is an empty memo; its bytes are
// still consumed and the memo file is not touched.  A field of exactly 10
// bytes has no leader and takes its text from the memo file.
TEST(MemoCells, MemoFieldBelow10Bytes) {
    for (const uint8_t size : {uint8_t{0}, uint8_t{1}, uint8_t{8}, uint8_t{9}}) {
        SCOPED_TRACE(static_cast<int>(size));
        Table t;
        t.field(PDX_TYPE_MEMO, size, "m").field(PDX_TYPE_TEXT, 4, "mark");
        t.record({Bytes(size, 0xFF), text("end", 4)});
        const MemoRun run = read_table(t.build(), MemoFile().bytes());
        EXPECT_EQ(pieces(run.rec), (std::vector<std::vector<Piece>>{{{kStart, 0, 0}}}));
        EXPECT_EQ(run.rec.records(), (std::vector<std::vector<std::string>>{{"", "end"}}));
        EXPECT_EQ(count_op(run.memo_calls, BlockCall::Read), 0u);
    }
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_MEMO, 10, "m").field(PDX_TYPE_TEXT, 4, "mark");
    t.record({mb.add("hello world", 10), text("end", 4)}).record({mb.add("", 10), text("two", 4)});
    const MemoRun run = read_table(t.build(), mb.bytes());
    EXPECT_EQ(run.rec.records(), (std::vector<std::vector<std::string>>{{"hello world", "end"}, {"", "two"}}));
}

// A memo pointer or memo data beyond the end of the memo file: only the bytes
// read for this cell reach the host, never what an earlier cell left behind.
TEST(MemoCells, MemoDataPastTheEndOfTheMemoFile) {
    const std::string first = pattern(500, 1);
    const std::string cut = pattern(400, 2);
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_MEMO, 20, "Notes");
    t.record({mb.add(first, 20)});
    const Bytes cut_field = mb.add(cut, 20);
    t.record({memo_field("", 20, 0x100000, 300)});          // pointer table past the end
    t.record({memo_field("", 20, 0x100000 | 0xFF, 300)});   // single block past the end
    t.record({cut_field});                                  // data cut after 100 bytes
    t.record({mb.add(first, 20)});                          // data past the end
    Bytes memo = mb.bytes();
    const auto at = std::search(memo.begin(), memo.end(), cut.begin(), cut.end());
    ASSERT_NE(at, memo.end());
    memo.erase(at + 100, memo.end());
    const MemoRun run = read_table(t.build(), memo);
    const auto recs = run.rec.records();
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0][0], first);
    EXPECT_EQ(recs[1][0], "");
    EXPECT_EQ(recs[2][0], "");
    EXPECT_EQ(recs[3][0], cut.substr(0, 100));
    EXPECT_EQ(recs[4][0], "");
    const auto got = pieces(run.rec);
    EXPECT_EQ(got[1], (std::vector<Piece>{{kStart, 0, 0}}));
    EXPECT_EQ(got[2], (std::vector<Piece>{{kStart, 0, 0}}));
    EXPECT_EQ(got[3], (std::vector<Piece>{{kStart, 100, 0}}));
    EXPECT_EQ(got[4], (std::vector<Piece>{{kStart, 0, 0}}));
}

// BLOB fields reach the host as their label, whatever their size.
TEST(MemoCells, BlobLabels) {
    Table t;
    t.field(PDX_TYPE_BLOB, 30, "bin").field(PDX_TYPE_TEXT, 2, "a").field(PDX_TYPE_OLE, 12, "ole")
        .field(PDX_TYPE_TEXT, 2, "b").field(PDX_TYPE_GRAPHIC, 30, "pic").field(PDX_TYPE_TEXT, 2, "c")
        .field(PDX_TYPE_BLOB, 10, "small").field(PDX_TYPE_TEXT, 2, "d");
    t.record({Bytes(30, 0x41), text("1", 2), Bytes(12, 0x42), text("2", 2), Bytes(30, 0x43), text("3", 2),
              Bytes(10, 0), text("4", 2)});
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.read();
    std::vector<Bytes> cells;
    for (const SoCall &c : s.rec.calls) {
        if (c.id == PDX_SO_CELL) cells.push_back(c.raw);
    }
    auto label = [](const char *l) { return Bytes(l, l + std::strlen(l) + 1); };
    auto marker = [](char c) { return Bytes{static_cast<uint8_t>(c), 0, 0}; };
    EXPECT_EQ(cells, (std::vector<Bytes>{label("<BLOB Binary>    "), marker('1'), label("<BLOB OLE Object>"),
                                         marker('2'), label("<BLOB Graphic>   "), marker('3'),
                                         label("<BLOB Binary>    "), marker('4')}));
    EXPECT_EQ(cells[0].size(), 18u);
}

// A type code without a decoder gives one empty cell and takes its field's
// bytes (17 for code 23, whose size byte counts decimals).
TEST(MemoCells, TypeCodesWithoutADecoder) {
    struct Case {
        uint8_t type, size, taken;
    };
    const std::vector<Case> cases = {{0, 3, 3},   {4, 5, 5},    {7, 1, 1},   {8, 8, 8},     {9, 1, 1},
                                     {10, 4, 4},  {11, 7, 7},   {17, 2, 2},  {18, 0, 0},    {22, 9, 9},
                                     {23, 2, 17}, {23, 20, 17}, {24, 6, 6},  {100, 12, 12}, {255, 1, 1}};
    Table t;
    std::vector<Bytes> record;
    std::vector<std::string> expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        t.field(cases[i].type, cases[i].size, "u" + std::to_string(i)).field(PDX_TYPE_TEXT, 3, "m" + std::to_string(i));
        record.push_back(Bytes(cases[i].taken, 0x81));
        record.push_back(text("m" + std::to_string(i), 3));
        expected.push_back("-");
        expected.push_back("m" + std::to_string(i));
    }
    t.record(record);
    MemoryDisk disk;
    disk.put("t.db", t.build());
    Session s(disk, "t.db");
    ASSERT_EQ(s.open(), 0);
    s.read();
    EXPECT_EQ(s.rec.count(PDX_SO_CELL), 2 * cases.size());
    EXPECT_EQ(s.rec.records(), (std::vector<std::vector<std::string>>{expected}));
}
