// The damage the library reports while a host reads a table (its damage
// routine, PDX_REQ_DAMAGE), gathered per kind and field, and the lines that
// tell a person what is missing and where, in the library's words
// (PDX_REQ_DAMAGE_KINDS), so that every host says the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdxfilter.h"

namespace pdxhost {

// The library's table of damage kinds, entry kind - 1 for each kind; nullptr
// from a library without it (a host then names the kind's number).
const PdxDamageInfo *damage_kinds(const RoutineTable &routines);

// One kind of damage of one field (or none, -1), as a line says it.
struct DamageSeen {
    uintptr_t kind;
    intptr_t field;
    uint64_t count;
    uint32_t first_position;
    uint64_t first_record;  // from 1 in the reading; 0 when the reading has no numbers
};

// What the lines need to know of the table.
struct DamageContext {
    const PdxDamageInfo *kinds;              // damage_kinds()
    const std::vector<std::string> &fields;  // the fields' names in UTF-8
    uint32_t header_records;
    uint64_t records_read;
    // Why memo cells show only what the table keeps of them ("no memo file
    // NAME", "memo file PATH: reason", ...) (memo_trouble of table_open.h).
    std::string memo_trouble;
};

// The line of `seen`; empty for a failed read, which the file's own message
// tells.
std::string damage_line(const DamageSeen &seen, const DamageContext &table);

class DamageLog {
public:
    // One report of the damage routine; `record` is the record's number
    // from 1 in the reading, or 0 when the reading has no numbers (--record).
    void add(uintptr_t kind, intptr_t field, uint32_t position, uint64_t record) noexcept;

    bool empty() const { return entries_.empty(); }
    // Whether a read or seek of the table or memo file failed.
    bool read_failed() const;

    // One line a kind and field, the fields' in field order and then the
    // table's, each kind in the order first met; a missing memo file one
    // line for every field; failed reads are left to the file's own message.
    // `unshown`, by field: damage the output does not show (a BLOB printed
    // as its label) is left out.
    std::vector<std::string> lines(const DamageContext &table, const std::vector<bool> &unshown = {}) const;

private:
    std::vector<DamageSeen> entries_;
};

}  // namespace pdxhost
