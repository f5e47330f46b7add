#include "csv_dialect.h"

#include "pdxcat.h"

namespace pdxcat {

namespace {

[[noreturn]] void bad(const std::string &what) { throw Failure{kExitFailure, what + " (see pdxcat --help)"}; }

}  // namespace

bool CsvDialect::is_default() const {
    const CsvDialect plain;
    return delimiter == plain.delimiter && header && null.empty() && quote == Quote::Minimal &&
           date_format.empty() && time_format.empty() && timestamp_format.empty() &&
           std::string(bool_true) == plain.bool_true;
}

bool csv_option(const std::string &arg, const std::function<std::string()> &value, CsvDialect &d) {
    if (arg == "--delimiter") {
        const std::string v = value();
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

}  // namespace pdxcat
