// Tables of known content written by pxlib, a Paradox library that shares
// no code with ours, read back through pdxcat --format csv and checked value
// by value.  pxlib writes Paradox 5 and 7 headers only; the older versions
// are made from its output by patching the header, which leaves its data
// blocks and memo file as pxlib wrote them.  Only pxlib's writing functions
// are used.

// paradox.h declares its functions without C linkage for C++.
extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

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

// The shortest of %.15g, %.16g and %.17g that reads back as the same double.
std::string shortest(double v) {
    char buf[40];
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

Cell real_cell(double v) { return {Cell::Real, {}, 0, v, shortest(v)}; }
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
// then deletes the records numbered in `deleted` (in descending order).
// Returns pxlib's complaints, empty when there were none.
std::string write_with_pxlib(const Table &t, const fs::path &path, int px_version, const fs::path &memo_path,
                             const std::vector<int> &deleted = {}) {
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
// its encryption bytes; a 4.x table is a Paradox 5 one with version byte 9
// and both version words at 0x58 set to 0x0109.
void retarget(const fs::path &table, Version v) {
    constexpr size_t kVersionByte = 0x39, kShortEncryption = 0x25, kVersionWords = 0x58;
    std::vector<uint8_t> b = read_bytes(table);
    switch (v) {
    case Version::V30:
    case Version::V35:
        b[kVersionByte] = v == Version::V30 ? 3 : 4;
        std::fill_n(b.begin() + kShortEncryption, 4, 0);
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
