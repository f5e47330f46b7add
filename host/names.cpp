// The platform-neutral part of platform.h: how a name is matched in a
// directory.
#include "platform.h"

namespace pdxhost::platform {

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

}  // namespace pdxhost::platform
