// What differs between the SQL databases pdxcat writes for: the column
// type of each Paradox type, the quoting of names and the rules a name
// must keep (length, characters, which names count as the same).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdxcat {

enum class Dialect { Sqlite, Postgres, Mysql };

// "sqlite", "postgres" (or "postgresql") and "mysql" (or "mariadb").
std::optional<Dialect> dialect_named(const std::string &name);
const char *dialect_name(Dialect d);

// A field as its column is typed.
struct ColumnField {
    int16_t type;  // the Paradox type code
    int16_t size;  // the stored size; BCD: the number of decimals
    bool key;      // part of the primary key
};

// The column type of `f`; empty for a type code the filter does not decode
// (its cells are empty).  SQLite's types are those of --format sqlite.
std::string column_type(Dialect d, const ColumnField &f);

// The declared type of a column of --format sqlite, "" for none.
const char *sqlite_column_type(int16_t paradox);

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
// case.  SQLite: compared without regard to ASCII case.  A name cut to the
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
