// A value far larger than what pdxcat holds at once: written as the filter
// hands it over, whole and in its own form, while pdxcat's memory stays
// below the value's size.
#include <gtest/gtest.h>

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
};

TEST(LargeValues, AMemoIsWrittenAsItComesInEveryForm) {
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        MemoFile mb;
        Table t;
        t.field(PDX_TYPE_SHORT, 2, "N").field(PDX_TYPE_MEMO, 11, "Notes");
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
        if (kMeasured) {
            // A process of its own, started by the launcher: "seconds peak-KiB status".
            args.insert(args.begin(), PDXCAT_PATH);
            const Outcome launched = run(LAUNCH_PATH, args);
            double seconds = 0;
            long peak_kib = 0;
            int status = -1;
            ASSERT_EQ(std::sscanf(launched.out.c_str(), "%lf %ld %d", &seconds, &peak_kib, &status), 3);
            EXPECT_EQ(status, 0);
            EXPECT_LT(peak_kib, static_cast<long>(kMemoBytes >> 10));
        }
    }
}

}  // namespace
