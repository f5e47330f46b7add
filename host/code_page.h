// A code page's bytes to UTF-8.  code_page_iconv.cpp converts through iconv
// (POSIX systems); code_page_windows.cpp, where MinGW has no iconv, through
// the tables of code_page_tables.inc and MultiByteToWideChar.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pdxhost {

// What knows the code pages, for messages: "iconv does not know ...".
extern const char *const kCodePageConverter;
// The names --encoding takes, for --help: "any name iconv knows".
extern const char *const kCodePageNames;

class CodePageConverter {
public:
    // Throws Error when `encoding` is not known.
    explicit CodePageConverter(const std::string &encoding);
    ~CodePageConverter();
    CodePageConverter(const CodePageConverter &) = delete;
    CodePageConverter &operator=(const CodePageConverter &) = delete;

    // Appends the UTF-8 form of `bytes`; an invalid or incomplete sequence
    // shows its first byte as \xNN, and the conversion goes on after it.
    void convert(std::string &out, std::string_view bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

inline constexpr char kHexDigits[] = "0123456789abcdef";
// "\xNN", the form of a byte that is not converted.
void append_hex_byte(std::string &out, unsigned char c);

// The code pages whose every byte stands for one character alone, each
// byte as iconv converts it (0xffff: not converted); nullptr for a name
// that is not one of them.  CP1255 and CP1258 are not among them: iconv
// composes their letters with the accent that follows.
using SingleByteTable = std::array<uint16_t, 256>;
const SingleByteTable *single_byte_table(std::string_view encoding);

}  // namespace pdxhost
