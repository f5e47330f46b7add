// Writes the fuzz targets' seed corpus from the fixture builder's tables and
// the catalogue of bad files, or the catalogue alone as table files:
//
//   pdx_fuzz_seeds corpus DIR   DIR/table/* and DIR/cells/*, in the targets'
//                               input formats (see table_fuzzer.cpp and
//                               cells_fuzzer.cpp)
//   pdx_fuzz_seeds files DIR    DIR/<bad file>/<its path>, with its memo file
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bad_files.h"

namespace fs = std::filesystem;
using pdxtest::Bytes;

namespace {

// Table target: control and host bytes.
constexpr uint8_t kMemoExists = 0x10;
// Bits 0-2 of the control byte have no constant: callers write them as a plain number n, which has
// the target stop at every nth record mark. So `2 | kFreshRestore` stops at every second mark and
// restores into a new PdxData.
constexpr uint8_t kFreshRestore = 0x08;
constexpr uint8_t kStopAtEnd = 0x20;
// The next three are values of one two-bit field, the index of the name the target opens, and not
// separate flags: sibling and underivable together give 0xC0, the long name.
constexpr uint8_t kNameSibling = 0x40;
constexpr uint8_t kNameUnderivable = 0x80;
constexpr uint8_t kNameLong = 0xC0;
// Also one two-bit field, an index into the target's limits of 0, 1, 7 and 100 bytes. Pass one of
// them at a time, since 1 | 2 selects 100.
constexpr uint8_t kReads1 = 1, kReads7 = 2, kReads100 = 3;
constexpr uint8_t kForeignId = 4;
constexpr uint8_t kMoveFile = 8;
constexpr uint8_t kDamage = 0x10;      // a damage routine
// The top three bits hold k of k/4: 0x40 >> 5 is 2 and 0xE0 >> 5 is 7. For a table of 4096 bytes
// the reads start at 2048 and 7168.
constexpr uint8_t kReadAtHalf = 0x40;  // a record read at 2/4 of the table
constexpr uint8_t kReadPastEnd = 0xE0; // and at 7/4, past its end
// Cells target: control byte, and the type byte's bit for a damage routine.
constexpr uint8_t kCellsDamage = 0x20;
constexpr uint8_t kCellsMemo = 0x08;
// The same value as kCellsDamage but for another byte: this one belongs in the control argument of
// cells_input, kCellsDamage in the type argument.
constexpr uint8_t kCellsReads7 = 0x20;
constexpr uint8_t kCellsLong = 0x40;
constexpr uint8_t kCellsStop = 0x80;

// Makes a seed's file name: lower case, each space a dash, other characters kept. Two names that
// differ only in these respects would share one file. The cast to unsigned char is needed because
// tolower is undefined for negative char values.
std::string slug(const std::string &name) {
    std::string s;
    for (const char c : name) s += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Replaces a file that is already there. The error of create_directories is dropped because the
// stream shows it: without the directory the open fails, the write does nothing and the result is
// false.
bool write(const fs::path &path, const Bytes &bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Sets the memo bit itself, so callers leave it out of `control`. An absent memo and an empty one
// differ: the empty one sets the bit and adds no bytes.
Bytes table_input(const Bytes &table, const std::optional<Bytes> &memo, uint8_t control, uint8_t host) {
    // The length has two bytes, little-endian: 6144 (0x1800) is stored as 00 18. A longer table
    // would lose its upper bits there, and the target would take the table's tail for the memo
    // file. The memo needs no length, being whatever remains.
    if (table.size() > 0xFFFF) throw std::length_error("a seed table over 64 KiB");
    Bytes b = {static_cast<uint8_t>(control | (memo ? kMemoExists : 0)), host,
               static_cast<uint8_t>(table.size()), static_cast<uint8_t>(table.size() >> 8)};
    b.insert(b.end(), table.begin(), table.end());
    if (memo) b.insert(b.end(), memo->begin(), memo->end());
    return b;
}

// The records follow each other without lengths, so each must have exactly the width its type and
// size call for. The control byte's low bits hold the record count less one, below kCellsMemo
// (0x08): pass one to eight records. None would wrap to all bits set, and a ninth would set the
// memo bit.
Bytes cells_input(uint8_t type, uint8_t size, uint8_t control, const std::vector<Bytes> &records,
                  const std::optional<Bytes> &memo = {}) {
    Bytes b = {type, size, static_cast<uint8_t>(control | (records.size() - 1) | (memo ? kCellsMemo : 0))};
    for (const Bytes &r : records) b.insert(b.end(), r.begin(), r.end());
    if (memo) b.insert(b.end(), memo->begin(), memo->end());
    return b;
}

// Exactly n bytes: six words and a CR LF make a cycle of 32. So 128 ends right after a line break,
// 129 adds a single "w", and 300 ends in "wo". A length of 31 would cut between CR and LF.
std::string with_breaks(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += i % 7 == 6 ? "\r\n" : "word ";
    s.resize(n);
    return s;
}

// A formatted memo: its text 44 bytes in, 166 bytes of it not text.
std::string formatted(const std::string &text) { return std::string(44, '\1') + text + std::string(122, '\2'); }

void table_seeds(const fs::path &dir) {
    // Writes one seed. Host byte 0 means no read limit, a file id picked from the version byte, no
    // damage routine and no stray read.
    const auto put = [&](const std::string &name, const Bytes &table, const std::optional<Bytes> &memo,
                         uint8_t control, uint8_t host = 0) {
        write(dir / name, table_input(table, memo, control, host));
    };
    const Bytes real = pdxfuzz::real_table();
    const Bytes real_memo = pdxfuzz::real_memo();
    put("parts", real, real_memo, 3);
    // With the memo bit that table_input adds, the control byte is 0x40 | 0x10 | 0x08 | 2 = 0x5A.
    put("parts-sibling", real, real_memo, kNameSibling | 2 | kFreshRestore);
    put("parts-underivable-name", real, real_memo, kNameUnderivable);
    put("parts-long-name", real, real_memo, kNameLong | kStopAtEnd, kReads100);
    put("parts-foreign-id", real, real_memo, 0, kForeignId);
    // Stopping at every mark (n = 1) goes with moving the file at every mark, so the walk resumes
    // each time after the file position was disturbed.
    put("parts-moved-file", real, real_memo, 1, kMoveFile | kReadAtHalf);
    put("parts-read-past-end", real, real_memo, 0, kReadPastEnd | kReads100 | kDamage);
    {
        // Every record points at one memo: whole values meet their bound.
        pdxtest::MemoFile mb;
        // Added once and its cell reused: 40 records of 1500 bytes ask for 60,000 bytes of whole
        // values from a memo stored once.
        const Bytes shared = mb.add(with_breaks(1500), 20);
        pdxtest::Table t;
        t.field(PDX_TYPE_SHORT, 2, "N").field(PDX_TYPE_MEMO, 20, "Notes");
        for (int16_t i = 0; i < 40; ++i) t.record({pdxtest::short_int(i), shared});
        put("shared-memo", t.build(), mb.bytes(), 3, kDamage);
    }

    {
        pdxtest::MemoFile mb;
        pdxtest::Table t;
        t.field(PDX_TYPE_TEXT, 12, "Name").field(PDX_TYPE_DATE, 4, "Day").field(PDX_TYPE_SHORT, 2, "Qty")
            .field(PDX_TYPE_MONEY, 8, "Price").field(PDX_TYPE_NUMBER, 8, "Weight").field(PDX_TYPE_MEMO, 30, "Notes")
            .field(PDX_TYPE_BLOB, 20, "Raw").field(PDX_TYPE_FMT_MEMO, 30, "Styled").field(PDX_TYPE_OLE, 20, "Obj")
            .field(PDX_TYPE_GRAPHIC, 20, "Pic");
        // The cells must follow the order and widths of the fields above. Formatted text grows by
        // 166 bytes, so even "x" becomes a memo of 167.
        const auto row = [&](const std::string &name, int16_t qty, const std::string &memo, const std::string &fmt) {
            t.record({pdxtest::text(name, 12), pdxtest::date(pdxtest::day_number(2024, 2, 29)),
                      pdxtest::short_int(qty), pdxtest::number(-12.5), pdxtest::number(0.25), mb.add(memo, 30),
                      pdxtest::empty(20), mb.add(formatted(fmt), 30), pdxtest::empty(20), pdxtest::empty(20)});
        };
        row("fits", 1, "in the leader", "x");
        row("sub", -2, with_breaks(300), with_breaks(200));
        row("single", 32767, with_breaks(5000), with_breaks(600));
        t.record({pdxtest::empty(12), pdxtest::empty(4), pdxtest::empty(2), pdxtest::empty(8), pdxtest::empty(8),
                  mb.add("", 30), pdxtest::empty(20), mb.add("", 30), pdxtest::empty(20), pdxtest::empty(20)});
        row("last", -32767, with_breaks(129), with_breaks(128));
        // Five records at two a block make three blocks, which the order must list: a seventh
        // record would need a fourth entry. The chain 1, 3, 2 differs from the order in the file,
        // so a reader must follow the links.
        t.records_per_block(2).block_order({1, 3, 2});
        put("all-types", t.build(), mb.bytes(), 2 | kFreshRestore, kReads7);
        // Read with a password: its blocks and memo file go through the
        // descrambling reads (and come out as other bytes).
        t.encrypted();
        // The same builder and memo file again; the plain table had to be built before encrypted()
        // was called on t.
        put("protected-all-types", t.build(), mb.bytes(), 3 | kFreshRestore, kReads7 | kDamage | kReadAtHalf);
    }
    {
        pdxtest::Table t;
        t.version(3).field(PDX_TYPE_TEXT, 8, "Code").field(PDX_TYPE_DATE, 4, "Day").field(PDX_TYPE_SHORT, 2, "N")
            .field(PDX_TYPE_NUMBER, 8, "X");
        t.record({pdxtest::text("A1", 8), pdxtest::date(1), pdxtest::short_int(-1), pdxtest::number(1e300)});
        t.record({pdxtest::empty(8), pdxtest::empty(4), pdxtest::empty(2), pdxtest::empty(8)});
        // The edges: text that fills its field with no zero byte after it, day 3652059, which is
        // 31 December 9999 when 1 January of year 1 is day 1, and a zero with its sign bit set.
        t.record({pdxtest::text("ZZZZZZZZ", 8), pdxtest::date(3652059), pdxtest::short_int(0), pdxtest::number(-0.0)});
        // The {} is an absent memo, not an empty one, so the memo bit stays clear.
        put("fixed-v3", t.build(), {}, 1, kReads1);
    }
    {
        pdxtest::Table t;
        t.version(4).block_size_kib(2).field(PDX_TYPE_TEXT, 100, "Line");
        // 40 records of 100 bytes are 4000 bytes, more than a 2 KiB block holds, so the walk has
        // to cross blocks.
        for (int i = 0; i < 40; ++i) t.record({pdxtest::text("line " + std::to_string(i), 100)});
        put("v35-2k-blocks", t.build(), {}, 5);
    }
    {
        pdxtest::Table t;
        t.field(PDX_TYPE_TEXT, 10, "Name");
        put("no-records", t.build(), {}, 0);
        // Continues with the builder of the empty table, so that one must be written first.
        t.record({pdxtest::text("secret", 10)}).encrypted();
        put("encrypted", t.build(), {}, 1);
    }
    {
        pdxtest::Table t;
        t.field(4, 3, "Four").field(0, 5, "Zero").field(PDX_TYPE_SHORT, 4, "Wide");
        // A SHORT four bytes wide. Paradox stores integers big-endian with the sign bit flipped:
        // over four bytes the two records' cells are 258 and -2, over the first two bytes 0 and
        // -1.
        t.record({Bytes(3, 1), Bytes(5, 2), {0x80, 0, 1, 2}});
        t.record({Bytes(3, 0), Bytes(5, 0), {0x7F, 0xFF, 0xFF, 0xFE}});
        put("unknown-types", t.build(), {}, 0, kReads7);
    }
    for (const uint8_t version : {uint8_t{11}, uint8_t{12}}) {
        // Every Paradox 5/7 type beside a memo, with values, empty and
        // invalid cells, over blocks of 16 KiB (Paradox 7) in a shuffled chain.
        pdxtest::MemoFile mb;
        pdxtest::Table t;
        t.version(version).block_size_kib(version == 12 ? 16 : 2);
        // The size of a BCD field is its number of decimals, not its width: the cells take 17
        // bytes for 6 as for 32.
        t.field(PDX_TYPE_AUTOINC, 4, "N").field(PDX_TYPE_LONG, 4, "Long").field(PDX_TYPE_LOGICAL, 1, "OK")
            .field(PDX_TYPE_TIME, 4, "At").field(PDX_TYPE_TIMESTAMP, 8, "Stamp").field(PDX_TYPE_BCD, 6, "Amount")
            .field(PDX_TYPE_BYTES, 12, "Raw").field(PDX_TYPE_MEMO, 20, "Notes").field(PDX_TYPE_BCD, 32, "Fine");
        Bytes invalid = pdxtest::bcd("0.123", 32);
        // BCD packs two digits a byte, and the low half here is 11, which is no decimal digit. The
        // cell keeps its length but is not a number.
        invalid[11] = 0x0B;
        // In milliseconds the timestamp is 737,456 days and 3,601,000 ms, 01:00:01 on 1 February
        // 2020. The one in the third record is negative: 366 days before day 0, at 01:00.
        t.record({pdxtest::long_int(1), pdxtest::long_int(-40), pdxtest::logical(true), pdxtest::long_int(0),
                  pdxtest::timestamp(63716202001000.0), pdxtest::bcd("13.123457", 6),
                  {0x31, 0, 0x32, 0, 0x33, 0, 0, 0, 0, 0, 0, 0}, mb.add(with_breaks(300), 20), invalid});
        // Two BCD cells without digits: Amount has 6, its number of decimals, in the first byte
        // and zeros after it, while Fine is empty(17).
        t.record({pdxtest::long_int(2), pdxtest::empty(4), pdxtest::empty(1), pdxtest::empty(4), pdxtest::empty(8),
                  {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, pdxtest::empty(12), mb.add("", 20),
                  pdxtest::empty(17)});
        t.record({pdxtest::long_int(3), pdxtest::long_int(2147483647), pdxtest::logical(false),
                  pdxtest::long_int(86399999), pdxtest::timestamp(-31618800000.0), pdxtest::bcd("-40", 6),
                  Bytes(12, 0xFF), mb.add("leader", 20), pdxtest::bcd("-0.5", 32)});
        // One record a block gives three blocks, as many as the order lists.
        t.records_per_block(1).block_order({1, 3, 2});
        put("v" + std::to_string(version) + "-types", t.build(), mb.bytes(), 2 | kFreshRestore, kReads7);
    }
    // The target opens every table under one path, so bad paths add nothing.
    const std::string usual_path = pdxfuzz::BadFile{}.path;
    for (const pdxfuzz::BadFile &f : pdxfuzz::bad_files()) {
        if (f.path == usual_path) put("bad-" + slug(f.name), f.table, f.memo, 0, kDamage);
    }
}

void cells_seeds(const fs::path &dir) {
    const auto put = [&](const std::string &name, const Bytes &input) { write(dir / name, input); };
    put("text", cells_input(PDX_TYPE_TEXT, 10, 0, {pdxtest::text("Bolt", 10), pdxtest::empty(10)}));
    put("text-255", cells_input(PDX_TYPE_TEXT, 255, kCellsReads7, {pdxtest::text(std::string(255, 't'), 255)}));
    put("date", cells_input(PDX_TYPE_DATE, 4, 0, {pdxtest::date(pdxtest::day_number(1999, 12, 31)), pdxtest::empty(4)}));
    put("short", cells_input(PDX_TYPE_SHORT, 2, kCellsStop,
                             {pdxtest::short_int(-300), pdxtest::short_int(5), pdxtest::empty(2)}));
    put("short-wide", cells_input(PDX_TYPE_SHORT, 5, 0, {{0x80, 0, 0, 1, 2}, {0x7F, 0xFF, 0xFF, 0xFF, 0xFE}}));
    // Two records of no bytes: the whole input is the three leading bytes, the last of them 1 for
    // two records.
    put("short-0", cells_input(PDX_TYPE_SHORT, 0, 0, {{}, {}}));
    put("money", cells_input(PDX_TYPE_MONEY, 8, kCellsLong, {pdxtest::number(19.99), pdxtest::empty(8)}));
    put("number", cells_input(PDX_TYPE_NUMBER, 8, 0, {pdxtest::number(-2.25), pdxtest::number(1e-300)}));
    for (const int type : {PDX_TYPE_BLOB, PDX_TYPE_OLE, PDX_TYPE_GRAPHIC}) {
        put("blob-" + std::to_string(type), cells_input(static_cast<uint8_t>(type), 20, 0, {pdxtest::empty(20)}));
    }
    // 23 is 0x17, so the version bits that v5 and v7 set below are clear here.
    put("bcd", cells_input(23, 2, 0, {Bytes(17, 0x80)}));
    // Byte 0's top bits choose the version byte: 2 is 11 (Paradox 5), 3 is 12.
    const auto v5 = [](int type) { return static_cast<uint8_t>(0x80 | type); };
    const auto v7 = [](int type) { return static_cast<uint8_t>(0xC0 | type); };
    put("v7-long", cells_input(v7(PDX_TYPE_LONG), 4, kCellsStop,
                               {pdxtest::long_int(-40), pdxtest::long_int(0), pdxtest::empty(4)}));
    put("v5-autoincrement", cells_input(v5(PDX_TYPE_AUTOINC), 4, 0, {pdxtest::long_int(1), pdxtest::long_int(44)}));
    // In Paradox's coding 0x80 is false, 0x81 true and 0x00 blank; 0x7F is none of them.
    put("v7-logical", cells_input(v7(PDX_TYPE_LOGICAL), 1, 0, {{0x80}, {0x81}, {0x00}, {0x7F}}));
    put("v7-time", cells_input(v7(PDX_TYPE_TIME), 4, kCellsReads7,
                               {pdxtest::long_int(0), pdxtest::long_int(86399999), pdxtest::empty(4)}));
    put("v5-timestamp", cells_input(v5(PDX_TYPE_TIMESTAMP), 8, 0,
                                    {pdxtest::timestamp(63716202001000.0), pdxtest::timestamp(-31618800000.0),
                                     pdxtest::empty(8)}));
    {
        Bytes invalid = pdxtest::bcd("0.123", 32);
        invalid[11] = 0x0B;
        put("v5-bcd", cells_input(v5(PDX_TYPE_BCD), 2, 0,
                                  {pdxtest::bcd("1.23", 2), pdxtest::bcd("-1.23", 2), pdxtest::empty(17)}));
        put("v7-bcd-32", cells_input(static_cast<uint8_t>(v7(PDX_TYPE_BCD) | kCellsDamage), 32, 0,
                                     {pdxtest::bcd("-0.00000000000000000000000000000001", 32), invalid}));
    }
    put("v7-bytes", cells_input(v7(PDX_TYPE_BYTES), 255, kCellsLong,
                                {Bytes(255, 0xA5), pdxtest::empty(255)}));
    put("unknown", cells_input(0, 5, 0, {Bytes(5, 1)}));
    {
        pdxtest::MemoFile mb;
        std::vector<Bytes> records = {mb.add("leader", 20), mb.add(with_breaks(300), 20),
                                      mb.add(with_breaks(3000), 20), mb.add("", 20)};
        // Four records and a memo file make the control byte 0x80 | 0x08 | 3 = 0x8B. The memo
        // file's bytes are taken only after every add.
        put("memo", cells_input(PDX_TYPE_MEMO, 20, kCellsStop, records, mb.bytes()));
        // The memo file cut inside the long memo, with the damage routine.
        const Bytes memo = mb.bytes();
        // The range is valid only while the memo file has at least 100 bytes.
        put("memo-cut", cells_input(PDX_TYPE_MEMO | kCellsDamage, 20, 0, records, Bytes(memo.begin(), memo.end() - 100)));
        // The same cells with no memo file at all, so the longer memos have nothing to be read
        // from.
        put("memo-leader", cells_input(PDX_TYPE_MEMO, 20, 0, records));
    }
    {
        pdxtest::MemoFile mb;
        std::vector<Bytes> records = {mb.add(formatted(with_breaks(300)), 30), mb.add(formatted("x"), 30)};
        put("fmt-memo", cells_input(PDX_TYPE_FMT_MEMO, 30, kCellsReads7, records, mb.bytes()));
    }
    // A Paradox memo cell ends in ten bytes that locate and measure its value; six bytes cannot
    // hold them.
    put("memo-below-10", cells_input(PDX_TYPE_MEMO, 6, 0, {Bytes(6, 'm')}, Bytes(16, 0)));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s corpus|files DIR\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path dir = argv[2];
    if (mode == "corpus") {
        table_seeds(dir / "table");
        cells_seeds(dir / "cells");
        return 0;
    }
    if (mode != "files") {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    for (const pdxfuzz::BadFile &f : pdxfuzz::bad_files()) {
        // A directory for each entry, because many may share the same path and would overwrite
        // each other.
        const fs::path base = dir / slug(f.name);
        // Some paths are longer than a file system allows a name to be.
        if (!write(base / f.path, f.table) ||
            (f.memo && !write(base / pdxfuzz::memo_path(f.path), *f.memo))) {
            // Also reached when the table was written and only its memo file failed. The loop goes
            // on, and the exit code stays 0.
            std::fprintf(stderr, "skipped \"%s\": the file system does not take its path\n", f.name.c_str());
        }
    }
    return 0;
}
