#include "recognise.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "pdxcat.h"
#include "pdxfilter.h"
#include "platform.h"
#include "base/table_layout.h"

namespace pdxcat {

namespace {

// The header offsets are the reader's own.
using namespace pdx::layout;
constexpr size_t kProbeSize = kCodePage + 2;

// File types 0 and 2 are tables (keyed and not); 1 and 3 to 8 are indexes.
constexpr uint8_t kKeyedTable = 0;
constexpr uint8_t kTable = 2;
constexpr uint8_t kLastFileType = 8;
constexpr uint8_t kLargestBlockKiB = 32;
constexpr uint8_t kLastVersionRead = kFirstVersion7;
constexpr size_t kSmallestHeader = 88;  // the field info starts here

constexpr char kSqliteMagic[] = "SQLite format 3";  // and its NUL: 16 bytes

uint16_t u16(const uint8_t *b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t u32(const uint8_t *b, size_t at) {
    return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

[[noreturn]] void refuse(const std::string &what) { throw Failure{kExitNotATable, what}; }
[[noreturn]] void system_error(int error) { throw Failure{kExitFailure, std::strerror(error)}; }

}  // namespace

TableFacts recognise(int fd) {
    platform::FileFacts facts;
    if (!platform::facts_of(fd, facts)) system_error(errno);
    if (facts.directory) system_error(EISDIR);

    uint8_t head[kProbeSize] = {};
    const int64_t read = platform::read_at(fd, head, sizeof head, 0);
    if (read < 0) system_error(errno);
    const auto got = static_cast<size_t>(read);

    if (got == 0) refuse("is empty");
    if (got >= sizeof kSqliteMagic && std::memcmp(head, kSqliteMagic, sizeof kSqliteMagic) == 0) {
        refuse("is an SQLite database");
    }
    if (got <= kVersion) refuse("is too short to be a Paradox table");

    TableFacts f{};
    f.version = head[kVersion];
    f.record_size = u16(head, kRecordSize);
    f.header_size = u16(head, kHeaderSize);
    f.block_size = head[kBlockSizeKiB] * 1024u;
    f.record_count = u32(head, kRecordCount);
    f.file_size = facts.size;
    const uint8_t file_type = head[kFileType];
    f.field_count = u16(head, kFieldCount);
    const bool plausible = f.record_size > 0 && f.header_size >= kSmallestHeader && head[kBlockSizeKiB] >= 1 &&
                           head[kBlockSizeKiB] <= kLargestBlockKiB && f.field_count >= 1 && f.field_count <= 255 &&
                           file_type <= kLastFileType && f.version >= 3;
    if (!plausible) refuse("is not a Paradox table");
    if (file_type != kTable && file_type != kKeyedTable) refuse("is a Paradox index, not a table");
    if (f.file_size < f.header_size) refuse("is too short to be a Paradox table");
    if (f.version > kLastVersionRead) {
        refuse("has the version byte " + std::to_string(f.version) +
               ", newer than Paradox 7 (12), which this filter does not read");
    }

    f.file_id = f.version == 3                 ? PDX_FILE_ID_V3
                : f.version == 4               ? PDX_FILE_ID_V35
                : f.version < kFirstVersion5   ? PDX_FILE_ID_V4
                : f.version < kFirstVersion7   ? PDX_FILE_ID_V5
                                               : PDX_FILE_ID_V7;
    if (file_type == kKeyedTable) f.key_fields = u16(head, kKeyFieldCount);
    if (f.version >= kFirstLongLayoutVersion) f.code_page = u16(head, kCodePage);
    return f;
}

}  // namespace pdxcat
