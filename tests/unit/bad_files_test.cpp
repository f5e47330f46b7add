// What a host sees for each file of the catalogue of bad files: the open's
// result and, for a table that opens, its fields, its records and the end.
#include <gtest/gtest.h>

#include <map>

#include "fuzz/bad_files.h"
#include "support/memory_host.h"

using namespace pdxtest;

namespace {

constexpr int32_t kNotATable = -2;
constexpr int32_t kEncrypted = -4;
// A walk still going after this many marks is taken as a hang.
constexpr size_t kMarkLimit = 100000;

struct Seen {
    int32_t open;
    size_t fields = 0;
    size_t records = 0;
    size_t end_marks = 0;
    std::string first;  // the first record's cells, joined by '|'

    bool operator==(const Seen &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Seen &s) {
    return os << "{open " << s.open << ", " << s.fields << " fields, " << s.records << " records, "
              << s.end_marks << " end marks, first \"" << s.first << "\"}";
}

Seen read(const pdxfuzz::BadFile &f) {
    MemoryDisk disk;
    disk.put(f.path, f.table);
    if (f.memo) disk.put(pdxfuzz::memo_path(f.path), *f.memo);
    Seen seen{};
    {
        Session s(disk, f.path);
        s.rec.on_mark = [](uintptr_t, uintptr_t, size_t index) { return index + 1 >= kMarkLimit ? 1 : 0; };
        seen.open = s.open();
        if (seen.open == 0 || seen.open == kEncrypted) {
            s.section();
            s.read();
            seen.fields = s.rec.count(PDX_SO_FIELD_DEF);
            const auto records = s.rec.records();
            seen.records = records.size();
            seen.end_marks = s.rec.marks - records.size();
            for (size_t i = 0; !records.empty() && i < records[0].size(); ++i) {
                seen.first += (i > 0 ? "|" : "") + records[0][i];
            }
        }
    }
    EXPECT_EQ(disk.open_count(), 0) << f.name;
    EXPECT_FALSE(disk.call_on_closed) << f.name;
    return seen;
}

// "0|1|...|n-1": the record of the tables of n short-integer fields.
std::string numbers(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i > 0 ? "|" : "") + std::to_string(i);
    return s;
}

const std::string kFirst = "Bolt|5|a memo that lives in the memo file";
const std::string kLeader = "Bolt|5|a memo tha";

// The result of every catalogue file.  Headers are not tested for
// plausibility: a short or foreign file opens as what its bytes say, and
// bytes past the end read as 0xFF, which also counts as encrypted.
const std::map<std::string, Seen> kSeen = {
    {"empty file", {kEncrypted, 0, 0, 1, ""}},
    {"1 byte of a header", {kEncrypted, 0, 0, 1, ""}},
    {"32 bytes of a header", {kEncrypted, 0, 0, 1, ""}},
    {"88 bytes of a header", {kEncrypted, 3, 0, 1, ""}},
    {"200 bytes of a header", {0, 3, 0, 1, ""}},
    {"SQLite file", {0, 0, 0, 1, ""}},
    {"random bytes", {kNotATable}},
    {"field count 0", {0, 0, 1, 1, ""}},
    {"200 fields", {0, 200, 1, 1, numbers(200)}},
    {"201 fields", {kNotATable}},
    {"255 fields", {kNotATable}},
    {"field count 65535", {0, 0, 1, 1, ""}},
    {"names without a zero to the end of the file", {0, 3, 0, 1, ""}},
    {"names without a zero up to the first block", {0, 3, 3, 1, kFirst}},
    {"field name of 300 characters", {0, 1, 1, 1, "Bolt"}},
    {"block size byte 0", {kNotATable}},
    {"block size byte 1", {0, 3, 3, 1, kFirst}},
    {"block size byte 31", {0, 3, 2, 1, kFirst}},
    {"block size byte 32", {0, 3, 2, 1, kFirst}},
    {"block size byte 64", {kNotATable}},
    {"block size byte 255", {0, 3, 2, 1, kFirst}},
    {"chain that loops", {0, 3, 3, 1, kFirst}},
    {"next block beyond the file", {0, 3, 2, 1, kFirst}},
    {"record count far beyond the file", {0, 3, 3, 1, kFirst}},
    {"back links all wrong", {0, 3, 3, 1, kFirst}},
    // Each block of 1 KiB yields the 31 records of 32 bytes that lie in it.
    {"last-record offsets past every block", {0, 3, 62, 1, kFirst}},
    {"records of one byte with last-record offsets past every block", {0, 1, 60 * 1018, 1, "x"}},
    {"fields of no bytes", {0, 200, 1, 1, std::string(199, '|') + "x"}},
    {"memo pointer past the end of the memo file", {0, 3, 3, 1, "Bolt|5|"}},
    {"memo block of type FF at the end of the memo file", {0, 3, 3, 1, "Bolt|5|tail"}},
    {"missing memo file", {0, 3, 3, 1, kLeader}},
    {"table path of 200 characters", {0, 3, 3, 1, kFirst}},
    {"last path component of 300 characters", {kNotATable}},
};

}  // namespace

TEST(BadFiles, EachGivesTheResultAHostSees) {
    std::map<std::string, Seen> unseen = kSeen;
    for (const pdxfuzz::BadFile &f : pdxfuzz::bad_files()) {
        const auto expected = kSeen.find(f.name);
        if (expected == kSeen.end()) {
            ADD_FAILURE() << "no result written down for \"" << f.name << "\"";
            continue;
        }
        EXPECT_EQ(read(f), expected->second) << f.name;
        unseen.erase(f.name);
    }
    for (const auto &[name, seen] : unseen) ADD_FAILURE() << "no file \"" << name << "\" in the catalogue";
}
