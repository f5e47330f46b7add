#include "sql_writer.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "byte_set.h"
#include "dates.h"
#include "numbers.h"
#include "output_buffer.h"
#include "constraints.h"
#include "pdxcat.h"
#include "record_sink.h"
#include "text_decoder.h"

namespace pdxcat {

namespace {

constexpr size_t kFlushAt = 65536;
// A multi-row INSERT ends after this many rows or once it holds this many
// bytes, well under MySQL's smallest max_allowed_packet (4 MiB) unless one
// row alone is larger.
constexpr size_t kStatementRows = 500;
constexpr size_t kStatementBytes = 1 << 20;
// The bytes of a row held until it is whole, at most (a row with a memo
// longer than that goes into the script as it comes).
constexpr size_t kHeldRow = size_t{1} << 22;

// Years each dialect's date types hold.  PostgreSQL's reach 4713 BC
// (astronomical year -4712); pdxcat writes four-digit years only.
constexpr int64_t kPostgresFirstYear = -4712;
constexpr int64_t kMysqlFirstYear = 1;
constexpr int64_t kLastYear = 9999;
constexpr int32_t kMsPerDay = 86400000;

// What each dialect's literals escape, looked for before a text is copied.
constexpr ByteSet kSqliteSpecial{'\'', '\r'};
constexpr ByteSet kMysqlSpecial{'\0', '\n', '\r', '\x1a', '\\', '\'', '"'};
constexpr ByteSet kCopySpecial{'\\', '\t', '\n', '\r'};

// A string literal of SQLite: the quote doubled, and a CR, which the
// sqlite3 shell drops before LF, as char(13) joined on.  Its text between
// the quotes, which a text of pieces makes a piece at a time:
template <typename Out>
void append_string_body(Out &out, std::string_view text) {
    if (!kSqliteSpecial.in(text)) {
        out += text;
        return;
    }
    for (const char c : text) {
        if (c == '\r') {
            out += "'||char(13)||'";
            continue;
        }
        out += c;
        if (c == '\'') out += '\'';
    }
}

// A string literal of MySQL, escaped as mysqldump escapes it: the client
// drops a CR before LF, and ^Z ends input on Windows.
template <typename Out>
void append_mysql_body(Out &out, std::string_view text) {
    if (!kMysqlSpecial.in(text)) {
        out += text;
        return;
    }
    for (const char c : text) {
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\x1a': out += "\\Z"; break;
        case '\\':
        case '\'':
        case '"': out += '\\'; [[fallthrough]];
        default: out += c;
        }
    }
}

template <typename Out>
void append_mysql_string(Out &out, std::string_view text) {
    out += '\'';
    append_mysql_body(out, text);
    out += '\'';
}

// A string literal of PostgreSQL with standard_conforming_strings on.
template <typename Out>
void append_postgres_body(Out &out, std::string_view text) {
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
}

// A field of COPY's text format: backslash, tab, LF and CR escaped, so that
// no value ends a field, a line, or the data (a line "\.").
template <typename Out>
void append_copy_text(Out &out, std::string_view text) {
    if (!kCopySpecial.in(text)) {
        out += text;
        return;
    }
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

// `text` as one argument of a psql backslash command: in single quotes,
// with the quote, the backslash and line breaks escaped.
std::string psql_argument(const std::string &text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            out += c == '\n' ? "\\n" : "\\r";  // a line break would end the command
            continue;
        }
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// The scratch table a MySQL load fills before it is renamed to its own
// name, so that a failed load leaves no table of that name.
constexpr char kMysqlLoading[] = "pdxcat_loading";

}  // namespace

// One table's block of the script: the sink its records go to.
class SqlScript::Table : public RecordSink, private CellSink {
public:
    // The script's buffer is the table's while it is written, so that its
    // rows are made there without a reference to follow for each byte.
    Table(SqlScript &script, const TableJob &job) : script_(script), job_(job), d_(script.options_.dialect) {
        std::swap(row_, script_.buffer_);
    }
    ~Table() override { std::swap(row_, script_.buffer_); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    void begin(const TableMeta &t) override {
        cell_text_.emplace(t.decoder, t.session.date_base());
        date_base_ = t.session.date_base();
        offsets_ = t.offsets;
        table_name_ = script_.table_names_.add(script_.options_.prefix + job_.name, "table");
        name_ = qualified(table_name_);
        table_ = sql_table(d_, t.session, t.facts, t.decoder, t.offsets);
        // A table with sibling files gets its key with their constraints, at
        // the end of the script; so does every key PostgreSQL or MySQL
        // loads rows into, which an empty or repeated key cell would
        // otherwise stop (SQLite takes both, and --schema has no rows).
        const bool keyed_rows = d_ != Dialect::Sqlite && !script_.options_.schema_only && table_.key_columns > 0;
        if (t.siblings != nullptr && (!t.siblings->found.empty() || keyed_rows)) {
            constraints_ = std::make_unique<TableConstraints>(t, table_, d_);
            if (!constraints_->any()) constraints_.reset();
        }
        unheld_.assign(table_.columns.size(), 0);
        find_day_bounds();
        OutputBuffer &out = row_;
        if (script_.options_.schema_only) {
            if (script_.options_.drop_table) out += "DROP TABLE IF EXISTS " + name_ + ";\n";
            out += create_table(d_, name_, table_, constraints_ == nullptr) + ";\n";
            return;
        }
        if (d_ == Dialect::Mysql) {
            open_mysql_load();
        } else if (copy()) {
            open_copy();
        } else {
            out += "BEGIN;\n";
            if (script_.options_.drop_table) out += "DROP TABLE IF EXISTS " + name_ + ";\n";
            out += create_table(d_, name_, table_, constraints_ == nullptr) + ";\n";
        }
        begun_ = true;
    }

    void record(const Record &r) override {
        start_row(r.offset);
        for (size_t i = 0; i < r.cells.size(); ++i) write<Cell::Kind::Empty>(*this, i, r.cells[i]);
        if (constraints_) constraints_->end_row();
        end_row();
    }
    // Without an offset column the rows are made of the cells as they
    // arrive: no record is kept.
    CellSink *cells() override { return offsets_ ? nullptr : this; }

    // A field's cells are written by the code of its kind.
    template <Cell::Kind K>
    static void write(CellSink &sink, size_t field, const Cell &cell) {
        auto &t = static_cast<Table &>(sink);
        if (t.constraints_) t.constraints_->cell(field, cell);
        t.start_value(field);
        const size_t column = t.table_.key_first + field;
        if (K != Cell::Kind::Empty && cell.kind == K) {
            t.value_as<K>(cell, column);
        } else {
            t.value(cell, column);
        }
    }

    // Ends the block after the last record or a failure; the table's status.
    int end(int status, bool failed) {
        cut();  // a row a failure cut short
        if (row_cut_out_) {
            // Part of a row is out: the table fails, and loads nothing.
            failed = true;
            status = std::max<int>(status, kExitFailure);
        }
        OutputBuffer &out = row_;
        // The client's variable that says whether the server took the table,
        // so that its constraints are never declared on another table of
        // its name (psql and MySQL scripts; plain SQL has no variables).
        std::string loaded;
        if (constraints_ && !failed && begun_ && (copy() || d_ == Dialect::Mysql)) {
            loaded = "pdxcat_loaded_" + std::to_string(++script_.guarded_tables_);
        }
        if (constraints_ && !failed) script_.run_.add(job_.file, table_name_, name_, std::move(constraints_), loaded);
        if (!begun_) {  // --schema, or a table that failed before its block
            script_.write_out(row_);
            return status;
        }
        if (copy()) {
            out += "\\.\n";
        } else if (statement_rows_ > 0) {
            end_statement();
        }
        if (d_ == Dialect::Mysql) {
            close_mysql_load(failed);
            if (!loaded.empty()) out += "SET @" + loaded + " = @pdxcat_ok;\n";
        } else if (copy()) {
            close_copy(failed);
            if (!loaded.empty()) out += "\\set " + loaded + " :pdxcat_ok\n";
        } else {
            out += failed ? "ROLLBACK;\n" : "COMMIT;\n";
        }
        script_.write_out(row_);
        if (failed) return status;
        bool lost = false;
        for (size_t c = 0; c < table_.columns.size(); ++c) {
            if (unheld_[c] == 0) continue;
            say(job_.file, std::to_string(unheld_[c]) + " values of column \"" + table_.columns[c].name +
                               "\" cannot be held by " + dialect_name(d_) + " " + table_.columns[c].type +
                               " and were written as NULL");
            lost = true;
        }
        return lost && status == kExitOk ? kExitDamaged : status;
    }

private:
    SqlScript &script_;
    const TableJob &job_;
    Dialect d_;
    std::optional<CellText> cell_text_;
    uintptr_t date_base_ = 0;
    bool offsets_ = false;
    bool begun_ = false;
    std::string table_name_;  // unquoted
    std::string name_;        // quoted, and qualified by --sql-schema
    SqlTable table_;
    std::unique_ptr<TableConstraints> constraints_;
    std::vector<uint64_t> unheld_;  // by column: values its type cannot hold, written as NULL
    size_t statement_rows_ = 0;
    size_t statement_bytes_ = 0;

    // PostgreSQL's rows as COPY data, unless --inserts.
    bool copy() const { return d_ == Dialect::Postgres && !script_.options_.inserts; }

    // The table the rows go into: MySQL fills its scratch table.
    std::string into() const { return d_ == Dialect::Mysql ? qualified(kMysqlLoading) : name_; }

    // psql: the table in a transaction of its own, and its COPY started
    // also when CREATE TABLE failed (into a table that takes no row), so
    // that its data lines are never read as commands.  pdxcat_ok says
    // whether the table is still being loaded.
    void open_copy() {
        std::string columns;
        for (size_t c = 0; c < table_.columns.size(); ++c) {
            columns += (c > 0 ? ", " : "") + quote_identifier(d_, table_.columns[c].name);
        }
        OutputBuffer &out = row_;
        out += "BEGIN;\n";
        if (script_.options_.drop_table) out += "DROP TABLE IF EXISTS " + name_ + ";\n";
        out += create_table(d_, name_, table_, constraints_ == nullptr) + ";\n";
        out += "\\if :ERROR\nROLLBACK;\nBEGIN;\nCREATE TEMP TABLE pdxcat_rejected () ON COMMIT DROP;\n"
               "\\set pdxcat_ok false\n\\set pdxcat_into pdxcat_rejected\n\\else\n\\set pdxcat_ok true\n"
               "\\set pdxcat_into " + psql_argument(name_ + " (" + columns + ")") + "\n\\endif\n"
               "COPY :pdxcat_into FROM stdin;\n";
    }

    // psql: a statement that fails when COPY did, then COMMIT, or
    // ROLLBACK and a line on stderr that names the table.
    void close_copy(bool failed) {
        OutputBuffer &out = row_;
        if (failed) {
            out += "ROLLBACK;\n";
            return;
        }
        out += "SELECT 1 AS pdxcat_probe \\gset\n\\if :ERROR\n\\set pdxcat_ok false\n\\endif\n"
               "\\if :pdxcat_ok\nCOMMIT;\n\\else\nROLLBACK;\n\\warn " +
               psql_argument("pdxcat: " + job_.file + ": table " + name_ + " was not loaded") +
               "\n\\set pdxcat_failed true\n\\endif\n";
    }

    // MySQL: CREATE TABLE commits, so the rows go into a scratch table,
    // renamed to the table's name when every INSERT went in without a
    // warning (INSERT IGNORE: a rejected row is a warning, and the client
    // goes on) and the name is free, else dropped.
    void open_mysql_load() {
        OutputBuffer &out = row_;
        const std::string loading = qualified(kMysqlLoading);
        if (script_.options_.drop_table) out += "DROP TABLE IF EXISTS " + name_ + ";\n";
        out += "DROP TABLE IF EXISTS " + loading + ";\n" + create_table(d_, loading, table_, constraints_ == nullptr) +
               ";\nSET @pdxcat_warnings = 0;\nSTART TRANSACTION;\n";
    }

    void close_mysql_load(bool failed) {
        OutputBuffer &out = row_;
        const std::string loading = qualified(kMysqlLoading);
        const std::string &schema = script_.options_.schema;
        out += failed ? "ROLLBACK;\nDROP TABLE " + loading + ";\n" : "COMMIT;\n";
        if (failed) return;
        // The name's own text, as information_schema holds it.
        std::string literal;
        append_mysql_string(literal, table_name_);
        std::string schema_literal;
        if (!schema.empty()) append_mysql_string(schema_literal, schema);
        std::string rename, drop, message;
        append_mysql_string(rename, "RENAME TABLE " + loading + " TO " + name_);
        append_mysql_string(drop, "DROP TABLE " + loading);
        append_mysql_string(message, "pdxcat: " + job_.file + ": table " + name_ + " was not loaded");
        out += "SET @pdxcat_ok = @pdxcat_warnings = 0 AND NOT EXISTS (SELECT 1 FROM information_schema.tables "
               "WHERE table_schema = " + (schema.empty() ? std::string("DATABASE()") : schema_literal) +
               " AND table_name = " + literal + ");\n"
               "SET @pdxcat_end = IF(@pdxcat_ok, " + rename + ", " + drop + ");\n"
               "PREPARE pdxcat_end FROM @pdxcat_end;\nEXECUTE pdxcat_end;\nDEALLOCATE PREPARE pdxcat_end;\n"
               "SET @pdxcat_failed = CONCAT(@pdxcat_failed, IF(@pdxcat_ok, '', CONCAT(" + message +
               ", '\\n')));\n";
    }

    OutputBuffer row_;       // the script's buffer, where the rows are made
    size_t row_start_ = 0;  // where the row being made starts in it
    OutputBuffer scratch_;   // a text in UTF-8 before it is escaped
    bool in_row_ = false;
    bool in_text_ = false;      // a text or BLOB of pieces has its opening quote
    bool blob_value_ = false;   // the value of pieces is a BLOB's
    bool row_out_ = false;      // the row being made is partly in the script
    size_t row_out_bytes_ = 0;  // ... so many bytes of it
    bool row_cut_out_ = false;  // a row that was partly out was cut short
    // The day numbers of the first and the last day the dialect's dates
    // hold, and of 0001-01-01 (PostgreSQL counts the days before it as BC).
    int64_t first_day_ = INT64_MIN, last_day_ = INT64_MAX, first_ad_day_ = INT64_MIN;

    Write writer(Cell::Kind kind) override { return writer_of<Table>(kind); }
    void record(uint32_t offset) override {
        start_row(offset);
        if (constraints_) constraints_->end_row();
        end_row();
    }
    void cut() override {
        if (!in_row_) return;
        in_row_ = false;
        if (!row_out_) {
            row_.truncate(row_start_);
            return;
        }
        // The part of the row that is out must not load: COPY's line is
        // ended (the table's ROLLBACK follows), a statement's literal
        // closed and the statement made one that every server rejects.
        if (copy()) {
            row_ += '\n';
        } else {
            if (in_text_) close_text();
            row_ += "\n) pdxcat_cut_short;\n";
            statement_rows_ = 0;
            statement_bytes_ = 0;
        }
        row_out_ = false;
        in_text_ = false;
        row_cut_out_ = true;
    }

    // A memo's text is escaped and written as it comes, and a BLOB's bytes
    // in hex; a row grown past kHeldRow goes into the script before its end.
    bool takes_pieces(Cell::Kind kind) override {
        return kind == Cell::Kind::Blob || (kind == Cell::Kind::Memo && cell_text_->memo_in_pieces());
    }
    void begin_value(size_t field, Cell::Kind kind) override {
        start_value(field);
        in_text_ = false;
        blob_value_ = kind == Cell::Kind::Blob;
    }
    void piece(size_t, std::string_view bytes) override {
        if (blob_value_) {
            if (bytes.empty()) return;
            if (!in_text_) open_bytes();
            bytes_body(bytes);
        } else {
            scratch_.clear();
            cell_text_->append_memo_piece(scratch_, bytes);
            if (scratch_.empty()) return;
            if (!in_text_) open_text();
            text_body(scratch_.view());
        }
        in_text_ = true;
        if (row_.size() - row_start_ < kHeldRow) return;
        row_out_bytes_ += row_.size() - row_start_;
        row_out_ = true;
        script_.write_out(row_);
        row_start_ = 0;
    }
    // An empty text or BLOB is NULL, as a whole one.
    void end_value(size_t field) override {
        if (constraints_) constraints_->taken(field, !in_text_);
        if (in_text_) {
            close_text();
        } else {
            null();
        }
        in_text_ = false;
    }

    void start_value(size_t field) {
        start_row(0);
        if (field > 0) row_ += copy() ? '\t' : ',';
    }

    // The row's opening, once before its first value.
    void start_row(uint32_t offset) {
        if (in_row_) return;
        in_row_ = true;
        row_start_ = row_.size();
        if (copy()) {
            if (offsets_) row_ += std::to_string(offset) + '\t';
        } else {
            if (statement_rows_ == 0) {
                row_ += (d_ == Dialect::Mysql ? "INSERT IGNORE INTO " : "INSERT INTO ") + into() + " VALUES\n(";
            } else {
                row_ += ",\n(";
            }
            if (offsets_) row_ += std::to_string(offset) + ',';
        }
    }
    void end_row() {
        in_row_ = false;
        row_ += copy() ? '\n' : ')';
        const size_t row_bytes = row_out_bytes_ + row_.size() - row_start_;
        row_out_ = false;
        row_out_bytes_ = 0;
        if (!copy()) {
            ++statement_rows_;
            statement_bytes_ += row_bytes;
            if (statement_rows_ == kStatementRows || statement_bytes_ >= kStatementBytes) end_statement();
        }
        if (row_.size() >= kFlushAt) script_.write_out(row_);
    }

    // The bounds of the days the dialect's dates hold, found once a table.
    void find_day_bounds() {
        if (d_ == Dialect::Sqlite) return;
        // The first day of year `year`: years only grow with the day.
        const auto first_of = [this](int64_t year) {
            int64_t low = INT32_MIN, high = int64_t{INT32_MAX} + 1;
            while (low < high) {
                const int64_t mid = low + (high - low) / 2;
                if (civil_date(static_cast<int32_t>(mid), date_base_).year >= year) {
                    high = mid;
                } else {
                    low = mid + 1;
                }
            }
            return low;
        };
        first_day_ = first_of(d_ == Dialect::Postgres ? kPostgresFirstYear : kMysqlFirstYear);
        last_day_ = first_of(kLastYear + 1) - 1;
        first_ad_day_ = first_of(1);
    }

    std::string qualified(const std::string &table) const {
        const std::string &schema = script_.options_.schema;
        return (schema.empty() ? "" : quote_identifier(d_, schema) + ".") + quote_identifier(d_, table);
    }

    void end_statement() {
        row_ += ";\n";
        if (d_ == Dialect::Mysql) row_ += "SET @pdxcat_warnings = @pdxcat_warnings + @@warning_count;\n";
        statement_rows_ = 0;
        statement_bytes_ = 0;
    }

    void null() { row_ += copy() ? "\\N" : "NULL"; }

    void unheld(size_t column) {
        ++unheld_[column];
        null();
    }

    // A text of kPlainBytes alone (a date, a time, digits): quoted, never
    // escaped.
    void plain(const char *begin, const char *end) {
        if (!copy()) row_ += '\'';
        row_.append({begin, static_cast<size_t>(end - begin)});
        if (!copy()) row_ += '\'';
    }
    void plain(std::string_view t) { plain(t.data(), t.data() + t.size()); }
    // The same of the text that `write` writes at a place of `room` bytes,
    // written straight into the row.
    template <typename Write>
    void plain_in_place(size_t room, const Write &write) {
        char *at = row_.room(room + 2);
        if (!copy()) *at++ = '\'';
        at = write(at);
        if (!copy()) *at++ = '\'';
        row_.set_end(at);
    }

    void text(std::string_view t) {
        open_text();
        text_body(t);
        close_text();
    }
    // A text as its quotes and what stands between them (COPY's has none).
    void open_text() {
        if (!copy()) row_ += '\'';
    }
    void text_body(std::string_view t) {
        if (copy()) {
            append_copy_text(row_, t);
        } else if (d_ == Dialect::Postgres) {
            append_postgres_body(row_, t);
        } else if (d_ == Dialect::Mysql) {
            append_mysql_body(row_, t);
        } else {
            append_string_body(row_, t);
        }
    }
    void close_text() { open_text(); }

    void bytes(std::string_view b) {
        open_bytes();
        bytes_body(b);
        close_text();
    }
    void open_bytes() {
        if (copy()) {
            row_ += "\\\\x";  // bytea's hex form, its backslash escaped for COPY
        } else {
            row_ += d_ == Dialect::Postgres ? "'\\x" : "X'";
        }
    }
    void bytes_body(std::string_view b) { row_.set_end(write_hex(row_.room(2 * b.size()), b)); }

    // A date or timestamp of the day `day` as pdxcat prints it (written by
    // `write` at kTimestampRoom bytes), in a year range the dialect's type
    // holds; PostgreSQL counts years before 1 as BC.
    template <typename WriteText>
    void dated(int32_t day, size_t column, const WriteText &write) {
        if (day < first_day_ || day > last_day_) return unheld(column);
        if (day >= first_ad_day_) return plain_in_place(kTimestampRoom, write);
        char buf[kTimestampRoom];
        const std::string iso(buf, write(buf));
        const int64_t year = civil_date(day, date_base_).year;
        char bc[24];
        std::snprintf(bc, sizeof bc, "%04lld", static_cast<long long>(1 - year));
        plain(bc + iso.substr(iso.find('-', 1)) + " BC");  // the text after the year
    }

    void number(double v, size_t column) {
        if (std::isfinite(v)) {
            row_.set_end(write_shortest_decimal(row_.room(kDecimalRoom), v));
        } else if (d_ == Dialect::Postgres) {
            text(std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity");
        } else if (d_ == Dialect::Sqlite && !std::isnan(v)) {
            row_ += v > 0 ? "9e999" : "-9e999";  // SQLite reads these as its infinities
        } else {
            unheld(column);
        }
    }

    // A cell of kind `K`.
    template <Cell::Kind K>
    void value_as(const Cell &c, size_t column) {
        using Kind = Cell::Kind;
        if constexpr (K == Kind::Integer) {
            row_.set_end(write_integer(row_.room(kIntegerRoom), c.integer));
        } else if constexpr (K == Kind::Logical) {
            const bool v = c.integer != 0;
            row_ += copy() ? (v ? "t" : "f") : d_ != Dialect::Sqlite ? (v ? "TRUE" : "FALSE") : (v ? "1" : "0");
        } else if constexpr (K == Kind::Number || K == Kind::Money) {
            number(c.number, column);
        } else if constexpr (K == Kind::Date) {
            dated(c.integer, column, [&](char *at) { return write_iso_date(at, c.integer, date_base_); });
        } else if constexpr (K == Kind::Timestamp) {
            // Not finite, or past 2^53 ms: pdxcat shows the number itself.
            const std::optional<TimestampParts> parts = timestamp_parts(c.number);
            const auto shown = [&](char *at) { return write_timestamp(at, c.number, date_base_); };
            if (parts) return dated(parts->day, column, shown);
            if (d_ != Dialect::Sqlite) return unheld(column);
            plain_in_place(kTimestampRoom, shown);
        } else if constexpr (K == Kind::Time) {
            // PostgreSQL's time runs from 00:00 to 24:00; MySQL's TIME holds
            // every int32 of milliseconds (+-838 hours).
            if (d_ == Dialect::Postgres && (c.integer < 0 || c.integer > kMsPerDay)) return unheld(column);
            plain_in_place(kDateRoom, [&](char *at) { return write_clock_time(at, c.integer); });
        } else if constexpr (K == Kind::Text || K == Kind::Memo || K == Kind::Label) {
            scratch_.clear();
            cell_text_->append_as<K>(scratch_, c);  // c is of kind K
            // An empty text is NULL (as --format sqlite).
            if (scratch_.empty()) return null();
            text(scratch_.view());
        } else if constexpr (K == Kind::Bcd) {
            // Its exact digits, as text (a quoted literal for MySQL's
            // DECIMAL, which reads it exactly, and for SQLite's TEXT column).
            plain(c.bytes);
        } else if constexpr (K == Kind::Bytes || K == Kind::Blob) {
            // An empty BLOB is NULL like every empty cell (as --format sqlite).
            if (c.bytes.empty()) return null();
            bytes(c.bytes);
        } else {
            null();
        }
    }

    void value(const Cell &c, size_t column) {
        with_kind(c.kind, [&](auto k) { value_as<decltype(k)::value>(c, column); });
    }
};

SqlScript::SqlScript(const SqlScriptOptions &options, FILE *out)
    : options_(options), out_(out), table_names_(options.dialect), run_(options.dialect) {
    const Dialect d = options_.dialect;
    if (!options_.schema_only) {
        if (d == Dialect::Postgres) {
            // psql goes on after a table that fails (each guards its own
            // COPY) and stops with an error at the end.
            if (!options_.inserts) buffer_ += "\\set ON_ERROR_STOP off\n\\set pdxcat_failed false\n";
            buffer_ += "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n"
                       "SET DateStyle = 'ISO, YMD';\n";
        } else if (d == Dialect::Mysql) {
            // Strict: a value the column cannot hold is an error, never cut.
            buffer_ += "SET NAMES utf8mb4;\nSET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION';\n"
                       "SET @pdxcat_failed = '';\n";
            table_names_.add(kMysqlLoading, kMysqlLoading);  // no table takes the scratch table's name
        }
    }
    if (!options_.schema.empty() && d != Dialect::Sqlite) {
        buffer_ += std::string(d == Dialect::Mysql ? "CREATE DATABASE" : "CREATE SCHEMA") + " IF NOT EXISTS " +
                   quote_identifier(d, options_.schema) + (d == Dialect::Mysql ? " CHARACTER SET utf8mb4" : "") + ";\n";
    }
    flush();
}

void SqlScript::flush() { write_out(buffer_); }

void SqlScript::write_out(OutputBuffer &buffer) {
    const bool written = std::fwrite(buffer.data(), 1, buffer.size(), out_) == buffer.size();
    buffer.clear();
    if (!written || std::fflush(out_) != 0) {
        throw Failure{kExitFailure, std::string("cannot write the script: ") + std::strerror(errno)};
    }
}

int SqlScript::table(const TableJob &job, Destination &dest, const std::function<int(Destination &)> &convert) {
    Table table(*this, job);
    dest.rows = &table;
    int status = kExitOk;
    try {
        status = convert(dest);
    } catch (const Failure &f) {
        table.end(f.status, true);
        throw;
    }
    return table.end(status, false);
}

void SqlScript::finish() {
    const Dialect d = options_.dialect;
    if (!run_.empty()) {  // the constraints, after every table's rows
        run_.settle();
        buffer_ += run_.statements();
        const std::string schema = options_.schema.empty() ? "" : quote_identifier(d, options_.schema) + ".";
        buffer_ += run_.checks_table(schema + quote_identifier(d, "pdxcat_checks"));
    }
    if (options_.schema_only) return flush();
    if (d == Dialect::Postgres && !options_.inserts) {
        buffer_ += "\\if :pdxcat_failed\n\\set ON_ERROR_STOP on\n"
                   "DO $$BEGIN RAISE EXCEPTION 'pdxcat: not every table was loaded (see above)'; END$$;\n\\endif\n";
    } else if (d == Dialect::Mysql) {
        // The client ends with status 1, the lines of the tables its message.
        buffer_ += "SET @pdxcat_end = IF(@pdxcat_failed = '', 'DO 0', "
                   "'SIGNAL SQLSTATE ''45000'' SET MESSAGE_TEXT = @pdxcat_failed');\n"
                   "PREPARE pdxcat_end FROM @pdxcat_end;\nEXECUTE pdxcat_end;\n";
    }
    flush();
}

}  // namespace pdxcat
