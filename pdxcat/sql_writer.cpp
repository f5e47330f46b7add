#include "sql_writer.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "dates.h"
#include "numbers.h"
#include "constraints.h"
#include "pdxcat.h"
#include "record_sink.h"

namespace pdxcat {

namespace {

constexpr size_t kFlushAt = 65536;
// A multi-row INSERT ends after this many rows or once it holds this many
// bytes, well under MySQL's smallest max_allowed_packet (4 MiB) unless one
// row alone is larger.
constexpr size_t kStatementRows = 500;
constexpr size_t kStatementBytes = 1 << 20;

// Years each dialect's date types hold.  PostgreSQL's reach 4713 BC
// (astronomical year -4712); pdxcat writes four-digit years only.
constexpr int64_t kPostgresFirstYear = -4712;
constexpr int64_t kMysqlFirstYear = 1;
constexpr int64_t kLastYear = 9999;
constexpr int32_t kMsPerDay = 86400000;

// A string literal of SQLite: the quote doubled, and a CR, which the
// sqlite3 shell drops before LF, as char(13) joined on.
void append_string(std::string &out, const std::string &text) {
    out += '\'';
    for (const char c : text) {
        if (c == '\r') {
            out += "'||char(13)||'";
            continue;
        }
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
}

// A string literal of MySQL, escaped as mysqldump escapes it: the client
// drops a CR before LF, and ^Z ends input on Windows.
void append_mysql_string(std::string &out, const std::string &text) {
    out += '\'';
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
    out += '\'';
}

// A field of COPY's text format: backslash, tab, LF and CR escaped, so that
// no value ends a field, a line, or the data (a line "\.").
void append_copy_text(std::string &out, const std::string &text) {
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

}  // namespace

// One table's block of the script: the sink its records go to.
class SqlScript::Table : public RecordSink {
public:
    Table(SqlScript &script, const TableJob &job) : script_(script), job_(job), d_(script.options_.dialect) {}

    void begin(const TableMeta &t) override {
        cell_text_.emplace(t.decoder, t.session.date_base());
        date_base_ = t.session.date_base();
        offsets_ = t.offsets;
        plain_name_ = script_.table_names_.add(script_.options_.prefix + job_.name, "table");
        name_ = qualified(plain_name_);
        table_ = sql_table(d_, t);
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
        std::string &out = script_.buffer_;
        if (!script_.options_.schema_only && d_ != Dialect::Mysql) out += "BEGIN;\n";
        if (script_.options_.drop_table) out += "DROP TABLE IF EXISTS " + name_ + ";\n";
        out += create_table(d_, name_, table_, constraints_ == nullptr) + ";\n";
        if (script_.options_.schema_only) return;
        if (d_ == Dialect::Mysql) out += "START TRANSACTION;\n";
        if (d_ == Dialect::Postgres) {
            out += "COPY " + name_ + " (";
            for (size_t c = 0; c < table_.columns.size(); ++c) {
                out += (c > 0 ? ", " : "") + quote_identifier(d_, table_.columns[c].name);
            }
            out += ") FROM stdin;\n";
        }
        begun_ = true;
    }

    void record(const Record &r) override {
        if (constraints_) constraints_->record(r);
        std::string &out = script_.buffer_;
        const size_t before = out.size();
        if (d_ == Dialect::Postgres) {
            if (offsets_) out += std::to_string(r.offset) + '\t';
        } else {
            if (statement_rows_ == 0) {
                out += "INSERT INTO " + name_ + " VALUES\n(";
            } else {
                out += ",\n(";
            }
            if (offsets_) out += std::to_string(r.offset) + ',';
        }
        const char separator = d_ == Dialect::Postgres ? '\t' : ',';
        for (size_t i = 0; i < r.cells.size(); ++i) {
            if (i > 0) out += separator;
            value(r.cells[i], table_.key_first + i);
        }
        if (d_ == Dialect::Postgres) {
            out += '\n';
        } else {
            out += ')';
            ++statement_rows_;
            statement_bytes_ += out.size() - before;
            if (statement_rows_ == kStatementRows || statement_bytes_ >= kStatementBytes) end_statement();
        }
        if (out.size() >= kFlushAt) script_.flush();
    }

    // Ends the block after the last record or a failure; the table's status.
    int end(int status, bool failed) {
        std::string &out = script_.buffer_;
        if (constraints_ && !failed) script_.run_.add(job_.file, plain_name_, name_, std::move(constraints_));
        if (!begun_) {  // --schema, or a table that failed before its block
            script_.flush();
            return status;
        }
        if (d_ == Dialect::Postgres) {
            out += "\\.\n";
        } else if (statement_rows_ > 0) {
            end_statement();
        }
        if (failed) {
            out += "ROLLBACK;\n";
            // MySQL's CREATE TABLE is no part of the transaction.
            if (d_ == Dialect::Mysql) out += "DROP TABLE " + name_ + ";\n";
        } else {
            out += "COMMIT;\n";
        }
        script_.flush();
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
    std::string plain_name_;  // unquoted
    std::string name_;
    SqlTable table_;
    std::unique_ptr<TableConstraints> constraints_;
    std::vector<uint64_t> unheld_;  // by column: values its type cannot hold, written as NULL
    size_t statement_rows_ = 0;
    size_t statement_bytes_ = 0;

    std::string qualified(const std::string &table) const {
        const std::string &schema = script_.options_.schema;
        return (schema.empty() ? "" : quote_identifier(d_, schema) + ".") + quote_identifier(d_, table);
    }

    void end_statement() {
        script_.buffer_ += ";\n";
        statement_rows_ = 0;
        statement_bytes_ = 0;
    }

    void null() { script_.buffer_ += d_ == Dialect::Postgres ? "\\N" : "NULL"; }

    void unheld(size_t column) {
        ++unheld_[column];
        null();
    }

    void text(const std::string &t) {
        if (d_ == Dialect::Postgres) {
            append_copy_text(script_.buffer_, t);
        } else if (d_ == Dialect::Mysql) {
            append_mysql_string(script_.buffer_, t);
        } else {
            append_string(script_.buffer_, t);
        }
    }

    void bytes(std::string_view b) {
        std::string &out = script_.buffer_;
        if (d_ == Dialect::Postgres) {
            out += "\\\\x";  // bytea's hex form, its backslash escaped for COPY
        } else {
            out += "X'";
        }
        append_hex(out, b);
        if (d_ != Dialect::Postgres) out += '\'';
    }

    // A date or timestamp of the day `day` as pdxcat prints it (`iso`), in
    // a year range the dialect's type holds; PostgreSQL counts years before
    // 1 as BC.
    void dated(int32_t day, const std::string &iso, size_t column) {
        if (d_ == Dialect::Sqlite) return text(iso);
        const int64_t year = civil_date(day, date_base_).year;
        const int64_t first = d_ == Dialect::Postgres ? kPostgresFirstYear : kMysqlFirstYear;
        if (year < first || year > kLastYear) return unheld(column);
        if (year >= 1) return text(iso);
        char bc[8];
        std::snprintf(bc, sizeof bc, "%04lld", static_cast<long long>(1 - year));
        text(bc + iso.substr(iso.find('-', 1)) + " BC");  // the text after the year
    }

    void number(double v, size_t column) {
        if (std::isfinite(v)) {
            script_.buffer_ += shortest_decimal(v);
        } else if (d_ == Dialect::Postgres) {
            script_.buffer_ += std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity";
        } else if (d_ == Dialect::Sqlite && !std::isnan(v)) {
            script_.buffer_ += v > 0 ? "9e999" : "-9e999";  // SQLite reads these as its infinities
        } else {
            unheld(column);
        }
    }

    void value(const Cell &c, size_t column) {
        std::string &out = script_.buffer_;
        switch (c.kind) {
        case Cell::Kind::Empty: return null();
        case Cell::Kind::Integer: out += std::to_string(c.integer); return;
        case Cell::Kind::Logical: {
            const bool v = c.integer != 0;
            out += d_ == Dialect::Postgres ? (v ? "t" : "f") : d_ == Dialect::Mysql ? (v ? "TRUE" : "FALSE") : (v ? "1" : "0");
            return;
        }
        case Cell::Kind::Number:
        case Cell::Kind::Money: return number(c.number, column);
        // Its exact digits, as text (a quoted literal for MySQL's DECIMAL,
        // which reads it exactly, and for SQLite's TEXT column).
        case Cell::Kind::Bcd: return text(std::string(c.bytes));
        case Cell::Kind::Bytes:
        case Cell::Kind::Blob:
            // An empty BLOB is NULL like every empty cell (as --format sqlite).
            return c.bytes.empty() ? null() : bytes(c.bytes);
        case Cell::Kind::Date: return dated(c.integer, iso_date(c.integer, date_base_), column);
        case Cell::Kind::Timestamp: {
            const std::string shown = timestamp(c.number, date_base_);
            // Not finite, or past 2^53 ms: pdxcat shows the number itself.
            const std::optional<TimestampParts> parts = timestamp_parts(c.number);
            if (!parts) return d_ == Dialect::Sqlite ? text(shown) : unheld(column);
            return dated(parts->day, shown, column);
        }
        case Cell::Kind::Time:
            // PostgreSQL's time runs from 00:00 to 24:00; MySQL's TIME holds
            // every int32 of milliseconds (+-838 hours).
            if (d_ == Dialect::Postgres && (c.integer < 0 || c.integer > kMsPerDay)) return unheld(column);
            return text(clock_time(c.integer));
        case Cell::Kind::Text:
        case Cell::Kind::Memo:
        case Cell::Kind::Label: {
            const Value v = cell_text_->value(c);
            // An empty text is NULL (as --format sqlite).
            return v.text.empty() ? null() : text(v.text);
        }
        }
    }
};

SqlScript::SqlScript(const SqlScriptOptions &options, FILE *out)
    : options_(options), out_(out), table_names_(options.dialect), run_(options.dialect) {
    const Dialect d = options_.dialect;
    if (!options_.schema_only) {
        if (d == Dialect::Postgres) {
            // psql stops at the first error, so that a failed table is not
            // followed by its rows read as commands.
            buffer_ += "\\set ON_ERROR_STOP on\nSET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n"
                       "SET DateStyle = 'ISO, YMD';\n";
        } else if (d == Dialect::Mysql) {
            // Strict: a value the column cannot hold is an error, never cut.
            buffer_ += "SET NAMES utf8mb4;\nSET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION';\n";
        }
    }
    if (!options_.schema.empty() && d != Dialect::Sqlite) {
        buffer_ += std::string(d == Dialect::Mysql ? "CREATE DATABASE" : "CREATE SCHEMA") + " IF NOT EXISTS " +
                   quote_identifier(d, options_.schema) + (d == Dialect::Mysql ? " CHARACTER SET utf8mb4" : "") + ";\n";
    }
    flush();
}

void SqlScript::finish() {
    if (run_.empty()) return;
    run_.settle();
    buffer_ += run_.statements();
    const Dialect d = options_.dialect;
    const std::string schema = options_.schema.empty() ? "" : quote_identifier(d, options_.schema) + ".";
    buffer_ += run_.checks_table(schema + quote_identifier(d, "pdxcat_checks"));
    flush();
}

void SqlScript::flush() {
    const bool written = std::fwrite(buffer_.data(), 1, buffer_.size(), out_) == buffer_.size();
    buffer_.clear();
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

}  // namespace pdxcat
