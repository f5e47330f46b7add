// Writes the files every host is asked about into a directory: a table
// with memo fields under names of several kinds and lengths, with its memo
// file, without it, and one whose memos the table keeps whole, and an
// encrypted table.  Usage: pdx_host_cases DIR
#include <cstdio>
#include <string>

#include "support/fixture.h"

namespace {

using pdxtest::MemoFile;
using pdxtest::Table;

constexpr uint8_t kMemoSize = 20;  // a leader of 10 bytes

// Three records, each with a name and a memo: long ones live in the memo
// file unless `short_memos`, which keeps every memo in the table.
struct Made {
    pdxtest::Bytes table, memo;
};
Made memo_table(bool short_memos, bool encrypted = false) {
    MemoFile memo;
    Table t;
    t.field(PDX_TYPE_TEXT, 10, "Name").field(PDX_TYPE_MEMO, kMemoSize, "Notes").encrypted(encrypted);
    const char *names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        const std::string note = short_memos ? "note " + std::to_string(i + 1)
                                             : "a note longer than its leader, number " + std::to_string(i + 1);
        t.record({pdxtest::text(names[i], 10), memo.add(note, kMemoSize)});
    }
    return {t.build(), memo.bytes()};
}

bool write(const std::string &dir, const std::string &name, const pdxtest::Bytes &bytes) {
    if (pdxtest::write_file(dir + "/" + name, bytes)) return true;
    std::fprintf(stderr, "pdx_host_cases: cannot write %s/%s\n", dir.c_str(), name.c_str());
    return false;
}

// A table and its memo file under `stem` + ".db" and ".mb".
bool write_pair(const std::string &dir, const std::string &stem, const Made &m) {
    return write(dir, stem + ".db", m.table) && write(dir, stem + ".mb", m.memo);
}

// A stem that makes a file name of `length` characters with ".db".
std::string stem_of_length(size_t length) { return std::string(length - 3, 'n'); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pdx_host_cases DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Made long_memos = memo_table(false);
    bool ok = write_pair(dir, "found", long_memos) && write(dir, "missing.db", long_memos.table) &&
              write(dir, "kept.db", memo_table(true).table) && write(dir, "named.tab", long_memos.table) &&
              write(dir, "named.mb", long_memos.memo) && write(dir, "encrypted.db", memo_table(false, true).table) &&
              write_pair(dir, "unreadable", long_memos);
    for (const size_t length : {79, 80, 90}) ok = ok && write_pair(dir, stem_of_length(length), long_memos);
    return ok ? 0 : 1;
}
