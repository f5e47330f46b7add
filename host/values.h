// Cells as the library hands them over, and the text pdxcat shows for them.
#pragma once

#include <array>
#include <cstdint>
#include <iconv.h>
#include <optional>
#include <string>
#include <string_view>

namespace pdxcat {

// One cell of a record, as received.
struct Cell {
    // Blob: the stored bytes of a BLOB, OLE or graphic field (whole values).
    // Integer: short, long and autoincrement fields.
    enum class Kind { Empty, Integer, Date, Number, Money, Text, Label, Memo, Blob,
                      Logical, Time, Timestamp, Bcd, Bytes };
    Kind kind = Kind::Empty;
    int32_t integer = 0;  // Integer, Date (the day number), Logical, Time (ms)
    double number = 0;    // Number, Money, Timestamp (ms)
    std::string bytes;    // Text, Label, Memo: in the table's code page; Blob: as stored; Bcd: ASCII; Bytes
};

// Bytes in a code page to UTF-8 through iconv; a byte that cannot be
// converted becomes \xNN, and so does a zero byte (\x00).  A single-byte
// code page is converted through a table of its 256 bytes, made with iconv.
class TextDecoder {
public:
    enum class Path { Fastest, Iconv };
    // Throws Failure when iconv does not know `encoding`.  Path::Iconv leaves
    // the table out (the reference the table is tested against).
    explicit TextDecoder(const std::string &encoding, Path path = Path::Fastest);
    ~TextDecoder();
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;

    std::string to_utf8(std::string_view bytes);
    const std::string &encoding() const { return encoding_; }

private:
    // One byte's UTF-8 form: at most 4 bytes for a character, 4 for \xNN.
    struct Utf8 {
        char bytes[4];
        uint8_t length;
    };
    using Table = std::array<Utf8, 256>;

    iconv_t cd_;
    std::string encoding_;
    std::optional<Table> table_;
    std::array<bool, 256> as_is_{};  // the byte is its own UTF-8 form

    std::optional<Table> single_byte_table();
    void convert(std::string &out, std::string_view bytes);
};

// A cell ready for output.
struct Value {
    enum class Form { Empty, Number, Text, Boolean };  // Boolean: text is true or false
    Form form = Form::Empty;
    std::string text;   // UTF-8; for numbers the shortest decimal form
    double number = 0;  // numbers: the value itself
    bool money = false; // shown with two decimals in the table format
};

Value to_value(const Cell &cell, TextDecoder &decoder, uintptr_t date_base);

// The first of %.15g, %.16g and %.17g that reads back as the same double.
std::string shortest_decimal(double v);
// The same by its definition: printed at each precision and read back.
std::string shortest_decimal_by_search(double v);
// Day number plus date base as a Julian day number, in the proleptic
// Gregorian calendar.
struct CivilDate {
    int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};
CivilDate civil_date(int32_t day, uintptr_t date_base);
// The same as YYYY-MM-DD, a year before 0 as -YYYY.
std::string iso_date(int32_t day, uintptr_t date_base);
// Milliseconds since midnight: HH:MM:SS, with .mmm when they are not zero.
std::string clock_time(int64_t ms);
// Milliseconds counted so that whole days are date-cell day numbers: the
// day number and the milliseconds since its midnight; nothing beyond 2^53
// ms, or when not finite.
struct TimestampParts {
    int32_t day;
    int64_t ms_of_day;
};
std::optional<TimestampParts> timestamp_parts(double ms);
// The same as YYYY-MM-DD HH:MM:SS[.mmm]; else the number.
std::string timestamp(double ms, uintptr_t date_base);
// Every byte as two lowercase hex digits.
std::string hex_bytes(const std::string &bytes);

}  // namespace pdxcat
