// After VwStreamOpen refuses a table, the reading entry points end at once:
// VwStreamSection gives nothing, VwStreamRead only the end mark,
// VwStreamReadRecord nothing, and none of them calls the host's file.  A
// table of 201 fields would otherwise overrun the record plan (the
// sanitizer build sees it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/table_layout.h"
#include "support/fixture.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

namespace L = pdx::layout;

Bytes short_fields(int n) {
    Table t;
    t.header_size(4096);
    for (int i = 0; i < n; ++i) t.field(PDX_TYPE_SHORT, 2, "f" + std::to_string(i));
    t.record({Bytes(2 * static_cast<size_t>(n), 0)});
    return t.build();
}

Bytes with_byte(Bytes b, uint32_t at, uint8_t v) {
    b[at] = v;
    return b;
}

Bytes with_memo() {
    Table t;
    t.field(PDX_TYPE_TEXT, 4, "Name").field(PDX_TYPE_MEMO, 15, "Notes");
    t.record({text("a", 4), memo_field("leader", 15, 0, 6)});
    return t.build();
}

struct Refusal {
    const char *what;
    Bytes table;
    std::string name = "dir/TABLE.DB";
    int file_id = PDX_FILE_ID_V4;
    uint64_t failed_read = 0;  // the read of the table file that fails, from 1
    bool after_accepted = false;  // the record held a table that was accepted and read
};

std::vector<Refusal> refusals() {
    const Bytes fields_201 = short_fields(201);
    Bytes fields_32767 = fields_201;
    fields_32767[L::kFieldCount] = 0xFF;
    fields_32767[L::kFieldCount + 1] = 0x7F;
    return {
        {"201 fields", fields_201},
        {"32767 fields", fields_32767},
        {"blocks of 0 bytes", with_byte(short_fields(2), L::kBlockSizeKiB, 0)},
        {"blocks of 64 KiB", with_byte(short_fields(2), L::kBlockSizeKiB, 64)},
        {"a file id of no Paradox version", short_fields(2), "dir/TABLE.DB", PDX_FILE_ID_V3 + 2},
        {"a memo field and a name with no memo file name", with_memo(), "dir/TABLE"},
        {"a failed read of the header", short_fields(2), "dir/TABLE.DB", PDX_FILE_ID_V4, 1},
        {"201 fields after an accepted table", fields_201, "dir/TABLE.DB", PDX_FILE_ID_V4, 0, true},
        {"a failed read of the header after an accepted table", short_fields(2), "dir/TABLE.DB", PDX_FILE_ID_V4, 1,
         true},
    };
}

}  // namespace

TEST(RefusedOpen, LaterReadsEndAtOnceWithoutTouchingTheTable) {
    for (const Refusal &r : refusals()) {
        SCOPED_TRACE(r.what);
        MemoryDisk disk;
        disk.put(r.name, r.table);
        disk.put("dir/ACCEPTED.DB", short_fields(3));
        Session s(disk, r.after_accepted ? "dir/ACCEPTED.DB" : r.name);
        s.rec.take_damage(s.rt, s.data);
        CharStream *stream = s.stream;
        if (r.after_accepted) {
            // The refused table comes on a stream of its own, to the record
            // of a table that was accepted and read.
            ASSERT_EQ(s.open(), 0);
            s.section();
            s.read();
            ASSERT_EQ(s.rec.records().size(), 1u);
            stream = VwBlockToChar(disk.open(r.name));
        }
        disk.fail_ops = {BlockCall::Read};
        disk.fail_only = r.name;
        disk.fail_at = r.failed_read;
        disk.counted_calls = 0;
        ASSERT_EQ(s.rt.VwStreamOpen(stream, r.file_id, r.name.c_str(), &s.info, s.data), -2);
        disk.clear_log();
        s.rec.calls.clear();
        EXPECT_EQ(s.rt.VwStreamSection(stream, s.data), 0);
        EXPECT_TRUE(s.rec.calls.empty()) << "VwStreamSection gave " << s.rec.calls.size() << " calls";
        for (int pass = 0; pass < 2; ++pass) {
            s.rec.calls.clear();
            EXPECT_EQ(s.rt.VwStreamRead(stream, s.data), 0);
            ASSERT_EQ(s.rec.calls.size(), 1u);
            EXPECT_EQ(s.rec.calls[0].id, PDX_SO_MARK);
            EXPECT_EQ(s.rec.calls[0].args, (std::vector<uintptr_t>{PDX_MARK_END, 0}));
        }
        s.rec.calls.clear();
        for (const uint32_t offset : {0u, 4096u + 6u, 0xFFFFFFFFu}) {
            EXPECT_EQ(s.rt.VwStreamReadRecord(stream, offset, s.data), stream);
        }
        EXPECT_TRUE(s.rec.calls.empty()) << "VwStreamReadRecord gave " << s.rec.calls.size() << " calls";
        EXPECT_TRUE(disk.log.empty()) << disk.log.size() << " calls of the host's files after the refusal";
        if (stream != s.stream) VwCharBlockClose(stream);
    }
}
