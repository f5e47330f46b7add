// What pdxcat's text decoder makes of the bytes of a code page: the Linux
// build's output is what the Windows build's must be (tests/windows).
//   pdx_code_page_dump --known      the names CP1 to CP65535 it converts
//   pdx_code_page_dump --tables     those it converts through tables of its own
//   pdx_code_page_dump NAME         each byte, and each pair of bytes that
//                                   begins above 0x7F: one line each, the
//                                   UTF-8 form in hex
//   pdx_code_page_dump NAME HEX...  the same of each text given in hex
#include <cstdio>
#include <string>

#include "error.h"
#include "text_decoder.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: pdx_code_page_dump --known | --tables | NAME [HEX...]\n", stderr);
        return 2;
    }
    const std::string arg = argv[1];
    if (arg == "--known" || arg == "--tables") {
        for (int page = 1; page < 65536; ++page) {
            const std::string name = "CP" + std::to_string(page);
            if (arg == "--tables") {
                if (pdxhost::single_byte_table(name) != nullptr) std::printf("%s\n", name.c_str());
                continue;
            }
            try {
                pdxhost::TextDecoder decoder(name);
                std::printf("%s\n", name.c_str());
            } catch (const pdxhost::Error &) {
            }
        }
        return 0;
    }
    try {
        pdxhost::TextDecoder decoder(arg);
        const auto line = [&](const std::string &bytes) {
            std::string hex;
            for (const char c : decoder.to_utf8(bytes)) hex += pdxhost::hex_bytes(std::string(1, c));
            std::printf("%s\n", hex.c_str());
        };
        if (argc > 2) {
            for (int i = 2; i < argc; ++i) {
                std::string bytes;
                for (const char *h = argv[i]; h[0] != '\0' && h[1] != '\0'; h += 2) {
                    bytes += static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16));
                }
                line(bytes);
            }
            return 0;
        }
        for (int b = 1; b < 256; ++b) line(std::string(1, static_cast<char>(b)));
        for (int lead = 0x80; lead < 256; ++lead) {
            for (int trail = 1; trail < 256; ++trail) line({static_cast<char>(lead), static_cast<char>(trail)});
        }
    } catch (const pdxhost::Error &f) {
        std::fprintf(stderr, "%s\n", f.message.c_str());
        return 1;
    }
    return 0;
}
