// Writes a keyed table of a million records with its primary index, for
// bench/sqlite_ext_bench.py's key lookups:
//
//   pdx_keyed_table DIR     (DIR/KEYED1M.DB and DIR/KEYED1M.PX)
//
// Id, the key, runs 0, 2, 4, ...; Name and Weight follow from it.
#include <cstdio>
#include <string>

#include "support/fixture.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pdx_keyed_table DIR\n");
        return 1;
    }
    constexpr int kRecords = 1000000;
    pdxtest::Table t;
    t.version(12).key_fields(1).block_size_kib(4);
    t.field(PDX_TYPE_LONG, 4, "Id").field(PDX_TYPE_TEXT, 20, "Name").field(PDX_TYPE_NUMBER, 8, "Weight");
    for (int i = 0; i < kRecords; ++i) {
        t.record({pdxtest::long_int(2 * i), pdxtest::text("item " + std::to_string(i), 20),
                  pdxtest::number(i % 1000 / 8.0)});
    }
    const std::string dir = argv[1];
    if (!pdxtest::write_file(dir + "/KEYED1M.DB", t.build()) ||
        !pdxtest::write_file(dir + "/KEYED1M.PX", t.primary_index())) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
