// Files beside a table for tests: an index file of the secondary kind,
// a .VAL with field checks and references, laid out as the host layer
// reads them (host/siblings.cpp names the offsets).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture.h"

namespace pdxtest {

void put16(Bytes &b, size_t at, uint16_t v);  // grows `b` to hold it
void put32(Bytes &b, size_t at, uint32_t v);
void put_text(Bytes &b, size_t at, const std::string &s);  // and its NUL

// A Paradox 4 .Xnn/.XGn file over `fields` (type, each of size 4, and
// name) whose first are the indexed fields, given by their table field
// numbers in `numbers`.
struct IndexSpec {
    uint8_t type = 5;  // 5 .Xnn maintained, 3 not; 8 .XGn maintained, 6 not
    uint32_t records = 3;
    std::vector<std::pair<uint8_t, std::string>> fields;
    std::vector<uint16_t> numbers;
    uint16_t stated = 0;  // header byte 23: the indexed fields and the table's key fields
    uint8_t options = 0;  // header byte 55: 01 case-insensitive, 10 descending, 20 unique
    std::string name;
};
Bytes index_file(const IndexSpec &s);

// A .VAL of change count `change` and version byte `version` for fields
// of `types` (type, size) named `names`: `count` field checks of bytes
// `checks`, and `rules` the referential integrity section (empty: none).
Bytes val_file(uint8_t change, uint8_t version, uint8_t count, const Bytes &checks, const Bytes &rules,
               const std::vector<std::pair<uint8_t, uint8_t>> &types, const std::vector<std::string> &names);

// A field check of field `field` (0-based, into the .VAL's fields): the
// values are stored bytes of the field's type, present when not empty.
Bytes check(uint8_t field, bool required, const Bytes &minimum = {}, const Bytes &maximum = {},
            const Bytes &fallback = {}, const std::string &picture = {}, const std::string &lookup = {});

// A referential integrity rule of one field (1-based positions), to go
// after a u16 count of rules.
Bytes reference(const std::string &name, const std::string &parent, bool cascade, uint16_t mine, uint16_t theirs);

}  // namespace pdxtest
