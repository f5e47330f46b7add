/*
 * Turns the library's damage reports into sentences for a person. DamageLog::add folds reports of
 * the same kind and field into one entry that keeps a count and the first place; DamageLog::lines
 * then sorts a copy of the entries and has damage_line word them from the library's table of
 * kinds. That table comes from damage_kinds and may be null, in which case a line gives the kind's
 * number instead.
 */
#include "damage.h"

#include <algorithm>
#include <utility>

namespace pdxhost {

namespace {

bool is_read(uintptr_t kind) { return kind == PDX_DAMAGE_TABLE_READ || kind == PDX_DAMAGE_MEMO_READ; }

std::string counted(uint64_t n, const PdxDamageInfo &info) {
    return std::to_string(n) + " " + (n == 1 ? info.one : info.many);
}

std::string record_at(uint64_t record, uint32_t offset) {
    const std::string at = "at offset " + std::to_string(offset);
    return record != 0 ? "record " + std::to_string(record) + ", " + at : "the record " + at;
}

}  // namespace

const PdxDamageInfo *damage_kinds(const RoutineTable &routines) {
    PdxRequest kinds = pdx_request(PDX_REQ_DAMAGE_KINDS, nullptr, 0);
    // A table with fewer than PDX_DAMAGE_TABLE_READ entries is refused, because damage_line
    // indexes it with kind - 1 for kinds up to that one. The entries are not copied here.
    if (pdx_send(routines.VwDoSpecial, &kinds) != PDX_REQ_DONE || kinds.count < PDX_DAMAGE_TABLE_READ) return nullptr;
    return static_cast<const PdxDamageInfo *>(kinds.items);
}

std::string damage_line(const DamageSeen &e, const DamageContext &t) {
    if (is_read(e.kind)) return {};
    // Kind 0 must fail this test: kind - 1 below is unsigned and would wrap to a huge index.
    const bool known = t.kinds != nullptr && e.kind >= 1 && e.kind <= PDX_DAMAGE_TABLE_READ;
    const std::string first = e.count == 1 ? "in " : "the first in ";
    if (!known) return "damage of kind " + std::to_string(e.kind) + " (" + first + record_at(e.first_record, e.first_position) + ")";
    const PdxDamageInfo &info = t.kinds[e.kind - 1];
    if (e.kind == PDX_DAMAGE_MEMO_MISSING) {
        return t.memo_trouble + "; " + info.words;
    }
    if (info.endsWalk != 0) {
        const std::string promise = "the header promises " + std::to_string(t.header_records) + " records; " +
                                    std::to_string(t.records_read) + " were read: " + info.words + " ";
        if (info.scope == PDX_DAMAGE_SCOPE_CHAIN) return promise + "the block at offset " + std::to_string(e.first_position);
        return promise + record_at(e.first_record, e.first_position);
    }
    if (info.scope != PDX_DAMAGE_SCOPE_CELL) {
        return counted(e.count, info) + " " + info.words + " (" + (e.count == 1 ? "at offset " : "the first at offset ") +
               std::to_string(e.first_position) + ")";
    }
    const std::string field = e.field >= 0 && static_cast<size_t>(e.field) < t.fields.size()
                                  ? t.fields[static_cast<size_t>(e.field)]
                                  : "?";
    return "field " + field + ": " + counted(e.count, info) + " " + info.words + " (" + first +
           record_at(e.first_record, e.first_position) + ")";
}

void DamageLog::add(uintptr_t kind, intptr_t field, uint32_t position, uint64_t record) noexcept {
    for (DamageSeen &e : entries_) {
        // Position and record stay those of the first report; a repeat only raises the count.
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
    return std::any_of(entries_.begin(), entries_.end(), [](const DamageSeen &e) { return is_read(e.kind); });
}

std::vector<std::string> DamageLog::lines(const DamageContext &table, const std::vector<bool> &unshown) const {
    std::vector<std::string> out;
    std::vector<DamageSeen> entries = entries_;
    std::stable_sort(entries.begin(), entries.end(), [](const DamageSeen &a, const DamageSeen &b) {
        // As an unsigned number -1 is the largest value, so entries of no field sort after fields
        // 0, 1, 2; the stable sort keeps the order first met within a field.
        return static_cast<uintptr_t>(a.field) < static_cast<uintptr_t>(b.field);
    });
    bool memo_missing = false;  // one line for the table: the memo file is the trouble
    for (const DamageSeen &e : entries) {
        if (e.field >= 0 && static_cast<size_t>(e.field) < unshown.size() && unshown[static_cast<size_t>(e.field)]) {
            continue;
        }
        // Tested after the unshown fields, so a hidden field does not use up the single line. The
        // exchange runs only for this kind and yields false the first time.
        if (e.kind == PDX_DAMAGE_MEMO_MISSING && std::exchange(memo_missing, true)) continue;
        std::string line = damage_line(e, table);
        if (!line.empty()) out.push_back(std::move(line));
    }
    return out;
}

}  // namespace pdxhost
