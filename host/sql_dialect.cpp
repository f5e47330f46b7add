#include "sql_dialect.h"

#include <algorithm>
#include <cmath>

namespace pdxhost {

namespace {

// The column type of each kind of value in each dialect.  Dates, times and
// timestamps: text in SQLite (the forms its date functions read), the
// dialect's own types with milliseconds elsewhere.  Decimals (BCD) keep
// every digit: text in SQLite, a decimal of 32 digits with the field's
// decimals elsewhere.  Memos are whole; BLOBs and bytes their stored bytes.
struct SqlType {
    uint8_t value;  // a PDX_VALUE_ meaning
    const char *sqlite;
    const char *postgres;
    const char *mysql;
};
constexpr SqlType kSqlTypes[] = {
    {PDX_VALUE_TEXT, "TEXT", "text", "TEXT"},
    {PDX_VALUE_DATE, "TEXT", "date", "DATE"},
    {PDX_VALUE_INTEGER, "INTEGER", "integer", "INT"},
    {PDX_VALUE_MONEY, "REAL", "double precision", "DOUBLE"},
    {PDX_VALUE_NUMBER, "REAL", "double precision", "DOUBLE"},
    {PDX_VALUE_LOGICAL, "INTEGER", "boolean", "BOOLEAN"},
    {PDX_VALUE_TIME, "TEXT", "time(3)", "TIME(3)"},
    {PDX_VALUE_TIMESTAMP, "TEXT", "timestamp(3)", "DATETIME(3)"},
    {PDX_VALUE_DECIMAL, "TEXT", "numeric", "DECIMAL"},
    {PDX_VALUE_MEMO, "TEXT", "text", "LONGTEXT"},
    {PDX_VALUE_BLOB, "BLOB", "bytea", "LONGBLOB"},
    {PDX_VALUE_BYTES, "BLOB", "bytea", "VARBINARY"},
    {PDX_VALUE_AUTOINC, "INTEGER", "integer", "INT"},
};

const SqlType *sql_type(const PdxTypeInfo *info) {
    if (info == nullptr) return nullptr;
    const auto entry = std::find_if(std::begin(kSqlTypes), std::end(kSqlTypes),
                                    [&](const SqlType &t) { return t.value == info->value; });
    return entry != std::end(kSqlTypes) ? entry : nullptr;
}

constexpr int kShortBytes = 2;
constexpr int kBcdDigits = 32;
constexpr size_t kPostgresNameBytes = 63;
constexpr size_t kMysqlNameCharacters = 64;

// The length of the UTF-8 sequence that starts with `lead`.
size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The first `count` characters of `s` (or what fits in `count` bytes).
size_t prefix_bytes(const std::string &s, size_t count, bool count_bytes) {
    size_t end = 0, kept = 0;
    while (end < s.size()) {
        const size_t next = end + sequence_length(static_cast<unsigned char>(s[end]));
        if (count_bytes ? next > count : kept == count) break;
        end = std::min(next, s.size());
        ++kept;
    }
    return end;
}

// MySQL names hold characters of the Basic Multilingual Plane only and end
// in no blank.
std::string mysql_name(const std::string &name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const size_t n = sequence_length(static_cast<unsigned char>(name[i]));
        if (n == 4) {
            out += '_';
        } else {
            out.append(name, i, n);
        }
        i += n;
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// Decodes one UTF-8 character at `i` (pdxcat's names are valid UTF-8).
char32_t decode(const std::string &s, size_t &i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t n = sequence_length(lead);
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t k = 1; k < n && i + k < s.size(); ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return c;
}

// The small letter of the capitals of the scripts that Paradox's code
// pages hold (Latin-1, Latin Extended-A, Greek, Cyrillic), as MySQL folds
// them; built in, so that names come out the same on every system.
char32_t small_letter(char32_t c) {
    const auto in = [c](char32_t first, char32_t last) { return c >= first && c <= last; };
    if (in(U'A', U'Z') || (in(0xC0, 0xDE) && c != 0xD7) || (in(0x391, 0x3AB) && c != 0x3A2) || in(0x410, 0x42F)) {
        return c + 0x20;
    }
    if (in(0x400, 0x40F)) return c + 0x50;
    // Latin Extended-A pairs a capital with the small letter after it.
    if ((in(0x100, 0x137) || in(0x14A, 0x177)) && c % 2 == 0) return c + 1;
    if ((in(0x139, 0x148) || in(0x179, 0x17E)) && c % 2 == 1) return c + 1;
    if (c == 0x178) return 0xFF;
    return c;
}

}  // namespace

std::optional<Dialect> dialect_named(const std::string &name) {
    if (name == "sqlite") return Dialect::Sqlite;
    if (name == "postgres" || name == "postgresql") return Dialect::Postgres;
    if (name == "mysql" || name == "mariadb") return Dialect::Mysql;
    return {};
}

const char *dialect_name(Dialect d) {
    switch (d) {
    case Dialect::Sqlite: return "sqlite";
    case Dialect::Postgres: return "postgres";
    case Dialect::Mysql: break;
    }
    return "mysql";
}

std::string column_type(Dialect d, const ColumnField &f) {
    const SqlType *entry = sql_type(f.info);
    if (d == Dialect::Sqlite) return entry != nullptr ? entry->sqlite : "";
    // A field whose cells are all empty still needs a type.
    if (entry == nullptr) return d == Dialect::Postgres ? "text" : "TEXT";
    const std::string type = d == Dialect::Postgres ? entry->postgres : entry->mysql;
    const int bytes = f.size & 0xFF;
    switch (entry->value) {
    case PDX_VALUE_INTEGER:
        if (bytes > kShortBytes) return type;
        return d == Dialect::Postgres ? "smallint" : "SMALLINT";
    case PDX_VALUE_DECIMAL: {
        const int decimals = std::min(bytes, kBcdDigits);
        // More decimals than a MySQL DECIMAL keeps: the exact digits as text.
        if (d == Dialect::Mysql && decimals > kMysqlDecimalScale) return "VARCHAR(" + std::to_string(kBcdDigits + 3) + ")";
        return type + "(" + std::to_string(kBcdDigits) + "," + std::to_string(decimals) + ")";
    }
    case PDX_VALUE_BYTES:
        return d == Dialect::Mysql ? type + "(" + std::to_string(std::max(bytes, 1)) + ")" : type;
    case PDX_VALUE_TEXT:
        // A MySQL key cannot be a TEXT column; VARCHAR(n) counts characters,
        // and a text of n bytes has at most n of them, unless bytes its code
        // page lacks (each shown as the four characters \xNN) make it longer.
        // n keeps the widest keys within InnoDB's 3072 bytes.
        return d == Dialect::Mysql && f.key ? "VARCHAR(" + std::to_string(std::max(bytes, 1)) + ")" : type;
    default: return type;
    }
}

std::string quote_identifier(Dialect d, const std::string &name) {
    const char q = d == Dialect::Mysql ? '`' : '"';
    std::string out(1, q);
    for (const char c : name) {
        out += c;
        if (c == q) out += q;
    }
    return out + q;
}

SqlValue sql_value(const Cell &c, const std::string &declared, CellText &cell_text) {
    SqlValue v;
    switch (c.kind) {
    case Cell::Kind::Empty: break;
    case Cell::Kind::Integer:
        v.kind = SqlValue::Kind::Integer;
        v.integer = c.integer;
        break;
    case Cell::Kind::Logical:
        v.kind = SqlValue::Kind::Integer;
        v.integer = c.integer != 0 ? 1 : 0;
        break;
    case Cell::Kind::Bcd:
        // Its decimal text: every digit, never rounded through a double.
        v.kind = SqlValue::Kind::Text;
        v.bytes = c.bytes;
        break;
    case Cell::Kind::Bytes:
    case Cell::Kind::Blob:
        // The stored bytes; an empty BLOB is NULL like every empty cell.
        if (!c.bytes.empty()) {
            v.kind = SqlValue::Kind::Blob;
            v.bytes = c.bytes;
        }
        break;
    case Cell::Kind::Number:
    case Cell::Kind::Money:
        v.kind = SqlValue::Kind::Real;
        v.real = c.number;
        break;
    default: {
        // Dates, times, timestamps, text and labels as pdxcat prints them.
        Value shown = cell_text.value(c);
        if (shown.form == Value::Form::Number) {
            // An integer column takes what fits in 64 bits (not NaN).
            const bool fits = std::fabs(shown.number) < 0x1p63;
            v.kind = declared == "INTEGER" && fits ? SqlValue::Kind::Integer : SqlValue::Kind::Real;
            v.integer = fits ? static_cast<int64_t>(shown.number) : 0;
            v.real = shown.number;
        } else if (shown.form == Value::Form::Text && !shown.text.empty()) {
            v.kind = SqlValue::Kind::Text;
            v.bytes = std::move(shown.text);
        }
        break;
    }
    }
    return v;
}

SqlTable sql_table(Dialect d, const Session &session, const TableFacts &facts, TextDecoder &decoder,
                   bool offsets) {
    SqlTable table;
    SqlNames names(d);
    if (offsets) table.columns.push_back({names.add("offset", ""), d == Dialect::Sqlite ? "INTEGER" : "bigint"});
    table.key_first = table.columns.size();
    const auto &fields = session.fields();
    if (facts.key_fields <= fields.size()) table.key_columns = facts.key_fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field &f = fields[i];
        const PdxTypeInfo *info = type_info(session.routines(), f.type, facts.version);
        table.columns.push_back({names.add(decoder.to_utf8(f.name), "field" + std::to_string(i + 1)),
                                 column_type(d, {info, f.size, i < table.key_columns})});
    }
    return table;
}

std::string create_table(Dialect d, const std::string &name, const SqlTable &t, bool with_key) {
    std::string sql = "CREATE TABLE " + name + " (";
    for (size_t c = 0; c < t.columns.size(); ++c) {
        std::string type = t.columns[c].type;
        // A single INTEGER key column would become an alias of SQLite's
        // rowid: an empty key would be given a number and the rows would
        // come back in key order.  INT has the same affinity and keeps it
        // an ordinary column.
        if (d == Dialect::Sqlite && t.key_columns == 1 && c == t.key_first && type == "INTEGER") type = "INT";
        sql += (c > 0 ? ", " : "") + quote_identifier(d, t.columns[c].name);
        if (!type.empty()) sql += " " + type;
    }
    if (with_key && t.key_columns > 0) {
        sql += ", PRIMARY KEY (";
        for (size_t k = 0; k < t.key_columns; ++k) {
            sql += (k > 0 ? ", " : "") + quote_identifier(d, t.columns[t.key_first + k].name);
        }
        sql += ")";
    }
    sql += ")";
    if (d == Dialect::Mysql) sql += " DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin";
    return sql;
}

std::string SqlNames::fold(const std::string &name) const {
    std::string folded;
    if (dialect_ == Dialect::Postgres) return name;
    for (size_t i = 0; i < name.size();) {
        if (dialect_ == Dialect::Sqlite || static_cast<unsigned char>(name[i]) < 0x80) {
            const char c = name[i++];
            folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            continue;
        }
        folded += std::to_string(static_cast<uint32_t>(small_letter(decode(name, i)))) + ';';
    }
    return folded;
}

bool SqlNames::taken(const std::string &name) const {
    return std::find(folded_.begin(), folded_.end(), fold(name)) != folded_.end();
}

std::string SqlNames::add(const std::string &wanted, const std::string &fallback) {
    std::string base = dialect_ == Dialect::Mysql ? mysql_name(wanted) : wanted;
    if (base.empty()) base = fallback;
    const auto limited = [&](const std::string &suffix) {
        std::string name = base;
        if (dialect_ == Dialect::Postgres) {
            name.resize(prefix_bytes(name, kPostgresNameBytes - suffix.size(), true));
        } else if (dialect_ == Dialect::Mysql) {
            name.resize(prefix_bytes(name, kMysqlNameCharacters - suffix.size(), false));
            name.erase(name.find_last_not_of(' ') + 1);
        }
        return name + suffix;
    };
    std::string name = limited("");
    for (int k = 2; taken(name); ++k) name = limited("_" + std::to_string(k));
    folded_.push_back(fold(name));
    return name;
}

}  // namespace pdxhost
