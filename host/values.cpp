/*
 * Writes the text of the cell kinds that append_as does not write inline, at the end of an output
 * buffer, and returns a Shown that tells a writer how to quote and align it. Memos and labels go
 * through the shared decoder; dates, times, timestamps and logicals follow forms_. value() takes
 * the same path by way of append, into value_, and returns a copy.
 */
#include "values.h"

namespace pdxhost {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// BLOB labels carry trailing blanks to a fixed width.
std::string_view trim_blanks(std::string_view s) {
    const size_t last = s.find_last_not_of(' ');
    // "ab  " gives last = 1 and keeps 2 bytes; a label that is empty or all blanks gives npos and
    // becomes empty.
    return s.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

}  // namespace


// iso_dates_ is settled here once, so a date pattern changed in `forms` later does not switch the
// path append_as takes.
CellText::CellText(TextDecoder &decoder, uintptr_t date_base, const TextForms &forms)
    : decoder_(decoder), date_base_(date_base), forms_(forms), iso_dates_(forms.date_format.empty()) {}

Shown CellText::append_other(OutputBuffer &out, const Cell &cell) {
    using Form = Value::Form;
    switch (cell.kind) {
    case Cell::Kind::Empty:
    case Cell::Kind::Blob: break;
    case Cell::Kind::Date: {
        // A pattern's date (the ISO form is append's own).
        const CivilDate c = civil_date(cell.integer, date_base_);
        out += format_time(forms_.date_format, c.year, c.month, c.day, 0);
        // plain stays false, since a pattern can put a comma or a quote in the text.
        return {Form::Text};
    }
    case Cell::Kind::Integer:
    case Cell::Kind::Money:
    case Cell::Kind::Number:
    case Cell::Kind::Text: break;  // append's own
    case Cell::Kind::Memo: decoder_.append_utf8(out, cell.bytes); return {Form::Text};
    case Cell::Kind::Label: decoder_.append_utf8(out, trim_blanks(cell.bytes)); return {Form::Text};
    case Cell::Kind::Logical:
        out += cell.integer != 0 ? forms_.bool_true : forms_.bool_false;
        return {Form::Boolean, false, true};
    case Cell::Kind::Time:
        // A time outside the day keeps pdxcat's form.
        if (forms_.time_format.empty() || cell.integer < 0 || cell.integer >= kMsPerDay) {
            out.set_end(write_clock_time(out.room(kDateRoom), cell.integer));
            return {Form::Text, false, true};
        }
        // 0 to 86399999 ms get here; the date only fills format_time's arguments.
        out += format_time(forms_.time_format, 1900, 1, 1, cell.integer);
        return {Form::Text};
    case Cell::Kind::Timestamp: {
        // Beyond 2^53 ms, or not finite, it is the number.
        const std::optional<TimestampParts> parts = timestamp_parts(cell.number);
        if (forms_.timestamp_format.empty() || !parts) {
            out.set_end(write_timestamp(out.room(kTimestampRoom), cell.number, date_base_));
            return {Form::Text, false, true};
        }
        const CivilDate c = civil_date(parts->day, date_base_);
        out += format_time(forms_.timestamp_format, c.year, c.month, c.day, parts->ms_of_day);
        return {Form::Text};
    }
    // Exact digits: a JSON number, never rounded through a double.
    case Cell::Kind::Bcd: out += cell.bytes; return {Form::Number, false, true};
    case Cell::Kind::Bytes:
        out.set_end(write_hex(out.room(2 * cell.bytes.size()), cell.bytes));
        return {Form::Text, false, true};
    }
    // Form::Empty, with nothing appended.
    return {};
}

Value CellText::value(const Cell &cell) {
    // Without this the text of the previous cell would precede this one's.
    value_.clear();
    const Shown shown = append(value_, cell);
    return shown_value(shown, std::string(value_.view()));
}

}  // namespace pdxhost
