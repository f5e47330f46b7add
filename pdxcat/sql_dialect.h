// What differs between the SQL databases pdxcat writes for: the column
// type of each Paradox type, the quoting of names and the rules a name
// must keep (length, characters, which names count as the same).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdxfilter.h"

namespace pdxcat {

enum class Dialect { Sqlite, Postgres, Mysql };

// "sqlite", "postgres" (or "postgresql") and "mysql" (or "mariadb").
std::optional<Dialect> dialect_named(const std::string &name);
const char *dialect_name(Dialect d);

// A field as its column is typed.
struct ColumnField {
    const PdxTypeInfo *info;  // the library's description (type_info of session.h), or nullptr
    int16_t size;             // the field's size byte; BCD: the number of decimals
    bool key;                 // part of the primary key
};

// The column type of `f`, chosen by what its values are (the type table's
// value); SQLite's types are those of --format sqlite, "" for a field
// whose cells are all empty, which the other dialects make text.
std::string column_type(Dialect d, const ColumnField &f);

// The declared type of a column of --format sqlite, "" for none.
const char *sqlite_column_type(const PdxTypeInfo *info);

// The most decimals a MySQL DECIMAL keeps; a BCD field with more is text.
inline constexpr int kMysqlDecimalScale = 30;

// `name` quoted as an identifier of the dialect: "..." with " doubled, or
// `...` with ` doubled in MySQL.
std::string quote_identifier(Dialect d, const std::string &name);

// The names of one scope (the tables of a run, the columns of a table),
// each made valid for the dialect and unique within the scope, the same way
// every time: the first of a name keeps it, each later one gets _2, _3, ...
// (passing over names taken).  PostgreSQL: at most 63 bytes, compared
// byte for byte.  MySQL: at most 64 characters, no trailing blank, no
// character beyond U+FFFF (each becomes _), compared without regard to
// the case of Latin, Greek and Cyrillic letters.  SQLite: compared without regard to ASCII case.  A name cut to the
// limit is cut at a character, and a suffix shortens the name before it.
class SqlNames {
public:
    explicit SqlNames(Dialect d) : dialect_(d) {}
    // `wanted`, or `fallback` when nothing of it is left.
    std::string add(const std::string &wanted, const std::string &fallback);

private:
    Dialect dialect_;
    std::vector<std::string> folded_;  // the names taken, as the dialect compares them

    std::string fold(const std::string &name) const;
    bool taken(const std::string &name) const;
};

}  // namespace pdxcat
