#include "values.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "pdxcat.h"

namespace pdxcat {

namespace {

void append_hex_digits(std::string &out, unsigned char c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
}

void append_hex_byte(std::string &out, unsigned char c) {
    out += "\\x";
    append_hex_digits(out, c);
}

// BLOB labels carry trailing blanks to a fixed width.
std::string trim_blanks(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

}  // namespace

TextDecoder::TextDecoder(const std::string &encoding)
    : cd_(iconv_open("UTF-8", encoding.c_str())), encoding_(encoding) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
        throw Failure{kExitFailure, "iconv does not know the encoding " + encoding};
    }
}

TextDecoder::~TextDecoder() { iconv_close(cd_); }

std::string TextDecoder::to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(bytes.data());
    size_t in_left = bytes.size();
    char buf[1024];
    while (in_left > 0) {
        char *dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd_, &in, &in_left, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // An invalid or incomplete sequence: show its first byte, go on after it.
        append_hex_byte(out, static_cast<unsigned char>(*in));
        ++in;
        --in_left;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char *dst = buf;
    size_t room = sizeof buf;
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    return out;
}

// to_chars with a precision writes what printf's %.*g writes, and with
// from_chars it costs a fraction of snprintf and strtod.
std::string shortest_decimal(double v) {
    char buf[32];
    std::to_chars_result written{};
    for (int digits = 15; digits <= 17; ++digits) {
        written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
        double back = 0;
        const std::from_chars_result read = std::from_chars(buf, written.ptr, back);
        if (read.ec == std::errc() && back == v) break;
    }
    return std::string(buf, written.ptr);
}

std::string iso_date(int32_t day, uintptr_t date_base) {
    // Civil from days (Howard Hinnant's algorithm), days counted from 0000-03-01.
    constexpr int64_t kJulianDayOfMarch1Year0 = 1721120;
    const int64_t z = day + static_cast<int64_t>(date_base) - kJulianDayOfMarch1Year0;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    // YYYY-MM-DD; a year before 0 (only timestamps reach one) keeps four
    // digits after its sign, as ISO 8601's expanded years do.
    char buf[40];
    char *p = buf;
    const bool negative = y < 0;
    char digits[24];
    const auto magnitude = negative ? 0 - static_cast<uint64_t>(y) : static_cast<uint64_t>(y);
    char *end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    if (negative) *p++ = '-';
    for (auto n = end - digits; n < 4; ++n) *p++ = '0';
    p = std::copy(digits, end, p);
    for (const int64_t part : {m, d}) {
        *p++ = '-';
        *p++ = static_cast<char>('0' + part / 10);
        *p++ = static_cast<char>('0' + part % 10);
    }
    return std::string(buf, p);
}

std::string clock_time(int64_t ms) {
    constexpr int64_t kMsPerHour = 3600000;
    std::string out;
    if (ms < 0) out += '-';
    const uint64_t m = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    const uint64_t hours = m / kMsPerHour;
    if (hours < 10) out += '0';
    out += std::to_string(hours);
    const auto two = [&out](uint64_t n) {
        out += ':';
        out += static_cast<char>('0' + n / 10);
        out += static_cast<char>('0' + n % 10);
    };
    two(m / 60000 % 60);
    two(m / 1000 % 60);
    if (const uint64_t milli = m % 1000; milli != 0) {
        out += '.';
        out += static_cast<char>('0' + milli / 100);
        out += static_cast<char>('0' + milli / 10 % 10);
        out += static_cast<char>('0' + milli % 10);
    }
    return out;
}

std::string timestamp(double ms, uintptr_t date_base) {
    constexpr double kExactLimit = 9007199254740992.0;  // 2^53: every ms still exact
    constexpr int64_t kMsPerDay = 86400000;
    if (!std::isfinite(ms) || std::fabs(ms) >= kExactLimit) return shortest_decimal(ms);
    const int64_t total = std::llround(ms);
    int64_t day = total / kMsPerDay;
    if (total % kMsPerDay < 0) --day;  // floor: a time of day is never negative
    return iso_date(static_cast<int32_t>(day), date_base) + ' ' + clock_time(total - day * kMsPerDay);
}

std::string hex_bytes(const std::string &bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) append_hex_digits(out, static_cast<unsigned char>(c));
    return out;
}

Value to_value(const Cell &cell, TextDecoder &decoder, uintptr_t date_base) {
    Value v;
    switch (cell.kind) {
    case Cell::Kind::Empty:
    case Cell::Kind::Blob: break;  // bytes: BlobOutput gives their value
    case Cell::Kind::Short:
    case Cell::Kind::Long:
        v.form = Value::Form::Number;
        v.text = std::to_string(cell.integer);
        v.number = cell.integer;
        break;
    case Cell::Kind::Date:
        v.form = Value::Form::Text;
        v.text = iso_date(cell.integer, date_base);
        break;
    case Cell::Kind::Money:
    case Cell::Kind::Number:
        v.form = Value::Form::Number;
        v.text = shortest_decimal(cell.number);
        v.number = cell.number;
        v.money = cell.kind == Cell::Kind::Money;
        break;
    case Cell::Kind::Text:
    case Cell::Kind::Memo:
        v.form = Value::Form::Text;
        v.text = decoder.to_utf8(cell.bytes);
        break;
    case Cell::Kind::Label:
        v.form = Value::Form::Text;
        v.text = decoder.to_utf8(trim_blanks(cell.bytes));
        break;
    case Cell::Kind::Logical:
        v.form = Value::Form::Boolean;
        v.text = cell.integer != 0 ? "true" : "false";
        break;
    case Cell::Kind::Time:
        v.form = Value::Form::Text;
        v.text = clock_time(cell.integer);
        break;
    case Cell::Kind::Timestamp:
        v.form = Value::Form::Text;
        v.text = timestamp(cell.number, date_base);
        break;
    case Cell::Kind::Bcd:
        // Exact digits: a JSON number, never rounded through a double.
        v.form = Value::Form::Number;
        v.text = cell.bytes;
        break;
    case Cell::Kind::Bytes:
        v.form = Value::Form::Text;
        v.text = hex_bytes(cell.bytes);
        break;
    }
    return v;
}

}  // namespace pdxcat
