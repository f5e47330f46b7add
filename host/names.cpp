// The platform-neutral part of platform.h: how names are matched.
#include <algorithm>

#include "platform.h"

namespace pdxcat::platform {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// Of several, the first in byte order, so that the choice does not depend on
// the order of the directory.
std::string matching_name(const std::string &dir, const std::string &name) {
    std::vector<std::string> names;
    if (!directory_entries(dir, names)) return {};
    std::string found;
    for (const std::string &entry : names) {
        if (entry == name) return entry;
        if (same_name_ignoring_case(entry, name) && (found.empty() || entry < found)) found = entry;
    }
    return found;
}

}  // namespace pdxcat::platform
