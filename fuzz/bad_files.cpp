#include "bad_files.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "base/table_layout.h"

namespace pdxfuzz {

namespace L = pdx::layout;
using pdxtest::Bytes;

namespace {

constexpr uint32_t kHeader = 2048;  // the real table's header size
constexpr uint32_t kBlock = 1024;   // and its block size
constexpr uint32_t kBlock2 = kHeader + kBlock;

struct Real {
    Bytes table, memo;
};

pdxtest::Table real_fields() {
    pdxtest::Table t;
    t.field(PDX_TYPE_TEXT, 10, "Name").field(PDX_TYPE_SHORT, 2, "Qty").field(PDX_TYPE_MEMO, 20, "Notes");
    t.records_per_block(2);
    return t;
}

// The real table with its records, the count and the memo of record 1 free
// to change.
Real real(std::optional<uint32_t> count = {}, std::optional<Bytes> first_memo = {}) {
    pdxtest::MemoFile mb;
    pdxtest::Table t = real_fields();
    const Bytes memo = mb.add("a memo that lives in the memo file", 20);
    t.record({pdxtest::text("Bolt", 10), pdxtest::short_int(5), first_memo.value_or(memo)});
    t.record({pdxtest::text("Nut", 10), pdxtest::short_int(12), mb.add("short", 20)});
    t.record({pdxtest::text("Washer", 10), pdxtest::short_int(-3), mb.add("", 20)});
    if (count) t.record_count(*count);
    return {t.build(), mb.bytes()};
}

Bytes put16(Bytes b, uint32_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return b;
}

Bytes cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// A table of n short-integer fields and one record.
Bytes fields(int n) {
    pdxtest::Table t;
    std::vector<Bytes> record;
    for (int i = 0; i < n; ++i) {
        t.field(PDX_TYPE_SHORT, 2, "F" + std::to_string(i));
        record.push_back(pdxtest::short_int(static_cast<int16_t>(i)));
    }
    t.header_size(4096).record(record);
    return t.build();
}

Bytes sqlite_file() {
    Bytes b(4096, 0);
    const char magic[] = "SQLite format 3";
    std::copy(magic, magic + sizeof magic, b.begin());
    b[16] = 0x10;  // page size 4096, big-endian
    b[18] = b[19] = 1;
    b[21] = 64;
    b[22] = b[23] = 32;
    b[31] = 1;   // one page
    b[47] = 4;   // schema format
    b[59] = 1;   // UTF-8
    b[100] = 0x0D;  // a leaf table page
    return b;
}

Bytes random_bytes() {
    std::mt19937 gen(20240229);  // the engine's output is fixed by the standard
    Bytes b(4096);
    for (uint8_t &x : b) x = static_cast<uint8_t>(gen());
    return b;
}

// Where the field names start in the real table's header.
size_t names_at(const Bytes &table) {
    const char names[] = "Name\0Qty\0Notes";
    const auto it = std::search(table.begin(), table.end(), names, names + sizeof names);
    return static_cast<size_t>(it - table.begin());
}

// The names with their zero bytes overwritten, the file ending after them.
Bytes names_to_end() {
    const Bytes t = real().table;
    const size_t at = names_at(t);
    Bytes b(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(at + std::strlen("Name Qty Notes")));
    std::replace(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(), uint8_t{0}, uint8_t{'x'});
    return b;
}

// No zero byte from the names to the first data block.
Bytes names_into_block() {
    Bytes b = real().table;
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(names_at(b)), b.begin() + kHeader, uint8_t{'N'});
    return b;
}

Bytes long_name() {
    pdxtest::Table t;
    t.field(PDX_TYPE_TEXT, 10, std::string(300, 'n')).record({pdxtest::text("Bolt", 10)});
    return t.build();
}

Bytes block_size_byte(uint8_t kib) {
    Bytes b = real().table;
    b[L::kBlockSizeKiB] = kib;
    return b;
}

// Record 1's memo in a block of 20 bytes at the end of the memo file, whose
// type byte is 0xFF; its pointer entry leaves 4 bytes of text.
BadFile memo_block_at_end() {
    Bytes memo = real().memo;
    const auto block = static_cast<uint32_t>(memo.size());
    memo.resize(block + 20, 0);
    memo[block] = 0xFF;
    memo[block + L::kMemoPointerTable] = 1;  // data 16 bytes into the block
    std::copy_n("tail", 4, memo.begin() + block + 16);
    const Bytes field = pdxtest::memo_field("a memo tha", 20, block, 50);
    return {"memo block of type FF at the end of the memo file", real({}, field).table, memo};
}

// Every block's last-record offset at 0xFFFE, as far past the block as the
// field reaches; the record count far beyond the file.
Bytes offsets_past_blocks(Bytes b, uint32_t header, uint32_t block) {
    for (uint32_t at = header; at + L::kBlockHeaderSize <= b.size(); at += block) {
        b = put16(std::move(b), at + L::kBlockLastRecord, 0xFFFE);
    }
    return b;
}

// Records of one byte in 60 blocks, every last-record offset at 0xFFFE: read
// as far as those offsets reach, each block would yield records up to 64 KiB
// past its start, through the blocks after it.
Bytes one_byte_records() {
    pdxtest::Table t;
    t.field(PDX_TYPE_TEXT, 1, "C").records_per_block(1).record_count(0xFFFFFFFF);
    for (int i = 0; i < 60; ++i) t.record({pdxtest::text("x", 1)});
    return offsets_past_blocks(t.build(), kHeader, kBlock);
}

// 199 fields of no bytes and one of one byte: 200 cells a byte.
Bytes fields_of_no_bytes() {
    pdxtest::Table t;
    for (int i = 0; i < 199; ++i) t.field(PDX_TYPE_TEXT, 0, "Z" + std::to_string(i));
    t.field(PDX_TYPE_TEXT, 1, "C").header_size(4096).record_count(0xFFFFFFFF);
    std::vector<Bytes> record(199);
    record.push_back(pdxtest::text("x", 1));
    for (int i = 0; i < 1000; ++i) t.record(record);
    return t.build();
}

}  // namespace

std::string memo_path(const std::string &table_path) {
    std::string m = table_path;
    m[m.size() - 2] = 'M';
    return m;
}

Bytes real_table() { return real().table; }
Bytes real_memo() { return real().memo; }

std::vector<BadFile> bad_files() {
    const Real r = real();
    const Bytes far_memo = pdxtest::memo_field("a memo tha", 20, 0x100000, 50);
    std::vector<BadFile> v = {
        {"empty file", {}, {}},
        {"1 byte of a header", cut(r.table, 1), r.memo},
        {"32 bytes of a header", cut(r.table, 32), r.memo},
        {"88 bytes of a header", cut(r.table, 88), r.memo},
        {"200 bytes of a header", cut(r.table, 200), r.memo},
        {"SQLite file", sqlite_file(), {}},
        {"random bytes", random_bytes(), {}},
        {"field count 0", put16(r.table, L::kFieldCount, 0), r.memo},
        {"200 fields", fields(200), {}},
        {"201 fields", fields(201), {}},
        {"255 fields", fields(255), {}},
        {"field count 65535", put16(r.table, L::kFieldCount, 0xFFFF), r.memo},
        {"names without a zero to the end of the file", names_to_end(), r.memo},
        {"names without a zero up to the first block", names_into_block(), r.memo},
        {"field name of 300 characters", long_name(), {}},
        {"block size byte 0", block_size_byte(0), r.memo},
        {"block size byte 1", block_size_byte(1), r.memo},
        {"block size byte 31", block_size_byte(31), r.memo},
        {"block size byte 32", block_size_byte(32), r.memo},
        {"block size byte 64", block_size_byte(64), r.memo},
        {"block size byte 255", block_size_byte(255), r.memo},
        {"chain that loops", put16(real(0xFFFFFFFF).table, kBlock2 + L::kBlockNext, 1), r.memo},
        {"next block beyond the file", put16(r.table, kHeader + L::kBlockNext, 500), r.memo},
        {"record count far beyond the file", real(1000000).table, r.memo},
        {"back links all wrong", put16(put16(r.table, kHeader + L::kBlockPrev, 5), kBlock2 + L::kBlockPrev, 9),
         r.memo},
        {"last-record offsets past every block", offsets_past_blocks(real(0xFFFFFFFF).table, kHeader, kBlock),
         r.memo},
        {"records of one byte with last-record offsets past every block", one_byte_records(), {}},
        {"fields of no bytes", fields_of_no_bytes(), {}},
        {"memo pointer past the end of the memo file", real({}, far_memo).table, r.memo},
        memo_block_at_end(),
        {"missing memo file", r.table, {}},
        {"table path of 200 characters", r.table, r.memo, std::string(191, 'p') + "/PARTS.DB"},
        {"last path component of 300 characters", r.table, r.memo, "dir/" + std::string(297, 'p') + ".DB"},
    };
    return v;
}

}  // namespace pdxfuzz
