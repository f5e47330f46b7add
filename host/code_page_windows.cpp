// Code pages on Windows, where MinGW has no iconv.  The single-byte code
// pages go through tables made from glibc's iconv (code_page_tables.inc),
// so that every byte comes out as the Linux build prints it; MultiByteToWide-
// Char decodes those where the Windows tables and iconv's differ (it maps
// bytes iconv refuses to private-use characters).  Every other code page
// goes through MultiByteToWideChar, a character at a time, with the same
// \xNN for what it cannot convert.
#include <windows.h>

#include <cctype>
#include <charconv>

#include "code_page.h"
#include "error.h"

namespace pdxhost {

const char *const kCodePageConverter = "pdxcat";
const char *const kCodePageNames = "a CPnnn Windows knows";

namespace {

constexpr uint16_t kNotConverted = 0xffff;

// The number of a "CPnnn" name that Windows knows, else 0.
UINT windows_code_page(const std::string &encoding) {
    if (encoding.size() < 3 || std::toupper(static_cast<unsigned char>(encoding[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(encoding[1])) != 'P' || encoding[2] == '0') {
        return 0;
    }
    UINT page = 0;
    const char *end = encoding.data() + encoding.size();
    const auto [ptr, ec] = std::from_chars(encoding.data() + 2, end, page);
    if (ec != std::errc() || ptr != end || page == CP_UTF7 || page == CP_UTF8) return 0;
    return IsValidCodePage(page) ? page : 0;
}

void append_utf8(std::string &out, const wchar_t *units, int count) {
    char buf[16];
    const int n = WideCharToMultiByte(CP_UTF8, 0, units, count, buf, sizeof buf, nullptr, nullptr);
    out.append(buf, static_cast<size_t>(n > 0 ? n : 0));
}

}  // namespace

struct CodePageConverter::State {
    const SingleByteTable *table;
    UINT page;
    CPINFO info;
};

CodePageConverter::CodePageConverter(const std::string &encoding) {
    const SingleByteTable *table = single_byte_table(encoding);
    const UINT page = table != nullptr ? 0 : windows_code_page(encoding);
    CPINFO info{};
    if (table == nullptr && (page == 0 || !GetCPInfo(page, &info))) {
        throw Error{Error::Kind::Encoding, std::string(kCodePageConverter) + " does not know the encoding " + encoding};
    }
    state_ = std::make_unique<State>(State{table, page, info});
}

CodePageConverter::~CodePageConverter() = default;

void CodePageConverter::convert(std::string &out, std::string_view bytes) {
    const State &s = *state_;
    for (size_t i = 0; i < bytes.size();) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        if (s.table != nullptr) {
            const wchar_t unit = (*s.table)[first];
            if (unit == kNotConverted) {
                append_hex_byte(out, first);
            } else {
                append_utf8(out, &unit, 1);
            }
            ++i;
            continue;
        }
        const size_t length = s.info.MaxCharSize > 1 && IsDBCSLeadByteEx(s.page, first) && i + 1 < bytes.size() ? 2 : 1;
        wchar_t units[4];
        const int n = MultiByteToWideChar(s.page, MB_ERR_INVALID_CHARS, bytes.data() + i, static_cast<int>(length),
                                          units, 4);
        if (n <= 0) {
            // An invalid or incomplete sequence: its first byte, then on after it.
            append_hex_byte(out, first);
            ++i;
            continue;
        }
        append_utf8(out, units, n);
        i += length;
    }
}

}  // namespace pdxhost
