// Code pages through iconv.
#include <iconv.h>

#include <cerrno>

#include "code_page.h"
#include "error.h"

namespace pdxhost {

const char *const kCodePageConverter = "iconv";
const char *const kCodePageNames = "any name iconv knows";

namespace {

// Writes out what the converter holds back and resets it.
void flush(iconv_t cd, std::string &out) {
    char buf[64];
    char *dst = buf;
    size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
}

}  // namespace

struct CodePageConverter::State {
    iconv_t cd;
};

CodePageConverter::CodePageConverter(const std::string &encoding) {
    const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw Error{Error::Kind::Encoding, std::string(kCodePageConverter) + " does not know the encoding " + encoding};
    }
    state_ = std::make_unique<State>(State{cd});
}

CodePageConverter::~CodePageConverter() { iconv_close(state_->cd); }

void CodePageConverter::convert(std::string &out, std::string_view bytes) {
    const iconv_t cd = state_->cd;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(bytes.data());
    size_t in_left = bytes.size();
    char buf[1024];
    while (in_left > 0) {
        char *dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &in, &in_left, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // An invalid or incomplete sequence: what came before it, which
        // CP1255 and CP1258 hold back for an accent, then its first byte;
        // on after it.
        flush(cd, out);
        append_hex_byte(out, static_cast<unsigned char>(*in));
        ++in;
        --in_left;
    }
    flush(cd, out);
}

}  // namespace pdxhost
