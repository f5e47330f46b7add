// Running pdxcat as a separate process and comparing the CSV it prints.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace conformance {

struct Outcome {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs the pdxcat under test with these arguments (after the program name).
Outcome run_pdxcat(const std::vector<std::string> &args);

using CsvRecord = std::vector<std::string>;

// One CSV line as pdxcat writes it: a field is quoted only when it holds a
// comma, a double quote, CR or LF; a quote inside is doubled; LF ends it.
std::string csv_line(const CsvRecord &fields);

// Splits RFC 4180 text into records; the first is the header line.
std::vector<CsvRecord> parse_csv(std::string_view text);

// Success when the two texts are the same bytes; otherwise names the first
// record and field that differ (by the header's field names), or, when they
// parse alike, the first byte that differs.
testing::AssertionResult same_csv(const std::string &expected, const std::string &actual);

// The manifest's expected column when it names a refusal, exit N "message":
// the status and the words stderr must hold.
struct ExpectedExit {
    int status = 0;
    std::string message;
};
std::optional<ExpectedExit> expected_exit(const std::string &column);

// The arguments of the manifest's option column: words split at blanks,
// "-" for none.
std::vector<std::string> split_options(const std::string &column);

// The rows of DIR/MANIFEST.tsv, each cell under the name its column has in
// the header line; no rows when the file is absent.
using ManifestRow = std::map<std::string, std::string>;
std::vector<ManifestRow> read_manifest(const std::string &dir);

// The shortest of %.15g, %.16g and %.17g that reads back as the same double,
// as pdxcat prints numbers.
std::string shortest_decimal(double v);

// A file's bytes; empty when it cannot be read.
std::string slurp(const std::string &path);

// A test case's name from a table's file name: every character but letters
// and digits as _, "absent" for none.
std::string case_name_of(const std::string &file);

}  // namespace conformance
