// What pdxcat's text decoder makes of each byte and of each pair of bytes
// that begins with one above 0x7F, in one code page: the Linux build's
// output is what the Windows build's must be (tests/windows/wine_test.py).
//   pdx_code_page_dump --known   the names CP1 to CP65535 that it converts
//   pdx_code_page_dump NAME      one line per input, its UTF-8 form in hex
#include <cstdio>
#include <string>

#include "pdxcat.h"
#include "values.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: pdx_code_page_dump --known | NAME\n", stderr);
        return 2;
    }
    const std::string arg = argv[1];
    if (arg == "--known") {
        for (int page = 1; page < 65536; ++page) {
            try {
                pdxcat::TextDecoder decoder("CP" + std::to_string(page));
                std::printf("CP%d\n", page);
            } catch (const pdxcat::Failure &) {
            }
        }
        return 0;
    }
    try {
        pdxcat::TextDecoder decoder(arg);
        const auto line = [&](const std::string &bytes) {
            std::string hex;
            for (const char c : decoder.to_utf8(bytes)) hex += pdxcat::hex_bytes(std::string(1, c));
            std::printf("%s\n", hex.c_str());
        };
        for (int b = 1; b < 256; ++b) line(std::string(1, static_cast<char>(b)));
        for (int lead = 0x80; lead < 256; ++lead) {
            for (int trail = 1; trail < 256; ++trail) line({static_cast<char>(lead), static_cast<char>(trail)});
        }
    } catch (const pdxcat::Failure &f) {
        std::fprintf(stderr, "%s\n", f.message.c_str());
        return 1;
    }
    return 0;
}
