// What the CSV dialect options (--delimiter, --no-header, --null, --quote,
// the date and time formats, --bool, --crlf, --bom) hold.  The defaults are pdxcat's
// RFC 4180 CSV.
#pragma once

#include <cstdint>
#include <string>

#include "values.h"

namespace pdxcat {

// The forms of dates, times, timestamps and logicals are the cells'.
struct CsvDialect : pdxhost::TextForms {
    enum class Quote { Minimal, All, None };
    char delimiter = ',';
    bool header = true;
    std::string null;  // the text of an empty cell, never quoted
    Quote quote = Quote::Minimal;
    bool crlf = false;  // lines end with CR LF, not LF
    bool bom = false;   // UTF-8's byte order mark first, by which spreadsheets know the encoding

    bool is_default() const;
};

inline const CsvDialect kDefaultCsv{};

}  // namespace pdxcat
