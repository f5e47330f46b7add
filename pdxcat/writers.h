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
#include "pdxcat.h"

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
    return {v.form, v.money, false, v.number};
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

// What a BLOB cell of field `field` shows where its bytes are given
// (--blobs).
class BlobFormat {
public:
    virtual Shown append(OutputBuffer &out, const Cell &cell, size_t field) = 0;
    // Whether a BLOB's bytes are written as they come (hex, base64, into
    // its file): for each value of bytes, begin_pieces(), append_piece()
    // for each piece, then end_pieces().
    virtual bool in_pieces() const { return false; }
    virtual void begin_pieces(size_t /*field*/) {}
    virtual void append_piece(OutputBuffer &, std::string_view) {}
    virtual void end_pieces(OutputBuffer &) {}

protected:
    ~BlobFormat() = default;
};

// A cell as it is printed: a BLOB as `blobs` says, the rest as `text` makes
// it.
inline Shown append_cell(OutputBuffer &out, const Cell &cell, size_t field, CellText &text, BlobFormat &blobs) {
    return cell.kind == Cell::Kind::Blob ? blobs.append(out, cell, field) : text.append(out, cell);
}

// A line is made a value at a time, so that the values of a record can come
// as the library hands its cells over: field() for each in turn from the
// first, then end_line(), or cut_line() when the record is no record after
// all.
class Writer {
public:
    virtual ~Writer() = default;
    virtual void begin(const std::vector<Column> &columns) = 0;
    // Value `i` of `row`, the line's next.
    virtual void field(const Row &row, size_t i) = 0;
    virtual void end_line() = 0;
    virtual void cut_line() = 0;
    // The sink that makes a line of each record's cells as they arrive (no
    // record is kept); nullptr for a writer that takes whole records.
    virtual std::unique_ptr<CellSink> lines_of_cells(CellText &, BlobFormat &) { return nullptr; }

    void record(const Row &row) {
        for (size_t i = 0; i < row.size(); ++i) field(row, i);
        end_line();
    }
    void record(const std::vector<Value> &values) { record(ValueRow(values)); }
};

// What a run writes (--format): aligned text, CSV or JSON lines through a
// Writer, an SQL script (--format sql, --schema) or an SQLite database.
enum class Format { Table, Csv, Jsonl, Sql, Sqlite };

// The writer of Table, Csv or Jsonl; `csv` is the dialect of Format::Csv and
// must outlive the writer.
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
