/*
 * Turns arbitrary bytes into text that can stand in a page or a link. Escaping walks the input
 * once: markup characters become entities, bytes that cannot be shown become U+FFFD, and the rest
 * is copied one whole UTF-8 character at a time, as measured by a strict decoder. Percent-encoding
 * looks at single bytes and never at characters, so it loses nothing even when the input is not
 * valid UTF-8.
 */
#include "html.h"

#include <cstdint>

namespace pdxview {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 character at text[i], or 0 (overlong forms,
// surrogates and code points past U+10FFFF are not valid).
size_t utf8_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b = byte(i);
    size_t n;
    uint32_t min, cp;
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) {
        // `min` is the smallest code point that needs n bytes; the check at the end uses it to
        // refuse overlong forms. C0 AF decodes to 0x2F, below 0x80, so the answer is 0.
        n = 2, min = 0x80, cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = b & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to text[i + n - 1].
    if (text.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i + k) & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

void append_escaped(std::string &out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; ++i; continue;
        case '<': out += "&lt;"; ++i; continue;
        case '>': out += "&gt;"; ++i; continue;
        case '"': out += "&quot;"; ++i; continue;
        case '\'': out += "&#39;"; ++i; continue;
        case '\t':
        case '\n':
        case '\r': out += c; ++i; continue;
        default: break;
        }
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F) {
            out += kReplacement;
            ++i;
            continue;
        }
        const size_t n = utf8_length(text, i);
        if (n == 0) {
            out += kReplacement;
            // Steps over one byte only, so the bytes after it are judged on their own: E2 82 41
            // gives two U+FFFD and then "A".
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
}

std::string escaped(std::string_view text) {
    std::string out;
    append_escaped(out, text);
    return out;
}

std::string url_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<uint8_t>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            out += c;
        } else {
            // A space (0x20) becomes %20. The unsigned `b` keeps the index into kHex within 0 to
            // 15 for bytes from 0x80 up.
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

}  // namespace pdxview
