#include "text_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pdxhost {

void append_hex_byte(std::string &out, unsigned char c) {
    out += "\\x";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
}

namespace {

// Each byte's two digits, stored with one move.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (size_t b = 0; b < pairs.size(); ++b) pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 15]};
    return pairs;
}();

}  // namespace

char *write_hex(char *out, std::string_view bytes) {
    for (const char ch : bytes) {
        std::memcpy(out, kHexPairs[static_cast<unsigned char>(ch)].data(), 2);
        out += 2;
    }
    return out;
}

void append_hex(std::string &out, std::string_view bytes) {
    const size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    write_hex(out.data() + at, bytes);
}

std::string hex_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    append_hex(out, bytes);
    return out;
}

TextDecoder::TextDecoder(const std::string &encoding, Path path) : converter_(encoding), encoding_(encoding) {
    if (path == Path::Fastest) table_ = single_byte_table();
    if (!table_) return;
    ascii_as_is_ = true;
    for (int b = 1; b < 128; ++b) {
        const Utf8 &u = (*table_)[static_cast<size_t>(b)];
        ascii_as_is_ &= u.length == 1 && static_cast<unsigned char>(u.bytes[0]) == b;
    }
}

// Code pages whose every byte stands for itself alone; every other name goes
// through the converter.
std::optional<TextDecoder::Table> TextDecoder::single_byte_table() {
    if (pdxhost::single_byte_table(encoding_) == nullptr) return {};
    Table table{};
    for (size_t b = 0; b < 256; ++b) {
        Utf8 &u = table[b];
        std::string one = b == 0 ? std::string("\\x00") : std::string();
        if (b != 0) converter_.convert(one, std::string_view(reinterpret_cast<const char *>(&b), 1));
        if (one.size() > sizeof u.bytes) return {};
        std::copy(one.begin(), one.end(), u.bytes);
        u.length = static_cast<uint8_t>(one.size());
    }
    return table;
}

namespace {

// Whether each of the eight bytes of `w` lies in 1 to 127: no high bit set,
// and no zero byte, whose subtraction borrows.
bool all_ascii(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    return ((w | (w - kOnes)) & kHighBits) == 0;
}

}  // namespace

void TextDecoder::append_long(OutputBuffer &out, std::string_view bytes) {
    if (!table_) {
        converted_.clear();
        for (size_t start = 0;;) {
            const size_t zero = bytes.find('\0', start);
            converter_.convert(converted_, bytes.substr(start, zero == std::string_view::npos ? zero : zero - start));
            if (zero == std::string_view::npos) break;
            append_hex_byte(converted_, 0);
            start = zero + 1;
        }
        out.append(converted_);
        return;
    }
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t done = 0; done < bytes.size(); done += kPiece) {
        const size_t n = std::min(bytes.size() - done, kPiece);
        append_piece(out, b + done, n);
    }
}

// Eight ASCII bytes at a time where they stand for themselves, else a
// byte's form from the table, copied as a whole word.
void TextDecoder::append_piece(OutputBuffer &out, const unsigned char *b, size_t n) {
    char *const start = out.room(n * sizeof(Utf8::bytes));
    size_t i = 0;
    // While every byte so far is written as itself, the last eight at the
    // end go over some written already: a short text takes two words.
    if (ascii_as_is_ && n >= 8) {
        for (;;) {
            const size_t at = std::min(i, n - 8);
            uint64_t w;
            std::memcpy(&w, b + at, 8);
            if (!all_ascii(w)) break;
            std::memcpy(start + at, &w, 8);
            i = at + 8;
            if (i == n) {
                out.set_end(start + n);
                return;
            }
        }
    }
    char *p = start + i;
    while (i < n) {
        if (ascii_as_is_ && n - i >= 8) {
            uint64_t w;
            std::memcpy(&w, b + i, 8);
            if (all_ascii(w)) {
                std::memcpy(p, &w, 8);
                p += 8;
                i += 8;
                continue;
            }
        }
        const Utf8 &u = (*table_)[b[i++]];
        std::memcpy(p, u.bytes, sizeof u.bytes);
        p += u.length;
    }
    out.set_end(p);
}

std::string TextDecoder::to_utf8(std::string_view bytes) {
    OutputBuffer out;
    append_utf8(out, bytes);
    return std::string(out.view());
}

}  // namespace pdxhost
