// The cell decoders, through a table of one field built around the input,
// as a preview and with whole values:
//
//   byte 0    bits 0-4: the field's type code; bit 5: a damage routine;
//             bits 6-7: the version byte, 0 as byte 2 says, 1 to 3 the
//             Paradox 5 and 7 bytes 10 to 12
//   byte 1    the field's size
//   byte 2    bits 0-2: records - 1; bit 3: the memo file exists; bits 4-5:
//             the host delivers at most 0 (no limit), 1, 7 or 100 bytes a
//             read; bit 6: the long header layout; bit 7: stop at every mark
//   then      the records, size bytes each (a BCD field 17), then the memo
//             file
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_host.h"
#include "support/fixture.h"

namespace {

constexpr size_t kPrefix = 3;
constexpr size_t kMaxInput = 1u << 16;
constexpr uint32_t kReadLimits[] = {0, 1, 7, 100};
constexpr uint8_t kShortLayout = 3;
constexpr uint8_t kLongLayout = 9;
constexpr uint8_t kTypeBits = 0x1F;
constexpr uint8_t kVersionBelowFirst5 = 9;  // + 1 to 3: version bytes 10 to 12

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kPrefix || size > kMaxInput) return 0;
    const uint8_t type = data[0] & kTypeBits;
    const uint8_t later_version = data[0] >> 6;
    const uint8_t field_size = data[1];
    const uint8_t control = data[2];
    const size_t records = (control & 7u) + 1;

    pdxtest::Table t;
    const uint8_t older_version = (control & 0x40) != 0 ? kLongLayout : kShortLayout;
    t.version(later_version != 0 ? static_cast<uint8_t>(kVersionBelowFirst5 + later_version) : older_version)
        .field(type, field_size, "F");
    const uint8_t *p = data + kPrefix;
    const uint8_t *end = data + size;
    for (size_t i = 0; i < records; ++i) {
        const size_t n = std::min<size_t>(pdxtest::stored_size(type, field_size), static_cast<size_t>(end - p));
        t.record({pdxtest::Bytes(p, p + n)});
        p += n;
    }
    const pdxtest::Bytes table = t.build();

    pdxfuzz::MemoryDisk disk;
    disk.max_read = kReadLimits[(control >> 4) & 3];
    disk.put("dir/TABLE.DB", table.data(), table.size());
    if ((control & 0x08) != 0) disk.put("dir/TABLE.MB", p, static_cast<size_t>(end - p));

    pdxfuzz::Plan plan;
    plan.file_id = pdxfuzz::file_id_for(table.data(), table.size());
    plan.stop_every = (control & 0x80) != 0 ? 1 : 0;
    plan.damage = (data[0] & 0x20) != 0;
    pdxfuzz::read_table(disk, plan);
    return 0;
}
