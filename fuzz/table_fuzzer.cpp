// The whole library through an in-memory host, as a preview and with whole
// values.  The input is
//
//   byte 0    bits 0-2: answer every nth record mark with a stop (0: never)
//             bit 3: restore the saved position into a new PdxData
//             bit 4: the memo file exists
//             bit 5: answer the end mark with a stop
//             bits 6-7: the name the table is opened under
//   byte 1    bits 0-1: the host delivers at most 0 (no limit), 1, 7 or 100
//             bytes a read; bit 2: a file id the library does not know;
//             bit 3: the host moves the table file at each mark; bit 4: a
//             damage routine; bits 5-7: k, to read a record at k/4 of the
//             table file's length too
//   bytes 2-3 the table file's length, little-endian
//   then      the table file, then the memo file
// A table whose header says it is protected is read with a password whose
// check value takes the place of the header's, so that its data blocks and
// memo file are descrambled as they are read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/table_layout.h"

#include "fuzz_host.h"
#include "table_input.h"

namespace {

constexpr uint32_t kReadLimits[] = {0, 1, 7, 100};
const std::string kPassword = "fuzz";

// Where the header keeps the check value, by its version byte; 0 when the
// header is too short to hold it.
size_t check_offset(const std::vector<uint8_t> &table) {
    using namespace pdx::layout;
    if (table.size() <= kVersion) return 0;
    const size_t at = table[kVersion] >= kFirstLongLayoutVersion ? kEncryptionLong : kEncryptionShort;
    return at + kEncryptionSize <= table.size() ? at : 0;
}

// The memo file lies beside the table; the names reach it by path, only as
// a sibling, or not at all.
const std::string kNames[] = {
    "dir/TABLE.DB",
    "C:\\DATA\\TABLE.DB",
    "dir/TABLE",
    "dir/" + std::string(100, 'x') + "/TABLE.DB",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pdxfuzz::TableInput in;
    if (!pdxfuzz::split_table_input(data, size, in)) return 0;
    const uint8_t control = in.control;
    const uint8_t host = in.host;
    const uint8_t *table = in.table;
    const size_t table_size = in.table_size;
    const uint8_t *memo = in.memo;
    const size_t memo_size = in.memo_size;

    std::vector<uint8_t> bytes(table, table + table_size);
    const size_t at = check_offset(bytes);
    const bool locked = at != 0 && std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                               [](uint8_t b) { return b != 0; });
    if (locked) {
        static const uint32_t check = pdxfuzz::password_check(kPassword);
        for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(check >> (8 * i));
    }

    pdxfuzz::MemoryDisk disk;
    disk.max_read = kReadLimits[host & 3];
    disk.put("dir/TABLE.DB", bytes.data(), bytes.size());
    if ((control & 0x10) != 0) disk.put("dir/TABLE.MB", memo, memo_size);

    pdxfuzz::Plan plan;
    plan.stop_every = control & 7;
    plan.fresh_restore = (control & 0x08) != 0;
    plan.stop_at_end = (control & 0x20) != 0;
    plan.table_name = kNames[control >> 6];
    plan.file_id = (host & 4) != 0 ? PDX_FILE_ID_V4 + 1 : pdxfuzz::file_id_for(table, table_size);
    plan.move_file = (host & 8) != 0;
    plan.damage = (host & 0x10) != 0;
    if (locked) plan.password = kPassword;
    if ((host >> 5) != 0) plan.stray_offset = static_cast<uint32_t>(table_size * (host >> 5) / 4);
    pdxfuzz::read_table(disk, plan);
    return 0;
}
