/*
 * Tells a plain dialect from one with options set, field by field, so a new option must be tested
 * here too.
 */
#include "csv_dialect.h"

#include <string>

namespace pdxcat {

bool CsvDialect::is_default() const {
    const CsvDialect plain;
    return delimiter == plain.delimiter && header && null.empty() && quote == Quote::Minimal &&
           date_format.empty() && time_format.empty() && timestamp_format.empty() &&
           std::string(bool_true) == plain.bool_true && !crlf && !bom;
}

}  // namespace pdxcat
