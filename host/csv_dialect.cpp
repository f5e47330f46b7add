/*
 * Fills a CsvDialect from command-line options one at a time, and formats a date and time by a
 * strftime pattern. csv_option calls its value callback only once it has recognised an option that
 * takes a value, so an unknown argument consumes nothing and can be offered to another parser. Bad
 * values leave through bad(), which throws. format_time keeps no state: it replaces the two
 * fraction codes itself, fills a tm by arithmetic and hands the rest to strftime.
 */
#include "csv_dialect.h"

#include <ctime>

#include "pdxcat.h"

namespace pdxcat {

namespace {

[[noreturn]] void bad(const std::string &what) { throw Failure{kExitFailure, what + " (see pdxcat --help)"}; }

// Also holds for year 0 and negative years, since the remainder of an exact multiple is 0 for
// either sign. 1900 is not a leap year, 2000 is.
bool leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

}  // namespace

bool CsvDialect::is_default() const {
    const CsvDialect plain;
    // bool_true is compared as text, not by pointer. It alone tells the --bool choices apart,
    // because csv_option sets both words together and each pair has a different true word.
    return delimiter == plain.delimiter && header && null.empty() && quote == Quote::Minimal &&
           date_format.empty() && time_format.empty() && timestamp_format.empty() &&
           std::string(bool_true) == plain.bool_true;
}

bool csv_option(const std::string &arg, const std::function<std::string()> &value, CsvDialect &d) {
    if (arg == "--delimiter") {
        const std::string v = value();
        // Tab may be given as the word, as a backslash followed by t, or as the character itself.
        // Anything else must be exactly one byte, so a character that takes several bytes in UTF-8
        // is refused.
        if (v == "tab" || v == "\\t" || v == "\t") {
            d.delimiter = '\t';
        } else if (v.size() == 1 && v != "\"" && v != "\r" && v != "\n") {
            d.delimiter = v[0];
        } else {
            bad("--delimiter takes one character other than a double quote, CR or LF (or tab), not '" + v + "'");
        }
    } else if (arg == "--no-header") {
        d.header = false;
    } else if (arg == "--null") {
        d.null = value();
        // The null text is written without quotes, so a character with a meaning in CSV would
        // break the row. An empty text passes.
        if (d.null.find_first_of(std::string("\"\r\n") + d.delimiter) != std::string::npos) {
            bad("--null text must hold no delimiter, double quote, CR or LF");
        }
    } else if (arg == "--quote") {
        const std::string v = value();
        if (v == "minimal") {
            d.quote = CsvDialect::Quote::Minimal;
        } else if (v == "all") {
            d.quote = CsvDialect::Quote::All;
        } else if (v == "none") {
            d.quote = CsvDialect::Quote::None;
        } else {
            bad("unknown --quote '" + v + "': use minimal, all or none");
        }
    } else if (arg == "--date-format" || arg == "--time-format" || arg == "--timestamp-format") {
        // Binds to the one field the option names, so the three options share the store and the
        // check for an empty pattern.
        std::string &pattern = arg == "--date-format" ? d.date_format : arg == "--time-format" ? d.time_format
                                                                                               : d.timestamp_format;
        pattern = value();
        if (pattern.empty()) bad(arg + " needs a strftime pattern");
    } else if (arg == "--bool") {
        const std::string v = value();
        if (v == "true/false") {
            d.bool_false = "false", d.bool_true = "true";
        } else if (v == "1/0") {
            d.bool_false = "0", d.bool_true = "1";
        } else if (v == "T/F") {
            d.bool_false = "F", d.bool_true = "T";
        } else {
            bad("unknown --bool '" + v + "': use true/false, 1/0 or T/F");
        }
    } else {
        return false;
    }
    return true;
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
            // The percent sign and its letter are copied as a pair, so in "%%f" the second percent
            // sign cannot start a fraction code and strftime prints a literal "%f".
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
    // Counts from 0 at 1 January. For 1 March 2024 this gives 59 + 1 - 1 + 1 = 60. Nothing here
    // calls mktime, so the day of the year and the weekday must be filled in by hand for patterns
    // that print them.
    tm.tm_yday = kDaysBefore[(month - 1) % 12] + day - 1 + (month > 2 && leap(year) ? 1 : 0);
    // Zeller's congruence in the proleptic Gregorian calendar; 0 is Sunday.
    const int64_t m = month < 3 ? month + 12 : month;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    const int64_t y = month < 3 ? year - 1 : year;
    const int64_t k = ((y % 400) + 400) % 400;  // the weekday repeats every 400 years
    // The 6 moves the congruence's Saturday-based result to Sunday as 0. For 1 March 2024, k is 24
    // and the sum 1 + 10 + 24 + 6 - 0 + 0 + 6 = 47 leaves 5, a Friday.
    tm.tm_wday = static_cast<int>((day + 13 * (m + 1) / 5 + k + k / 4 - k / 100 + k / 400 + 6) % 7);
    std::string out(expanded.size() * 4 + 64, '\0');
    for (;;) {
        const size_t n = std::strftime(out.data(), out.size(), expanded.c_str(), &tm);
        // strftime returns 0 both when the buffer is too small and when the result is empty. The
        // size limit ends the doubling in the second case, and the result is then an empty string.
        if (n > 0 || out.size() > 65536) {
            out.resize(n);
            return out;
        }
        out.resize(out.size() * 2);
    }
}

}  // namespace pdxcat
