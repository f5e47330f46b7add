// Builds Paradox table files and memo files byte by byte, from the same
// offsets the reader uses.  A table is described in a few lines:
//
//   pdxtest::Table t;
//   t.field(PDX_TYPE_TEXT, 10, "Name").field(PDX_TYPE_SHORT, 2, "Qty");
//   t.record({pdxtest::text("Bolt", 10), pdxtest::short_int(5)});
//   std::vector<uint8_t> bytes = t.build();
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdxfilter.h"

namespace pdxtest {

using Bytes = std::vector<uint8_t>;

// Stored forms of cell values (big-endian, sign in the top bit).
Bytes text(std::string_view s, uint8_t size);  // zero-padded, cut to size
Bytes date(int32_t day);                       // day number since 0001-01-00
Bytes short_int(int16_t v);                    // -32767 to 32767
Bytes number(double v);                        // also money
Bytes empty(uint8_t size);                     // all zero bytes: the empty value
// Paradox 5 and 7 types.
Bytes long_int(int32_t v);  // also times (ms) and autoincrements; not INT32_MIN
Bytes logical(bool v);      // 0x81 or 0x80
Bytes timestamp(double ms); // stored as a number
// A decimal such as "-1.23" with `decimals` digits after the point (more
// are cut, fewer filled with 0): 17 bytes.
Bytes bcd(std::string_view decimal, uint8_t decimals);
// The bytes a field takes in a record: a BCD field 17 whatever its size
// byte (its decimals) says.
uint32_t stored_size(uint8_t type, uint8_t size);
// Writes `bytes` as the file `path`; false when that fails.
bool write_file(const std::string &path, const Bytes &bytes);

// Days since 0001-01-00 of a proleptic Gregorian date (0001-01-01 is 1).
int32_t day_number(int year, int month, int day);

// A memo file (.MB): a header block, then 4 KiB blocks of sub-allocated
// memos or single memos.
class MemoFile {
public:
    enum class Place { Auto, Leader, SubAllocated, Single };

    MemoFile();
    // Stores a memo and returns the memo field's bytes for a field of `size`
    // (the leader holds the first size - 10 bytes, then the descriptor).
    // Auto keeps a memo that fits the leader there, puts one of up to 2048
    // bytes in a sub-allocated block and a longer one in a block of its own.
    Bytes add(std::string_view memo, uint8_t size, Place place = Place::Auto, uint16_t mod = 1);
    // A memo of `length` zero bytes in a block of its own after the rest,
    // of which only the block's header is in bytes(): the file is then made
    // `end` bytes long by truncate (sparse, it costs no disk).  Returns the
    // memo field's bytes.
    Bytes add_unstored(uint32_t length, uint8_t size, uint64_t &end);
    // Starts the next block at or after offset (to place memos above 64 KiB).
    void skip_to(uint32_t offset);
    Bytes bytes() const { return data_; }

private:
    Bytes data_;
    uint32_t open_block_ = 0;  // offset of the sub-allocated block being filled, 0 if none
    int next_index_ = 0;
    uint32_t next_data_ = 0;   // offset of the next free data byte in that block
};

// A memo field whose descriptor is given verbatim: leader bytes, then
// index, block offset (low byte cleared), length and modification number.
Bytes memo_field(std::string_view leader, uint8_t size, uint32_t block_and_index, uint32_t length,
                 uint16_t mod = 1);

class Table {
public:
    Table &version(uint8_t v);           // default 9 (Paradox 4); 10 and up: 5 and 7
    Table &block_size_kib(uint8_t kib);  // default 1
    Table &field(uint8_t type, uint8_t size, std::string name);
    // One record: the stored bytes of each field, in field order.
    Table &record(std::vector<Bytes> cells);
    Table &records_per_block(uint32_t n);  // default: as many as fit
    Table &header_size(uint16_t n);        // default: 2048 (long) or 1024 (short layout)
    Table &record_count(uint32_t n);       // default: the records given
    Table &encrypted(bool on = true);
    // The chain's block numbers in chain order, the first also the header's
    // first block; block n lies at header size + (n - 1) x block size.
    // Default 1, 2, 3, ...
    Table &block_order(std::vector<uint16_t> numbers);
    Table &table_name(std::string name);   // stored before the field names
    // The table-name and field-name pointers' distance, by default the
    // room the table name takes (79 bytes, Paradox 7 261).
    Table &name_pointer_distance(uint32_t n);
    Table &code_page(uint16_t cp);
    // A keyed table (file type 0) whose first n fields form the key.
    Table &key_fields(uint16_t n);

    uint16_t record_size() const;
    uint16_t header_bytes() const;
    bool long_layout() const;
    // File offset of record r (0-based) in the built file.
    uint32_t record_offset(uint32_t r) const;
    Bytes build() const;
    // The primary index (.PX) of a keyed table, as fresh as build(): a tree
    // of entries (the first key of each block, its number and its records)
    // whose level 1 names the table's blocks in chain order.
    Bytes primary_index() const;

private:
    struct Field {
        uint8_t type, size;
        std::string name;
    };
    uint8_t version_ = 9;
    uint8_t block_kib_ = 1;
    std::vector<Field> fields_;
    std::vector<Bytes> records_;  // each record's bytes
    std::optional<uint32_t> per_block_;
    std::optional<uint16_t> header_size_;
    std::optional<uint32_t> count_;
    bool encrypted_ = false;
    std::vector<uint16_t> order_;
    std::string table_name_ = "table.db";
    std::optional<uint32_t> pointer_distance_;
    uint16_t code_page_ = 437;
    std::optional<uint16_t> key_fields_;

    uint32_t per_block() const;
    uint32_t block_count() const;
    uint32_t block_bytes() const { return block_kib_ * 1024u; }
    uint32_t file_position_of_block(uint16_t number) const;
    uint32_t table_name_room() const;
};

}  // namespace pdxtest
