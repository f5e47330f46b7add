// What pdxcat learns from a file's first bytes before it hands the file to
// the library: whether it is a Paradox table of a version the filter reads,
// and the header values it shows itself.
#pragma once

#include <cstdint>

namespace pdxhost {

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
    uint64_t file_size;
};

// Reads the header of the open file `fd`.  Throws Error NotATable with a
// message saying what the file is when it is not a table the filter reads,
// and Error Io with the system's message when the file cannot be read.
TableFacts recognise(int fd);

}  // namespace pdxhost
