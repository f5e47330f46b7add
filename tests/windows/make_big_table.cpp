// Writes the table past 2 GiB of the file-object test at PATH and prints what
// `pdxcat --offsets PATH` must print of it; with --long-values, a table at
// PATH (and its memo file) whose memo and BLOB values are longer than
// pdxcat holds of one.
#include <cstdio>
#include <cstring>

#include "support/big_table.h"
#include "support/fixture.h"

namespace {

bool write_long_values(const std::string &path) {
    constexpr size_t kLong = size_t{5} << 20;
    std::string memo, blob;
    for (size_t i = 0; memo.size() < kLong; ++i) memo += "Caf\x82 " + std::to_string(i) + "\r\n";
    for (size_t i = 0; blob.size() < kLong; ++i) blob += static_cast<char>(i * 7 % 251);
    pdxtest::MemoFile mb;
    pdxtest::Table t;
    t.field(PDX_TYPE_SHORT, 2, "N").field(PDX_TYPE_MEMO, 11, "Notes").field(PDX_TYPE_BLOB, 10, "Data");
    t.record({pdxtest::short_int(1), mb.add(memo, 11), mb.add(blob, 10)});
    t.record({pdxtest::short_int(2), mb.add("short", 11), mb.add("\x01\x02", 10)});
    std::string memo_path = path;
    memo_path.replace(memo_path.size() - 2, 2, "mb");
    return pdxtest::write_file(path, t.build()) && pdxtest::write_file(memo_path, mb.bytes());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--long-values") == 0) {
        if (write_long_values(argv[2])) return 0;
        std::perror(argv[2]);
        return 1;
    }
    if (argc != 2) {
        std::fputs("usage: pdx_big_table PATH | --long-values PATH.db\n", stderr);
        return 2;
    }
    const std::string expected = pdxtest::write_table_past_2gib(argv[1]);
    if (expected.empty()) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs(expected.c_str(), stdout);
    return 0;
}
