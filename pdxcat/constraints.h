// The constraints a table's sibling files state (its key, required fields,
// defaults, ranges, secondary indexes, references and lookups), in terms of
// its SQL table, checked against its rows before any is declared.  They are
// written after every table's rows, as dump tools write them, so that no
// constraint rejects a row while the tables load: keys, then indexes, then
// foreign keys.  What the rows break is left out (or, where the database
// can, added unvalidated), named on standard error and recorded in
// pdxcat_checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "record_sink.h"
#include "siblings.h"
#include "sql_dialect.h"

namespace pdxcat {

struct Constraint {
    enum class Kind { Key, NotNull, Default, Range, Index, Reference, Lookup, Picture };
    explicit Constraint(Kind k, std::vector<size_t> of = {}) : kind(k), fields(std::move(of)) {}
    Kind kind;
    std::vector<size_t> fields;  // the table's, 0-based
    Value low, high, initial;    // Range: its bounds (Empty: none); Default: initial
    std::string text;            // Picture: as stored (UTF-8); Index: its name as stored
    bool unique = false, descending = false, nocase = false;  // Index
    std::string parent;          // Reference, Lookup: the parent's file name (UTF-8)
    std::vector<uint16_t> parent_fields;  // Reference: the parent's, 0-based
    bool cascade = false;                 // Reference: ON UPDATE CASCADE, else RESTRICT
    enum class Verdict { Declared, Unvalidated, LeftOut };
    Verdict verdict = Verdict::Declared;
    std::string why;  // Unvalidated, LeftOut: what the rows or the run do not allow
};

// One table's constraints, and its rows' evidence for them.
class TableConstraints {
public:
    // From t.siblings; `table` is its SQL table in dialect `d`.
    TableConstraints(const TableMeta &t, const SqlTable &table, Dialect d);
    bool any() const { return !constraints_.empty(); }
    // Each row as the writer is given it, a cell at a time (cell(), or
    // taken() for a value taken in pieces), then end_row().
    void cell(size_t field, const Cell &c);
    void taken(size_t field, bool empty);
    void end_row();

private:
    friend class RunConstraints;
    struct Evidence {
        uint64_t empty = 0;     // rows with an empty cell in its fields
        uint64_t outside = 0;   // Range: values outside it
        uint64_t repeated = 0;  // Key, unique Index: rows that repeat another's
        std::unordered_set<uint64_t> seen;  // Key, unique Index, Reference: the rows' values
    };
    Dialect d_;
    SqlTable table_;
    std::vector<std::string> field_names_;  // UTF-8
    std::vector<uint8_t> values_;           // each field's PDX_VALUE_
    std::vector<Constraint> constraints_;
    std::vector<Evidence> evidence_;
    std::unique_ptr<CellText> text_;
    std::vector<Value> shown_;        // the row's cells as values
    std::vector<std::string> cells_;  // the row's cells' text; empty: none
    std::vector<bool> empty_;
    uint16_t key_fields_ = 0;
    uint64_t rows_ = 0;
    bool siblings_ = false;  // it has sibling files (else its key alone is checked)

    void add(Constraint c) {
        constraints_.push_back(std::move(c));
        evidence_.emplace_back();
    }
    uint64_t hash_of(const std::vector<size_t> &fields, bool &any_empty) const;
};

// Every table of a run, and the constraints between them.
class RunConstraints {
public:
    explicit RunConstraints(Dialect d) : d_(d) {}
    // A table written whole as `name` (unquoted) from `file`; `qualified`
    // is its name in the script.  `loaded`: the script client's variable
    // that is true once the server took the table's rows (psql, MySQL);
    // its statements run only then.  Empty: they run unguarded.
    void add(const std::string &file, const std::string &name, const std::string &qualified,
             std::unique_ptr<TableConstraints> table, const std::string &loaded = {});
    bool empty() const { return tables_.empty(); }
    // Decides each constraint from its evidence and the run (a parent not in
    // it), saying on stderr what is left out or unvalidated and why.
    void settle();
    // The statements that declare them, each ended by ";\n": for SQLite
    // each table rebuilt with its constraints (it adds none to a table),
    // elsewhere ALTER TABLE; then indexes; then foreign keys.
    std::string statements() const;
    // pdxcat_checks, named `table` (quoted): its CREATE TABLE and one
    // INSERT for every rule, in place of its rows of these tables; of the
    // tables with sibling files, nothing when none has them.
    std::string checks_table(const std::string &table) const;
    // Each table's name and the columns of its key as declared (0: none).
    std::vector<std::pair<std::string, size_t>> keys() const;

private:
    struct Entry {
        std::string file, name, qualified;
        std::unique_ptr<TableConstraints> table;
        std::string loaded;
    };
    Dialect d_;
    std::vector<Entry> tables_;

    const Entry *parent_of(const std::string &file) const;
    std::string column(const Entry &e, size_t field) const;
    std::string literal(const Entry &e, size_t field, const Value &v) const;
    std::string create_with_constraints(const Entry &e) const;
    std::string mysql_nocase_columns(const Entry &e) const;
    std::string index_statement(const Entry &e, const Constraint &c, SqlNames &names) const;
    std::string foreign_key(const Entry &e, const Constraint &c, const Entry &parent) const;
    std::string when_loaded(const Entry &e, const Entry *also, const std::string &statements) const;
};

}  // namespace pdxcat
