#include "values.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

TextDecoder::TextDecoder(const std::string &encoding, Path path)
    : cd_(iconv_open("UTF-8", encoding.c_str())), encoding_(encoding) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
        throw Failure{kExitFailure, "iconv does not know the encoding " + encoding};
    }
    if (path == Path::Fastest) table_ = single_byte_table();
    if (!table_) return;
    for (int b = 1; b < 256; ++b) {
        const Utf8 &u = (*table_)[static_cast<size_t>(b)];
        as_is_[static_cast<size_t>(b)] = u.length == 1 && static_cast<unsigned char>(u.bytes[0]) == b;
    }
}

TextDecoder::~TextDecoder() { iconv_close(cd_); }

// Code pages whose every byte stands for itself alone.  Others, such as
// CP1255 and CP1258, which iconv composes with the accent that follows a
// letter, and every name not listed go through iconv.
std::optional<TextDecoder::Table> TextDecoder::single_byte_table() {
    static constexpr std::string_view kSingleByte[] = {
        "CP437", "CP737", "CP775", "CP850", "CP852", "CP855", "CP857", "CP860", "CP861", "CP862", "CP863",
        "CP864", "CP865", "CP866", "CP869", "CP874", "CP1250", "CP1251", "CP1252", "CP1253", "CP1254",
        "CP1256", "CP1257"};
    std::string name = encoding_;
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::find(std::begin(kSingleByte), std::end(kSingleByte), name) == std::end(kSingleByte)) return {};
    Table table{};
    for (size_t b = 0; b < 256; ++b) {
        Utf8 &u = table[b];
        std::string one = b == 0 ? std::string("\\x00") : std::string();
        if (b != 0) convert(one, std::string_view(reinterpret_cast<const char *>(&b), 1));
        if (one.size() > sizeof u.bytes) return {};
        std::copy(one.begin(), one.end(), u.bytes);
        u.length = static_cast<uint8_t>(one.size());
    }
    return table;
}

std::string TextDecoder::to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    if (table_) {
        // Runs of bytes that are their own form (ASCII, mostly) in one append.
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
        const size_t n = bytes.size();
        for (size_t i = 0; i < n;) {
            size_t run = i;
            while (run < n && as_is_[b[run]]) ++run;
            out.append(bytes.data() + i, run - i);
            if (run == n) break;
            const Utf8 &u = (*table_)[b[run]];
            out.append(u.bytes, u.length);
            i = run + 1;
        }
        return out;
    }
    for (size_t start = 0;;) {
        const size_t zero = bytes.find('\0', start);
        convert(out, bytes.substr(start, zero == std::string_view::npos ? zero : zero - start));
        if (zero == std::string_view::npos) break;
        append_hex_byte(out, 0);
        start = zero + 1;
    }
    return out;
}

void TextDecoder::convert(std::string &out, std::string_view bytes) {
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
}

// to_chars with a precision writes what printf's %.*g writes.  strtod
// reads back: it rounds once on every machine, where from_chars of a 32-bit
// x87 build can round twice.
std::string shortest_decimal_by_search(double v) {
    char buf[32];
    std::to_chars_result written{};
    for (int digits = 15; digits <= 17; ++digits) {
        written = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::general, digits);
        *written.ptr = '\0';
        if (std::strtod(buf, nullptr) == v) break;
    }
    return std::string(buf, written.ptr);
}

// A decimal of 15 or fewer significant digits that reads back as a normal
// number is what %.15g prints: 15-digit decimals lie at least 9 units in
// the last place apart, so no other one is as near.  Then only %g's layout
// is left to do.
namespace {

constexpr int kPrecision = 15;
constexpr double kFifteenDigits = 1e15;
constexpr int kMostDecimals = 8;
constexpr double kPowersOfTen[kMostDecimals + 1] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// %g's fixed layout of the digits d1 d2 ... dn times 10^(exponent + 1 - n),
// for -4 <= exponent < n <= 16.
std::string fixed_layout(bool negative, const char *digits, int n, int exponent) {
    // Copies of a fixed 16 bytes (digits has 32, buf room for them) and a
    // pointer step: no call for a handful of bytes.
    char buf[48];
    char *p = buf;
    *p = '-';
    p += negative;
    if (exponent < 0) {
        std::memcpy(p, "0.00000", 8);
        p += 1 - exponent;
        std::memcpy(p, digits, 16);
        p += n;
    } else {
        const int whole = exponent + 1;
        std::memcpy(p, digits, 16);
        if (n <= whole) {
            std::memset(p + n, '0', 16);
            p += whole;
        } else {
            p += whole;
            *p = '.';
            std::memcpy(p + 1, digits + whole, 16);
            p += 1 + n - whole;
        }
    }
    return std::string(buf, p);
}

// Most stored values are short decimals: v = m / 10^k exactly as a double
// division (correctly rounded, as reading the decimal back is) for a whole
// m below 10^15 and k of at most 8.  The smallest such k leaves no trailing
// zero in m.
std::optional<std::string> short_decimal(double v) {
    const double magnitude = std::fabs(v);
    if (magnitude >= kFifteenDigits) return {};
    for (int k = 0; k <= kMostDecimals; ++k) {
        const double m = std::nearbyint(magnitude * kPowersOfTen[k]);
        if (m >= kFifteenDigits) return {};
        if (m / kPowersOfTen[k] != magnitude) continue;
        char digits[32];
        const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(m)).ptr - digits);
        const int exponent = n - 1 - k;
        if (exponent < -4) return {};
        return fixed_layout(std::signbit(v), digits, n, exponent);
    }
    return {};
}

}  // namespace

// The shortest digits that read back (to_chars) decide the rest: with 15
// or fewer they are %.15g's; with 16, %.16g reads back exactly when it
// prints them, as they are the nearest of the 16-digit decimals that read
// back; otherwise %.17g, which always does.  Zero's neighbours and what is
// not a number take the search.
std::string shortest_decimal(double v) {
    if (v == 0) return std::signbit(v) ? "-0" : "0";
    if (!std::isnormal(v)) return shortest_decimal_by_search(v);
    if (std::optional<std::string> quick = short_decimal(v)) return std::move(*quick);
    char sci[32];  // [-]d[.ddd]e(+|-)XX
    char *end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char *e = std::find(sci, end, 'e');
    const bool negative = sci[0] == '-';
    char digits[32];
    int n = 0;
    for (const char *p = sci + negative; p < e; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    const auto g_layout = [&](int precision) {
        return exponent < -4 || exponent >= precision ? std::string(sci, end)
                                                      : fixed_layout(negative, digits, n, exponent);
    };
    if (n <= kPrecision) return g_layout(kPrecision);
    char buf[32];
    if (n == kPrecision + 1) {
        const char *at16 = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, n).ptr;
        std::string shortest = g_layout(n);
        if (std::string_view(buf, static_cast<size_t>(at16 - buf)) == shortest) return shortest;
    }
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17).ptr);
}

namespace {

// A year outside 0 to 9999: its sign, then at least four digits.
void append_long_year(char *&p, int64_t y) {
    const bool negative = y < 0;
    char digits[24];
    const auto magnitude = negative ? 0 - static_cast<uint64_t>(y) : static_cast<uint64_t>(y);
    char *end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    if (negative) *p++ = '-';
    for (auto n = end - digits; n < 4; ++n) *p++ = '0';
    p = std::copy(digits, end, p);
}

}  // namespace

CivilDate civil_date(int32_t day, uintptr_t date_base) {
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
    return {yoe + era * 400 + (m <= 2), static_cast<int>(m), static_cast<int>(d)};
}

std::string iso_date(int32_t day, uintptr_t date_base) {
    const auto [y, m, d] = civil_date(day, date_base);
    // YYYY-MM-DD; a year before 0 (only timestamps reach one) keeps four
    // digits after its sign, as ISO 8601's expanded years do.
    char buf[40];
    char *p = buf;
    const auto two_digits = [&p](int64_t part) {
        *p++ = static_cast<char>('0' + part / 10);
        *p++ = static_cast<char>('0' + part % 10);
    };
    if (y >= 0 && y <= 9999) {
        two_digits(y / 100);
        two_digits(y % 100);
    } else {
        append_long_year(p, y);
    }
    for (const int64_t part : {m, d}) {
        *p++ = '-';
        two_digits(part);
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

std::optional<TimestampParts> timestamp_parts(double ms) {
    constexpr double kExactLimit = 9007199254740992.0;  // 2^53: every ms still exact
    constexpr int64_t kMsPerDay = 86400000;
    if (!std::isfinite(ms) || std::fabs(ms) >= kExactLimit) return std::nullopt;
    const int64_t total = std::llround(ms);
    int64_t day = total / kMsPerDay;
    if (total % kMsPerDay < 0) --day;  // floor: a time of day is never negative
    return TimestampParts{static_cast<int32_t>(day), total - day * kMsPerDay};
}

std::string timestamp(double ms, uintptr_t date_base) {
    const std::optional<TimestampParts> parts = timestamp_parts(ms);
    if (!parts) return shortest_decimal(ms);
    return iso_date(parts->day, date_base) + ' ' + clock_time(parts->ms_of_day);
}

std::string hex_bytes(const std::string &bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) append_hex_digits(out, static_cast<unsigned char>(c));
    return out;
}

// Each value is made in place (no string moved after it is written).
Value to_value(const Cell &cell, TextDecoder &decoder, uintptr_t date_base) {
    switch (cell.kind) {
    case Cell::Kind::Empty:
    case Cell::Kind::Blob: break;  // bytes: BlobOutput gives their value
    case Cell::Kind::Integer:
        return {Value::Form::Number, std::to_string(cell.integer), static_cast<double>(cell.integer)};
    case Cell::Kind::Date: return {Value::Form::Text, iso_date(cell.integer, date_base)};
    case Cell::Kind::Money:
    case Cell::Kind::Number:
        return {Value::Form::Number, shortest_decimal(cell.number), cell.number, cell.kind == Cell::Kind::Money};
    case Cell::Kind::Text:
    case Cell::Kind::Memo: return {Value::Form::Text, decoder.to_utf8(cell.bytes)};
    case Cell::Kind::Label: return {Value::Form::Text, decoder.to_utf8(trim_blanks(cell.bytes))};
    case Cell::Kind::Logical: return {Value::Form::Boolean, cell.integer != 0 ? "true" : "false"};
    case Cell::Kind::Time: return {Value::Form::Text, clock_time(cell.integer)};
    case Cell::Kind::Timestamp: return {Value::Form::Text, timestamp(cell.number, date_base)};
    // Exact digits: a JSON number, never rounded through a double.
    case Cell::Kind::Bcd: return {Value::Form::Number, cell.bytes};
    case Cell::Kind::Bytes: return {Value::Form::Text, hex_bytes(cell.bytes)};
    }
    return {};
}

}  // namespace pdxcat
