// A catalogue of damaged, foreign and hostile table files, each built from a
// real table.  The bad-files test checks what a host sees for each; the seed
// tool writes them into the fuzz corpus and onto disk for the valgrind run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace pdxfuzz {

struct BadFile {
    std::string name;                  // what is wrong with it, as a file name
    pdxtest::Bytes table;
    std::optional<pdxtest::Bytes> memo;  // the memo file beside it, if any
    std::string path = "dir/PARTS.DB";   // where the table lies
};

// The memo file's path: the table's with its next-to-last character an 'M'.
std::string memo_path(const std::string &table_path);

// The table every bad file is made from: "Name" (text), "Qty" (short),
// "Notes" (memo), three records in two blocks; the first record is
// Bolt, 5, "a memo that lives in the memo file".
pdxtest::Bytes real_table();
pdxtest::Bytes real_memo();

std::vector<BadFile> bad_files();

}  // namespace pdxfuzz
