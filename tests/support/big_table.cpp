/*
 * Builds a small two-block table in memory, then moves its second block far out in the file. The
 * first block's link and the header are patched to call that block number 65535. The file is then
 * written in two parts and extended, which leaves a hole between them.
 */
#include "support/big_table.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/table_layout.h"
#include "support/fixture.h"

namespace pdxtest {

namespace {

void put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

std::string write_table_past_2gib(const std::string &path) {
    namespace L = pdx::layout;
    Table t;
    t.block_size_kib(32).records_per_block(1).field(PDX_TYPE_SHORT, 2, "n");
    t.record({short_int(1)}).record({short_int(2)});
    Bytes b = t.build();
    constexpr uint16_t kHighest = 0xFFFF;
    const size_t block = 32 * 1024, first = t.header_bytes(), second = first + block;
    put16(b, first + L::kBlockNext, kHighest);
    put16(b, L::kLastBlock, kHighest);
    put16(b, L::kFileBlocks, kHighest);
    const Bytes high(b.begin() + static_cast<long>(second), b.end());
    b.resize(second);
    // Blocks count from 1, so block 65535 starts 65534 * 32768 = 2147418112 bytes past the header.
    const off_t high_at = static_cast<off_t>(first) + off_t{kHighest - 1} * static_cast<off_t>(block);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return {};
    const bool written = write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size()) &&
                         pwrite(fd, high.data(), high.size(), high_at) == static_cast<ssize_t>(high.size()) &&
                         ftruncate(fd, off_t{3} << 30) == 0;
    // close() is tested first so that the descriptor is released even when a write failed.
    if (close(fd) != 0 || !written) return {};
    return "offset,n\n" + std::to_string(first + L::kBlockHeaderSize) + ",1\n" +
           std::to_string(high_at + L::kBlockHeaderSize) + ",2\n";
}

}  // namespace pdxtest
