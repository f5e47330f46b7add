// The damage the library reports while pdxcat converts a table (its damage
// routine, PDX_REQ_DAMAGE), gathered per kind and field, and the lines that
// tell a person what is missing and where.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


namespace pdxhost {

class DamageLog {
public:
    // One report of the damage routine; `record` is the record's number
    // from 1 in the reading, or 0 when the reading has no numbers (--record).
    void add(uintptr_t kind, intptr_t field, uint32_t position, uint64_t record) noexcept;

    bool empty() const { return entries_.empty(); }
    // Whether a read or seek of the table or memo file failed.
    bool read_failed() const;

    // What the lines need to know of the table.
    struct Table {
        const std::vector<std::string> &fields;  // the fields' names in UTF-8
        uint32_t header_records;
        uint64_t records_read;
        // Why memo cells show only the text kept in the table ("no memo file
        // NAME", "memo file PATH: reason", ...), and whether the memo file
        // was open when the reading began.
        std::string memo_trouble;
        bool memo_was_open;
        bool memo_fields;  // else the memo file serves BLOB fields only
        // By field: damage that the output does not show (a BLOB printed as
        // its label) is left out.
        const std::vector<bool> &unshown;
    };
    // One line a kind and field, in the order the kinds were first met;
    // failed reads are left to the file's own message.
    std::vector<std::string> lines(const Table &table) const;

private:
    struct Entry {
        uintptr_t kind;
        intptr_t field;
        uint64_t count;
        uint32_t first_position;
        uint64_t first_record;
    };
    std::vector<Entry> entries_;
};

}  // namespace pdxhost
