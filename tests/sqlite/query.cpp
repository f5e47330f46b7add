/*
 * Runs SQL on one SQLite connection and turns each result into strings that tests can compare. A
 * Db holds the connection from constructor to destructor; value() and intact() both go through
 * rows(), which prepares, steps and finalizes a statement. Failures become non-fatal gtest
 * failures, so the calling test carries on, except in error(), which returns the message.
 */
#include "query.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "pdxcat_run.h"

namespace sqltest {

namespace {

std::string shown(sqlite3_stmt *s, int column) {
    switch (sqlite3_column_type(s, column)) {
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(s, column));
    case SQLITE_FLOAT: return conformance::shortest_decimal(sqlite3_column_double(s, column));
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(s, column));
        std::string hex;
        for (int i = 0; i < sqlite3_column_bytes(s, column); ++i) {
            static constexpr char kDigits[] = "0123456789abcdef";
            // High nibble first, so the byte 0x5c gives "5c".
            hex += kDigits[bytes[i] >> 4];
            hex += kDigits[bytes[i] & 15];
        }
        return hex;
    }
    default: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
        // The length is read after the text, once any conversion is done, and keeps NUL bytes
        // inside the value.
        return std::string(text == nullptr ? "" : text, static_cast<size_t>(sqlite3_column_bytes(s, column)));
    }
    }
}

}  // namespace

Db::Db(const std::string &path) {
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
}

Db::~Db() { sqlite3_close(db_); }

std::vector<Row> Db::rows(const std::string &sql) const {
    std::vector<Row> rows;
    sqlite3_stmt *s = nullptr;
    // Only the first statement of `sql` is compiled; anything after it is ignored.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        return rows;
    }
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(s); ++c) row.push_back(shown(s, c));
        rows.push_back(std::move(row));
    }
    // An error midway ends the loop too; the rows read before it are still returned.
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
    return rows;
}

std::string Db::value(const std::string &sql) const {
    const std::vector<Row> r = rows(sql);
    return r.empty() || r[0].empty() ? "(no row)" : r[0][0];
}

bool Db::intact() const { return value("PRAGMA integrity_check") == "ok"; }

void Db::load(const std::string &path) {
    char *why = nullptr;
    // Extension loading is off by default in SQLite, so it must be enabled first.
    sqlite3_enable_load_extension(db_, 1);
    if (sqlite3_load_extension(db_, path.c_str(), nullptr, &why) != SQLITE_OK) {
        ADD_FAILURE() << "cannot load " << path << ": " << (why != nullptr ? why : "?");
    }
    sqlite3_free(why);
}

std::string Db::error(const std::string &sql) const {
    char *why = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &why) == SQLITE_OK) return "(no error)";
    std::string message = why != nullptr ? why : "?";
    sqlite3_free(why);
    return message;
}

std::string quoted(const std::string &name) {
    // %w doubles each quote: a"b becomes "a""b".
    char *q = sqlite3_mprintf("\"%w\"", name.c_str());
    std::string s = q;
    sqlite3_free(q);
    return s;
}

}  // namespace sqltest
