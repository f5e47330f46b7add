// Reading what pdxcat wrote into an SQLite database, through the SQLite
// library.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace sqltest {

using Row = std::vector<std::string>;

class Db {
public:
    // Opens `path`, which must exist (writable: a hot journal left by a
    // stopped run is rolled back); a test failure when it cannot.
    explicit Db(const std::string &path);
    ~Db();
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    // Every row of `sql`, each value as pdxcat's CSV shows it: integers in
    // decimal, reals as the shortest of 15, 16 or 17 significant digits that
    // reads back the same, text as stored, a BLOB as lowercase hex (as CSV
    // shows bytes), NULL as an empty string.
    std::vector<Row> rows(const std::string &sql) const;
    // The first value of the first row, or "(no row)".
    std::string value(const std::string &sql) const;
    // PRAGMA integrity_check says ok.
    bool intact() const;
    // Loads the SQLite extension at `path`; a test failure when it cannot.
    void load(const std::string &path);
    // The error of `sql`, which should fail; "(no error)" when it succeeds.
    std::string error(const std::string &sql) const;

private:
    sqlite3 *db_ = nullptr;
};

// "name" with every " doubled.
std::string quoted(const std::string &name);

}  // namespace sqltest
