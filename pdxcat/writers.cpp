#include "writers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "byte_set.h"
#include "pdxcat.h"

namespace pdxcat {

namespace {

void put(FILE *out, std::string_view s) { std::fwrite(s.data(), 1, s.size(), out); }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string two_decimals(double v) {
    char buf[400];  // %.2f of the largest double has 309 digits
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// What the table format shows for a value: money with two decimals, and
// control characters, which would break the lines and columns, as blanks.
std::string table_text(const Value &v) {
    std::string text = v.money ? two_decimals(v.number) : v.text;
    for (char &ch : text) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
    }
    return text;
}

// A JSON object must not repeat a key: a name that an earlier column took
// gets _2 (or _3, ...) appended, passing over the names of other columns.
std::vector<std::string> unique_keys(const std::vector<Column> &columns) {
    std::set<std::string> names, taken;
    for (const Column &c : columns) names.insert(c.name);
    std::vector<std::string> keys;
    for (const Column &c : columns) {
        std::string key = c.name;
        for (int n = 1; taken.count(key) != 0 || (n > 1 && names.count(key) != 0);) {
            key = c.name + "_" + std::to_string(++n);
        }
        taken.insert(key);
        keys.push_back(std::move(key));
    }
    return keys;
}

// What a CSV field of the default dialect must quote.
constexpr ByteSet kCsvSpecial{',', '"', '\r', '\n'};

// What a JSON string escapes: the quote, the backslash and control characters.
constexpr ByteSet kJsonEscaped{{'"', '\\'}, 0x20};

}  // namespace

bool needs_quotes(std::string_view field) { return kCsvSpecial.in(field); }

namespace {

// The table format is no hot path: it makes each value whole.
Value row_value(const Row &row, size_t i) {
    OutputBuffer text;
    const Shown shown = row.append(i, text);
    return shown_value(shown, std::string(text.view()));
}

}  // namespace

namespace {

// A writer's lines made of cells as they arrive: for each field its own
// field() with the cell formatting of the field's kind, chosen once.
template <typename W>
class LineSink final : public CellSink {
public:
    LineSink(W &writer, CellText &text, BlobFormat &blobs) : writer_(writer), text_(text), blobs_(blobs) {}
    Write writer(Cell::Kind kind) override { return writer_of<LineSink>(kind); }
    void record(uint32_t) override { writer_.end_line(); }
    void cut() override { writer_.cut_line(); }
    // A memo's text goes into the line as it comes, and so do a BLOB's
    // bytes when BlobFormat writes them as they come.
    bool takes_pieces(Cell::Kind kind) override {
        return kind == Cell::Kind::Memo ? text_.memo_in_pieces() : kind == Cell::Kind::Blob && blobs_.in_pieces();
    }
    void begin_value(size_t field, Cell::Kind kind) override {
        blob_ = kind == Cell::Kind::Blob;
        blob_begun_ = false;
        if (!blob_) writer_.begin_text(field);
    }
    void piece(size_t field, std::string_view bytes) override {
        if (!blob_) {
            writer_.add_text([&](OutputBuffer &out) { text_.append_memo_piece(out, bytes); });
            return;
        }
        if (bytes.empty()) return;
        if (!blob_begun_) {
            writer_.begin_text(field);
            blobs_.begin_pieces(field);
        }
        blob_begun_ = true;
        writer_.add_text([&](OutputBuffer &out) { blobs_.append_piece(out, bytes); });
    }
    void end_value(size_t field) override {
        if (!blob_ || blob_begun_) {
            if (blob_) writer_.add_text([&](OutputBuffer &out) { blobs_.end_pieces(out); });
            writer_.end_text();
        } else {
            write_other(*this, field, Cell{});  // an empty BLOB is an empty cell, as a whole one
        }
    }

    // A cell of a field of kind `K`; an empty one, one of another kind and
    // a BLOB's bytes (which BlobFormat shows) by what it is.
    template <Cell::Kind K>
    static void write(CellSink &sink, size_t field, const Cell &cell) {
        auto &s = static_cast<LineSink &>(sink);
        if (K != Cell::Kind::Empty && K != Cell::Kind::Blob && cell.kind == K) {
            s.writer_.add_field(field, [&](OutputBuffer &out) { return s.text_.template append_as<K>(out, cell); });
        } else {
            write_other(s, field, cell);
        }
    }

private:
    // Apart, so that the frame of the other kinds' formatting costs a cell
    // of the field's own kind nothing.
    [[gnu::noinline]] static void write_other(LineSink &s, size_t field, const Cell &cell) {
        s.writer_.add_field(field, [&](OutputBuffer &out) { return append_cell(out, cell, field, s.text_, s.blobs_); });
    }

    W &writer_;
    CellText &text_;
    BlobFormat &blobs_;
    bool blob_ = false;        // the value in pieces is a BLOB's
    bool blob_begun_ = false;  // ... and has bytes in the line
};

// Lines gathered and written 64 KiB at a time, and what is left when the
// writer goes.  A line being made can be cut: only whole lines are written.
class GatheringWriter : public Writer {
public:
    explicit GatheringWriter(FILE *out) : out_(out) {}
    ~GatheringWriter() override { put(out_, line_.view()); }
    void cut_line() override {
        line_.truncate(line_start_);
        line_out_ = false;
    }

protected:
    // The text of a value that is held until it is whole, at most: a longer
    // one is written out as it comes.
    static constexpr size_t kHeldText = size_t{1} << 22;

    OutputBuffer line_;  // lines gathered for one write, kept so that a line costs no allocation
    size_t line_start_ = 0;  // where the line being made starts
    bool crlf_ = false;      // lines end with CR LF
    bool line_out_ = false;  // the line being made has been written in part: it can no longer be cut

    // Writes what is gathered, the line being made so far included.
    void write_out() {
        put(out_, line_.view());
        line_.clear();
        line_start_ = 0;
        line_out_ = true;
    }
    // Writes what is gathered once it is a write's worth.
    void write_out_at_size() {
        if (line_.size() >= kGathered) write_out();
    }

    // Ends the line being made.
    void next_line() {
        if (crlf_) line_ += '\r';
        line_ += '\n';
        if (line_.size() >= kGathered) {
            put(out_, line_.view());
            line_.clear();
        }
        line_start_ = line_.size();
        line_out_ = false;
    }
    // Writes the lines before the one being made, which goes.
    void write_whole_lines() {
        put(out_, line_.view().substr(0, line_start_));
        line_.clear();
        line_start_ = 0;
    }

private:
    static constexpr size_t kGathered = 65536;
    FILE *out_;
};

// Quoted only when the field holds a comma, a double quote, CR or LF; a
// quote inside is doubled.  Lines end with LF (RFC 4180's CR LF with
// --crlf).  The dialect's options change the delimiter, the header, empty
// cells and the quoting.
class CsvWriter : public GatheringWriter {
public:
    CsvWriter(FILE *out, const CsvDialect &dialect)
        : GatheringWriter(out), d_(dialect), special_{d_.delimiter, '"', '\r', '\n'} {
        crlf_ = d_.crlf;
        if (d_.bom) {
            line_ += "\xEF\xBB\xBF";
            line_start_ = line_.size();
        }
        // With another delimiter a number may hold it (a point, a digit).
        for (const char c : std::string_view("+-.0123456789eEinfa")) plain_numbers_ &= !special_.has(c);
        plain_texts_ = kPlainBytes.find(d_.delimiter) == std::string_view::npos && d_.quote != CsvDialect::Quote::All;
    }

    void begin(const std::vector<Column> &columns) override {
        names_.clear();
        for (const Column &c : columns) names_.push_back(c.name);
        if (!d_.header) return;
        for (size_t i = 0; i < columns.size(); ++i) {
            start_field(i);
            const size_t start = line_.size();
            line_ += columns[i].name;
            quote_from(start, i);
        }
        finish_line();
    }
    void field(const Row &row, size_t i) override {
        add_field(i, [&](OutputBuffer &out) { return row.append(i, out); });
    }
    // Field `i`, its text appended by `append`.
    template <typename Append>
    void add_field(size_t i, const Append &append) {
        if (i == 0) ++records_;
        start_field(i);
        const size_t start = line_.size();
        const Shown shown = append(line_);
        // A number's digits, sign, point and exponent need no quotes.
        if (shown.form == Value::Form::Number && plain_numbers_ && d_.quote != CsvDialect::Quote::All) return;
        if (shown.plain && plain_texts_) return;
        if (shown.form == Value::Form::Empty && !d_.null.empty()) {
            line_ += d_.null;
            return;
        }
        quote_from(start, i);
    }
    // A text field made of pieces: held until it is whole and then quoted
    // as any field, unless it grows beyond kHeldText.  Then it is quoted
    // (but with --quote none) whatever the rest holds, and written as it
    // comes.
    void begin_text(size_t i) {
        if (i == 0) ++records_;
        start_field(i);
        text_field_ = i;
        text_start_ = line_.size();
        text_out_ = false;
    }
    template <typename Append>
    void add_text(const Append &append) {
        const size_t start = line_.size();
        append(line_);
        if (text_out_) {
            quote_going(start);
            write_out_at_size();
        } else if (line_.size() - text_start_ > kHeldText) {
            quote_going(text_start_);
            if (d_.quote != CsvDialect::Quote::None) {
                // The opening quote before what is held.
                const size_t n = line_.size() - text_start_;
                char *at = line_.room(1) - n;
                std::memmove(at + 1, at, n);
                *at = '"';
                line_.set_end(at + n + 1);
            }
            text_out_ = true;
            write_out();
        }
    }
    void end_text() {
        if (!text_out_) {
            quote_from(text_start_, text_field_);
        } else if (d_.quote != CsvDialect::Quote::None) {
            line_ += '"';
        }
    }
    void end_line() override { finish_line(); }
    void cut_line() override {
        GatheringWriter::cut_line();
        fields_ = 0;
    }
    std::unique_ptr<CellSink> lines_of_cells(CellText &text, BlobFormat &blobs) override {
        return std::make_unique<LineSink<CsvWriter>>(*this, text, blobs);
    }

private:
    const CsvDialect &d_;
    ByteSet special_;
    bool plain_numbers_ = true;
    bool plain_texts_ = true;  // a plain text needs no quotes
    std::vector<std::string> names_;
    uint64_t records_ = 0;
    size_t fields_ = 0;  // of the line being made
    std::string field_;  // a field being quoted
    size_t text_field_ = 0;   // the text field of pieces being made
    size_t text_start_ = 0;   // where it starts in the line, while it is held
    bool text_out_ = false;   // it is being written as it comes, quoted

    // The quotes doubled in the text of a quoted field from `start` of the
    // line to its end; with --quote none, the refusal of a text that needs
    // quotes.
    void quote_going(size_t start) {
        const std::string_view f = line_.from(start);
        if (d_.quote == CsvDialect::Quote::None) {
            if (special_.in(f)) refuse(text_field_);
            return;
        }
        if (f.find('"') == std::string_view::npos) return;
        field_.assign(f);
        line_.truncate(start);
        for (char c : field_) {
            if (c == '"') line_ += '"';
            line_ += c;
        }
    }

    // Quotes the field that starts at `start` of the line, when it must be.
    void quote_from(size_t start, size_t i) {
        const std::string_view f = line_.from(start);
        if (d_.quote != CsvDialect::Quote::All && !special_.in(f)) return;
        if (d_.quote == CsvDialect::Quote::None) refuse(i);
        field_.assign(f);
        line_.truncate(start);
        line_ += '"';
        for (char c : field_) {
            if (c == '"') line_ += '"';
            line_ += c;
        }
        line_ += '"';
    }
    [[noreturn]] void refuse(size_t i) {
        write_whole_lines();
        const std::string where = records_ == 0 ? "the header" : "record " + std::to_string(records_);
        throw Failure{kExitFailure, "--quote none: field " + (i < names_.size() ? names_[i] : std::to_string(i + 1)) +
                                        " of " + where +
                                        " holds the delimiter, a double quote, CR or LF, which only quotes can "
                                        "write; the output stops before it"};
    }
    void start_field(size_t i) {
        if (i > 0) line_ += d_.delimiter;
        ++fields_;
    }
    // A line of one empty field is written "" (unless --quote none): readers
    // take a blank line for no row at all.
    void finish_line() {
        if (fields_ == 1 && line_.size() == line_start_ && !line_out_ && d_.quote != CsvDialect::Quote::None) {
            line_ += R"("")";
        }
        fields_ = 0;
        next_line();
    }
};

// One JSON object per record, field names as keys, null for empty cells.
class JsonlWriter : public GatheringWriter {
public:
    explicit JsonlWriter(FILE *out) : GatheringWriter(out) {}

    void begin(const std::vector<Column> &columns) override {
        keys_.clear();
        for (const std::string &key : unique_keys(columns)) {
            std::string quoted_key;
            append_quoted(quoted_key, key);
            keys_.push_back(quoted_key + ':');
        }
    }
    void field(const Row &row, size_t i) override {
        add_field(i, [&](OutputBuffer &out) { return row.append(i, out); });
    }
    template <typename Append>
    void add_field(size_t i, const Append &append) {
        if (i == 0) line_ += '{';
        if (i >= keys_.size()) return;
        if (i > 0) line_ += ',';
        line_ += keys_[i];
        const size_t start = line_.size();
        const Shown shown = append(line_);
        switch (shown.form) {
        case Value::Form::Empty: line_ += "null"; break;
        case Value::Form::Number:
            // inf and nan have no JSON number.
            if (!std::isfinite(shown.number)) quote_from(start, true);
            break;
        case Value::Form::Text: quote_from(start, shown.plain); break;
        case Value::Form::Boolean: break;
        }
    }
    // A text value made of pieces: escaped and written as it comes.
    void begin_text(size_t i) {
        if (i == 0) line_ += '{';
        text_kept_ = i < keys_.size();
        if (!text_kept_) return;
        if (i > 0) line_ += ',';
        line_ += keys_[i];
        line_ += '"';
    }
    template <typename Append>
    void add_text(const Append &append) {
        if (!text_kept_) return;
        const size_t start = line_.size();
        append(line_);
        if (kJsonEscaped.in(line_.from(start))) {
            value_.assign(line_.from(start));
            line_.truncate(start);
            append_escaped(line_, value_);
        }
        if (line_.size() - line_start_ > kHeldText) write_out();
    }
    void end_text() {
        if (text_kept_) line_ += '"';
    }
    void end_line() override {
        if (line_.size() == line_start_ && !line_out_) line_ += '{';  // a record of no fields
        line_ += '}';
        next_line();
    }
    std::unique_ptr<CellSink> lines_of_cells(CellText &text, BlobFormat &blobs) override {
        return std::make_unique<LineSink<JsonlWriter>>(*this, text, blobs);
    }

private:
    std::vector<std::string> keys_;
    std::string value_;  // a value being escaped
    bool text_kept_ = false;  // the text value of pieces being made has a key

    // The JSON string of the text that starts at `start` of the line.
    void quote_from(size_t start, bool plain) {
        if (plain || !kJsonEscaped.in(line_.from(start))) {
            // The text moves up by one, for its opening quote.
            const size_t n = line_.size() - start;
            char *at = line_.room(2) - n;
            std::memmove(at + 1, at, n);
            *at = '"';
            at[n + 1] = '"';
            line_.set_end(at + n + 2);
            return;
        }
        value_.assign(line_.from(start));
        line_.truncate(start);
        append_quoted(line_, value_);
    }

    template <typename Out>
    static void append_quoted(Out &s, const std::string &text) {
        s += '"';
        append_escaped(s, text);
        s += '"';
    }
    template <typename Out>
    static void append_escaped(Out &s, const std::string &text) {
        for (char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\b': s += "\\b"; break;
            case '\f': s += "\\f"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    s += buf;
                } else {
                    s += ch;
                }
            }
        }
    }
};

// Aligned columns under the names; a text longer than its column ends in an
// ellipsis, a number is never cut.
class TableWriter : public Writer {
public:
    explicit TableWriter(FILE *out) : out_(out) {}

    void begin(const std::vector<Column> &columns) override {
        columns_ = columns;
        std::vector<Value> names;
        std::string rule;
        for (size_t i = 0; i < columns_.size(); ++i) {
            names.push_back({Value::Form::Text, columns_[i].name});
            if (i > 0) rule += "  ";
            rule.append(static_cast<size_t>(columns_[i].width), '-');
        }
        record(names);
        put(out_, rule + '\n');
    }
    void field(const Row &row, size_t i) override {
        if (i >= columns_.size()) return;
        if (i > 0) line_ += "  ";
        line_ += cell(row_value(row, i), columns_[i]);
    }
    void end_line() override {
        line_.erase(line_.find_last_not_of(' ') + 1);
        put(out_, line_ + '\n');
        line_.clear();
    }
    void cut_line() override { line_.clear(); }

private:
    FILE *out_;
    std::vector<Column> columns_;
    std::string line_;

    static std::string cell(const Value &v, const Column &c) {
        std::string text = table_text(v);
        int width = display_width(text);
        if (width > c.width && v.form != Value::Form::Number) {
            text = shortened(text, c.width);
            width = c.width;
        }
        const std::string pad(static_cast<size_t>(width < c.width ? c.width - width : 0), ' ');
        return c.numeric ? pad + text : text + pad;
    }

    // The first width - 1 characters and an ellipsis.
    static std::string shortened(const std::string &text, int width) {
        if (width <= 0) return {};
        size_t end = 0;
        for (int kept = 0; end < text.size(); ++end) {
            if (is_continuation(static_cast<unsigned char>(text[end]))) continue;
            if (kept == width - 1) break;
            ++kept;
        }
        return text.substr(0, end) + "\u2026";
    }
};

}  // namespace

int display_width(const std::string &utf8) {
    int n = 0;
    for (char c : utf8) n += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return n;
}

int fitted_width(const std::string &name, const std::vector<std::vector<Value>> &rows, size_t c) {
    int width = display_width(name);
    for (const auto &row : rows) width = std::max(width, display_width(row[c].text));
    return width;
}

void widen(std::vector<Column> &columns, const Row &row) {
    for (size_t i = 0; i < row.size() && i < columns.size(); ++i) {
        const Value v = row_value(row, i);
        if (v.form == Value::Form::Number) columns[i].width = std::max(columns[i].width, display_width(table_text(v)));
    }
}

std::unique_ptr<Writer> make_writer(Format format, FILE *out, const CsvDialect &csv) {
    if (format == Format::Csv) return std::make_unique<CsvWriter>(out, csv);
    if (format == Format::Jsonl) return std::make_unique<JsonlWriter>(out);
    return std::make_unique<TableWriter>(out);
}

}  // namespace pdxcat
