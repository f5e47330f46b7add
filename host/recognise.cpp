/*
 * Decides from the first bytes of a file whether it is a table to go on with, and decodes its
 * header values. recognise does the file access and passes the bytes to recognise_header, which
 * works on memory alone. There the first check that fails throws, so a TableFacts comes back only
 * when all of them have passed. sibling_words stands apart: it looks at a path's name and never at
 * the file.
 */
#include "recognise.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "pdxfilter.h"
#include "base/table_layout.h"
#include "error.h"
#include "table_file.h"

namespace pdxhost {

namespace {

// The header offsets are the reader's own.
using namespace pdx::layout;
// The code page is the last value read: its two bytes must end exactly where the probe does, or
// u16 would run past `head`.
static_assert(kHeaderProbe == kCodePage + 2);

// File types 0 and 2 are tables (keyed and not); 1 and 3 to 8 are indexes.
constexpr uint8_t kKeyedTable = 0;
constexpr uint8_t kTable = 2;
constexpr uint8_t kLastFileType = 8;
constexpr uint8_t kLargestBlockKiB = 32;
constexpr uint8_t kLastVersionRead = kFirstVersion7;
constexpr size_t kSmallestHeader = 88;  // the field info starts here

constexpr char kSqliteMagic[] = "SQLite format 3";  // and its NUL: 16 bytes

uint16_t u16(const uint8_t *b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The cast comes before the shift because a u16 promotes to int, where a high half of 0x8000 or
// more would not fit.
uint32_t u32(const uint8_t *b, size_t at) {
    return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

// `what` is a phrase without a subject, such as "is empty", so new messages should keep that form.
[[noreturn]] void refuse(const std::string &what) { throw Error{Error::Kind::NotATable, what}; }
[[noreturn]] void system_error(int error) { throw Error{Error::Kind::Io, std::strerror(error), error}; }

}  // namespace

TableFacts recognise(RawFile &file) {
    platform::FileFacts facts;
    if (!file.facts(facts)) system_error(errno);
    if (facts.directory) system_error(EISDIR);
    uint8_t head[kHeaderProbe] = {};
    // Fewer bytes than asked for is no error here; recognise_header judges short files.
    const int64_t read = file.read_at(head, sizeof head, 0);
    if (read < 0) system_error(errno);
    return recognise_header(head, static_cast<size_t>(read), facts.size);
}

TableFacts recognise_header(const uint8_t *bytes, size_t got, uint64_t file_size) {
    // What a shorter file does not hold reads as zero bytes.
    uint8_t head[kHeaderProbe] = {};
    std::memcpy(head, bytes, std::min(got, sizeof head));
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
    f.file_size = file_size;
    const uint8_t file_type = head[kFileType];
    f.field_count = u16(head, kFieldCount);
    f.change_count = head[kChangeCount];
    // This comes before the index test, so that a random file with a type byte of 1, say, is not
    // called an index.
    const bool plausible = f.record_size > 0 && f.header_size >= kSmallestHeader && head[kBlockSizeKiB] >= 1 &&
                           head[kBlockSizeKiB] <= kLargestBlockKiB && f.field_count >= 1 && f.field_count <= 255 &&
                           file_type <= kLastFileType && f.version >= 3;
    if (!plausible) refuse("is not a Paradox table");
    if (file_type != kTable && file_type != kKeyedTable) refuse("is a Paradox index, not a table");
    // The whole file's size is compared, not `got`, which stops at the probe's length even for a
    // large table.
    if (f.file_size < f.header_size) refuse("is too short to be a Paradox table");
    if (f.version > kLastVersionRead) {
        refuse("has the version byte " + std::to_string(f.version) +
               ", newer than Paradox 7 (12), which this filter does not read");
    }

    // The tests run upwards, so each needs only its upper bound: 3 and 4 match exactly, and the
    // last branch is left with kFirstVersion7 alone, since anything newer was refused above.
    f.file_id = f.version == 3                 ? PDX_FILE_ID_V3
                : f.version == 4               ? PDX_FILE_ID_V35
                : f.version < kFirstVersion5   ? PDX_FILE_ID_V4
                : f.version < kFirstVersion7   ? PDX_FILE_ID_V5
                                               : PDX_FILE_ID_V7;
    // Without a key the count stays 0 from the initialiser, whatever the header holds there.
    if (file_type == kKeyedTable) f.key_fields = u16(head, kKeyFieldCount);
    if (f.version >= kFirstLongLayoutVersion) f.code_page = u16(head, kCodePage);
    // The check value lies at a different offset in each header layout; any nonzero value means a
    // password.
    f.password_protected =
        u32(head, f.version >= kFirstLongLayoutVersion ? kEncryptionLong : kEncryptionShort) != 0;
    return f;
}

std::string sibling_words(const std::string &path) {
    const std::string name = path.substr(platform::name_start(path));
    const size_t dot = name.find_last_of('.');
    // A name that starts with its only dot, like ".mb", has no table name before it.
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    // Taken before the extension is lowered, to give the table's extension the same case:
    // "ORDERS.MB" leads to "ORDERS.DB", "orders.px" to "orders.db".
    const bool upper = !ext.empty() && std::isupper(static_cast<unsigned char>(ext[0])) != 0;
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    const char *what = nullptr;
    if (ext == "mb") {
        what = "memo file";
    } else if (ext == "px") {
        what = "primary index";
    } else if (ext.size() == 3 && (ext[0] == 'x' || ext[0] == 'y') &&
               ((hex(ext[1]) && hex(ext[2])) || (ext[1] == 'g' && hex(ext[2])))) {
        what = "secondary index";
    } else if (ext == "val") {
        what = "validity checks";
    } else if (ext == "tv") {
        what = "table view";
    } else if (ext == "fam") {
        what = "family file";
    }
    if (what == nullptr) return {};
    return std::string("the ") + what + " of the table " + name.substr(0, dot) + (upper ? ".DB" : ".db");
}

}  // namespace pdxhost
