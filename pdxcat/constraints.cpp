/*
 * Works out which rules of a Paradox table its rows can bear, and writes the SQL that gives those
 * rules to the database. A TableConstraints lists the rules from the table's metadata. It then
 * takes each row through cell() or taken(), closed by end_row(), and counts as evidence what
 * breaks a rule. RunConstraints holds the tables of a run. Once the rows are in, settle() turns
 * the evidence into verdicts and reasons, which statements(), keys() and checks_table() read, so
 * it has to run before them. Fields are counted from 0, and a field's column is found at key_first
 * plus its number.
 */
#include "constraints.h"

#include <algorithm>

#include "pdxcat.h"
#include "session.h"

namespace pdxcat {

namespace {

// Hashed after each cell, so that the cells' boundaries count: without it the keys ("ab", "c") and
// ("a", "bc") would give one hash.
constexpr char kSeparator = '\x1f';
// The start value and the multiplier of 64-bit FNV-1a. Parent and child values are matched by
// these hashes, so both sides must use the same pair.
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
// A MySQL index keeps this many characters of a TEXT column: a Paradox
// text holds at most 255.
constexpr int kMysqlIndexPrefix = 255;

// Takes the constraint by value and hands it back, so a rule can be refused in the same expression
// that adds it. It stays in the list with its reason, for the log and the table of checks.
Constraint left_out(Constraint c, std::string why) {
    c.verdict = Constraint::Verdict::LeftOut;
    c.why = std::move(why);
    return c;
}

bool is_text(uint8_t value) { return value == PDX_VALUE_TEXT; }
// The values whose order SQL compares as Paradox does: numbers, and the
// ISO text of dates and times.
bool ordered(uint8_t value) {
    return value == PDX_VALUE_INTEGER || value == PDX_VALUE_MONEY || value == PDX_VALUE_NUMBER ||
           value == PDX_VALUE_DATE || value == PDX_VALUE_TIME || value == PDX_VALUE_TIMESTAMP ||
           value == PDX_VALUE_AUTOINC;
}
// A value of 0 marks a field whose type was not found in the constructor; such a field gets no
// index.
bool indexable(uint8_t value) { return value != 0 && value != PDX_VALUE_MEMO && value != PDX_VALUE_BLOB; }

// Cuts at the last slash of either kind, so "C:\data\orders.db" and "data/orders.db" both give
// "orders.db". A path without one is returned whole.
std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folds only the ASCII letters; other bytes must match exactly. The sizes are compared first
// because std::equal reads as many characters of `b` as `a` has.
bool same_file_name(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// Whether `v` lies below `bound` (`below`) or above it.
bool beyond(const Value &v, const std::string &text, const Value &bound, bool below) {
    // An empty bound sets no limit on its side. The comparisons below are strict, so a value equal
    // to a bound is inside, which agrees with the >= and <= of the CHECK clauses.
    if (bound.form == Value::Form::Empty) return false;
    // Two numbers must be compared as numbers: 9 is below 10, but the text "9" sorts after "10".
    // Other values compare as text, byte by byte, which fits ISO dates and times.
    if (bound.form == Value::Form::Number && v.form == Value::Form::Number) {
        return below ? v.number < bound.number : v.number > bound.number;
    }
    return below ? text < bound.text : text > bound.text;
}

// The names go into the messages of settle() and the rule column of the table of checks.
std::string rule_name(Constraint::Kind k) {
    switch (k) {
    case Constraint::Kind::Key: return "key";
    case Constraint::Kind::NotNull: return "required";
    case Constraint::Kind::Default: return "default";
    case Constraint::Kind::Range: return "range";
    case Constraint::Kind::Index: return "index";
    case Constraint::Kind::Reference: return "reference";
    case Constraint::Kind::Lookup: return "lookup";
    case Constraint::Kind::Picture: return "picture";
    }
    return {};
}

// A string literal: the quote doubled (MySQL also its backslash).
std::string quoted_text(Dialect d, const std::string &text) {
    // O'Neil becomes 'O''Neil' in each dialect; a\b becomes 'a\\b' for MySQL and stays 'a\b' for
    // the others, where the backslash is an ordinary character in such a literal.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || (d == Dialect::Mysql && c == '\\')) out += c;
        out += c;
    }
    return out + "'";
}

}  // namespace

// Builds the list of rules before a row is read. The rules that cannot be declared whatever the
// rows hold are left out here already; the rest wait for settle(). `t.siblings` must point to a
// schema, though that may have found nothing.
TableConstraints::TableConstraints(const TableMeta &t, const SqlTable &table, Dialect d) : d_(d), table_(table) {
    for (const Field &f : t.session.fields()) {
        field_names_.push_back(t.decoder.to_utf8(f.name));
        const PdxTypeInfo *info = type_info(t.session.routines(), f.type, t.facts.version);
        // Kept in step with field_names_: the same index gives a field's name and its kind of
        // value.
        values_.push_back(info != nullptr ? info->value : 0);
    }
    text_ = std::make_unique<CellText>(t.decoder, t.session.date_base());
    key_fields_ = static_cast<uint16_t>(table.key_columns);
    const pdxhost::TableSchema &s = *t.siblings;
    siblings_ = !s.found.empty();
    // The key is the first key_fields_ fields in order, so a key of two columns lists fields 0 and
    // 1. settle() compares references with that same sequence.
    if (key_fields_ > 0) {
        Constraint key{Constraint::Kind::Key};
        for (size_t i = 0; i < key_fields_; ++i) key.fields.push_back(i);
        add(std::move(key));
    }
    if (s.checks) {
        for (const pdxhost::FieldCheck &c : s.checks->fields) {
            // A check for a field the table does not have is passed over, since the lookups by
            // field number below would run past the end.
            if (c.field >= field_names_.size()) continue;
            const std::vector<size_t> one{c.field};
            // Added before the field's default, and statements() keeps that order. For MySQL it
            // matters: MODIFY restates the whole column, and would drop a default set before it.
            if (c.required) add(Constraint(Constraint::Kind::NotNull, one));
            if (c.initial.form != Value::Form::Empty) {
                Constraint v{Constraint::Kind::Default, one};
                v.initial = c.initial;
                add(std::move(v));
            }
            // One bound is enough. A Range is added only with at least one, so the CHECK text
            // built from it later is not blank.
            if (c.low.form != Value::Form::Empty || c.high.form != Value::Form::Empty) {
                Constraint r{Constraint::Kind::Range, one};
                r.low = c.low;
                r.high = c.high;
                add(ordered(values_[c.field])
                        ? std::move(r)
                        : left_out(std::move(r), "a range of text follows the table's sort order, not the database's"));
            }
            if (!c.picture.empty()) {
                Constraint p{Constraint::Kind::Picture, one};
                p.text = t.decoder.to_utf8(c.picture);
                add(left_out(std::move(p), "a picture is kept, not enforced: the stored data was never checked against it"));
            }
            if (!c.lookup.empty()) {
                Constraint l{Constraint::Kind::Lookup, one};
                l.parent = t.decoder.to_utf8(c.lookup);
                // A lookup refers to the first field of its parent. It can therefore become a
                // foreign key only where that field is the parent's whole key.
                l.parent_fields = {0};
                add(std::move(l));
            }
        }
        for (const pdxhost::Reference &r : s.checks->references) {
            Constraint ref{Constraint::Kind::Reference};
            ref.fields.assign(r.fields.begin(), r.fields.end());
            ref.parent = t.decoder.to_utf8(r.parent);
            ref.parent_fields = r.parent_fields;
            ref.cascade = r.cascade;
            ref.text = t.decoder.to_utf8(r.name);
            add(std::move(ref));
        }
    }
    for (const auto &index : s.indexes) {
        Constraint x{Constraint::Kind::Index};
        // The index header counts fields from 1 and this code from 0: field 3 of the header is
        // position 2 here.
        for (const uint16_t n : index.header.indexed) x.fields.push_back(n - 1u);
        x.unique = index.header.unique;
        x.descending = index.header.descending;
        x.nocase = index.header.case_insensitive;
        x.text = t.decoder.to_utf8(index.header.name);
        // One such field is enough to leave out the whole index. The loop runs on, so with several
        // of them the reason names the last.
        for (const size_t f : x.fields) {
            if (!indexable(values_[f])) {
                x.verdict = Constraint::Verdict::LeftOut;
                x.why = "its field " + field_names_[f] + " holds values no index of the database orders";
            }
        }
        add(std::move(x));
    }
    // One slot for each field, reused from row to row. Nothing clears them between rows, so a
    // field not given again would be judged by the value of the row before.
    shown_.resize(field_names_.size());
    cells_.resize(field_names_.size());
    empty_.resize(field_names_.size());
}

// Hashes the cells in the order of `fields`, each followed by the separator, and sets `any_empty`
// afresh. A reference and its parent's key both go through here, so the same cell texts in the
// same order give the same hash, whichever table they are in.
uint64_t TableConstraints::hash_of(const std::vector<size_t> &fields, bool &any_empty) const {
    uint64_t h = kFnvOffset;
    any_empty = false;
    for (const size_t f : fields) {
        any_empty |= empty_[f];
        for (const char c : cells_[f]) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
        h = (h ^ static_cast<unsigned char>(kSeparator)) * kFnvPrime;
    }
    return h;
}

void TableConstraints::cell(size_t f, const Cell &c) {
    // Fields beyond those known from the metadata have no rules and are ignored.
    if (f >= cells_.size()) return;
    Value &v = shown_[f];
    v = text_->value(c);
    const bool bytes = c.kind == Cell::Kind::Blob || c.kind == Cell::Kind::Bytes;
    // The writers write an empty text or BLOB as NULL.
    empty_[f] = bytes ? c.bytes.empty() : v.form == Value::Form::Empty || v.text.empty();
    // Raw bytes are compared as they are, other cells by their text form. The copy has to last
    // until end_row(), which hashes it.
    cells_[f] = bytes ? std::string(c.bytes) : v.text;
}

// A memo's or a BLOB's value, which no index, range or reference holds:
// only whether it is empty counts.
void TableConstraints::taken(size_t f, bool empty) {
    if (f >= cells_.size()) return;
    // The value and text of the row before must go too, or end_row() would take them for this
    // row's.
    shown_[f] = {};
    empty_[f] = empty;
    cells_[f].clear();
}

// Judges the finished row against each rule and adds to that rule's evidence; evidence_[i] belongs
// to constraints_[i]. It only counts, and leaves the verdicts to settle(), as a later row may
// still break a rule.
void TableConstraints::end_row() {
    ++rows_;
    const std::vector<Value> &values = shown_;
    for (size_t i = 0; i < constraints_.size(); ++i) {
        Constraint &c = constraints_[i];
        Evidence &e = evidence_[i];
        bool any_empty = false;
        switch (c.kind) {
        case Constraint::Kind::Key:
        case Constraint::Kind::Index: {
            // An index that is not unique cannot be broken by a row, so no hashes are stored for
            // it.
            if (c.kind == Constraint::Kind::Index && !c.unique) break;
            uint64_t h = hash_of(c.fields, any_empty);
            // Rows that differ only in case must count as repeats here, so the hash is taken again
            // over upper-cased text: "Ab" and "AB" both become "AB". Only ASCII letters are
            // folded. The first hash is dropped, but its call has set `any_empty`.
            if (c.nocase) {
                std::string folded;
                for (const size_t f : c.fields) {
                    for (const char ch : cells_[f]) folded += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
                    folded += kSeparator;
                }
                h = kFnvOffset;
                for (const char ch : folded) h = (h ^ static_cast<unsigned char>(ch)) * kFnvPrime;
            }
            if (any_empty) ++e.empty;
            // A unique index lets rows with an empty cell repeat, as SQL does.
            if ((!any_empty || c.kind == Constraint::Kind::Key) && !e.seen.insert(h).second) ++e.repeated;
            break;
        }
        case Constraint::Kind::NotNull:
            if (empty_[c.fields[0]]) ++e.empty;
            break;
        case Constraint::Kind::Range: {
            const size_t f = c.fields[0];
            // An empty cell is NULL in the database, and a CHECK that comes out as NULL passes, so
            // it is not counted as outside.
            if (empty_[f]) break;
            if (beyond(values[f], cells_[f], c.low, true) || beyond(values[f], cells_[f], c.high, false)) ++e.outside;
            break;
        }
        case Constraint::Kind::Reference:
        case Constraint::Kind::Lookup: {
            const uint64_t h = hash_of(c.fields, any_empty);
            // Only distinct values are kept, to be looked up among the parent's keys in settle().
            // A row with any of these cells empty is skipped, as an SQL foreign key by default
            // does not test it.
            if (!any_empty) e.seen.insert(h);
            break;
        }
        default: break;
        }
    }
}

void RunConstraints::add(const std::string &file, const std::string &name, const std::string &qualified,
                         std::unique_ptr<TableConstraints> table, const std::string &loaded) {
    // Takes over ownership of `table`. `loaded` names the script variable that tells whether the
    // table was loaded; left empty, its statements run without a condition.
    tables_.push_back({file, name, qualified, std::move(table), loaded});
}

// Wraps `statements` so that they run only if the table, and `also` where given, were loaded. A
// table that refers to itself comes in twice, which merely repeats the test.
std::string RunConstraints::when_loaded(const Entry &e, const Entry *also, const std::string &statements) const {
    std::vector<const std::string *> vars;
    for (const Entry *t : {&e, also}) {
        if (t != nullptr && !t->loaded.empty()) vars.push_back(&t->loaded);
    }
    if (vars.empty() || statements.empty()) return statements;
    std::string out;
    if (d_ == Dialect::Postgres) {  // psql
        // Two variables give two nested \if blocks, which act as an AND; hence one \endif for each
        // of them below.
        for (const std::string *v : vars) out += "\\if :" + *v + "\n";
        out += statements;
        for (size_t i = 0; i < vars.size(); ++i) out += "\\endif\n";
        return out;
    }
    // MySQL runs a statement under a condition only as a prepared one.  Its
    // literals hold no line break (escaped), so ";\n" ends each statement.
    std::string condition;
    for (const std::string *v : vars) condition += (condition.empty() ? "@" : " AND @") + *v;
    // Cuts the text into single statements, as PREPARE takes one at a time. Each must end in
    // ";\n": the end found is used untested, and the step of 2 goes past those two characters.
    for (size_t at = 0; at < statements.size();) {
        const size_t end = statements.find(";\n", at);
        const std::string one = statements.substr(at, end - at);
        at = end + 2;
        // The statement becomes a string literal itself, so its quotes are doubled once more:
        // DEFAULT 'a' is written DEFAULT ''a'' inside it.
        std::string quoted = "'";
        for (const char c : one) {
            if (c == '\'' || c == '\\') quoted += c;  // a quote doubled, a backslash escaped
            quoted += c;
        }
        quoted += "'";
        // If the condition does not hold, 'DO 0' is prepared in place of the statement. It does
        // nothing, so the PREPARE, EXECUTE and DEALLOCATE that follow need no condition of their
        // own.
        out += "SET @pdxcat_do = IF(" + condition + ", " + quoted + ", 'DO 0');\n"
               "PREPARE pdxcat_do FROM @pdxcat_do;\nEXECUTE pdxcat_do;\nDEALLOCATE PREPARE pdxcat_do;\n";
    }
    return out;
}

// Finds the parent by file name alone, without directory or ASCII case, because the path stored in
// a table need not be the one used in this run. The first match in the order of add() wins;
// nullptr means no table of the run has that name.
const RunConstraints::Entry *RunConstraints::parent_of(const std::string &file) const {
    const std::string wanted = base_name(file);
    for (const Entry &e : tables_) {
        if (same_file_name(base_name(e.file), wanted)) return &e;
    }
    return nullptr;
}

// Gives the verdicts, once all tables are added and their rows read. The first pass settles what a
// table's own rows decide, the second the references, the third reports each rule that has a
// reason. The passes cannot be merged, since a child may stand before its parent in the run.
void RunConstraints::settle() {
    // "1 row has ...", "2 rows have ...": `one` and `more` are the verbs' two forms.
    const auto count = [](uint64_t n, const char *one, const char *more) {
        return std::to_string(n) + (n == 1 ? " row " + std::string(one) : " rows " + std::string(more));
    };
    // The keys first: a reference needs its parent's.
    for (Entry &e : tables_) {
        TableConstraints &t = *e.table;
        for (size_t i = 0; i < t.constraints_.size(); ++i) {
            Constraint &c = t.constraints_[i];
            const TableConstraints::Evidence &ev = t.evidence_[i];
            // Rules refused by the constructor keep their verdict and their first reason.
            if (c.verdict != Constraint::Verdict::Declared) continue;
            switch (c.kind) {
            case Constraint::Kind::Key:
                // Empty cells are tested before repeats, so a key with both faults is reported for
                // its empty cells.
                if (ev.empty > 0) {
                    c.verdict = Constraint::Verdict::LeftOut;
                    c.why = count(ev.empty, "has an empty key cell", "have an empty key cell");
                } else if (ev.repeated > 0) {
                    c.verdict = Constraint::Verdict::LeftOut;
                    c.why = count(ev.repeated, "repeats the key of another", "repeat the key of another");
                }
                break;
            case Constraint::Kind::NotNull:
                if (ev.empty > 0) {
                    c.verdict = Constraint::Verdict::LeftOut;
                    c.why = count(ev.empty, "leaves it empty", "leave it empty");
                }
                break;
            case Constraint::Kind::Range:
                if (ev.outside > 0) {
                    // PostgreSQL can add a CHECK as NOT VALID, which holds for new rows and leaves
                    // the old ones untested. For the other dialects the rule is dropped, as the
                    // rows loaded would break it.
                    c.verdict = d_ == Dialect::Postgres ? Constraint::Verdict::Unvalidated : Constraint::Verdict::LeftOut;
                    c.why = count(ev.outside, "holds a value outside it", "hold a value outside it");
                }
                break;
            case Constraint::Kind::Index:
                if (c.unique && ev.repeated > 0) {
                    // The index is still worth having for its order, so it stays declared and only
                    // loses UNIQUE. It now has a reason without being left out, which the report
                    // shows as "declared".
                    c.unique = false;
                    c.why = count(ev.repeated, "repeats the values of another", "repeat the values of another") + "; the index is not unique";
                }
                break;
            default: break;
            }
        }
    }
    for (Entry &e : tables_) {
        TableConstraints &t = *e.table;
        for (size_t i = 0; i < t.constraints_.size(); ++i) {
            Constraint &c = t.constraints_[i];
            if (c.verdict != Constraint::Verdict::Declared) continue;
            if (c.kind != Constraint::Kind::Reference && c.kind != Constraint::Kind::Lookup) continue;
            const auto leave = [&](std::string why) {
                c.verdict = Constraint::Verdict::LeftOut;
                c.why = std::move(why);
            };
            const Entry *parent = parent_of(c.parent);
            if (parent == nullptr) {
                leave("its parent " + c.parent + " is not in the run");
                continue;
            }
            const TableConstraints &p = *parent->table;
            const auto key = std::find_if(p.constraints_.begin(), p.constraints_.end(),
                                          [](const Constraint &k) { return k.kind == Constraint::Kind::Key; });
            // A foreign key needs a unique key on the other side, so a parent whose key was left
            // out in the first pass takes its references with it.
            if (key == p.constraints_.end() || key->verdict != Constraint::Verdict::Declared) {
                leave("the key of its parent " + c.parent + (key == p.constraints_.end() ? " is not known" : " is left out"));
                continue;
            }
            std::vector<uint16_t> parent_key;
            for (uint16_t k = 0; k < p.key_fields_; ++k) parent_key.push_back(k);
            // The reference must name the whole key in key order. A lookup, with parent field {0},
            // fails against a key of two columns, {0, 1}.
            if (c.parent_fields != parent_key || c.fields.size() != parent_key.size()) {
                leave(c.kind == Constraint::Kind::Lookup ? "the first field of " + c.parent + " is not its whole key"
                                                         : "it does not refer to the whole key of " + c.parent);
                continue;
            }
            bool types_differ = false;
            for (size_t k = 0; k < c.fields.size(); ++k) {
                const std::string &mine = t.table_.columns[t.table_.key_first + c.fields[k]].type;
                const std::string &theirs = p.table_.columns[p.table_.key_first + c.parent_fields[k]].type;
                // The type names must be the same text for MySQL and PostgreSQL. SQLite does not
                // require the two sides of a foreign key to be declared alike, so it is exempt.
                types_differ |= d_ != Dialect::Sqlite && mine != theirs;
            }
            if (types_differ) {
                leave("its columns are not typed as the key of " + c.parent);
                continue;
            }
            uint64_t orphans = 0;
            // The position of the key among the parent's constraints is also that of its evidence,
            // whose set holds the hash of each key read.
            const auto &parent_keys = p.evidence_[static_cast<size_t>(key - p.constraints_.begin())].seen;
            // Counts distinct values and not rows: ten rows that all refer to one absent parent
            // make one orphan.
            for (const uint64_t h : t.evidence_[i].seen) orphans += parent_keys.count(h) == 0 ? 1 : 0;
            if (orphans > 0) {
                // PostgreSQL adds such a key as NOT VALID, and MySQL with its foreign key checks
                // switched off; see statements(). For SQLite the reference is left out.
                c.verdict = d_ == Dialect::Sqlite ? Constraint::Verdict::LeftOut : Constraint::Verdict::Unvalidated;
                c.why = std::to_string(orphans) + (orphans == 1 ? " value has" : " values have") + " no row in " +
                        c.parent;
            }
        }
    }
    for (const Entry &e : tables_) {
        for (const Constraint &c : e.table->constraints_) {
            // A rule without a reason was declared as it stood. Pictures have one, but are left
            // out by design and would only fill the log.
            if (c.kind == Constraint::Kind::Picture || c.why.empty()) continue;
            std::string fields;
            for (const size_t f : c.fields) fields += (fields.empty() ? "" : ", ") + e.table->field_names_[f];
            const char *done = c.verdict == Constraint::Verdict::LeftOut       ? "left out"
                               : c.verdict == Constraint::Verdict::Unvalidated ? "added unvalidated"
                                                                               : "declared";
            say(e.file, "the " + rule_name(c.kind) + " of " + fields + " is " + done + ": " + c.why);
        }
    }
}

// Columns before key_first belong to no Paradox field: with key_first 1, field 0 is column 1.
std::string RunConstraints::column(const Entry &e, size_t field) const {
    return quote_identifier(d_, e.table->table_.columns[e.table->table_.key_first + field].name);
}

// Writes a value as this column's SQL constant. Callers test for an empty value first, as one
// would come out here as a quoted text.
std::string RunConstraints::literal(const Entry &e, size_t field, const Value &v) const {
    if (v.form == Value::Form::Number) return v.text;
    if (v.form == Value::Form::Boolean) {
        const bool on = v.text == "true";
        // SQLite gets its booleans as the numbers 1 and 0. Any text other than "true" counts as
        // false.
        return d_ == Dialect::Sqlite ? (on ? "1" : "0") : on ? "TRUE" : "FALSE";
    }
    const std::string q = quoted_text(d_, v.text);
    // MySQL gives a TEXT column an expression as its default, not a literal.
    const std::string &type = e.table->table_.columns[e.table->table_.key_first + field].type;
    return d_ == Dialect::Mysql && type.find("TEXT") != std::string::npos ? "(" + q + ")" : q;
}

namespace {

// An unvalidated rule counts as declared: it is still added, only without a test of the rows
// present.
bool declared(const Constraint &c) { return c.verdict != Constraint::Verdict::LeftOut; }

}  // namespace

// For SQLite, whose ALTER TABLE cannot add a primary or foreign key to an existing table: writes
// the whole table anew, under a temporary name. The columns keep their number and order, on which
// the INSERT ... SELECT * in statements() depends.
std::string RunConstraints::create_with_constraints(const Entry &e) const {
    const TableConstraints &t = *e.table;
    const SqlTable &table = t.table_;
    const auto key = std::find_if(t.constraints_.begin(), t.constraints_.end(), [](const Constraint &c) {
        return c.kind == Constraint::Kind::Key && declared(c);
    });
    std::string sql = "CREATE TABLE " + quote_identifier(d_, e.name + " (with its constraints)") + " (";
    for (size_t col = 0; col < table.columns.size(); ++col) {
        std::string type = table.columns[col].type;
        // In SQLite a single INTEGER PRIMARY KEY column becomes the rowid itself, where a NULL
        // turns into a new number. INT has the same affinity without that effect.
        if (key != t.constraints_.end() && table.key_columns == 1 && col == table.key_first && type == "INTEGER") {
            type = "INT";  // not an alias of the rowid (see create_table)
        }
        sql += (col > 0 ? ", " : "") + quote_identifier(d_, table.columns[col].name);
        if (!type.empty()) sql += " " + type;
        if (col < table.key_first) continue;
        const size_t field = col - table.key_first;
        for (const Constraint &c : t.constraints_) {
            // Only rules over this one field belong in its column clause; the key and the
            // references follow after the columns.
            if (!declared(c) || c.fields.size() != 1 || c.fields[0] != field) continue;
            const std::string name = column(e, field);
            if (c.kind == Constraint::Kind::NotNull) sql += " NOT NULL";
            if (c.kind == Constraint::Kind::Default) sql += " DEFAULT " + literal(e, field, c.initial);
            if (c.kind == Constraint::Kind::Range) {
                // Bounds of 1 and 9 give "f" >= 1 AND "f" <= 9; with one bound empty, only the
                // other half is written.
                std::string check;
                if (c.low.form != Value::Form::Empty) check = name + " >= " + literal(e, field, c.low);
                if (c.high.form != Value::Form::Empty) {
                    check += (check.empty() ? "" : " AND ") + name + " <= " + literal(e, field, c.high);
                }
                sql += " CHECK (" + check + ")";
            }
        }
    }
    if (key != t.constraints_.end()) {
        sql += ", PRIMARY KEY (";
        for (size_t k = 0; k < key->fields.size(); ++k) sql += (k > 0 ? ", " : "") + column(e, key->fields[k]);
        sql += ")";
    }
    for (const Constraint &c : t.constraints_) {
        if ((c.kind != Constraint::Kind::Reference && c.kind != Constraint::Kind::Lookup) || !declared(c)) continue;
        // settle() has left out the references whose parent is not in the run, so a declared one
        // finds its parent here.
        if (const Entry *parent = parent_of(c.parent)) sql += ", " + foreign_key(e, c, *parent);
    }
    return sql + ")";
}

// Pairs the fields by position: the child's k-th with the parent's k-th, so both lists must be
// equally long, as settle() has checked.
std::string RunConstraints::foreign_key(const Entry &e, const Constraint &c, const Entry &parent) const {
    std::string mine, theirs;
    for (size_t k = 0; k < c.fields.size(); ++k) {
        mine += (k > 0 ? ", " : "") + column(e, c.fields[k]);
        theirs += (k > 0 ? ", " : "") + column(parent, c.parent_fields[k]);
    }
    // SQLite allows no schema name after REFERENCES, so it gets the bare table name.
    const std::string to = d_ == Dialect::Sqlite ? quote_identifier(d_, parent.name) : parent.qualified;
    return "FOREIGN KEY (" + mine + ") REFERENCES " + to + " (" + theirs + ") ON UPDATE " +
           (c.cascade ? "CASCADE" : "RESTRICT");
}

// Writes one CREATE INDEX. For MySQL a case-insensitive index looks like any other here: the
// collation set by mysql_nocase_columns() makes the difference, so those statements go first.
std::string RunConstraints::index_statement(const Entry &e, const Constraint &c, SqlNames &names) const {
    const TableConstraints &t = *e.table;
    // An index without a name of its own is called after its first field. The name written is the
    // one that `names` returns, which may differ from the one wanted.
    const std::string wanted = e.name + "_" + (c.text.empty() ? t.field_names_[c.fields[0]] : c.text);
    const std::string name = names.add(wanted, "index");
    std::string sql = std::string("CREATE ") + (c.unique ? "UNIQUE " : "") + "INDEX " + quote_identifier(d_, name) +
                      " ON " + e.qualified + " (";
    for (size_t k = 0; k < c.fields.size(); ++k) {
        const size_t f = c.fields[k];
        std::string col = column(e, f);
        const bool text = is_text(t.values_[f]);
        // upper() matches the folding in end_row(), where repeats were counted on upper-cased
        // text. Fields that are not text have no case and stay plain.
        if (c.nocase && text && d_ == Dialect::Postgres) col = "upper(" + col + ")";
        if (c.nocase && text && d_ == Dialect::Sqlite) col += " COLLATE NOCASE";
        // MySQL refuses a TEXT column in an index without a prefix length.
        if (d_ == Dialect::Mysql && t.table_.columns[t.table_.key_first + f].type == "TEXT") {
            col += "(" + std::to_string(kMysqlIndexPrefix) + ")";
        }
        sql += (k > 0 ? ", " : "") + col + (c.descending ? " DESC" : "");
    }
    return sql + ");\n";
}

// MySQL's columns are utf8mb4_bin: a case-insensitive index is one over a
// column of a case-insensitive collation.  A column of the key, a unique
// index or a foreign key keeps its own, which decides what is the same value.
std::string RunConstraints::mysql_nocase_columns(const Entry &e) const {
    // Gathers what each field takes part in before writing anything, since a later constraint may
    // still forbid the change of collation. An index that lost UNIQUE in settle() no longer does.
    const TableConstraints &t = *e.table;
    std::vector<bool> exact(t.field_names_.size()), nocase(t.field_names_.size());
    std::vector<const Constraint *> kept(t.field_names_.size());  // NOT NULL and DEFAULT to keep
    std::vector<const Constraint *> initial(t.field_names_.size());
    for (const Constraint &c : t.constraints_) {
        if (!declared(c)) continue;
        const bool decides = c.kind == Constraint::Kind::Key || c.kind == Constraint::Kind::Reference ||
                             c.kind == Constraint::Kind::Lookup || (c.kind == Constraint::Kind::Index && c.unique);
        for (const size_t f : c.fields) {
            if (decides) exact[f] = true;
            if (c.kind == Constraint::Kind::Index && c.nocase && is_text(t.values_[f])) nocase[f] = true;
            if (c.kind == Constraint::Kind::NotNull) kept[f] = &c;
            if (c.kind == Constraint::Kind::Default) initial[f] = &c;
        }
    }
    std::string out;
    for (size_t f = 0; f < nocase.size(); ++f) {
        if (!nocase[f] || exact[f]) continue;
        // MODIFY replaces the whole column definition, so NOT NULL and the default have to be
        // repeated or they would be lost.
        out += "ALTER TABLE " + e.qualified + " MODIFY " + column(e, f) + " " +
               t.table_.columns[t.table_.key_first + f].type + " COLLATE utf8mb4_general_ci" +
               (kept[f] != nullptr ? " NOT NULL" : "") +
               (initial[f] != nullptr ? " DEFAULT " + literal(e, f, initial[f]->initial) : "") + ";\n";
    }
    return out;
}

// Writes the script to run after the load: keys and column rules of all tables first, then the
// indexes, then the foreign keys, which need the parents' keys in place. For SQLite the first step
// rebuilds the tables. It relies on the verdicts of settle().
std::string RunConstraints::statements() const {
    std::string out;
    // Names of indexes and constraints, apart from the run's tables (in
    // PostgreSQL an index is a relation of the schema).
    SqlNames names(d_);
    for (const Entry &e : tables_) names.add(e.name, "table");
    for (const Entry &e : tables_) {
        const TableConstraints &t = *e.table;
        const auto &cs = t.constraints_;
        if (d_ == Dialect::Sqlite) {
            const bool any = std::any_of(cs.begin(), cs.end(), [](const Constraint &c) {
                // A table with only indexes to add need not be rebuilt, as CREATE INDEX works on
                // the existing one.
                return declared(c) && c.kind != Constraint::Kind::Index && c.kind != Constraint::Kind::Picture;
            });
            if (!any) continue;
            const std::string rebuilt = quote_identifier(d_, e.name + " (with its constraints)");
            // Create, copy, drop, rename: the old table may go only after its rows are copied, and
            // the name is free only after the drop. Indexes are made in the next loop, because
            // dropping a table drops its indexes too.
            out += create_with_constraints(e) + ";\n";
            out += "INSERT INTO " + rebuilt + " SELECT * FROM " + e.qualified + ";\n";
            out += "DROP TABLE " + e.qualified + ";\n";
            out += "ALTER TABLE " + rebuilt + " RENAME TO " + e.qualified + ";\n";
            continue;
        }
        std::string mine;
        for (const Constraint &c : cs) {
            if (!declared(c)) continue;
            const std::string alter = "ALTER TABLE " + e.qualified + " ";
            const size_t f = c.fields.empty() ? 0 : c.fields[0];
            switch (c.kind) {
            case Constraint::Kind::Key: {
                std::string cols;
                for (const size_t k : c.fields) cols += (cols.empty() ? "" : ", ") + column(e, k);
                mine += alter + "ADD PRIMARY KEY (" + cols + ");\n";
                break;
            }
            case Constraint::Kind::NotNull:
                // MySQL has no SET NOT NULL; its MODIFY needs the column's type again.
                mine += d_ == Dialect::Postgres
                           ? alter + "ALTER COLUMN " + column(e, f) + " SET NOT NULL;\n"
                           : alter + "MODIFY " + column(e, f) + " " + t.table_.columns[t.table_.key_first + f].type +
                                 " NOT NULL;\n";
                break;
            case Constraint::Kind::Default:
                mine += alter + "ALTER COLUMN " + column(e, f) + " SET DEFAULT " + literal(e, f, c.initial) + ";\n";
                break;
            case Constraint::Kind::Range: {
                std::string check;
                if (c.low.form != Value::Form::Empty) check = column(e, f) + " >= " + literal(e, f, c.low);
                if (c.high.form != Value::Form::Empty) {
                    check += (check.empty() ? "" : " AND ") + column(e, f) + " <= " + literal(e, f, c.high);
                }
                const std::string name = names.add(e.name + "_" + t.field_names_[f] + "_check", "check");
                mine += alter + "ADD CONSTRAINT " + quote_identifier(d_, name) + " CHECK (" + check + ")" +
                       (c.verdict == Constraint::Verdict::Unvalidated ? " NOT VALID" : "") + ";\n";
                break;
            }
            default: break;
            }
        }
        out += when_loaded(e, nullptr, mine);
    }
    for (const Entry &e : tables_) {
        // Goes before this table's indexes, which are then built over the new collation.
        std::string mine = d_ == Dialect::Mysql ? mysql_nocase_columns(e) : "";
        for (const Constraint &c : e.table->constraints_) {
            if (c.kind == Constraint::Kind::Index && declared(c)) mine += index_statement(e, c, names);
        }
        out += when_loaded(e, nullptr, mine);
    }
    // The foreign keys of SQLite are already part of the CREATE TABLE statements above.
    if (d_ == Dialect::Sqlite) return out;
    bool unchecked = false;
    for (const Entry &e : tables_) {
        for (const Constraint &c : e.table->constraints_) {
            if ((c.kind != Constraint::Kind::Reference && c.kind != Constraint::Kind::Lookup) || !declared(c)) continue;
            const Entry *parent = parent_of(c.parent);
            const bool unvalidated = c.verdict == Constraint::Verdict::Unvalidated;
            // Writes the switch only when the need changes, so a run of references of one kind
            // shares it. The checks are off just for references with orphans, which MySQL would
            // otherwise refuse to add; the others are still tested against the rows.
            if (d_ == Dialect::Mysql && unvalidated != unchecked) {
                out += unvalidated ? "SET foreign_key_checks = 0;\n" : "SET foreign_key_checks = 1;\n";
                unchecked = unvalidated;
            }
            const std::string wanted = e.name + "_" + (c.text.empty() ? e.table->field_names_[c.fields[0]] : c.text);
            const std::string name = names.add(wanted + "_fkey", "fkey");
            // Needs both tables loaded: with the parent absent or incomplete the key could not be
            // added.
            out += when_loaded(e, parent,
                               "ALTER TABLE " + e.qualified + " ADD CONSTRAINT " + quote_identifier(d_, name) + " " +
                                   foreign_key(e, c, *parent) +
                                   (d_ == Dialect::Postgres && unvalidated ? " NOT VALID" : "") + ";\n");
        }
    }
    // Needed where the last reference was an unvalidated one; otherwise the session would go on
    // without foreign key checks.
    if (unchecked) out += "SET foreign_key_checks = 1;\n";
    return out;
}

// Gives each table's name with the number of columns in its declared key, in the order of the run.
// It is 0 where there is no key or settle() left it out.
std::vector<std::pair<std::string, size_t>> RunConstraints::keys() const {
    std::vector<std::pair<std::string, size_t>> out;
    for (const Entry &e : tables_) {
        size_t columns = 0;
        for (const Constraint &c : e.table->constraints_) {
            if (c.kind == Constraint::Kind::Key && declared(c)) columns = c.fields.size();
        }
        out.emplace_back(e.name, columns);
    }
    return out;
}

// Writes a table that records the rules, including those left out and why. `table` goes into the
// SQL as it stands, so it must come already quoted. The text is empty if no table of the run had
// sibling files.
std::string RunConstraints::checks_table(const std::string &table) const {
    if (std::none_of(tables_.begin(), tables_.end(), [](const Entry &e) { return e.table->siblings_; })) return {};
    const bool pg = d_ == Dialect::Postgres;
    const char *text = pg ? "text" : "TEXT";
    std::string out = "CREATE TABLE IF NOT EXISTS " + table + " (" + quote_identifier(d_, "table") + " " +
                      text + ", field " + text + ", rule " + text + ", value " + text + ", parent " + text +
                      ", update_rule " + text + ", declared " + text + ", why " + text + ");\n";
    for (const Entry &e : tables_) {
        if (!e.table->siblings_) continue;
        // The table may be there from an earlier run; this table's old rows are removed first, so
        // that running the script again replaces them.
        out += "DELETE FROM " + table + " WHERE " + quote_identifier(d_, "table") + " = " + quoted_text(d_, e.name) +
               ";\n";
        for (const Constraint &c : e.table->constraints_) {
            std::string fields;
            for (const size_t f : c.fields) fields += (fields.empty() ? "" : ", ") + e.table->field_names_[f];
            std::string value;
            if (c.kind == Constraint::Kind::Default) value = c.initial.text;
            // Bounds of 1 and 9 read "1..9"; a side without a bound stays blank, as in "1..".
            if (c.kind == Constraint::Kind::Range) value = c.low.text + ".." + c.high.text;
            if (c.kind == Constraint::Kind::Picture || c.kind == Constraint::Kind::Index) value = c.text;
            if (c.kind == Constraint::Kind::Reference) value = c.text;
            const bool referring = c.kind == Constraint::Kind::Reference || c.kind == Constraint::Kind::Lookup;
            const auto field = [&](const std::string &s, bool present) { return present ? quoted_text(d_, s) : "NULL"; };
            const char *verdict = c.verdict == Constraint::Verdict::LeftOut       ? "no"
                                  : c.verdict == Constraint::Verdict::Unvalidated ? "unvalidated"
                                                                                  : "yes";
            // The INSERT names no columns, so the eight values must stay in the order of the
            // CREATE TABLE above. What does not apply to a rule is written as NULL, not as an
            // empty text.
            out += "INSERT INTO " + table + " VALUES (" + quoted_text(d_, e.name) + ", " + quoted_text(d_, fields) +
                   ", " + quoted_text(d_, rule_name(c.kind)) + ", " + field(value, !value.empty()) + ", " +
                   field(c.parent, referring) + ", " +
                   field(c.cascade ? "cascade" : "restrict", c.kind == Constraint::Kind::Reference) + ", '" + verdict +
                   "', " + field(c.why, !c.why.empty()) + ");\n";
        }
    }
    return out;
}

}  // namespace pdxcat
