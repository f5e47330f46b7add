/*
 * Builds Paradox tables in memory with the fixture builder and writes them to disk as benchmark
 * input. Each writer declares its fields, appends records whose values must follow that field
 * order, then writes the finished table. Where there are memos or graphics, adding one to the memo
 * file yields the cell that goes in the record, so both files come from the same pass. Failed
 * writes throw; the writers return the table's path.
 */
#include "tables.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fixture.h"

namespace pdxbench {

namespace {

using namespace pdxtest;

// The file is closed before the count is compared, so a short write leaks no handle; a failing
// close counts too, since buffered bytes may reach the disk only then.
void write_file(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    const size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
    if (std::fclose(f) != 0 || n != bytes.size()) throw std::runtime_error("cannot write " + path);
}

// A fixed sequence of pseudo-random numbers, the same on every run.
struct Lcg {
    uint64_t state = 0x9E3779B97F4A7C15u;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Keeps the top 31 bits, as the low bits of such a generator repeat with short periods.
        // Results stay below 2^31, so casts to int32_t are never negative.
        return static_cast<uint32_t>(state >> 33);
    }
};

// Writes the table and its memo file beside it; the table's path.
std::string write_with_memo(const std::string &dir, const std::string &name, const Table &t, const MemoFile &mb) {
    const std::string path = dir + "/" + name;
    write_file(path, t.build());
    write_file(memo_path(path), mb.bytes());
    return path;
}

const char *const kWords[] = {"bolt", "washer", "hinge", "bracket", "flange", "gasket",
                              "spring", "rivet", "sprocket", "bearing"};

}  // namespace

std::string write_fixed_table(const std::string &dir, const std::string &name, uint32_t records,
                              uint8_t block_kib) {
    Table t;
    t.block_size_kib(block_kib).table_name(name);
    t.field(PDX_TYPE_TEXT, 20, "Name")
        .field(PDX_TYPE_SHORT, 2, "Qty")
        .field(PDX_TYPE_NUMBER, 8, "Weight")
        .field(PDX_TYPE_MONEY, 8, "Price")
        .field(PDX_TYPE_DATE, 4, "Since");
    Lcg rng;
    const int32_t day0 = day_number(1990, 1, 1);
    char label[32];
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t r = rng.next();
        // The longest label is "sprocket", a space and ten digits: 19 characters, within the
        // field's 20.
        std::snprintf(label, sizeof label, "%s %u", kWords[r % 10], i);
        t.record({text(label, 20),
                  i % 97 == 0 ? empty(2) : short_int(static_cast<int16_t>(r % 65535 - 32767)),
                  i % 89 == 0 ? empty(8) : number(static_cast<double>(r % 100000) / 8 - 2000),
                  number(static_cast<double>(r % 1000000) / 100),
                  i % 101 == 0 ? empty(4) : date(day0 + static_cast<int32_t>(r % 12000))});
    }
    const std::string path = dir + "/" + name;
    write_file(path, t.build());
    return path;
}

std::string write_v7_types_table(const std::string &dir, const std::string &name, uint32_t records) {
    Table t;
    t.version(12).block_size_kib(4).table_name(name);
    t.field(PDX_TYPE_AUTOINC, 4, "N")
        .field(PDX_TYPE_LONG, 4, "Count")
        .field(PDX_TYPE_LOGICAL, 1, "OK")
        .field(PDX_TYPE_TIME, 4, "At")
        .field(PDX_TYPE_TIMESTAMP, 8, "Stamp")
        .field(PDX_TYPE_BCD, 2, "Amount")
        .field(PDX_TYPE_BYTES, 8, "Raw");
    Lcg rng;
    constexpr double kMsPerDay = 86400000.0;
    const double stamp0 = day_number(1990, 1, 1) * kMsPerDay;
    char amount[32];
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t r = rng.next();
        std::snprintf(amount, sizeof amount, "%s%u.%02u", r % 3 == 0 ? "-" : "", r % 1000000, r % 100);
        Bytes raw(8);
        // Successive bytes overlap by four bits: r = 0x12345678 gives 0x78, 0x67, 0x56 and so on.
        // The last shift is 28; a ninth byte would shift by the full 32 bits, which is undefined.
        for (size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<uint8_t>(r >> (4 * k));
        t.record({long_int(static_cast<int32_t>(i + 1)),
                  i % 97 == 0 ? empty(4) : long_int(static_cast<int32_t>(r) / 2),
                  i % 89 == 0 ? empty(1) : logical(r % 2 == 0),
                  long_int(static_cast<int32_t>(r % 86400000)),
                  i % 101 == 0 ? empty(8) : timestamp(stamp0 + static_cast<double>(r % 400000000) * 1000),
                  i % 83 == 0 ? empty(17) : bcd(amount, 2),
                  raw});
    }
    const std::string path = dir + "/" + name;
    write_file(path, t.build());
    return path;
}

std::string write_memo_table(const std::string &dir, const std::string &name, uint32_t records) {
    constexpr uint8_t kMemoSize = 30;
    Table t;
    t.table_name(name);
    t.field(PDX_TYPE_TEXT, 10, "Code").field(PDX_TYPE_MEMO, kMemoSize, "Notes");
    MemoFile mb;
    Lcg rng;
    std::string memo;
    char code[16];
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t r = rng.next();
        const size_t length = i % 500 == 0 ? 3000 : r % 161;
        memo.clear();
        // Overshoots by up to a word and its separator, then resize cuts to the exact length. With
        // r = 13, "bracket" ends at 7 and takes CR LF, "hinge" follows, and 13 bytes remain:
        // "bracket", CR LF, "hing".
        while (memo.size() < length) {
            memo += kWords[(r + memo.size()) % 10];
            memo += memo.size() % 7 == 0 ? "\r\n" : " ";
        }
        memo.resize(length);
        std::snprintf(code, sizeof code, "C%07u", i);
        t.record({text(code, 10), mb.add(memo, kMemoSize)});
    }
    return write_with_memo(dir, name, t, mb);
}

std::string write_blob_table(const std::string &dir, const std::string &name, uint32_t records, uint32_t bytes) {
    constexpr uint8_t kBlobSize = 10;
    std::string blob(bytes, '\0');
    Lcg rng;
    MemoFile mb;
    Table t;
    t.table_name(name).field(PDX_TYPE_SHORT, 2, "N").field(PDX_TYPE_GRAPHIC, kBlobSize, "Picture");
    for (uint32_t i = 0; i < records; ++i) {
        for (char &c : blob) c = static_cast<char>(rng.next());
        t.record({short_int(static_cast<int16_t>(i)), mb.add(blob, kBlobSize, MemoFile::Place::Single)});
    }
    return write_with_memo(dir, name, t, mb);
}

std::string write_huge_memo_table(const std::string &dir, const std::string &name, uint32_t bytes) {
    MemoFile mb;
    uint64_t end = 0;
    Table t;
    t.table_name(name).field(PDX_TYPE_SHORT, 2, "N").field(PDX_TYPE_MEMO, 11, "Notes");
    t.record({short_int(1), mb.add_unstored(bytes, 11, end)});
    const std::string path = write_with_memo(dir, name, t, mb);
    // Must follow the write, since opening with "wb" would cut the file back. Growing a file this
    // way makes the added bytes read as zeros.
    if (truncate(memo_path(path).c_str(), static_cast<off_t>(end)) != 0) {
        throw std::runtime_error("cannot extend " + memo_path(path));
    }
    return path;
}

std::string memo_path(const std::string &table_path) {
    std::string m = table_path;
    // Turns "a.DB" into "a.MB". The path needs at least two characters, or the unsigned index
    // wraps.
    m[m.size() - 2] = 'M';
    return m;
}

uint64_t file_size(const std::string &path) {
    struct stat st {};
    // A file that cannot be examined counts as 0 bytes, the same as an empty one.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace pdxbench
