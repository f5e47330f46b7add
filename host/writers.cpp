#include "writers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "pdxcat.h"

namespace pdxcat {

namespace {

void put(FILE *out, const std::string &s) { std::fwrite(s.data(), 1, s.size(), out); }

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

using SpecialBytes = std::array<bool, 256>;

constexpr SpecialBytes kCsvSpecial = [] {
    SpecialBytes special{};
    for (const unsigned char c : {',', '"', '\r', '\n'}) special[c] = true;
    return special;
}();

// One pass over the field, one table look-up a byte.
bool holds_any(std::string_view field, const SpecialBytes &special) {
    for (const char c : field) {
        if (special[static_cast<unsigned char>(c)]) return true;
    }
    return false;
}

}  // namespace

bool needs_quotes(std::string_view field) { return holds_any(field, kCsvSpecial); }

namespace {

// RFC 4180: quoted only when the field holds a comma, a double quote, CR or
// LF; a quote inside is doubled.  Lines end with LF.  The dialect's options
// change the delimiter, the header, empty cells and the quoting.
class CsvWriter : public Writer {
public:
    CsvWriter(FILE *out, const CsvDialect &dialect) : out_(out), d_(dialect), special_(kCsvSpecial) {
        if (d_.delimiter != ',') {
            special_[','] = false;
            special_[static_cast<unsigned char>(d_.delimiter)] = true;
        }
        // With another delimiter a number may hold it (a point, a digit).
        for (const char c : std::string_view("+-.0123456789eEinfa")) plain_numbers_ &= !special_[static_cast<unsigned char>(c)];
    }
    ~CsvWriter() override { put(out_, line_); }

    void begin(const std::vector<Column> &columns) override {
        names_.clear();
        for (const Column &c : columns) names_.push_back(c.name);
        if (!d_.header) return;
        line_start_ = line_.size();
        for (size_t i = 0; i < columns.size(); ++i) field(i, columns[i].name);
        end_line(columns.size());
    }
    void record(const std::vector<Value> &values) override {
        ++records_;
        line_start_ = line_.size();
        for (size_t i = 0; i < values.size(); ++i) {
            // A number's digits, sign, point and exponent need no quotes.
            if (values[i].form == Value::Form::Number && plain_numbers_ && d_.quote != CsvDialect::Quote::All) {
                if (i > 0) line_ += d_.delimiter;
                line_ += values[i].text;
            } else if (values[i].form == Value::Form::Empty && !d_.null.empty()) {
                if (i > 0) line_ += d_.delimiter;
                line_ += d_.null;
            } else {
                field(i, values[i].text);
            }
        }
        end_line(values.size());
    }

private:
    static constexpr size_t kGathered = 65536;

    FILE *out_;
    const CsvDialect &d_;
    SpecialBytes special_;
    bool plain_numbers_ = true;
    std::vector<std::string> names_;
    uint64_t records_ = 0;
    std::string line_;  // lines gathered for one write, kept so that a line costs no allocation
    size_t line_start_ = 0;

    void field(size_t i, const std::string &f) {
        if (i > 0) line_ += d_.delimiter;
        const bool quote = d_.quote == CsvDialect::Quote::All || holds_any(f, special_);
        if (!quote) {
            line_ += f;
            return;
        }
        if (d_.quote == CsvDialect::Quote::None) refuse(i);
        line_ += '"';
        for (char c : f) {
            if (c == '"') line_ += '"';
            line_ += c;
        }
        line_ += '"';
    }
    [[noreturn]] void refuse(size_t i) {
        put(out_, line_.substr(0, line_.rfind('\n') + 1));
        line_.clear();
        const std::string where = records_ == 0 ? "the header" : "record " + std::to_string(records_);
        throw Failure{kExitFailure, "--quote none: field " + (i < names_.size() ? names_[i] : std::to_string(i + 1)) +
                                        " of " + where +
                                        " holds the delimiter, a double quote, CR or LF, which only quotes can "
                                        "write; the output stops before it"};
    }
    // A line of one empty field is written "" (unless --quote none): readers
    // take a blank line for no row at all.
    void end_line(size_t fields) {
        if (fields == 1 && line_.size() == line_start_ && d_.quote != CsvDialect::Quote::None) line_ += "\"\"";
        line_ += '\n';
        if (line_.size() < kGathered) return;
        put(out_, line_);
        line_.clear();
    }
};

// One JSON object per record, field names as keys, null for empty cells.
class JsonlWriter : public Writer {
public:
    explicit JsonlWriter(FILE *out) : out_(out) {}

    void begin(const std::vector<Column> &columns) override {
        keys_.clear();
        for (const std::string &key : unique_keys(columns)) keys_.push_back(quoted(key) + ':');
    }
    void record(const std::vector<Value> &values) override {
        std::string s = "{";
        for (size_t i = 0; i < values.size() && i < keys_.size(); ++i) {
            if (i > 0) s += ',';
            s += keys_[i];
            const Value &v = values[i];
            switch (v.form) {
            case Value::Form::Empty: s += "null"; break;
            case Value::Form::Number:
                // inf and nan have no JSON number.
                s += std::isfinite(v.number) ? v.text : quoted(v.text);
                break;
            case Value::Form::Text: s += quoted(v.text); break;
            case Value::Form::Boolean: s += v.text; break;
            }
        }
        s += "}\n";
        put(out_, s);
    }

private:
    FILE *out_;
    std::vector<std::string> keys_;

    static std::string quoted(const std::string &text) {
        std::string s = "\"";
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
        return s + '"';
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
    void record(const std::vector<Value> &values) override {
        std::string s;
        for (size_t i = 0; i < values.size() && i < columns_.size(); ++i) {
            if (i > 0) s += "  ";
            s += cell(values[i], columns_[i]);
        }
        s.erase(s.find_last_not_of(' ') + 1);
        put(out_, s + '\n');
    }

private:
    FILE *out_;
    std::vector<Column> columns_;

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

int table_width(const Value &v) { return display_width(table_text(v)); }

std::unique_ptr<Writer> make_writer(Format format, FILE *out, const CsvDialect &csv) {
    switch (format) {
    case Format::Csv: return std::make_unique<CsvWriter>(out, csv);
    case Format::Jsonl: return std::make_unique<JsonlWriter>(out);
    case Format::Table: break;
    }
    return std::make_unique<TableWriter>(out);
}

}  // namespace pdxcat
