// --format sql and --schema: one SQL script for PostgreSQL (psql), MySQL
// and MariaDB (the mysql and mariadb clients) or SQLite (sqlite3), written
// as the records are read.  Each table is one block: its DDL, then its
// rows in one transaction (PostgreSQL's COPY, multi-row INSERTs of bounded
// size elsewhere), ended by COMMIT, or by ROLLBACK when the table fails.
// A table the server rejects leaves nothing and the client goes on; the
// script's end makes the client fail when one was rejected.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "output_buffer.h"

#include "batch.h"
#include "constraints.h"
#include "pdxcat.h"
#include "sql_dialect.h"

namespace pdxcat {

struct SqlScriptOptions {
    Dialect dialect = Dialect::Sqlite;
    bool schema_only = false;  // --schema: the DDL, no rows
    bool drop_table = false;   // DROP TABLE IF EXISTS before each CREATE TABLE
    std::string prefix;        // before every table's name
    std::string schema;        // the schema (MySQL: the database) of every table
    bool inserts = false;      // PostgreSQL: INSERTs in plain SQL, not COPY and psql's commands
};

class SqlScript {
public:
    // Writes the script's opening statements to `out`.  Throws Failure,
    // as table() does, when `out` cannot be written.
    SqlScript(const SqlScriptOptions &options, FILE *out);
    SqlScript(const SqlScript &) = delete;
    SqlScript &operator=(const SqlScript &) = delete;

    // One table's block: `convert` reads the table into the sink it is
    // handed in `dest`.  Returns its status, 4 when a value the dialect
    // cannot hold was written as NULL (reported on stderr); a Failure it
    // throws ends the block with ROLLBACK and passes on.
    int table(const TableJob &job, Destination &dest, const std::function<int(Destination &)> &convert);
    // The script's closing statements, after the last table: the
    // constraints of the tables' sibling files, pdxcat_checks, and the
    // check that every table was loaded.
    void finish();

private:
    class Table;
    SqlScriptOptions options_;
    FILE *out_;
    // Written out 64 KiB at a time; a table's rows are made in it, the one
    // being made cut off again when it cannot be finished.
    OutputBuffer buffer_;
    SqlNames table_names_;
    RunConstraints run_;
    size_t guarded_tables_ = 0;  // the tables whose constraints wait for their load

    void flush();
    void write_out(OutputBuffer &buffer);
};

}  // namespace pdxcat
