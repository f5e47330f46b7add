// Tables of known content written by pxlib, a Paradox library that shares
// no code with ours, read back through pdxcat --format csv and checked value
// by value.  pxlib writes Paradox 5 and 7 headers only; the older versions
// are made from its output by patching the header, which leaves its data
// blocks and memo file as pxlib wrote them.  Only pxlib's writing functions
// are used.

// paradox.h declares its functions without C linkage for C++, and not
// those of protected tables, which pxlib exports.
extern "C" {
#include <paradox.h>
long px_passwd_checksum(const char *password);
void px_decrypt_db_block(unsigned char *src, unsigned char *dest, unsigned long encryption, unsigned long size,
                         unsigned long block);
void px_decrypt_mb_block(unsigned char *src, unsigned char *dest, unsigned long encryption, unsigned long size);
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "pdxcat_run.h"
#include "support/fixture.h"

namespace {

using namespace conformance;
namespace fs = std::filesystem;

enum class Version { V30, V35, V4x, V50, V70 };

const char *version_name(Version v) {
    switch (v) {
    case Version::V30: return "Paradox30";
    case Version::V35: return "Paradox35";
    case Version::V4x: return "Paradox4x";
    case Version::V50: return "Paradox50";
    case Version::V70: return "Paradox70";
    }
    return "";
}

// pxlib's px_fileversion: 30 gives the short header layout, 50 the long one
// of Paradox 5; pxlib's own default is Paradox 7.
int pxlib_version(Version v) {
    switch (v) {
    case Version::V30:
    case Version::V35: return 30;
    case Version::V4x:
    case Version::V50: return 50;
    case Version::V70: return 0;
    }
    return 0;
}

bool short_layout(Version v) { return v == Version::V30 || v == Version::V35; }

// One cell to write, with what pdxcat must print for it.
struct Cell {
    enum Kind { Null, Text, Date, Short, Real, Memo } kind = Null;
    std::string bytes;  // Text, Memo
    long integer = 0;   // Date (day number), Short
    double real = 0;    // Real (money or number)
    std::string shown;  // the CSV field, before quoting
};

Cell null_cell() { return {}; }

// Text bytes as pdxcat shows them.  Only ASCII and the bytes E9 and 81 are
// written: pxlib marks a Paradox 5 header as code page 1252, where 81 has no
// character, and a short header has no code page word, so CP437 applies.
std::string shown_text(const std::string &bytes, Version v) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == 0xE9) {
            s += short_layout(v) ? "\xCE\x98" : "\xC3\xA9";  // CP437 Θ, CP1252 é
        } else if (c == 0x81) {
            s += short_layout(v) ? "\xC3\xBC" : "\\x81";  // CP437 ü; none in CP1252
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

Cell text_cell(const std::string &bytes, Version v) { return {Cell::Text, bytes, 0, 0, shown_text(bytes, v)}; }

Cell date_cell(int y, int m, int d) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%04d-%02d-%02d", y, m, d);
    return {Cell::Date, {}, pdxtest::day_number(y, m, d), 0, shown};
}

Cell short_cell(int v) { return {Cell::Short, {}, v, 0, std::to_string(v)}; }


Cell real_cell(double v) { return {Cell::Real, {}, 0, v, shortest_decimal(v)}; }
Cell real_cell(double v, std::string shown) { return {Cell::Real, {}, 0, v, std::move(shown)}; }

// A memo shows its first 510 bytes when it is longer than 512, CR and LF as
// spaces.
Cell memo_cell(const std::string &text) {
    constexpr size_t kWhole = 512, kCut = 510;
    std::string shown = text.substr(0, text.size() > kWhole ? kCut : text.size());
    for (char &c : shown) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return {Cell::Memo, text, 0, 0, shown};
}

// Memo text of n bytes that differs from memo to memo, with CR LF pairs,
// commas and quotes in it.
std::string memo_text(size_t n, int seed) {
    std::string s(n, ' ');
    for (size_t k = 0; k < n; ++k) {
        const size_t line = k % 61;
        if (line == 59) {
            s[k] = '\r';
        } else if (line == 60) {
            s[k] = '\n';
        } else if (k % 173 == 17) {
            s[k] = ',';
        } else if (k % 211 == 30) {
            s[k] = '"';
        } else {
            s[k] = static_cast<char>('a' + (k * 7 + static_cast<size_t>(seed)) % 26);
        }
    }
    return s;
}

struct Column {
    const char *name;
    char type;
    int size;
};

struct Table {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;

    // With whole values a memo is its text as written.
    std::string expected_csv(bool whole = false) const {
        CsvRecord names;
        for (const Column &c : columns) names.push_back(c.name);
        std::string csv = csv_line(names);
        for (const auto &row : rows) {
            CsvRecord fields;
            for (const Cell &c : row) fields.push_back(whole && c.kind == Cell::Memo ? c.bytes : c.shown);
            csv += csv_line(fields);
        }
        return csv;
    }
};

void collect_error(pxdoc_t *, int type, const char *msg, void *data) {
    auto *errors = static_cast<std::string *>(data);
    *errors += std::to_string(type) + ": " + msg + "\n";
}

// Writes the table with pxlib, memos into memo_path when it is not empty,
// then deletes the records numbered in `deleted` (in descending order); in
// blocks of `block_kib` KiB (0: pxlib's 2), protected by `password` when
// it is not null.  Returns pxlib's complaints, empty when there were none.
std::string write_with_pxlib(const Table &t, const fs::path &path, int px_version, const fs::path &memo_path,
                             const std::vector<int> &deleted = {}, int block_kib = 0,
                             const char *password = nullptr) {
    std::string errors;
    pxdoc_t *px = PX_new3(collect_error, nullptr, nullptr, nullptr, &errors);
    // pxlib takes over the field array and its names and frees them.
    auto *fields = static_cast<pxfield_t *>(std::calloc(t.columns.size(), sizeof(pxfield_t)));
    for (size_t i = 0; i < t.columns.size(); ++i) {
        fields[i].px_fname = strdup(t.columns[i].name);
        fields[i].px_ftype = t.columns[i].type;
        fields[i].px_flen = t.columns[i].size;
    }
    if (PX_create_file(px, fields, static_cast<int>(t.columns.size()), path.c_str(), pxfFileTypNonIndexDB) < 0) {
        PX_delete(px);
        return errors + "PX_create_file failed\n";
    }
    if (px_version != 0) px->px_head->px_fileversion = px_version;
    if (block_kib != 0) px->px_head->px_maxtablesize = block_kib;
    if (password != nullptr && PX_set_parameter(px, "password", password) < 0) errors += "no password set\n";
    if (!memo_path.empty() && PX_set_blob_file(px, memo_path.c_str()) < 0) errors += "PX_set_blob_file failed\n";

    std::vector<pxval_t> values(t.columns.size());
    std::vector<pxval_t *> pointers(t.columns.size());
    for (const auto &row : t.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            const Cell &c = row[i];
            pxval_t &v = values[i];
            v = pxval_t{};
            v.type = t.columns[i].type;
            v.isnull = c.kind == Cell::Null;
            if (c.kind == Cell::Text || c.kind == Cell::Memo) {
                v.value.str.val = const_cast<char *>(c.bytes.data());
                v.value.str.len = static_cast<int>(c.bytes.size());
            } else if (c.kind == Cell::Real) {
                v.value.dval = c.real;
            } else {
                v.value.lval = c.integer;
            }
            pointers[i] = &v;
        }
        if (PX_insert_record(px, pointers.data()) < 0) errors += "PX_insert_record failed\n";
    }
    for (int r : deleted) {
        if (PX_delete_record(px, r) < 0) errors += "PX_delete_record failed\n";
    }
    PX_close(px);
    PX_delete(px);
    return errors;
}

std::vector<uint8_t> read_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path &p, const std::vector<uint8_t> &b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Turns pxlib's output into the version asked for.  Its short layout comes
// with the version byte of Paradox 5 and FF 00 FF 00 where a 3.x table keeps
// the check value of its password (`check`, which pxlib leaves out there);
// a 4.x table is a Paradox 5 one with version byte 9 and both version words
// at 0x58 set to 0x0109.
void retarget(const fs::path &table, Version v, uint32_t check = 0) {
    constexpr size_t kVersionByte = 0x39, kShortEncryption = 0x25, kVersionWords = 0x58;
    std::vector<uint8_t> b = read_bytes(table);
    switch (v) {
    case Version::V30:
    case Version::V35:
        b[kVersionByte] = v == Version::V30 ? 3 : 4;
        for (size_t i = 0; i < 4; ++i) b[kShortEncryption + i] = static_cast<uint8_t>(check >> (8 * i));
        break;
    case Version::V4x:
        b[kVersionByte] = 9;
        for (size_t at : {kVersionWords, kVersionWords + 2}) {
            b[at] = 0x09;
            b[at + 1] = 0x01;
        }
        break;
    case Version::V50:
    case Version::V70: return;
    }
    write_bytes(table, b);
}

// Scrambles `bytes` (whole units of 256) as `undo`, one of pxlib's
// decryptions, descrambles them.  Each plain byte x of a unit comes from one
// stored byte from[x] of it, masked: the mask is what `undo` makes of zero
// bytes, from[] what it makes of units of one byte set.
void scramble_as_undone(uint8_t *bytes, size_t size,
                        const std::function<void(unsigned char *, unsigned char *, size_t)> &undo) {
    constexpr size_t kUnit = 256;
    std::vector<unsigned char> zero(size), mask(size), one(size), out(size);
    undo(zero.data(), mask.data(), size);
    std::vector<size_t> from(size);
    for (size_t y = 0; y < kUnit; ++y) {
        std::fill(one.begin(), one.end(), 0);
        for (size_t at = y; at < size; at += kUnit) one[at] = 1;
        undo(one.data(), out.data(), size);
        for (size_t x = 0; x < size; ++x) {
            if (out[x] != mask[x]) from[x] = x - x % kUnit + y;
        }
    }
    const std::vector<uint8_t> plain(bytes, bytes + size);
    for (size_t x = 0; x < size; ++x) bytes[from[x]] = static_cast<uint8_t>(plain[x] ^ mask[x]);
}

// Protects a table pxlib wrote plain, as Paradox would with `password`: the
// check value in the header, the data blocks and the memo file scrambled.
void protect(const fs::path &table, const fs::path &memo, Version v, const char *password) {
    const auto check = static_cast<uint32_t>(px_passwd_checksum(password));
    retarget(table, v, check);
    std::vector<uint8_t> b = read_bytes(table);
    if (!short_layout(v)) {
        for (size_t i = 0; i < 4; ++i) b[0x5C + i] = static_cast<uint8_t>(check >> (8 * i));
    }
    const size_t header = le16(b, 2), block = b[5] * 1024u;
    for (size_t at = header, n = 1; at + block <= b.size(); at += block, ++n) {
        scramble_as_undone(b.data() + at, block, [&](unsigned char *src, unsigned char *dst, size_t size) {
            px_decrypt_db_block(src, dst, check, size, n);
        });
    }
    write_bytes(table, b);
    std::vector<uint8_t> m = read_bytes(memo);
    scramble_as_undone(m.data(), m.size() - m.size() % 256, [&](unsigned char *src, unsigned char *dst, size_t size) {
        px_decrypt_mb_block(src, dst, check, size);
    });
    write_bytes(memo, m);
}

// Data blocks in the table file: what lies past the header, in block sizes.
size_t data_blocks(const fs::path &table) {
    const std::vector<uint8_t> b = read_bytes(table);
    const size_t header = le16(b, 2), block = b[5] * 1024u;
    return (b.size() - header) / block;
}

// Whether the chain holds a block whose records were all deleted: its
// last-record offset is minus the record size.
bool chain_has_emptied_block(const fs::path &table) {
    const std::vector<uint8_t> b = read_bytes(table);
    const size_t header = le16(b, 2), block = b[5] * 1024u;
    const uint16_t record_size = le16(b, 0);
    size_t steps = 0;
    for (uint16_t n = 1; n != 0 && steps < b.size() / block; ++steps) {
        const size_t at = header + (n - 1u) * block;
        if (at + 6 > b.size()) break;
        if (static_cast<uint16_t>(le16(b, at + 4) + record_size) == 0) return true;
        n = le16(b, at);
    }
    return false;
}

// A scratch directory of the test's own, removed at the end.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string tmpl = (fs::path(testing::TempDir()) / "pxlib-tables-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// Every field type pxlib writes, an empty cell of each, the extremes of each
// type, memos of every storage class pxlib uses (in the leader, sub-allocated,
// a block of their own, past 64 KiB of the memo file), over several blocks.
Table content(Version v) {
    Table t;
    t.columns = {{"Name", pxfAlpha, 24},   {"Born", pxfDate, 4},    {"Count", pxfShort, 2},
                 {"Price", pxfCurrency, 8}, {"Weight", pxfNumber, 8}, {"Notes", pxfMemoBLOb, 30}};
    // The memo field's leader is 20 bytes: 0 to 20 stay in the record, up to
    // 2048 are sub-allocated, longer ones get blocks of their own.
    const size_t memo_lengths[] = {0, 5, 20, 21, 128, 129, 300, 512, 600, 2048, 2049, 20000, 40000, 70000};
    constexpr int kRows = 100;  // 26 records fit a block of 2 KiB
    t.rows.push_back(std::vector<Cell>(t.columns.size()));
    for (int r = 1; r < kRows; ++r) {
        std::vector<Cell> row;
        switch (r) {
        case 1: row.push_back(text_cell("", v)); break;
        case 2: row.push_back(text_cell("say \"hi\", then", v)); break;
        case 3: row.push_back(text_cell("caf\xE9 \x81", v)); break;
        case 4: row.push_back(text_cell(std::string(24, 'W'), v)); break;  // no zero byte
        default: row.push_back(text_cell("row " + std::to_string(r), v)); break;
        }
        switch (r) {
        case 1: row.push_back(date_cell(1, 1, 1)); break;
        case 2: row.push_back(date_cell(2024, 2, 29)); break;
        case 3: row.push_back(date_cell(9999, 12, 31)); break;
        default: row.push_back(r % 9 == 0 ? null_cell() : date_cell(1900 + r, 1 + r % 12, 1 + r % 28)); break;
        }
        switch (r) {
        case 1: row.push_back(short_cell(32767)); break;
        case 2: row.push_back(short_cell(-32767)); break;
        case 3: row.push_back(short_cell(0)); break;
        default: row.push_back(r % 7 == 0 ? null_cell() : short_cell(r * 331 - 16000)); break;
        }
        switch (r) {
        case 1: row.push_back(real_cell(-0.01, "-0.01")); break;
        case 2: row.push_back(real_cell(1234567.89, "1234567.89")); break;
        default: row.push_back(r % 8 == 0 ? null_cell() : real_cell(r * 0.25 - 10)); break;
        }
        switch (r) {
        case 1: row.push_back(real_cell(1e300, "1e+300")); break;
        case 2: row.push_back(real_cell(-1e300, "-1e+300")); break;
        case 3: row.push_back(real_cell(0.1, "0.1")); break;
        case 4: row.push_back(real_cell(1.0 / 3, "0.3333333333333333")); break;
        default: row.push_back(r % 6 == 0 ? null_cell() : real_cell(r + r * 1.1e-5)); break;
        }
        if (r <= static_cast<int>(std::size(memo_lengths))) {
            row.push_back(memo_cell(memo_text(memo_lengths[r - 1], r)));
        } else if (r == kRows - 1) {
            // A sub-allocated memo last, too long for the free space of the
            // blocks before: pxlib then ends the memo file with a new block,
            // padded to its full size.
            row.push_back(memo_cell(memo_text(1500, r)));
        } else {
            // Leader memos, and sub-allocated ones past 64 KiB of the memo file.
            if (r % 5 == 0) {
                row.push_back(null_cell());
            } else if (r % 5 == 1) {
                row.push_back(memo_cell(memo_text(30 + static_cast<size_t>(r), r)));
            } else {
                row.push_back(memo_cell("note " + std::to_string(r) + "\r\nend"));
            }
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

// More records than a 16-bit count holds, over hundreds of blocks.
Table large() {
    Table t;
    t.columns = {{"Key", pxfAlpha, 10}, {"Day", pxfDate, 4}, {"N", pxfShort, 2}, {"V", pxfNumber, 8}};
    constexpr int kRecords = 70000;
    for (int r = 0; r < kRecords; ++r) {
        // ASCII keys: shown alike under every code page.
        t.rows.push_back({text_cell("k" + std::to_string(r), Version::V30),
                          date_cell(1 + r % 9999, 1 + r % 12, 1 + r % 28), short_cell(r % 65535 - 32767),
                          real_cell(r * 0.5)});
    }
    return t;
}

// As the filter previews it, and whole.
void expect_read_back(const Table &t, const fs::path &table) {
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole values" : "--memos preview");
        std::vector<std::string> args = {"--format", "csv", table.string()};
        if (!whole) args.insert(args.begin(), {"--memos", "preview"});
        const Outcome o = run_pdxcat(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(same_csv(t.expected_csv(whole), o.out));
    }
}

class ContentTable : public testing::TestWithParam<Version> {};

TEST_P(ContentTable, ReadsBackEveryValue) {
    const Version v = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path table = dir.path / "content.db";
    const fs::path memo = dir.path / "content.mb";  // pdxcat asks for content.Mb
    const Table t = content(v);
    ASSERT_EQ(write_with_pxlib(t, table, pxlib_version(v), memo), "");
    retarget(table, v);
    ASSERT_GE(data_blocks(table), 3u);
    const uintmax_t memo_size = fs::file_size(memo);
    ASSERT_GT(memo_size, 64u * 1024);
    ASSERT_EQ(memo_size % 4096, 0u);

    expect_read_back(t, table);
}

INSTANTIATE_TEST_SUITE_P(Pxlib, ContentTable,
                         testing::Values(Version::V30, Version::V35, Version::V4x, Version::V50, Version::V70),
                         [](const testing::TestParamInfo<Version> &p) { return version_name(p.param); });

// The types Paradox 7 added, as pxlib writes them.  pxlib stores a BCD
// field in as many bytes as its size byte says, where Paradox always takes
// 17, so its BCD tables are no reference and BCD is left out; and it fills
// an empty autoincrement with a number of its own, so none is left empty.
Table paradox7_types() {
    Table t;
    t.columns = {{"Key", pxfAlpha, 8},       {"Long", pxfLong, 4},     {"OK", pxfLogical, 1},
                 {"At", pxfTime, 4},         {"Stamp", pxfTimestamp, 8}, {"N", pxfAutoInc, 4},
                 {"Raw", pxfBytes, 5}};
    const auto integer = [](long v, std::string shown) { return Cell{Cell::Short, {}, v, 0, std::move(shown)}; };
    const auto stamp = [](double ms, std::string shown) { return Cell{Cell::Real, {}, 0, ms, std::move(shown)}; };
    const auto bytes = [](std::string b, std::string shown) { return Cell{Cell::Text, std::move(b), 0, 0, std::move(shown)}; };
    constexpr double kMsPerDay = 86400000.0;
    const auto day_ms = [&](int y, int m, int d) { return pdxtest::day_number(y, m, d) * kMsPerDay; };
    t.rows = {
        {text_cell("a", Version::V70), integer(-40, "-40"), integer(1, "true"), integer(3601000, "01:00:01"),
         stamp(day_ms(2020, 2, 1) + 3601000, "2020-02-01 01:00:01"), integer(1, "1"),
         bytes(std::string("1\0" "2\0" "3", 5), "3100320033")},
        {text_cell("b", Version::V70), integer(2147483647, "2147483647"), integer(0, "false"),
         integer(0, "00:00:00"), stamp(-31618800000.0, "-0001-12-31 01:00:00"), integer(2, "2"),
         bytes(std::string("\0\0\0\0\x01", 5), "0000000001")},
        {text_cell("c", Version::V70), integer(-2147483647, "-2147483647"), null_cell(),
         integer(86399999, "23:59:59.999"), stamp(day_ms(1, 1, 1) + 1, "0001-01-01 00:00:00.001"),
         integer(44, "44"), null_cell()},
        {text_cell("d", Version::V70), integer(0, "0"), integer(1, "true"), null_cell(), null_cell(),
         integer(45, "45"), bytes(std::string(5, '\xFF'), "ffffffffff")},
        {text_cell("e", Version::V70), null_cell(), null_cell(), integer(43200000, "12:00:00"),
         stamp(day_ms(9999, 12, 31) + 86399000, "9999-12-31 23:59:59"), integer(46, "46"), null_cell()},
    };
    return t;
}

TEST(Paradox7Types, ReadBackAsPxlibWasGivenThem) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path table = dir.path / "types.db";
    const Table t = paradox7_types();
    ASSERT_EQ(write_with_pxlib(t, table, pxlib_version(Version::V70), {}), "");
    ASSERT_EQ(read_bytes(table)[0x39], 12);  // a Paradox 7 table
    expect_read_back(t, table);
}

// pxlib's PX_delete_record closes up the records of a block, and leaves a
// block whose records are all gone in the chain, marked empty, with the old
// records in it.
class DeletedRecords : public testing::TestWithParam<Version> {};

TEST_P(DeletedRecords, AreNotShown) {
    const Version v = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    Table written;
    written.columns = {{"Key", pxfAlpha, 60}, {"N", pxfShort, 2}};  // 32 records to a block of 2 KiB
    for (int r = 0; r < 100; ++r) written.rows.push_back({text_cell("r" + std::to_string(r), v), short_cell(r)});
    std::vector<int> deleted;
    for (int r = 63; r >= 32; --r) deleted.push_back(r);  // all of block 2
    deleted.push_back(5);
    Table left = written;
    left.rows.erase(left.rows.begin() + 32, left.rows.begin() + 64);
    left.rows.erase(left.rows.begin() + 5);

    const fs::path table = dir.path / "deleted.db";
    ASSERT_EQ(write_with_pxlib(written, table, pxlib_version(v), {}, deleted), "");
    retarget(table, v);
    ASSERT_TRUE(chain_has_emptied_block(table));
    expect_read_back(left, table);
}

INSTANTIATE_TEST_SUITE_P(Pxlib, DeletedRecords, testing::Values(Version::V30, Version::V4x, Version::V70),
                         [](const testing::TestParamInfo<Version> &p) { return version_name(p.param); });

// A protected table (every version, blocks of 2 to 32 KiB, several of them,
// memos of every storage class and graphics in the memo file) reads with
// its password exactly as the same table written without one, preview and
// whole, and is refused without it.  pxlib writes the memo file of a
// protected table unscrambled and its entries elsewhere, so the table is
// written plain and protected as pxlib's decryption undoes it.
class ProtectedTable : public testing::TestWithParam<std::tuple<Version, int>> {};

TEST_P(ProtectedTable, ReadsAsItsPlainTwinWithItsPassword) {
    const auto [v, block_kib] = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    Table t = content(v);
    t.columns.push_back({"Picture", pxfGraphic, 10});
    for (size_t r = 0; r < t.rows.size(); ++r) {
        // Graphics in the record's leader, sub-allocated, and in blocks of their own.
        const size_t length = r % 4 == 0 ? 0 : r * r * 7 % 9000;
        t.rows[r].push_back(length == 0 ? null_cell() : memo_cell(memo_text(length, static_cast<int>(r))));
    }
    for (int r = 0; r < 900; ++r) {
        t.rows.push_back({text_cell("more " + std::to_string(r), v), date_cell(2000, 1, 1 + r % 28),
                          short_cell(r), real_cell(r), real_cell(-r), null_cell(), null_cell()});
    }
    constexpr char kPassword[] = "Sesame 7";
    for (const char *name : {"plain", "secret"}) {
        const fs::path table = dir.path / (std::string(name) + ".db");
        ASSERT_EQ(write_with_pxlib(t, table, pxlib_version(v), dir.path / (std::string(name) + ".mb"), {}, block_kib),
                  "");
        retarget(table, v);
    }
    protect(dir.path / "secret.db", dir.path / "secret.mb", v, kPassword);
    const std::string plain = (dir.path / "plain.db").string(), secret = (dir.path / "secret.db").string();
    ASSERT_EQ(read_bytes(secret)[5], block_kib);
    ASSERT_GE(data_blocks(secret), 3u);
    ASSERT_GT(fs::file_size(dir.path / "secret.mb"), 64u * 1024);
    // The scramble is there: the blocks and the memo file differ from the twin's.
    ASSERT_NE(read_bytes(secret), read_bytes(plain));
    ASSERT_NE(read_bytes(dir.path / "secret.mb"), read_bytes(dir.path / "plain.mb"));

    for (const std::vector<std::string> &how : {std::vector<std::string>{"--memos", "preview"},
                                                std::vector<std::string>{"--blobs", "hex"}}) {
        SCOPED_TRACE(how[1]);
        std::vector<std::string> args = {"--format", "csv", "--offsets"};
        args.insert(args.end(), how.begin(), how.end());
        args.push_back(plain);
        const Outcome twin = run_pdxcat(args);
        ASSERT_EQ(twin.status, 0) << twin.err;
        ASSERT_EQ(parse_csv(twin.out).size(), t.rows.size() + 1);
        args.back() = secret;
        const Outcome without = run_pdxcat(args);
        EXPECT_EQ(without.status, 3);
        EXPECT_EQ(without.out, "");
        args.insert(args.begin(), {"--password", kPassword});
        const Outcome o = run_pdxcat(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(o.out == twin.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Pxlib, ProtectedTable,
                         testing::Combine(testing::Values(Version::V30, Version::V35, Version::V4x, Version::V50,
                                                          Version::V70),
                                          testing::Values(2, 4, 16, 32)),
                         [](const testing::TestParamInfo<std::tuple<Version, int>> &p) {
                             return std::string(version_name(std::get<0>(p.param))) + "_" +
                                    std::to_string(std::get<1>(p.param)) + "KiB";
                         });

// Written once in each layout (it takes seconds), then patched per version.
TEST(LargeTable, SeventyThousandRecordsAtEachVersion) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    const Table t = large();
    const fs::path short_base = dir.path / "short.db", long_base = dir.path / "long.db";
    ASSERT_EQ(write_with_pxlib(t, short_base, pxlib_version(Version::V30), {}), "");
    ASSERT_EQ(write_with_pxlib(t, long_base, pxlib_version(Version::V50), {}), "");
    for (Version v : {Version::V30, Version::V35, Version::V4x, Version::V50}) {
        SCOPED_TRACE(version_name(v));
        const fs::path table = dir.path / (std::string(version_name(v)) + ".db");
        fs::copy_file(short_layout(v) ? short_base : long_base, table);
        retarget(table, v);
        expect_read_back(t, table);
    }
}

}  // namespace
