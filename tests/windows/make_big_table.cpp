// Writes the table past 2 GiB of the file-object test at PATH and prints what
// `pdxcat --offsets PATH` must print of it.
#include <cstdio>

#include "support/big_table.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: pdx_big_table PATH\n", stderr);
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
