/*
 * Builds Paradox tables, memo files and primary indexes as byte vectors, so that tests can make
 * files of known content. The cell encoders and MemoFile::add return the bytes of one cell,
 * Table::record joins such cells into a record, and Table's setters gather the shape of the file
 * until build() lays it out. A memo must therefore be added to its MemoFile before the record that
 * holds its cell. build(), record_offset() and primary_index() work from the same records, records
 * per block and block order, so that offsets and index entries agree with the table's bytes.
 */
#include "support/fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "base/table_layout.h"

namespace pdxtest {

namespace L = pdx::layout;

namespace {

// Little-endian, and just the low 16 bits of v: a next free block of 65536 is stored as 0. The
// buffer grows with zeros when the value would fall past its end, so callers need not size it
// first.
void put16(Bytes &b, uint32_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, uint32_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
void put_bytes(Bytes &b, uint32_t at, const Bytes &src) {
    if (b.size() < at + src.size()) b.resize(at + src.size());
    std::copy(src.begin(), src.end(), b.begin() + at);
}

constexpr uint32_t kMemoBlock = 4096;
constexpr uint8_t kMemoHeaderType = 0;
constexpr uint8_t kMemoSingleType = 2;
constexpr uint8_t kMemoSubType = 3;
// A pointer entry gives a memo's position in units of 16 bytes, so this must be a multiple of 16:
// 0x150 is unit 21.
constexpr uint32_t kSubDataStart = 0x150;  // past the 64-entry pointer table
constexpr int kSubEntries = 64;
// The longest memo that Place::Auto puts in a shared block; a longer one gets blocks of its own.
constexpr uint32_t kSubLimit = 2048;

}  // namespace

// A shorter string is padded with zeros and a longer one is cut at size.
Bytes text(std::string_view s, uint8_t size) {
    Bytes b(size, 0);
    std::copy_n(s.begin(), std::min<size_t>(s.size(), size), b.begin());
    return b;
}

// Big-endian with the top bit set, so day 1 gives 80 00 00 01. For days from 0 up the bytes sort
// as the days do.
Bytes date(int32_t day) {
    const uint32_t v = static_cast<uint32_t>(day) | 0x80000000u;
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Adding 32768 makes the big-endian bytes sort as the numbers do: -1 gives 7F FF and 1 gives 80
// 01. The lowest value, -32768, gives 00 00, the same bytes as empty(2).
Bytes short_int(int16_t v) {
    const uint16_t s = static_cast<uint16_t>(v + 32768);
    return {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
}

// Makes the bits of a double sort as unsigned bytes. A positive value gets its sign bit set; a
// negative one has all its bits flipped, since a larger magnitude must sort lower. 1.0 goes from
// 3F F0 to BF F0, and -1.0 from BF F0 to 40 0F, followed by FF bytes.
Bytes number(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if (bits >> 63) {
        bits = ~bits;
    } else {
        bits |= uint64_t{1} << 63;
    }
    Bytes b(8);
    for (size_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    return b;
}

Bytes empty(uint8_t size) { return Bytes(size, 0); }

// Flipping the sign bit keeps the order across zero: -1 gives 7F FF FF FF and 1 gives 80 00 00 01.
// INT32_MIN comes out as four zero bytes, like empty(4).
Bytes long_int(int32_t v) {
    const uint32_t s = static_cast<uint32_t>(v) ^ 0x80000000u;
    return {static_cast<uint8_t>(s >> 24), static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8),
            static_cast<uint8_t>(s)};
}

// False is 0x80 and not 0, which keeps it apart from an empty cell.
Bytes logical(bool v) { return {static_cast<uint8_t>(v ? 0x81 : 0x80)}; }

Bytes timestamp(double ms) { return number(ms); }

// Packs 32 digits, two to a byte, after a leading byte of flags and decimals. "-12.50" with 2
// decimals becomes the digits 1250 behind 28 zeros, so the last two bytes are 12 50 before the
// sign is applied.
Bytes bcd(std::string_view decimal, uint8_t decimals) {
    constexpr size_t kDigits = 32;
    const bool negative = !decimal.empty() && decimal[0] == '-';
    if (negative) decimal.remove_prefix(1);
    const size_t point = std::min(decimal.find('.'), decimal.size());
    std::string digits(decimal.substr(0, point));
    digits.erase(0, digits.find_first_not_of('0'));  // "0.5" has no whole digit to store
    std::string fraction(point < decimal.size() ? decimal.substr(point + 1) : std::string_view());
    // Pads a short fraction with zeros and cuts a long one without rounding, so that the digits
    // after the point number exactly `decimals`.
    fraction.resize(decimals, '0');
    digits += fraction;
    if (digits.size() > kDigits) throw std::invalid_argument("more than 32 BCD digits");
    digits.insert(0, kDigits - digits.size(), '0');
    Bytes b(L::kBcdStoredSize, 0);
    b[0] = static_cast<uint8_t>((negative ? 0 : L::kBcdPositive) | L::kBcdPresent | decimals);
    for (size_t i = 0; i < kDigits; ++i) {
        const auto nibble = static_cast<uint8_t>(digits[i] - '0');
        b[1 + i / 2] = static_cast<uint8_t>(b[1 + i / 2] | (i % 2 == 0 ? nibble << 4 : nibble));
    }
    // A negative number has its digit bytes flipped, 12 50 to ED AF, while the leading byte stays
    // as it was built.
    if (negative) {
        for (size_t i = 1; i < b.size(); ++i) b[i] = static_cast<uint8_t>(~b[i]);
    }
    return b;
}

// A BCD cell has a fixed width whatever size its field declares, so record widths must be summed
// through this function and not from Field::size.
uint32_t stored_size(uint8_t type, uint8_t size) { return type == PDX_TYPE_BCD ? L::kBcdStoredSize : size; }

bool write_file(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // An empty vector's data() may be null, which fwrite must not get.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; a failure to flush
    // at closing counts too.
    return std::fclose(f) == 0 && ok;
}

int32_t day_number(int year, int month, int day) {
    // Days from civil (proleptic Gregorian), shifted so that 0001-01-01 is 1.
    year -= month <= 2;
    // Integer division rounds towards zero, so years below 0 are shifted to land in the era of 400
    // years beneath them.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yoe = year - era * 400;
    // Years start in March here, which puts the leap day last: 1 March is day 0, 1 April day 31
    // and 1 January day 306.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int days_from_1970 = era * 146097 + doe - 719468;
    return days_from_1970 + 719163;  // 1970-01-01 is day 719163
}

// The cell is the memo's leader followed by a 10-byte descriptor: block and index, length,
// modification number. With a size of 20 the leader takes bytes 0 to 9 and the three numbers start
// at 10, 14 and 18.
Bytes memo_field(std::string_view leader, uint8_t size, uint32_t block_and_index, uint32_t length,
                 uint16_t mod) {
    if (size < L::kMemoDescriptorSize) throw std::invalid_argument("memo field below 10 bytes");
    const uint32_t leader_length = size - L::kMemoDescriptorSize;
    Bytes b = text(leader, static_cast<uint8_t>(leader_length));
    b.resize(size, 0);
    put32(b, leader_length, block_and_index);
    put32(b, leader_length + 4, length);
    put16(b, leader_length + 8, mod);
    return b;
}

// The header fills the first block, so memo blocks start at 4096 or later and an open_block_ of 0
// can mean that no shared block is open.
MemoFile::MemoFile() : data_(kMemoBlock, 0) {
    data_[0] = kMemoHeaderType;
    put16(data_, 1, 1);  // blocks in the file; not read by the filter
}

// Writes just the header of a single-memo block that claims `length` bytes, for lengths too large
// to store. `end` receives where its blocks would stop, computed in 64 bits because it may pass 4
// GiB. The data now ends inside a block, so skip_to() must come before another memo is added
// there.
Bytes MemoFile::add_unstored(uint32_t length, uint8_t size, uint64_t &end) {
    const auto block = static_cast<uint32_t>(data_.size());
    const uint64_t blocks = (L::kMemoSingleData + uint64_t{length} + kMemoBlock - 1) / kMemoBlock;
    data_.resize(block + L::kMemoSingleData, 0);
    data_[block] = kMemoSingleType;
    put16(data_, block + 1, static_cast<uint16_t>(std::min<uint64_t>(blocks, UINT16_MAX)));  // not read by the filter
    put32(data_, block + 3, length);
    put16(data_, block + 7, 1);
    open_block_ = 0;
    end = block + blocks * kMemoBlock;
    return memo_field("", size, block | L::kMemoSingleIndex, length, 1);
}

// Rounds up to a block boundary, 5000 to 8192, and never shrinks the file. Closing the shared
// block makes the next sub-allocated memo start a new one.
void MemoFile::skip_to(uint32_t offset) {
    const uint32_t at = (offset + kMemoBlock - 1) / kMemoBlock * kMemoBlock;
    if (data_.size() < at) data_.resize(at, 0);
    open_block_ = 0;
}

Bytes MemoFile::add(std::string_view memo, uint8_t size, Place place, uint16_t mod) {
    const uint32_t leader_length = size - L::kMemoDescriptorSize;
    const auto length = static_cast<uint32_t>(memo.size());
    // For a field of size 20 the leader holds 10 bytes: memos up to 10 stay in the cell, 11 to
    // 2048 share a block, and longer ones stand alone.
    if (place == Place::Auto) {
        place = length <= leader_length ? Place::Leader
                : length <= kSubLimit   ? Place::SubAllocated
                                        : Place::Single;
    }
    const std::string_view leader = memo.substr(0, std::min<size_t>(memo.size(), leader_length));
    // Such a memo adds nothing to the memo file, and its block and index are 0. An empty memo
    // takes this path whatever place was asked for.
    if (place == Place::Leader || length == 0) return memo_field(leader, size, 0, length, mod);

    if (place == Place::Single) {
        const auto block = static_cast<uint32_t>(data_.size());
        // The block's own header counts too: a memo of 8192 bytes needs three blocks, not two.
        const uint32_t blocks = (L::kMemoSingleData + length + kMemoBlock - 1) / kMemoBlock;
        data_.resize(block + blocks * kMemoBlock, 0);
        data_[block] = kMemoSingleType;
        put16(data_, block + 1, blocks);
        put32(data_, block + 3, length);
        put16(data_, block + 7, mod);
        std::copy(memo.begin(), memo.end(), data_.begin() + block + L::kMemoSingleData);
        open_block_ = 0;
        // Blocks start at multiples of 4096, so the low byte of the offset is free to carry the
        // index.
        return memo_field(leader, size, block | L::kMemoSingleIndex, length, mod);
    }

    const uint32_t rounded = (length + 15) / 16 * 16;
    // A new shared block is needed when none is open, when its 64 pointers are used up, or when
    // the rounded memo would run past its end.
    if (open_block_ == 0 || next_index_ == kSubEntries || next_data_ + rounded > open_block_ + kMemoBlock) {
        open_block_ = static_cast<uint32_t>(data_.size());
        data_.resize(open_block_ + kMemoBlock, 0);
        data_[open_block_] = kMemoSubType;
        put16(data_, open_block_ + 1, 1);
        next_index_ = 0;
        next_data_ = open_block_ + kSubDataStart;
    }
    const uint32_t entry = open_block_ + L::kMemoPointerTable + L::kMemoPointerSize * static_cast<uint32_t>(next_index_);
    // Position and size are both kept in 16-byte units so that each fits a byte. A first memo of
    // 100 bytes is stored at unit 21 in 7 units, with 100 - 96 = 4 as its last-unit length.
    data_[entry] = static_cast<uint8_t>((next_data_ - open_block_) / L::kMemoDataUnit);
    data_[entry + 1] = static_cast<uint8_t>(rounded / 16);
    put16(data_, entry + 2, mod);
    // The length is 16 x (units - 1) plus this byte, 1 to 16, in every memo
    // of Paradox's own files: a length that is a multiple of 16 gives 16.
    data_[entry + 4] = static_cast<uint8_t>(length - (rounded - L::kMemoDataUnit));
    std::copy(memo.begin(), memo.end(), data_.begin() + next_data_);
    const uint32_t descriptor = open_block_ | static_cast<uint32_t>(next_index_);
    ++next_index_;
    next_data_ += rounded;
    return memo_field(leader, size, descriptor, length, mod);
}

Table &Table::version(uint8_t v) { version_ = v; return *this; }
Table &Table::block_size_kib(uint8_t kib) { block_kib_ = kib; return *this; }
Table &Table::field(uint8_t type, uint8_t size, std::string name) {
    fields_.push_back({type, size, std::move(name)});
    return *this;
}
// The cells are joined as given and not checked against the fields, so they must come in field
// order and at their stored widths.
Table &Table::record(std::vector<Bytes> cells) {
    Bytes r;
    for (const Bytes &c : cells) r.insert(r.end(), c.begin(), c.end());
    records_.push_back(std::move(r));
    return *this;
}
Table &Table::records_per_block(uint32_t n) { per_block_ = n; return *this; }
Table &Table::header_size(uint16_t n) { header_size_ = n; return *this; }
Table &Table::record_count(uint32_t n) { count_ = n; return *this; }
Table &Table::encrypted(bool on) { encrypted_ = on; return *this; }
Table &Table::block_order(std::vector<uint16_t> numbers) { order_ = std::move(numbers); return *this; }
Table &Table::table_name(std::string name) { table_name_ = std::move(name); return *this; }
Table &Table::code_page(uint16_t cp) { code_page_ = cp; return *this; }
Table &Table::key_fields(uint16_t n) { key_fields_ = n; return *this; }
Table &Table::name_pointer_distance(uint32_t n) { pointer_distance_ = n; return *this; }

uint32_t Table::table_name_room() const {
    return version_ >= L::kFirstVersion7 ? L::kTableNameRoom7 : L::kTableNameRoom5;
}

bool Table::long_layout() const { return version_ >= L::kFirstLongLayoutVersion; }

uint16_t Table::record_size() const {
    uint32_t n = 0;
    for (const Field &f : fields_) n += stored_size(f.type, f.size);
    return static_cast<uint16_t>(n);
}

uint16_t Table::header_bytes() const {
    if (header_size_) return *header_size_;
    return long_layout() ? 2048 : 1024;
}

// The result is at least 1, even for a table without fields or a record wider than a block. An
// override must be above 0, because block_count() and record_offset() divide by it.
uint32_t Table::per_block() const {
    if (per_block_) return *per_block_;
    const uint32_t rs = std::max<uint32_t>(record_size(), 1);
    return std::max<uint32_t>((block_bytes() - L::kBlockHeaderSize) / rs, 1);
}

uint32_t Table::block_count() const {
    const auto n = static_cast<uint32_t>(records_.size());
    return (n + per_block() - 1) / per_block();
}

// Block numbers start at 1; 0 means no block and has no position.
uint32_t Table::file_position_of_block(uint16_t number) const {
    return header_bytes() + (number - 1u) * block_bytes();
}

// Finds the record's place in the chain first, then the block that stands there. With two records
// per block and the order {2, 1}, record 3 is the second record of block 1.
uint32_t Table::record_offset(uint32_t r) const {
    const uint32_t chain_index = r / per_block();
    const uint16_t number = order_.empty() ? static_cast<uint16_t>(chain_index + 1) : order_[chain_index];
    return file_position_of_block(number) + L::kBlockHeaderSize + (r % per_block()) * record_size();
}

// Lays out the header, then the blocks. Throws when the names overrun the header or when
// block_order does not give one number per block.
Bytes Table::build() const {
    Bytes b(header_bytes(), 0);
    const uint32_t nfields = static_cast<uint32_t>(fields_.size());
    put16(b, L::kRecordSize, record_size());
    put16(b, L::kHeaderSize, header_bytes());
    b[L::kFileType] = key_fields_ ? 0 : 2;  // keyed or non-indexed table
    put16(b, L::kKeyFieldCount, key_fields_.value_or(0));
    b[L::kBlockSizeKiB] = block_kib_;
    // An override changes just this number, not the records laid out below, so a test can make the
    // header disagree with the blocks.
    put32(b, L::kRecordCount, count_.value_or(static_cast<uint32_t>(records_.size())));
    put16(b, L::kFieldCount, nfields);
    b[L::kVersion] = version_;
    // The key goes into the header alone; the blocks are written as plain bytes either way.
    const uint8_t key = encrypted_ ? 0x5A : 0;
    if (long_layout()) {
        // Paradox 4 keeps 00 FF 00 FF where older versions keep the key.
        b[L::kEncryptionShort + 1] = 0xFF;
        b[L::kEncryptionShort + 3] = 0xFF;
        b[L::kEncryptionLong] = key;
        put16(b, L::kCodePage, code_page_);
    } else {
        b[L::kEncryptionShort] = key;
    }
    uint32_t at = long_layout() ? L::kFieldInfoLong : L::kFieldInfoShort;
    for (const Field &f : fields_) {
        b[at++] = f.type;
        b[at++] = f.size;
    }
    // Pointers: their distance tells where the first field name lies.
    constexpr uint32_t kTableNamePtr = 0x1000;
    put32(b, at, kTableNamePtr);
    // An override moves the pointer but not the name itself, which still follows table_name_room()
    // bytes after the table name.
    put32(b, at + 4, kTableNamePtr + pointer_distance_.value_or(table_name_room()));
    // There is room for one pointer more than there are fields; those after the first two stay
    // zero.
    at += L::kNamePointerSize * (nfields + 1);
    put_bytes(b, at, text(table_name_, static_cast<uint8_t>(std::min<uint32_t>(table_name_room(), 255))));
    at += table_name_room();
    for (const Field &f : fields_) {
        Bytes name(f.name.begin(), f.name.end());
        name.push_back(0);
        put_bytes(b, at, name);
        at += static_cast<uint32_t>(name.size());
    }
    // The put functions grow the buffer instead of failing, so a header that is too long shows up
    // only here.
    if (at > header_bytes()) throw std::length_error("header does not fit its size");
    b.resize(header_bytes(), 0);

    const uint32_t blocks = block_count();
    std::vector<uint16_t> order = order_;
    if (order.empty()) {
        order.resize(blocks);
        std::iota(order.begin(), order.end(), uint16_t{1});
    }
    if (order.size() != blocks) throw std::invalid_argument("block_order does not match the records");
    // The numbers may leave gaps. The order {3, 1} gives a file of three blocks whose chain starts
    // at 3 and ends at 1, with block 2 left as zeros.
    const uint16_t highest = blocks == 0 ? 0 : *std::max_element(order.begin(), order.end());
    put16(b, L::kNextFreeBlock, highest + 1u);
    put16(b, L::kFileBlocks, highest);
    put16(b, L::kFirstBlock, blocks == 0 ? 0 : order.front());
    put16(b, L::kLastBlock, blocks == 0 ? 0 : order.back());
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t pos = file_position_of_block(order[i]);
        if (b.size() < pos + block_bytes()) b.resize(pos + block_bytes(), 0);
        const uint32_t first = i * per_block();
        const uint32_t n = std::min<uint32_t>(per_block(), static_cast<uint32_t>(records_.size()) - first);
        put16(b, pos + L::kBlockNext, i + 1 < blocks ? order[i + 1] : 0);
        put16(b, pos + L::kBlockPrev, i > 0 ? order[i - 1] : 0);
        // This is the offset of the last record from the first, not a count: three records of 10
        // bytes give 20, and a single record gives 0.
        put16(b, pos + L::kBlockLastRecord, (n - 1) * record_size());
        for (uint32_t k = 0; k < n; ++k) {
            put_bytes(b, pos + L::kBlockHeaderSize + k * record_size(), records_[first + k]);
        }
    }
    return b;
}

// Builds the index from the bottom up: one entry for each table block, then levels above until one
// block holds a whole level. The key is the leading bytes of a block's first record, and nothing
// is sorted here, so records must be added in key order.
Bytes Table::primary_index() const {
    const uint16_t keys = key_fields_.value_or(0);
    if (keys == 0 || keys > fields_.size()) throw std::invalid_argument("primary_index needs a keyed table");
    uint32_t key_bytes = 0;
    for (uint16_t i = 0; i < keys; ++i) key_bytes += stored_size(fields_[i].type, fields_[i].size);
    const uint32_t entry_size = key_bytes + L::kIndexEntryTail;
    const uint32_t per_px_block = (block_bytes() - L::kBlockHeaderSize) / entry_size;
    // With a single entry per block, a level would never be smaller than the one below it, and the
    // loop would not end.
    if (per_px_block < 2) throw std::length_error("index entries do not fit a block");
    struct Entry {
        Bytes key;
        uint16_t block;
        uint32_t count;
    };
    std::vector<Entry> level;
    for (uint32_t i = 0; i < block_count(); ++i) {
        const uint32_t first = i * per_block();
        const uint32_t n = std::min<uint32_t>(per_block(), static_cast<uint32_t>(records_.size()) - first);
        const Bytes &r = records_[first];
        level.push_back({Bytes(r.begin(), r.begin() + key_bytes), order_.empty() ? static_cast<uint16_t>(i + 1) : order_[i], n});
    }
    constexpr uint16_t kHeader = 2048;
    Bytes b(kHeader, 0);
    put16(b, L::kRecordSize, static_cast<uint16_t>(entry_size));
    put16(b, L::kHeaderSize, kHeader);
    b[L::kFileType] = 1;
    b[L::kBlockSizeKiB] = block_kib_;
    // Counts the entries of the lowest level, which is the number of table blocks and not of
    // records.
    put32(b, L::kRecordCount, static_cast<uint32_t>(level.size()));
    put16(b, L::kFieldCount, keys);
    b[L::kVersion] = version_;
    for (uint16_t i = 0; i < keys; ++i) {
        b[L::kFieldInfoShort + 2 * i] = fields_[i].type;
        b[L::kFieldInfoShort + 2 * i + 1] = fields_[i].size;
    }
    uint16_t written = 0;
    uint8_t levels = 0;
    // Each level's blocks, until one block holds a level: the root.
    while (!level.empty()) {
        ++levels;
        std::vector<Entry> above;
        for (size_t at = 0; at < level.size(); at += per_px_block) {
            const size_t n = std::min<size_t>(per_px_block, level.size() - at);
            const uint16_t number = ++written;
            const uint32_t pos = kHeader + (number - 1u) * block_bytes();
            b.resize(pos + block_bytes(), 0);
            put16(b, pos + L::kBlockLastRecord, static_cast<uint16_t>((n - 1) * entry_size));
            uint32_t count = 0;
            for (size_t k = 0; k < n; ++k) {
                const Entry &e = level[at + k];
                const uint32_t p = pos + L::kBlockHeaderSize + static_cast<uint32_t>(k) * entry_size;
                put_bytes(b, p, e.key);
                // Numbers above 32767 wrap through the signed type and still give distinct bytes:
                // block 65535 is stored as 7F FF.
                put_bytes(b, p + key_bytes, short_int(static_cast<int16_t>(e.block)));
                // A count above a short's range says only that it is large.
                put_bytes(b, p + key_bytes + 2, short_int(static_cast<int16_t>(std::min<uint32_t>(e.count, 65535))));
                put_bytes(b, p + key_bytes + 4, short_int(0));
                // The full counts are summed; the cap applies to the stored bytes alone.
                count += e.count;
            }
            // The entry above carries the block's first key, its number within the index and the
            // records beneath it.
            above.push_back({level[at].key, number, count});
        }
        if (above.size() == 1) break;
        level = std::move(above);
    }
    // The root is the last block written, since the loop stops after the level that fits one
    // block.
    put16(b, L::kIndexRootBlock, written);
    b[L::kIndexLevels] = levels;
    return b;
}

}  // namespace pdxtest
