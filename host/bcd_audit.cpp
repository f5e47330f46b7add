#include "bcd_audit.h"

#include <unistd.h>

#include <cstdio>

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
        offset += is_bcd(fields[i]) ? kBcdStoredSize : static_cast<uint8_t>(fields[i].size);
    }
}

void BcdAudit::check(const Record &r) {
    for (Watched &w : watched_) {
        if (w.index >= r.cells.size() || r.cells[w.index].kind != Cell::Kind::Empty) continue;
        uint8_t flags = 0;
        if (pread(fd_, &flags, 1, static_cast<off_t>(uint64_t{r.offset} + w.offset)) == 1 &&
            (flags & kBcdPresent) != 0) {
            ++w.invalid;
        }
    }
}

bool BcdAudit::report(const std::string &file) const {
    bool any = false;
    for (const Watched &w : watched_) {
        if (w.invalid == 0) continue;
        std::fprintf(stderr, "pdxcat: %s: field %s: %llu BCD %s a digit above 9 and %s empty\n", file.c_str(),
                     w.name.c_str(), static_cast<unsigned long long>(w.invalid),
                     w.invalid == 1 ? "cell holds" : "cells hold", w.invalid == 1 ? "prints" : "print");
        any = true;
    }
    return any;
}

}  // namespace pdxcat
