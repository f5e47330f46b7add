// Values as CSV and JSON lines write them, for the expected outputs.
#pragma once

#include <string>

namespace e2e {

// A CSV field in quotes, a quote inside doubled.
inline std::string csv_quoted(const std::string &s) {
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + '"';
}

// A JSON string of text with quotes, CR and LF in it.
inline std::string json_quoted(const std::string &s) {
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\\\"") : c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return q + '"';
}

}  // namespace e2e
