// The CSV dialect options (--delimiter, --no-header, --null, --quote, the
// date and time formats, --bool): what they hold and the cell values they
// make.  The defaults are pdxcat's RFC 4180 CSV.
#pragma once

#include <cstdint>
#include <functional>
#include <string>


namespace pdxcat {

struct CsvDialect {
    enum class Quote { Minimal, All, None };
    char delimiter = ',';
    bool header = true;
    std::string null;  // the text of an empty cell, never quoted
    Quote quote = Quote::Minimal;
    // strftime patterns, with %f (microseconds) and %L (milliseconds);
    // empty: pdxcat's ISO forms.
    std::string date_format, time_format, timestamp_format;
    const char *bool_false = "false";
    const char *bool_true = "true";

    bool is_default() const;
};

inline const CsvDialect kDefaultCsv{};

// Takes `arg` when it is a CSV dialect option, reading its value with
// `value`; throws Failure on a bad value.  False for any other option.
bool csv_option(const std::string &arg, const std::function<std::string()> &value, CsvDialect &d);

// `pattern` (strftime's, with %f and %L) for the civil date and time.
std::string format_time(const std::string &pattern, int64_t year, int month, int day, int64_t ms_of_day);

}  // namespace pdxcat
