// The benchmark's tables, made with the test fixture builder and written to
// a directory of the run (never committed).
#pragma once

#include <cstdint>
#include <string>

namespace pdxbench {

// (text 20, short integer, number, money, date) with a few empty cells, in
// 4 KiB blocks.  Returns the table file's path.
std::string write_fixed_table(const std::string &dir, const std::string &name, uint32_t records,
                              uint8_t block_kib = 4);

// (text 10, memo 30): memos of 0 to 160 bytes, some long enough for a block
// of their own, spread over a memo file of several MiB beside the table.
std::string write_memo_table(const std::string &dir, const std::string &name, uint32_t records);

// A Paradox 7 table of (autoincrement, long, logical, time, timestamp, BCD
// of 2 decimals, bytes 8), a field of each type Paradox 5 and 7 added, with
// a few empty cells, in 4 KiB blocks.
std::string write_v7_types_table(const std::string &dir, const std::string &name, uint32_t records);

// (short integer, graphic 10): `records` graphics of `bytes` bytes each,
// every one in blocks of its own in the memo file beside the table.
std::string write_blob_table(const std::string &dir, const std::string &name, uint32_t records, uint32_t bytes);

// (short integer, memo 11): one record whose memo is `bytes` zero bytes in
// a sparse memo file, which costs no disk.
std::string write_huge_memo_table(const std::string &dir, const std::string &name, uint32_t bytes);

// The memo file beside a table file: its next-to-last character turned into
// 'M', as the library names it.
std::string memo_path(const std::string &table_path);

uint64_t file_size(const std::string &path);

}  // namespace pdxbench
