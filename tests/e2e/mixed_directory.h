// A directory of good tables (named .DB and .Db) beside an encrypted one,
// one cut short inside its header, one cut inside its records, a file that
// is no table and one that does not end in .db: what a batch meets in an
// old database directory.  And the small makers that the batch tests of
// files and of SQLite share.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/process.h"

namespace e2e {

struct MixedDirectory {
    MixedDirectory() {
        using namespace pdxtest;
        mkdir(dir.path("tables").c_str(), 0700);
        Table good;
        good.field(PDX_TYPE_TEXT, 6, "Name").field(PDX_TYPE_SHORT, 2, "Qty");
        good.record({text("Bolt", 6), short_int(5)});
        good.record({text("Nut", 6), short_int(7)});
        dir.put("tables/GOOD.DB", good.build());
        Table second;
        second.field(PDX_TYPE_NUMBER, 8, "n");
        second.record({number(2.5)});
        dir.put("tables/second.Db", second.build());
        Table secret;
        secret.encrypted().field(PDX_TYPE_SHORT, 2, "n");
        secret.record({short_int(1)});
        dir.put("tables/secret.db", secret.build());
        Bytes cut = good.build();
        cut.resize(300);
        dir.put("tables/cut.db", cut);
        // Cut inside its records: damaged, exit status 4; its 25 true
        // records are kept.
        Table many;
        many.field(PDX_TYPE_TEXT, 100, "Line");
        for (int i = 0; i < 40; ++i) many.record({text("line " + std::to_string(i), 100)});
        Bytes damaged = many.build();
        damaged.resize(many.record_offset(25) + 50);
        damaged_at = many.record_offset(25);
        dir.put("tables/damaged.db", damaged);
        dir.put("tables/prose.db", std::string(500, 'x'));
        dir.put("tables/notes.txt", std::string("not a .db file"));
    }

    // What stderr says of the bad files, in the order of their names.
    std::string expected_err() const {
        return "pdxcat: " + dir.path("tables/cut.db") + ": is too short to be a Paradox table\n" +
               "pdxcat: " + dir.path("tables/damaged.db") +
               ": the header promises 40 records; 25 were read: the table file ends inside record 26, at offset " +
               std::to_string(damaged_at) + "\n" +
               "pdxcat: " + dir.path("tables/prose.db") + ": is not a Paradox table\n" +
               "pdxcat: " + dir.path("tables/secret.db") +
                   " is protected by a password (--password-file, PDXCAT_PASSWORD)\n" +
               "pdxcat: 6 tables: 2 written, 1 written with damage, 3 refused, 0 failed\n";
    }

    ScratchDir dir;
    uint32_t damaged_at = 0;  // the record of damaged.db that the table file ends inside
};

// A table whose one memo lies in its memo file, written as `name` in `dir`
// without that file: read, it shows the memo's leader, "a mem", and ends
// with status 4.
inline void memo_table_alone(const ScratchDir &dir, const std::string &name) {
    using namespace pdxtest;
    MemoFile mb;
    Table t;
    t.field(PDX_TYPE_TEXT, 4, "k").field(PDX_TYPE_MEMO, 15, "m");
    t.record({text("a", 4), mb.add("a memo longer than its leader", 15)});
    dir.put(name, t.build());
}

// A graphic as its memo file stores it: an 8-byte prefix, then the image.
inline std::string stored_graphic(const std::string &image) {
    std::string stored = {'\x01', '\x00', '\x00', '\x01'};
    for (int i = 0; i < 4; ++i) stored += static_cast<char>(image.size() >> (8 * i));
    return stored + image;
}

// `text` with each DIR replaced by the path of `dir`.
inline std::string in_dir(const ScratchDir &dir, std::string text) {
    const std::string root = dir.path("").substr(0, dir.path("").size() - 1);
    for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, root);
    return text;
}

// The lines of `text` in byte order: tables converted at once may end, and
// be reported, in any order.
inline std::string sorted_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines) out += l;
    return out;
}

}  // namespace e2e
