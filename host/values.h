// Cells as the library hands them over, and the text pdxcat shows for them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "csv_dialect.h"
#include "text_decoder.h"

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
    // Text, Label, Memo: in the table's code page; Blob: as stored; Bcd:
    // ASCII; Bytes.  Valid while its record is handed over.
    std::string_view bytes;
};

// A cell ready for output.
struct Value {
    enum class Form { Empty, Number, Text, Boolean };  // Boolean: text is true or false
    Form form = Form::Empty;
    std::string text;   // UTF-8; for numbers the shortest decimal form
    double number = 0;  // numbers: the value itself
    bool money = false; // shown with two decimals in the table format
};

// What a value's text is, without the text: how a writer quotes and
// aligns it.
struct Shown {
    Value::Form form = Value::Form::Empty;
    double number = 0;
    bool money = false;
};

inline Value shown_value(const Shown &shown, std::string text) {
    return {shown.form, std::move(text), shown.number, shown.money};
}

// The text of cells, appended where the output is made: to_chars digits,
// a table of the code page's bytes, and the dialect's forms for dates,
// times, timestamps and logicals.  The dates met last are kept formatted:
// a table's dates repeat.
class CellText {
public:
    // `decoder` and `dialect` must outlive it.
    CellText(TextDecoder &decoder, uintptr_t date_base, const CsvDialect &dialect = kDefaultCsv);

    // Appends the text of `cell` to `out` (nothing for an empty cell and
    // for a BLOB's bytes, which BlobOutput shows); what it is.
    Shown append(OutputBuffer &out, const Cell &cell);
    // The same as a Value.
    Value value(const Cell &cell);

private:
    struct CachedDate {
        int32_t day;
        uint8_t length;  // 0: none kept here
        char text[27];
    };
    static constexpr size_t kCachedDates = 512;

    TextDecoder &decoder_;
    uintptr_t date_base_;
    const CsvDialect &dialect_;
    std::array<CachedDate, kCachedDates> dates_{};
    OutputBuffer value_;  // value()'s text on its way

    void append_date(OutputBuffer &out, int32_t day);
};

}  // namespace pdxcat
