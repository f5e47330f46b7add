// The three output formats: aligned text, CSV and JSON lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv_dialect.h"
#include "values.h"

namespace pdxcat {

struct Column {
    std::string name;  // UTF-8
    bool numeric;      // right-aligned in the table format
    int width;         // display width in the table format
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual void begin(const std::vector<Column> &columns) = 0;
    virtual void record(const std::vector<Value> &values) = 0;
};

enum class Format { Table, Csv, Jsonl };

// `csv` is the dialect of Format::Csv; it must outlive the writer.
std::unique_ptr<Writer> make_writer(Format format, FILE *out, const CsvDialect &csv = kDefaultCsv);

// Whether a CSV field must be quoted: it holds a comma, a double quote, CR
// or LF.
bool needs_quotes(std::string_view field);

// The width of the table format's column `c` of `rows`, under `name`: its
// widest text.
int fitted_width(const std::string &name, const std::vector<std::vector<Value>> &rows, size_t c);

// The display width of UTF-8 text: one column per character.
int display_width(const std::string &utf8);
// The display width at which the table format shows `v` before a text is
// cut to its column.
int table_width(const Value &v);

}  // namespace pdxcat
