// The three output formats: aligned text, CSV and JSON lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv_dialect.h"
#include "output_buffer.h"
#include "values.h"

namespace pdxcat {

struct Column {
    std::string name;  // UTF-8
    bool numeric;      // right-aligned in the table format
    int width;         // display width in the table format
};

// One line's values, each appended by its maker where the writer's output
// is made, so that no value is copied on its way.
class Row {
public:
    virtual size_t size() const = 0;
    virtual Shown append(size_t i, OutputBuffer &out) const = 0;

protected:
    ~Row() = default;
};

// Appends a value made whole; what it is.
inline Shown append_value(OutputBuffer &out, const Value &v) {
    out += v.text;
    return {v.form, v.number, v.money};
}

// A row of values already made.
class ValueRow final : public Row {
public:
    explicit ValueRow(const std::vector<Value> &values) : values_(values) {}
    size_t size() const override { return values_.size(); }
    Shown append(size_t i, OutputBuffer &out) const override { return append_value(out, values_[i]); }

private:
    const std::vector<Value> &values_;
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual void begin(const std::vector<Column> &columns) = 0;
    virtual void record(const Row &row) = 0;
    void record(const std::vector<Value> &values) { record(ValueRow(values)); }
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
// Widens the number columns of the table format, which are never cut, to
// the widths of `row`'s numbers.
void widen(std::vector<Column> &columns, const Row &row);

}  // namespace pdxcat
