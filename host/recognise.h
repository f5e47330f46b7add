// What pdxcat learns from a file's first bytes before it hands the file to
// the library: whether it is a Paradox table of a version the filter reads,
// and the header values it shows itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pdxhost {

class RawFile;

struct TableFacts {
    uint8_t version;       // the version byte
    int file_id;           // the id passed to VwStreamOpen
    uint32_t record_count; // all 32 bits
    uint16_t field_count;
    uint16_t key_fields;   // the leading fields that form the key; 0 in a table without one
    uint16_t record_size;
    uint16_t header_size;
    uint32_t block_size;
    uint16_t code_page;    // 0: the header names none
    uint8_t change_count;  // a .VAL beside the table holds the same
    uint64_t file_size;
    bool password_protected;  // the header keeps a password's check value
};

// The bytes of a header that recognise_header looks at.
inline constexpr size_t kHeaderProbe = 108;

// What the first `got` bytes of a file (kHeaderProbe, fewer when the file
// is shorter) of `file_size` bytes say.  Throws Error NotATable with a
// message saying what the file is when it is not a table the filter reads.
TableFacts recognise_header(const uint8_t *head, size_t got, uint64_t file_size);

// The same, read from `file`; throws Error Io with the system's message
// when the file cannot be read.
TableFacts recognise(RawFile &file);

// What the file `path` is by its extension when it is one of the files
// that lie beside a Paradox table, and the table it belongs to: "the memo
// file of the table T.db"; empty for any other name.
std::string sibling_words(const std::string &path);

}  // namespace pdxhost
