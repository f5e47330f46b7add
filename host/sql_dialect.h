// What differs between the SQL databases pdxcat writes for: the column
// type of each Paradox type, the quoting of names and the rules a name
// must keep (length, characters, which names count as the same).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdxfilter.h"
#include "recognise.h"
#include "session.h"
#include "text_decoder.h"
#include "values.h"

namespace pdxhost {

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

// The most decimals a MySQL DECIMAL keeps; a BCD field with more is text.
inline constexpr int kMysqlDecimalScale = 30;

// `name` quoted as an identifier of the dialect: "..." with " doubled, or
// `...` with ` doubled in MySQL.
std::string quote_identifier(Dialect d, const std::string &name);

// A column of an SQL table.
struct SqlColumn {
    std::string name;  // unique in its table, unquoted
    std::string type;  // declared; "" for none
};

// A table's columns in a dialect: "offset" first when asked, then one per
// field, named after it (fieldN, N its position, when nothing of its name
// is left) and typed by column_type.  The header's key fields, when the
// table has as many, are its key.
struct SqlTable {
    std::vector<SqlColumn> columns;
    size_t key_first = 0;    // the first field's column: 1 after "offset"
    size_t key_columns = 0;  // the columns from key_first on that form the primary key
};
SqlTable sql_table(Dialect d, const Session &session, const TableFacts &facts, TextDecoder &decoder,
                   bool offsets);

// The CREATE TABLE statement, without its ';', of `t` as the table `name`
// (quoted, and qualified where it must be); its key is the PRIMARY KEY
// when `with_key`.
std::string create_table(Dialect d, const std::string &name, const SqlTable &t, bool with_key = true);

// A value as SQLite stores it.
struct SqlValue {
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;  // Text (UTF-8) and Blob
};

// The value of `cell` in a SQLite column of type `declared`: dates, times,
// timestamps and text as pdxcat prints them, decimals as their exact
// digits, an empty cell (an empty BLOB too) NULL.
SqlValue sql_value(const Cell &cell, const std::string &declared, CellText &cell_text);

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

}  // namespace pdxhost
