// Whole values, for a host that asks for them: every stored byte of a memo
// or BLOB in pieces of 512, beside the preview a host sees without asking,
// through hosts that read short and that fail at the end of a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

constexpr int kStart = PDX_SO_TEXT_START;
constexpr int kMore = PDX_SO_TEXT_MORE;

// Bytes in which every offset shows, zero bytes, CR and LF included.
std::string pattern(size_t n, int seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed * 31 + i * 7 + i / 251) % 256);
    return s;
}

std::string spaced(std::string s) {
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// What a preview shows of a memo's text: the first 510 bytes of a long one.
std::string preview(const std::string &text) { return spaced(text.size() > 512 ? text.substr(0, 510) : text); }

enum class Host { Plain, Short, FailsAtEnd };
const Host kHosts[] = {Host::Plain, Host::Short, Host::FailsAtEnd};
const char *name_of(Host h) { return h == Host::Plain ? "plain" : h == Host::Short ? "100 bytes a read" : "fails at end"; }

// One cell as the host received it: its bytes and the lengths and more
// flags of its pieces (an SOCell is one piece of id 17).
struct Got {
    std::string bytes;
    std::vector<std::pair<intptr_t, uintptr_t>> pieces;
    std::vector<int> ids;
};

// Reads T.DB (and T.MB when given) in one mode; the cells of field `field`,
// and the damage reported when `damage` is given.
std::vector<Got> read_cells(const Bytes &table, const Bytes *memo, bool whole, Host host, size_t field,
                            const std::string &name = "T.DB", std::vector<DamageCall> *damage = nullptr) {
    MemoryDisk disk;
    disk.put(name, table);
    if (memo != nullptr) disk.put("T.MB", *memo);
    disk.max_read = host == Host::Short ? 100 : 0;
    disk.fail_at_end = host == Host::FailsAtEnd;
    std::vector<Got> out;
    {
        Session s(disk, name);
        if (damage != nullptr) s.rec.take_damage(s.rt, s.data);
        EXPECT_EQ(s.open(), 0);
        if (whole) s.whole();
        s.section();
        s.read();
        size_t cell = 0;
        for (const SoCall &c : s.rec.calls) {
            if (c.id == PDX_SO_MARK) {
                cell = 0;
                continue;
            }
            if (c.id != PDX_SO_CELL && c.id != kStart && c.id != kMore) continue;
            if (c.id != kMore) ++cell;
            if (cell != field + 1) continue;
            if (c.id != kMore) out.emplace_back();
            Got &g = out.back();
            g.ids.push_back(c.id);
            if (c.id == PDX_SO_CELL) {
                g.bytes = c.value;
                continue;
            }
            g.bytes += c.value;
            g.pieces.emplace_back(static_cast<intptr_t>(c.args[1]), c.args[2]);
        }
        if (damage != nullptr) *damage = s.rec.damage;
        EXPECT_EQ(disk.open_count(), 1);
    }
    EXPECT_FALSE(disk.call_on_closed);
    return out;
}

// Pieces of `size` until n bytes are covered, the more flag on all but the
// last; an empty value is one empty piece.
std::vector<std::pair<intptr_t, uintptr_t>> framing(size_t n, size_t size) {
    std::vector<std::pair<intptr_t, uintptr_t>> out;
    size_t done = 0;
    do {
        const size_t k = std::min(size, n - done);
        done += k;
        out.emplace_back(static_cast<intptr_t>(k), done < n ? 1u : 0u);
    } while (done < n);
    return out;
}

std::vector<int> ids_for(size_t pieces) {
    std::vector<int> ids(pieces, kMore);
    ids[0] = kStart;
    return ids;
}

Bytes cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

size_t find(const Bytes &hay, const std::string &text) {
    const Bytes needle(text.begin(), text.end());
    const auto at = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    EXPECT_NE(at, hay.end());
    return static_cast<size_t>(at - hay.begin());
}

}  // namespace

// Every memo layout, in both modes and through every host: a whole memo is
// its stored bytes (a formatted memo's text), in pieces of 512; the preview
// is unchanged.
TEST(WholeValues, MemosOfEveryLayout) {
    struct Case {
        const char *what;
        uint8_t type;
        std::string stored;  // the value as stored
        MemoFile::Place place = MemoFile::Place::Auto;
        int cut = -1;  // the memo file ends this many bytes into the value (-1: whole file; -2: right after it)
    };
    const std::string fmt_text = pattern(700, 5);
    const std::vector<Case> cases = {
        {"empty", PDX_TYPE_MEMO, ""},
        {"in the leader", PDX_TYPE_MEMO, "Hi\r\nthere\n"},
        {"sub-allocated", PDX_TYPE_MEMO, pattern(300, 1)},
        {"512 bytes", PDX_TYPE_MEMO, pattern(512, 2)},
        {"513 bytes", PDX_TYPE_MEMO, pattern(513, 3)},
        {"1500 bytes", PDX_TYPE_MEMO, pattern(1500, 4)},
        {"single block of 300", PDX_TYPE_MEMO, pattern(300, 6), MemoFile::Place::Single},
        {"single block of 70000", PDX_TYPE_MEMO, pattern(70000, 7)},
        {"3 MiB", PDX_TYPE_MEMO, pattern(3u << 20, 8)},
        {"formatted", PDX_TYPE_FMT_MEMO, pattern(44, 9) + fmt_text + pattern(122, 10)},
        {"formatted, no text", PDX_TYPE_FMT_MEMO, pattern(166, 11)},
        {"ends 300 bytes before the end of the file", PDX_TYPE_MEMO, pattern(300, 12), MemoFile::Place::Auto, -2},
        {"2048 bytes up to the end of the file", PDX_TYPE_MEMO, pattern(2048, 13), MemoFile::Place::Single, -2},
        {"past the end of the file", PDX_TYPE_MEMO, pattern(3000, 14), MemoFile::Place::Auto, 1100},
        {"past the end after 2048 bytes", PDX_TYPE_MEMO, pattern(5000, 15), MemoFile::Place::Auto, 2048},
    };
    for (const Case &c : cases) {
        MemoFile mb;
        Table t;
        t.field(PDX_TYPE_TEXT, 2, "a").field(c.type, 20, "m").field(PDX_TYPE_SHORT, 2, "n");
        t.record({text("x", 2), mb.add(c.stored, 20, c.place), short_int(1)});
        Bytes memo = mb.bytes();
        const size_t at = c.stored.size() > 10 ? find(memo, c.stored) : 0;
        if (c.cut == -2) memo = cut(memo, at + c.stored.size());
        if (c.cut >= 0) memo = cut(memo, at + static_cast<size_t>(c.cut));
        std::string text = c.stored;
        if (c.type == PDX_TYPE_FMT_MEMO) text = c.stored.size() > 166 ? c.stored.substr(44, c.stored.size() - 166) : "";
        const std::string whole = c.cut >= 0 ? text.substr(0, static_cast<size_t>(c.cut)) : text;
        const Bytes table = t.build();
        for (const Host host : kHosts) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << name_of(host));
            const std::vector<Got> w = read_cells(table, &memo, true, host, 1);
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(w[0].bytes.size(), whole.size());
            EXPECT_TRUE(w[0].bytes == whole);
            // A value cut right after a full read ends in an empty piece.
            auto expected = framing(whole.size(), PDX_WHOLE_PIECE_SIZE);
            if (c.cut > 0 && c.cut % 2048 == 0) expected.back().second = 1, expected.emplace_back(0, 0);
            EXPECT_EQ(w[0].pieces, expected);
            EXPECT_EQ(w[0].ids, ids_for(expected.size()));

            const std::vector<Got> p = read_cells(table, &memo, false, host, 1);
            ASSERT_EQ(p.size(), 1u);
            EXPECT_EQ(p[0].bytes, preview(whole));
            EXPECT_EQ(p[0].pieces, framing(p[0].bytes.size(), 128));
        }
    }
}

namespace {

// A graphic as the memo file keeps it: 01 00 00 01, the image's length,
// then the image.
std::string graphic(const std::string &image) {
    const auto n = static_cast<uint32_t>(image.size());
    std::string s = {'\x01', '\x00', '\x00', '\x01'};
    for (int i = 0; i < 4; ++i) s += static_cast<char>(n >> (8 * i));
    return s + image;
}

}  // namespace

// BLOBs of each kind: their stored bytes in whole mode (a graphic without
// the memo file's prefix), their label in preview; an empty BLOB is one
// empty piece.  A table with BLOB fields and no memo field opens its memo
// file in whole mode only.
TEST(WholeValues, BlobsOfEachKind) {
    const std::string image = "BM" + pattern(5000, 20);
    struct Case {
        const char *what;
        uint8_t type;
        uint8_t size;
        std::string stored;
        std::string whole;  // what the host receives
        const char *label;
    };
    const std::vector<Case> cases = {
        {"binary", PDX_TYPE_BLOB, 10, pattern(700, 21), pattern(700, 21), "<BLOB Binary>    "},
        {"binary, empty", PDX_TYPE_BLOB, 10, "", "", "<BLOB Binary>    "},
        {"binary in the leader", PDX_TYPE_BLOB, 40, pattern(25, 22), pattern(25, 22), "<BLOB Binary>    "},
        {"OLE, as stored", PDX_TYPE_OLE, 10, "\x01\x00\x00\x02" + pattern(3000, 23), "\x01\x00\x00\x02" + pattern(3000, 23),
         "<BLOB OLE Object>"},
        {"graphic: the image", PDX_TYPE_GRAPHIC, 10, graphic(image), image, "<BLOB Graphic>   "},
        {"graphic without the prefix", PDX_TYPE_GRAPHIC, 10, image, image, "<BLOB Graphic>   "},
        {"graphic, empty", PDX_TYPE_GRAPHIC, 10, "", "", "<BLOB Graphic>   "},
    };
    for (const Case &c : cases) {
        MemoFile mb;
        Table t;
        t.field(c.type, c.size, "b").field(PDX_TYPE_SHORT, 2, "n");
        t.record({mb.add(c.stored, c.size), short_int(1)});
        const Bytes memo = mb.bytes();
        const Bytes table = t.build();
        for (const Host host : kHosts) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << name_of(host));
            const std::vector<Got> w = read_cells(table, &memo, true, host, 0);
            ASSERT_EQ(w.size(), 1u);
            EXPECT_TRUE(w[0].bytes == c.whole) << w[0].bytes.size() << " bytes";
            EXPECT_EQ(w[0].pieces, framing(c.whole.size(), PDX_WHOLE_PIECE_SIZE));
            const std::vector<Got> p = read_cells(table, &memo, false, host, 0);
            ASSERT_EQ(p.size(), 1u);
            EXPECT_EQ(p[0].ids, std::vector<int>{PDX_SO_CELL});
            EXPECT_EQ(p[0].bytes, c.label);
        }
        // Opened under a name that gives no memo file name, only the leader
        // is at hand.
        const std::vector<Got> bare = read_cells(table, nullptr, true, Host::Plain, 0, "ORDERS");
        ASSERT_EQ(bare.size(), 1u);
        EXPECT_TRUE(bare[0].bytes == c.stored.substr(0, std::min<size_t>(c.stored.size(), c.size - 10u)));
    }
}

// A graphic whose memo file ends inside its 8-byte prefix has not a byte of
// its image there: it arrives empty, reported as cut short, through every
// host.  An image kept without the prefix gives the bytes that are there.
TEST(WholeValues, GraphicCutShortInsideItsPrefix) {
    const std::string image = "BM" + pattern(600, 50);
    struct Case {
        std::string stored;
        size_t left;  // bytes of the value the memo file holds
        std::string whole;
    };
    const std::vector<Case> cases = {
        {graphic(image), 1, ""},
        {graphic(image), 3, ""},
        {graphic(image), 4, ""},
        {graphic(image), 7, ""},
        {image, 5, image.substr(0, 5)},
    };
    for (const Case &c : cases) {
        MemoFile mb;
        Table t;
        t.field(PDX_TYPE_GRAPHIC, 10, "g").field(PDX_TYPE_SHORT, 2, "n");
        t.record({mb.add(c.stored, 10), short_int(1)});
        Bytes memo = mb.bytes();
        memo = cut(memo, find(memo, c.stored) + c.left);
        const Bytes table = t.build();
        for (const Host host : kHosts) {
            SCOPED_TRACE(testing::Message() << c.stored.size() << " bytes, " << c.left << " left, " << name_of(host));
            std::vector<DamageCall> damage;
            const std::vector<Got> w = read_cells(table, &memo, true, host, 0, "T.DB", &damage);
            ASSERT_EQ(w.size(), 1u);
            EXPECT_TRUE(w[0].bytes == c.whole) << w[0].bytes.size() << " bytes";
            EXPECT_EQ(w[0].pieces, framing(c.whole.size(), PDX_WHOLE_PIECE_SIZE));
            EXPECT_EQ(damage, (std::vector<DamageCall>{{PDX_DAMAGE_MEMO_CUT, 0, t.record_offset(0)}}));
        }
    }
}

// The descriptions say how BLOB cells will arrive; memo fields keep theirs,
// and a host that does not ask sees what it always saw.
TEST(WholeValues, DescriptionsOfBlobFields) {
    Table t;
    t.field(PDX_TYPE_MEMO, 40, "m").field(PDX_TYPE_BLOB, 45, "b").field(PDX_TYPE_OLE, 10, "o")
        .field(PDX_TYPE_GRAPHIC, 20, "g").field(PDX_TYPE_FMT_MEMO, 20, "f");
    MemoryDisk disk;
    disk.put("T.DB", t.build());
    disk.put("T.MB", MemoFile().bytes());
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole);
        Session s(disk, "T.DB");
        ASSERT_EQ(s.open(), 0);
        if (whole) s.whole();
        s.section();
        std::vector<std::vector<int>> codes;
        for (const SoCall &c : s.rec.calls) {
            if (c.id != PDX_SO_FIELD_DEF) continue;
            codes.push_back({c.def.width, c.def.cellKind, c.def.cellSubKind, static_cast<int>(c.def.cellFormat),
                             c.def.cellParam, c.def.cellFlag});
        }
        const int blob_kind = whole ? PDX_CELL_PIECES : PDX_CELL_TEXT;
        const auto sub = [whole](int type) { return whole ? type : 0; };
        const int param = whole ? 0 : 20;
        EXPECT_EQ(codes, (std::vector<std::vector<int>>{{30, PDX_CELL_PIECES, 0, 0, 0, 0},
                                                        {20, blob_kind, sub(13), 0, param, 0},
                                                        {1, blob_kind, sub(15), 0, param, 0},
                                                        {10, blob_kind, sub(16), 0, param, 0},
                                                        {10, PDX_CELL_PIECES, 0, 0, 0, 0}}));
    }
}

namespace {

// T.DB of one binary BLOB field, a record for each value, and its T.MB.
Table put_blob_table(MemoryDisk &disk, const std::vector<std::string> &values) {
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_BLOB, 10, "b");
    for (const std::string &v : values) t.record({mb.add(v, 10)});
    disk.put("T.DB", t.build());
    disk.put("T.MB", mb.bytes());
    return t;
}

}  // namespace

// A record read by its offset outside a reading run opens the memo file for
// it, BLOB-only tables too; back in preview, the memo file of such a table
// is left alone again.
TEST(WholeValues, ARecordReadByItsOffsetAndTheWayBack) {
    const std::string bytes = pattern(900, 30);
    MemoryDisk disk;
    const Table t = put_blob_table(disk, {bytes});
    Session s(disk, "T.DB");
    ASSERT_EQ(s.open(), 0);
    s.whole();
    s.rt.VwStreamReadRecord(s.stream, t.record_offset(0), s.data);
    EXPECT_EQ(s.rec.records(), (std::vector<std::vector<std::string>>{{bytes}}));
    EXPECT_EQ(disk.open_count(), 1);
    s.values(PDX_VALUES_PREVIEW);
    EXPECT_EQ(s.data->hasMemo, 0);
    disk.clear_log();
    s.rt.VwStreamReadRecord(s.stream, t.record_offset(0), s.data);
    EXPECT_EQ(s.rec.records().back(), std::vector<std::string>{"<BLOB Binary>    "});
    EXPECT_EQ(disk.calls(BlockCall::Open), 0u);
}

// A host that changes its mind from within a reading run (or a record's
// reading) is refused: the values keep arriving as the descriptions said,
// and the memo file that run opened is closed at its end.
TEST(WholeValues, RefusedWithinAReadingRun) {
    MemoryDisk disk;
    const Table t = put_blob_table(disk, {pattern(600, 40), pattern(700, 41)});
    {
        Session s(disk, "T.DB");
        ASSERT_EQ(s.open(), 0);
        s.whole();
        std::vector<int32_t> statuses;
        s.rec.on_mark = [&](uintptr_t kind, uintptr_t, size_t) {
            if (kind == PDX_MARK_RECORD) statuses.push_back(s.values(PDX_VALUES_PREVIEW));
            return intptr_t{0};
        };
        s.read();
        s.rt.VwStreamReadRecord(s.stream, t.record_offset(1), s.data);
        EXPECT_EQ(statuses, (std::vector<int32_t>{PDX_REQ_REFUSED, PDX_REQ_REFUSED, PDX_REQ_REFUSED}));
        EXPECT_EQ(s.rec.records(), (std::vector<std::vector<std::string>>{
                                       {pattern(600, 40)}, {pattern(700, 41)}, {pattern(700, 41)}}));
        EXPECT_EQ(s.data->valueMode, PDX_VALUES_WHOLE);
    }
    EXPECT_FALSE(disk.call_on_closed);
}
