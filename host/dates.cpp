#include "dates.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "numbers.h"

namespace pdxhost {

namespace {

constexpr int64_t kMsPerDay = 86400000;

bool leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }


// The number must lie from 0 to 99. Returning the position after the pair lets calls nest.
char *two_digits(char *p, int64_t n) {
    put_pair(p, static_cast<uint64_t>(n));
    return p + 2;
}

// A year outside 0 to 9999: its sign, then at least four digits.
char *long_year(char *p, int64_t y) {
    const bool negative = y < 0;
    char digits[24];
    // Negating in unsigned arithmetic avoids overflow at the smallest int64_t value.
    const auto magnitude = negative ? 0 - static_cast<uint64_t>(y) : static_cast<uint64_t>(y);
    char *end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    if (negative) *p++ = '-';
    // The zeros follow the sign, so -5 becomes "-0005"; 10000 needs none.
    for (auto n = end - digits; n < 4; ++n) *p++ = '0';
    return std::copy(digits, end, p);
}

}  // namespace

namespace {

// Counting years from 1 March puts the leap day last, so month lengths follow one fixed pattern.
// Julian day 2440588 less this constant is 719468, which comes out as 1970-01-01.
constexpr int64_t kJulianDayOfMarch1Year0 = 1721120;

}  // namespace

CivilDate civil_date_by_eras(int32_t day, uintptr_t date_base) {
    // Civil from days (Howard Hinnant's algorithm), days counted from 0000-03-01.
    const int64_t z = day + static_cast<int64_t>(date_base) - kJulianDayOfMarch1Year0;
    // Rounds down for negative days too, which keeps the day within the era from 0 to 146096. For
    // z = -1 the era is -1 and that day is 146096, giving 29 February of year 0.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from 0 for March to 11 for February; any five months running from March or
    // August have 153 days. January and February belong to the next calendar year, hence the
    // year's correction below.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2), static_cast<int>(m), static_cast<int>(d)};
}

// Days from 0000-03-01 below 2^30 (years 0 to 2.9 million, every stored
// date after 1 BC) by Neri and Schneider's Euclidean affine functions: the
// same dates in a few multiplications; the rest by eras.
CivilDate civil_date(int32_t day, uintptr_t date_base) {
    const int64_t z = day + static_cast<int64_t>(date_base) - kJulianDayOfMarch1Year0;
    if (z < 0 || z >= int64_t{1} << 30) return civil_date_by_eras(day, date_base);
    // The bound on z makes this fit: the largest value, 4 * (2^30 - 1) + 3, is exactly 2^32 - 1.
    const auto n1 = static_cast<uint32_t>(4 * z + 3);
    const uint32_t century = n1 / 146097;
    const uint32_t n2 = n1 % 146097 | 3;
    // One product holds two results: the high 32 bits are the year within the century and the low
    // 32 bits are the fraction of that year, from which the day is taken next. For z = 719468 they
    // give century 19, year 69 and day 306.
    const uint64_t p2 = uint64_t{2939745} * n2;
    const auto year_of_century = static_cast<uint32_t>(p2 >> 32);
    const uint32_t day_of_year = static_cast<uint32_t>(p2) / 2939745 / 4;
    // The high 16 bits give the month, 3 to 14, and the low bits divided by 2141 give the day from
    // 0. Day 306 gives 853059, so month 13 and day 0: 1 January, in the year after the counted
    // one.
    const uint32_t n3 = 2141 * day_of_year + 197913;
    const uint32_t month = n3 >> 16;
    const uint32_t day_of_month = (n3 & 0xFFFF) / 2141;
    const bool january_or_february = day_of_year >= 306;
    return {int64_t{100} * century + year_of_century + january_or_february,
            static_cast<int>(january_or_february ? month - 12 : month), static_cast<int>(day_of_month + 1)};
}

// A year before 0 (only timestamps reach one) keeps four digits after its
// sign, as ISO 8601's expanded years do.
char *write_iso_date(char *out, int32_t day, uintptr_t date_base) {
    const auto [y, m, d] = civil_date(day, date_base);
    // Splitting 1997 into 19 and 97 keeps both halves within what two_digits takes, so other years
    // must go to long_year.
    char *p = y >= 0 && y <= 9999 ? two_digits(two_digits(out, y / 100), y % 100) : long_year(out, y);
    *p = '-';
    p = two_digits(p + 1, m);
    *p = '-';
    return two_digits(p + 1, d);
}

char *write_clock_time(char *out, int64_t ms) {
    constexpr int64_t kMsPerHour = 3600000;
    char *p = out;
    if (ms < 0) *p++ = '-';
    const uint64_t m = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    const uint64_t hours = m / kMsPerHour;
    p = hours < 100 ? two_digits(p, static_cast<int64_t>(hours)) : std::to_chars(p, out + kDateRoom, hours).ptr;
    // Each part from what the one before leaves: one division each.
    const uint64_t in_hour = m - hours * kMsPerHour;
    const uint64_t minutes = in_hour / 60000;
    const uint64_t in_minute = in_hour - minutes * 60000;
    const uint64_t seconds = in_minute / 1000;
    *p = ':';
    p = two_digits(p + 1, static_cast<int64_t>(minutes));
    *p = ':';
    p = two_digits(p + 1, static_cast<int64_t>(seconds));
    if (const uint64_t milli = in_minute - seconds * 1000; milli != 0) {
        *p = '.';
        p = two_digits(p + 1, static_cast<int64_t>(milli / 10));
        *p++ = static_cast<char>('0' + milli % 10);
    }
    return p;
}

std::optional<TimestampParts> timestamp_parts(double ms) {
    constexpr double kExactLimit = 9007199254740992.0;  // 2^53: every ms still exact
    if (!std::isfinite(ms) || std::fabs(ms) >= kExactLimit) return std::nullopt;
    // Rounded half away from zero, as llround does, without its call: the
    // whole part and the fraction of a double below 2^53 are exact.
    int64_t total = static_cast<int64_t>(ms);
    const double fraction = ms - static_cast<double>(total);
    total += fraction >= 0.5 ? 1 : fraction <= -0.5 ? -1 : 0;
    int64_t day = total / kMsPerDay;
    if (total % kMsPerDay < 0) --day;  // floor: a time of day is never negative
    return TimestampParts{static_cast<int32_t>(day), total - day * kMsPerDay};
}

char *write_timestamp(char *out, double ms, uintptr_t date_base) {
    const std::optional<TimestampParts> parts = timestamp_parts(ms);
    // A value with no date, such as NaN, is still printed as a number, so the cell does not go
    // blank.
    if (!parts) return write_shortest_decimal(out, ms);
    char *p = write_iso_date(out, parts->day, date_base);
    *p = ' ';
    return write_clock_time(p + 1, parts->ms_of_day);
}

std::string iso_date(int32_t day, uintptr_t date_base) {
    char buf[kDateRoom];
    return std::string(buf, write_iso_date(buf, day, date_base));
}

std::string clock_time(int64_t ms) {
    char buf[kDateRoom];
    return std::string(buf, write_clock_time(buf, ms));
}

std::string timestamp(double ms, uintptr_t date_base) {
    char buf[kTimestampRoom];
    return std::string(buf, write_timestamp(buf, ms, date_base));
}

std::string format_time(const std::string &pattern, int64_t year, int month, int day, int64_t ms_of_day) {
    static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // %f and %L first: strftime knows neither.
    std::string expanded;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            expanded += pattern[i];
            continue;
        }
        const char c = pattern[++i];
        char digits[8];
        if (c == 'f') {
            std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(ms_of_day % 1000 * 1000));
            expanded += digits;
        } else if (c == 'L') {
            std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(ms_of_day % 1000));
            expanded += digits;
        } else {
            expanded += '%';
            expanded += c;
        }
    }
    std::tm tm{};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = static_cast<int>(ms_of_day / 3600000);
    tm.tm_min = static_cast<int>(ms_of_day / 60000 % 60);
    tm.tm_sec = static_cast<int>(ms_of_day / 1000 % 60);
    tm.tm_yday = kDaysBefore[(month - 1) % 12] + day - 1 + (month > 2 && leap(year) ? 1 : 0);
    // Zeller's congruence in the proleptic Gregorian calendar; 0 is Sunday.
    const int64_t m = month < 3 ? month + 12 : month;
    const int64_t y = month < 3 ? year - 1 : year;
    const int64_t k = ((y % 400) + 400) % 400;  // the weekday repeats every 400 years
    tm.tm_wday = static_cast<int>((day + 13 * (m + 1) / 5 + k + k / 4 - k / 100 + k / 400 + 6) % 7);
    std::string out(expanded.size() * 4 + 64, '\0');
    for (;;) {
        const size_t n = std::strftime(out.data(), out.size(), expanded.c_str(), &tm);
        if (n > 0 || out.size() > 65536) {
            out.resize(n);
            return out;
        }
        out.resize(out.size() * 2);
    }
}

}  // namespace pdxhost
