// Text of the table's code page as UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "code_page.h"
#include "code_page_check.h"
#include "output_buffer.h"

namespace pdxhost {

// Bytes in a code page to UTF-8 (CodePageConverter); a byte that cannot be
// converted becomes \xNN, and so does a zero byte (\x00).  A single-byte
// code page is converted through a table of its 256 bytes, made with the
// converter.
class TextDecoder {
public:
    enum class Path { Fastest, Iconv };
    // Throws Error when the converter does not know `encoding`.
    // Path::Iconv leaves the table out (the reference the table is tested
    // against).
    explicit TextDecoder(const std::string &encoding, Path path = Path::Fastest);
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;

    // Appends the UTF-8 form of `bytes` to `out`.
    void append_utf8(OutputBuffer &out, std::string_view bytes) {
        if (check_ != nullptr && !check_->see(bytes)) check_ = nullptr;
        if (table_ && bytes.size() <= kPiece) {
            append_piece(out, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
        } else {
            append_long(out, bytes);
        }
    }
    std::string to_utf8(std::string_view bytes);
    // Each byte is a character of its own: a text can be decoded a piece
    // at a time, wherever it is cut.
    bool single_bytes() const { return table_.has_value(); }
    const std::string &encoding() const { return encoding_; }
    // Shows `check` the text decoded from now on, until it has seen enough.
    void watch(CodePageCheck *check) { check_ = check; }

private:
    // One byte's UTF-8 form: at most 4 bytes for a character, 4 for \xNN.
    struct Utf8 {
        char bytes[4];
        uint8_t length;
    };
    using Table = std::array<Utf8, 256>;

    CodePageConverter converter_;
    std::string encoding_;
    std::optional<Table> table_;
    bool ascii_as_is_ = false;  // bytes 1 to 127 of the table are their own UTF-8 form
    std::string converted_;     // the converter's output, on its way to the buffer
    CodePageCheck *check_ = nullptr;

    std::optional<Table> single_byte_table();
    // Bytes decoded through the table at a time: room for their longest
    // form is asked for at once, and a long memo takes no more than it needs.
    static constexpr size_t kPiece = 4096;
    void append_piece(OutputBuffer &out, const unsigned char *bytes, size_t n);
    void append_long(OutputBuffer &out, std::string_view bytes);
};

// Every byte as two lowercase hex digits: at `out`, which has room for
// them (returns their end), or appended.
char *write_hex(char *out, std::string_view bytes);
void append_hex(std::string &out, std::string_view bytes);
std::string hex_bytes(std::string_view bytes);

}  // namespace pdxhost
