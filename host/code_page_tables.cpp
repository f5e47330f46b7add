/*
 * Looks up a single-byte code page by name: the number after "CP", in either case, is parsed and
 * searched for among tables built in at compile time.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>

#include "code_page.h"

namespace pdxhost {

namespace {

struct NumberedTable {
    int page;
    SingleByteTable units;
};

constexpr NumberedTable kTables[] = {
#include "code_page_tables.inc"
};

}  // namespace

const SingleByteTable *single_byte_table(std::string_view encoding) {
    if (encoding.size() < 3 || std::toupper(static_cast<unsigned char>(encoding[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(encoding[1])) != 'P') {
        return nullptr;
    }
    int page = 0;
    const char *end = encoding.data() + encoding.size();
    const auto [ptr, ec] = std::from_chars(encoding.data() + 2, end, page);
    // A partial parse is refused: "CP1252" gives 1252, "CP437x" and "CP0437" nullptr.
    if (ec != std::errc() || ptr != end || encoding[2] == '0') return nullptr;
    const auto *t = std::find_if(std::begin(kTables), std::end(kTables), [&](const NumberedTable &n) { return n.page == page; });
    // Points into static storage, so callers may keep it and never free it.
    return t == std::end(kTables) ? nullptr : &t->units;
}

}  // namespace pdxhost
