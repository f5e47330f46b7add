#include "damage.h"

#include <algorithm>

#include "pdxfilter.h"

namespace pdxhost {

namespace {

bool is_read(uintptr_t kind) { return kind == PDX_DAMAGE_TABLE_READ || kind == PDX_DAMAGE_MEMO_READ; }

bool is_walk_end(uintptr_t kind) {
    return kind == PDX_DAMAGE_RECORD_CUT || kind == PDX_DAMAGE_CHAIN_END || kind == PDX_DAMAGE_CHAIN_LOOP ||
           kind == PDX_DAMAGE_CHAIN_OUTSIDE;
}

std::string counted(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string record_at(uint64_t record, uint32_t offset) {
    const std::string at = "at offset " + std::to_string(offset);
    return record != 0 ? "record " + std::to_string(record) + ", " + at : "the record " + at;
}

}  // namespace

void DamageLog::add(uintptr_t kind, intptr_t field, uint32_t position, uint64_t record) noexcept {
    for (Entry &e : entries_) {
        if (e.kind == kind && e.field == field) {
            ++e.count;
            return;
        }
    }
    try {
        entries_.push_back({kind, field, 1, position, record});
    } catch (...) {
        // Out of memory: the reading goes on, and the kind is lost.
    }
}

bool DamageLog::read_failed() const {
    for (const Entry &e : entries_) {
        if (is_read(e.kind)) return true;
    }
    return false;
}

std::vector<std::string> DamageLog::lines(const Table &t) const {
    std::vector<std::string> out;
    bool memo_missing = false;  // one line for the table: the memo file is the trouble
    // The fields' lines in field order, then the table's.
    std::vector<Entry> entries = entries_;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return static_cast<uintptr_t>(a.field) < static_cast<uintptr_t>(b.field);
    });
    for (const Entry &e : entries) {
        if (is_read(e.kind)) continue;
        if (e.field >= 0 && static_cast<size_t>(e.field) < t.unshown.size() && t.unshown[static_cast<size_t>(e.field)]) {
            continue;
        }
        const std::string field =
            e.field >= 0 && static_cast<size_t>(e.field) < t.fields.size() ? t.fields[static_cast<size_t>(e.field)] : "?";
        const std::string place =
            (e.count == 1 ? "in " : "the first in ") + record_at(e.first_record, e.first_position);
        const auto cells = [&](const char *one, const char *many, const char *what) {
            return "field " + field + ": " + counted(e.count, one, many) + " " + what + " (" + place + ")";
        };
        std::string line;
        switch (e.kind) {
        case PDX_DAMAGE_BCD_DIGITS:
            line = cells("BCD cell holds a digit above 9 and prints", "BCD cells hold a digit above 9 and print",
                         "empty");
            break;
        case PDX_DAMAGE_MEMO_CUT:
            line = cells("value", "values", "cut short by the end of the memo file, printed as far as it goes");
            break;
        case PDX_DAMAGE_MEMO_OUTSIDE:
            line = cells("value", "values", "outside the memo file, printed empty");
            break;
        case PDX_DAMAGE_MEMO_MISMATCH:
            line = cells("value", "values",
                         "whose length or modification number the memo file's entry does not match, printed empty");
            break;
        case PDX_DAMAGE_MEMO_SHARED:
            line = cells("value", "values",
                         "that other records gave already, past what the memo file holds, printed empty");
            break;
        case PDX_DAMAGE_MEMO_MISSING:
            if (memo_missing) continue;
            memo_missing = true;
            line = t.memo_fields ? t.memo_trouble + (t.memo_was_open ? "; from then on" : "") +
                                       "; memo cells show only the text kept in the table"
                                 : "no memo file found; BLOB cells hold only the bytes kept in the table";
            break;
        case PDX_DAMAGE_RECORD_PLACE:
            line = counted(e.count, "block's records run", "blocks' records run") +
                   " past its end; the reading goes on with the next block (" +
                   (e.count == 1 ? "at offset " : "the first at offset ") + std::to_string(e.first_position) + ")";
            break;
        default:
            if (!is_walk_end(e.kind)) {
                line = "damage of kind " + std::to_string(e.kind) + " (" + place + ")";
                break;
            }
            line = "the header promises " + std::to_string(t.header_records) + " records; " +
                   std::to_string(t.records_read) + " were read: ";
            switch (e.kind) {
            case PDX_DAMAGE_RECORD_CUT:
                line += "the file ends inside " + record_at(e.first_record, e.first_position);
                break;
            case PDX_DAMAGE_CHAIN_END:
                line += "the chain of blocks ends in the block at offset " + std::to_string(e.first_position);
                break;
            case PDX_DAMAGE_CHAIN_LOOP:
                line += "the chain of blocks comes back to the block at offset " + std::to_string(e.first_position);
                break;
            default:
                line += "the chain of blocks leads out of the file at offset " + std::to_string(e.first_position);
                break;
            }
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace pdxhost
