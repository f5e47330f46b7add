/*
 * Finds the stored position of each BCD field once, in the constructor, then lets check look at
 * the file again for such cells that arrive empty, and warnings turn the counts into text. The
 * descriptor is borrowed: it is not closed here and must stay open as long as check is called.
 */
#include "bcd_audit.h"

#include "platform.h"

#include "reader/table_layout.h"

namespace pdxcat {

namespace {

using pdx::layout::kBcdPresent;
using pdx::layout::kBcdStoredSize;

bool is_bcd(const Field &f) { return f.def.cellKind == PDX_CELL_TEXT && f.def.cellSubKind == PDX_TYPE_BCD; }

}  // namespace

BcdAudit::BcdAudit(const std::vector<Field> &fields, const std::vector<std::string> &names, int fd) : fd_(fd) {
    uint32_t offset = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (is_bcd(fields[i])) watched_.push_back({i, offset, i < names.size() ? names[i] : std::string(), 0});
        // Advances past every field, watched or not, since later offsets depend on it. A BCD field
        // takes kBcdStoredSize bytes whatever its size says; for others only the low byte of size
        // counts.
        offset += is_bcd(fields[i]) ? kBcdStoredSize : static_cast<uint8_t>(fields[i].size);
    }
}

void BcdAudit::check(const Record &r) {
    for (Watched &w : watched_) {
        if (w.index >= r.cells.size() || r.cells[w.index].kind != Cell::Kind::Empty) continue;
        uint8_t flags = 0;
        // The sum is made in 64 bits so that it cannot wrap. A failed read leaves the cell
        // uncounted.
        if (platform::read_at(fd_, &flags, 1, uint64_t{r.offset} + w.offset) == 1 &&
            (flags & kBcdPresent) != 0) {
            ++w.invalid;
        }
    }
}

std::vector<std::string> BcdAudit::warnings() const {
    std::vector<std::string> out;
    for (const Watched &w : watched_) {
        if (w.invalid == 0) continue;
        out.push_back("field " + w.name + ": " + std::to_string(w.invalid) +
                      (w.invalid == 1 ? " BCD cell holds a digit above 9 and prints empty"
                                      : " BCD cells hold a digit above 9 and print empty"));
    }
    return out;
}

}  // namespace pdxcat
