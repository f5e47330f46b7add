// Dates, times and timestamps as pdxcat prints them: ISO 8601 forms of the
// library's day numbers and milliseconds, written where the caller wants
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pdxhost {

// Day number plus date base as a Julian day number, in the proleptic
// Gregorian calendar.
struct CivilDate {
    int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};
CivilDate civil_date(int32_t day, uintptr_t date_base);
// The same by 400-year eras alone (Howard Hinnant's algorithm), for every
// day number.
CivilDate civil_date_by_eras(int32_t day, uintptr_t date_base);

// Room each write_ function needs at `out`.
inline constexpr size_t kDateRoom = 32;
inline constexpr size_t kTimestampRoom = 80;

// YYYY-MM-DD, a year before 0 as -YYYY; returns the end.
char *write_iso_date(char *out, int32_t day, uintptr_t date_base);
// Milliseconds since midnight: HH:MM:SS, with .mmm when they are not zero.
char *write_clock_time(char *out, int64_t ms);
// Milliseconds counted so that whole days are date-cell day numbers: the
// day number and the milliseconds since its midnight; nothing beyond 2^53
// ms, or when not finite.
struct TimestampParts {
    int32_t day;
    int64_t ms_of_day;
};
std::optional<TimestampParts> timestamp_parts(double ms);
// The same as YYYY-MM-DD HH:MM:SS[.mmm]; else the number.
char *write_timestamp(char *out, double ms, uintptr_t date_base);

// `pattern` (strftime's, with %f for microseconds and %L for milliseconds)
// for the civil date and time.
std::string format_time(const std::string &pattern, int64_t year, int month, int day, int64_t ms_of_day);

// The same as strings.
std::string iso_date(int32_t day, uintptr_t date_base);
std::string clock_time(int64_t ms);
std::string timestamp(double ms, uintptr_t date_base);

}  // namespace pdxhost
