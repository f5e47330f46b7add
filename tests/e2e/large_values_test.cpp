// A value far larger than what pdxcat holds at once: written as the filter
// hands it over, whole and in its own form, while pdxcat's memory stays
// below the value's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "e2e/process.h"
#include "e2e/quoted.h"

using namespace pdxtest;
using e2e::csv_quoted;
using e2e::json_quoted;
using e2e::pdxcat;
using e2e::run;
using e2e::Outcome;
using e2e::ScratchDir;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasured = false;  // the sanitizer's own memory would be measured
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMeasured = false;
#else
constexpr bool kMeasured = true;
#endif
#else
constexpr bool kMeasured = true;
#endif

constexpr size_t kMemoBytes = size_t{32} << 20;

// `unit` repeated to kMemoBytes.
std::string repeated(const std::string &unit) {
    std::string memo;
    memo.reserve(kMemoBytes);
    while (memo.size() < kMemoBytes) memo += unit;
    memo.resize(kMemoBytes);
    return memo;
}

// Bytes of every value, one more than kMemoBytes: base64 carries bytes
// over from piece to piece.
std::string binary() {
    std::string b(kMemoBytes + 1, '\0');
    uint32_t x = 1;
    for (char &c : b) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    return b;
}

std::string hex(const std::string &bytes) {
    std::string h;
    for (const char c : bytes) h += "0123456789abcdef"[(c >> 4) & 15], h += "0123456789abcdef"[c & 15];
    return h;
}

std::string base64(const std::string &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// COPY's text: backslash, tab, CR and LF escaped.
std::string copy_text(const std::string &s) {
    std::string q;
    for (char c : s) q += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return q;
}

// SQLite's literal: the quote doubled, CR joined on as char(13).
std::string sqlite_literal(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? "''" : c == '\r' ? "'||char(13)||'" : std::string(1, c);
    return q + "'";
}

struct Case {
    const char *what;
    std::string memo;
    std::vector<std::string> args;
    std::string (*expected)(const std::string &memo);
    bool whole = true;  // the expected text is the whole output, not a part of it
    bool keyed = false;  // N is the table's key, declared after the rows
    uint8_t type = PDX_TYPE_MEMO;  // of the field Notes, and then its value is `memo`'s bytes
};

// pdxcat with `args` in a process of its own, started by the launcher
// ("seconds peak-KiB status"): its peak memory is below kMemoBytes.
void expect_below_the_value(std::vector<std::string> args) {
    if (!kMeasured) return;
    args.insert(args.begin(), PDXCAT_PATH);
    const Outcome launched = run(LAUNCH_PATH, args);
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
    ASSERT_EQ(std::sscanf(launched.out.c_str(), "%lf %ld %d", &seconds, &peak_kib, &status), 3);
    EXPECT_EQ(status, 0);
    EXPECT_LT(peak_kib, static_cast<long>(kMemoBytes >> 10));
}

TEST(LargeValues, AValueIsWrittenAsItComesInEveryForm) {
    const std::vector<Case> cases = {
        {"csv, a text that needs quotes", repeated("bolt, \"washer\"\r\n"), {"--format", "csv"},
         [](const std::string &m) { return "N,Notes\n1," + csv_quoted(m) + "\n"; }},
        // Too long to hold until its end: quoted whatever it holds.
        {"csv, a text that needs none", repeated("hinge "), {"--format", "csv"},
         [](const std::string &m) { return "N,Notes\n1,\"" + m + "\"\n"; }},
        {"csv, tab-separated", repeated("a\tb\"c"), {"--format", "csv", "--delimiter", "tab"},
         [](const std::string &m) { return "N\tNotes\n1\t" + csv_quoted(m) + "\n"; }},
        {"jsonl", repeated("bolt, \"washer\"\r\n"), {"--format", "jsonl"},
         [](const std::string &m) { return "{\"N\":1,\"Notes\":" + json_quoted(m) + "}\n"; }},
        {"PostgreSQL's COPY", repeated("a\\b\tc\r\n"), {"--format", "sql", "--dialect", "postgres"},
         [](const std::string &m) { return "FROM stdin;\n1\t" + copy_text(m) + "\n\\.\nSELECT 1"; }, false},
        {"SQLite's INSERT", repeated("it's\r\n"), {"--format", "sql", "--dialect", "sqlite"},
         [](const std::string &m) { return " VALUES\n(1," + sqlite_literal(m) + ");\nCOMMIT;\n"; }, false},
        {"PostgreSQL's COPY into a keyed table", repeated("a\\b\tc\r\n"), {"--format", "sql", "--dialect", "postgres"},
         [](const std::string &m) { return "FROM stdin;\n1\t" + copy_text(m) + "\n\\.\nSELECT 1"; }, false, true},
        {"csv, a BLOB in hex", binary(), {"--format", "csv", "--blobs", "hex"},
         [](const std::string &b) { return "N,Notes\n1,\"" + hex(b) + "\"\n"; }, true, false, PDX_TYPE_BLOB},
        {"PostgreSQL's COPY, a BLOB", binary(), {"--format", "sql", "--dialect", "postgres"},
         [](const std::string &b) { return "FROM stdin;\n1\t\\\\x" + hex(b) + "\n\\.\nSELECT 1"; }, false, false,
         PDX_TYPE_BLOB},
        {"jsonl, a BLOB in base64", binary(), {"--format", "jsonl", "--blobs", "base64"},
         [](const std::string &b) { return "{\"N\":1,\"Notes\":\"" + base64(b) + "\"}\n"; }, true, false, PDX_TYPE_BLOB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        MemoFile mb;
        Table t;
        t.field(PDX_TYPE_SHORT, 2, "N").field(c.type, 11, "Notes");
        if (c.keyed) t.key_fields(1);
        t.record({short_int(1), mb.add(c.memo, 11)});
        std::vector<std::string> args = c.args;
        args.push_back(dir.put("big.db", t.build()));
        dir.put("big.mb", mb.bytes());
        const Outcome r = pdxcat(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string expected = c.expected(c.memo);
        EXPECT_TRUE(c.whole ? r.out == expected : r.out.find(expected) != std::string::npos)
            << "output of " << r.out.size() << " bytes differs";
        expect_below_the_value(args);
    }
}

// A BLOB into its file as it comes, named after its first bytes.
TEST(LargeValues, ABlobGoesIntoItsFileAsItComes) {
    ScratchDir dir;
    MemoFile mb;
    Table t;
    const std::string png = "\x89PNG\r\n\x1A\n" + binary();
    t.field(PDX_TYPE_SHORT, 2, "N").field(PDX_TYPE_GRAPHIC, 11, "Picture");
    t.record({short_int(1), mb.add(png, 11)});
    t.record({short_int(2), mb.add("BM", 11)});  // shorter than the bytes that tell its kind
    const std::vector<std::string> args = {"--format", "csv", "--blobs", dir.path("out"), dir.put("big.db", t.build())};
    dir.put("big.mb", mb.bytes());
    const Outcome r = pdxcat(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "N,Picture\n1,big-1-Picture.png\n2,big-2-Picture.bmp\n");
    EXPECT_TRUE(e2e::read_file(dir.path("out/big-1-Picture.png")) == png);
    EXPECT_EQ(e2e::read_file(dir.path("out/big-2-Picture.bmp")), "BM");
    std::vector<std::string> replaced = args;
    replaced.insert(replaced.begin(), "--replace");
    expect_below_the_value(replaced);
}

}  // namespace
