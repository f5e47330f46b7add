// Cells as the library hands them over, and the text pdxcat shows for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "dates.h"
#include "numbers.h"
#include "text_decoder.h"

namespace pdxhost {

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

// Where a reading that keeps no record (Session::stream) hands the cells
// over: each as soon as it is whole, in field order, then the record's
// mark.  A cell's bytes are valid during its call alone.
class CellSink {
public:
    // What takes the cells of one field: chosen once a table from what the
    // field holds (`kind`, the kind of its cells that are not empty), so
    // that a cell costs one indirect call.
    using Write = void (*)(CellSink &sink, size_t field, const Cell &cell);
    virtual Write writer(Cell::Kind kind) = 0;
    // Whether the values of a field of kind `kind` (a memo's or a BLOB's)
    // are taken as they come, a piece at a time, so that none is held
    // whole: begin_value(), piece() for each piece (its bytes valid during
    // the call alone), end_value() once the next cell or the mark comes.
    virtual bool takes_pieces(Cell::Kind) { return false; }
    virtual void begin_value(size_t, Cell::Kind) {}
    virtual void piece(size_t, std::string_view) {}
    virtual void end_value(size_t) {}
    // Every cell of the record at file offset `offset` has been handed over.
    virtual void record(uint32_t offset) = 0;
    // The cells handed over since the last record belong to none.
    virtual void cut() = 0;
    virtual ~CellSink() = default;
};

// `f` called with `kind` as a constant (a std::integral_constant), so that
// code made for each kind is chosen by one switch.
template <typename F>
decltype(auto) with_kind(Cell::Kind kind, F &&f) {
    using K = Cell::Kind;
    const auto as = [&f](auto k) -> decltype(auto) { return f(k); };
    switch (kind) {
    case K::Integer: return as(std::integral_constant<K, K::Integer>{});
    case K::Date: return as(std::integral_constant<K, K::Date>{});
    case K::Number: return as(std::integral_constant<K, K::Number>{});
    case K::Money: return as(std::integral_constant<K, K::Money>{});
    case K::Text: return as(std::integral_constant<K, K::Text>{});
    case K::Label: return as(std::integral_constant<K, K::Label>{});
    case K::Memo: return as(std::integral_constant<K, K::Memo>{});
    case K::Blob: return as(std::integral_constant<K, K::Blob>{});
    case K::Logical: return as(std::integral_constant<K, K::Logical>{});
    case K::Time: return as(std::integral_constant<K, K::Time>{});
    case K::Timestamp: return as(std::integral_constant<K, K::Timestamp>{});
    case K::Bcd: return as(std::integral_constant<K, K::Bcd>{});
    case K::Bytes: return as(std::integral_constant<K, K::Bytes>{});
    case K::Empty: break;
    }
    return as(std::integral_constant<K, K::Empty>{});
}

// The writer a sink chooses for a field of kind `kind`: its own
// `Sink::write<kind>`.
template <typename Sink>
CellSink::Write writer_of(Cell::Kind kind) {
    return with_kind(kind, [](auto k) -> CellSink::Write { return &Sink::template write<decltype(k)::value>; });
}

// How the cells of dates, times, timestamps and logicals are written:
// strftime patterns, with %f (microseconds) and %L (milliseconds), and the
// words of a logical; empty patterns give the ISO forms.
struct TextForms {
    std::string date_format, time_format, timestamp_format;
    const char *bool_false = "false";
    const char *bool_true = "true";
};

inline const TextForms kIsoForms{};

// A cell ready for output.
struct Value {
    enum class Form : uint8_t { Empty, Number, Text, Boolean };  // Boolean: text is true or false
    Form form = Form::Empty;
    std::string text;   // UTF-8; for numbers the shortest decimal form
    double number = 0;  // numbers: the value itself
    bool money = false; // shown with two decimals in the table format
};

// What a value's text is, without the text: how a writer quotes and
// aligns it.  Sixteen bytes, returned in registers.
struct Shown {
    Value::Form form = Value::Form::Empty;
    bool money = false;
    // Its text is made of kPlainBytes alone (a date, a time, a logical, hex),
    // which neither a CSV field of another delimiter nor a JSON string
    // quotes or escapes: no need to look.
    bool plain = false;
    double number = 0;
};

inline constexpr std::string_view kPlainBytes =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-.: ";

inline Value shown_value(const Shown &shown, std::string text) {
    return {shown.form, std::move(text), shown.number, shown.money};
}

// The text of cells, appended where the output is made: digits in place,
// a table of the code page's bytes, and the forms of dates, times,
// timestamps and logicals.
class CellText {
public:
    // `decoder` and `forms` must outlive it.
    CellText(TextDecoder &decoder, uintptr_t date_base, const TextForms &forms = kIsoForms);

    // Appends the text of `cell` to `out` (nothing for an empty cell and
    // for a BLOB's bytes, which BlobOutput shows); what it is.
    Shown append(OutputBuffer &out, const Cell &cell) {
        return with_kind(cell.kind, [&](auto k) { return append_as<decltype(k)::value>(out, cell); });
    }
    // The same for a cell of kind `K`, which a writer chosen for its field
    // knows: no branch on the kind.  The kinds of most cells inline, the
    // rest in append_other.
    template <Cell::Kind K>
    Shown append_as(OutputBuffer &out, const Cell &cell) {
        using Form = Value::Form;
        if constexpr (K == Cell::Kind::Integer) {
            out.set_end(write_integer(out.room(kIntegerRoom), cell.integer));
            return {Form::Number, false, true, static_cast<double>(cell.integer)};
        } else if constexpr (K == Cell::Kind::Money || K == Cell::Kind::Number) {
            out.set_end(write_shortest_decimal(out.room(kDecimalRoom), cell.number));
            return {Form::Number, K == Cell::Kind::Money, true, cell.number};
        } else if constexpr (K == Cell::Kind::Text) {
            decoder_.append_utf8(out, cell.bytes);
            return {Form::Text};
        } else if constexpr (K == Cell::Kind::Date) {
            if (!iso_dates_) return append_other(out, cell);
            out.set_end(write_iso_date(out.room(kDateRoom), cell.integer, date_base_));
            return {Form::Text, false, true};
        } else {
            return append_other(out, cell);
        }
    }
    // The same as a Value.
    Value value(const Cell &cell);
    // Whether a memo's text can be appended a piece at a time
    // (append_memo_piece), each piece as the library hands it over.
    bool memo_in_pieces() const { return decoder_.single_bytes(); }
    void append_memo_piece(OutputBuffer &out, std::string_view bytes) { decoder_.append_utf8(out, bytes); }

private:
    TextDecoder &decoder_;
    uintptr_t date_base_;
    const TextForms &forms_;
    bool iso_dates_;      // no date pattern
    OutputBuffer value_;  // value()'s text on its way

    Shown append_other(OutputBuffer &out, const Cell &cell);
};

}  // namespace pdxhost
