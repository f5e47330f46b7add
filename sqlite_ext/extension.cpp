// The SQLite extension pdxfilter_sqlite: the virtual-table module "paradox",
// one Paradox table read where it lies on every scan, and paradox_problems(),
// what the last scan of a table found damaged.
//
//   CREATE VIRTUAL TABLE t USING paradox('T.DB' [, encoding=NAME]
//       [, memos=whole|preview] [, strict=0|1] [, password_file=FILE])
//
// The columns and their declared types are those of pdxcat --format sqlite;
// the rowid is the record's number in the table's walk, from 1.  A keyed
// table whose first key field is a number is looked up by it through its
// primary index (.PX), while the index describes the table as it is.  The
// table has no xUpdate: SQLite refuses every change to it.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "damage.h"
#include "error.h"
#include "key_range.h"
#include "linked_routines.h"
#include "platform.h"
#include "session.h"
#include "siblings.h"
#include "sql_dialect.h"
#include "table_input.h"
#include "table_open.h"
#include "values.h"
#include "base/table_layout.h"

namespace {

using namespace pdxhost;


// Records between two saved reading positions, and read at a time.
constexpr uint64_t kStride = 1000;
// The bytes of the header compared between scans: the change count, the
// record count and the block numbers lie in them.
constexpr size_t kStampBytes = 128;

struct Options {
    std::string path;
    std::string encoding;
    bool whole = true;
    bool strict = false;
    std::string password_file;  // as given: taken from the database's directory
    std::optional<std::string> password;
};

// The file as a scan found it: a table whose size or header differs was
// changed, and what was learnt of its records no longer holds.
struct Stamp {
    uint64_t size = 0;
    std::array<uint8_t, kStampBytes> header{};
    bool operator==(const Stamp &) const = default;
};

// An argument of CREATE VIRTUAL TABLE without its quotes.
std::string unquoted(std::string s) {
    const auto trim = [](std::string &t) {
        t.erase(0, t.find_first_not_of(" \t\n"));
        t.erase(t.find_last_not_of(" \t\n") + 1);
    };
    trim(s);
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
        const char q = s.front();
        std::string out;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            out += s[i];
            if (s[i] == q && s[i + 1] == q) ++i;
        }
        return out;
    }
    return s;
}

bool is_absolute(const std::string &path) {
#ifdef _WIN32
    return (path.size() >= 2 && path[1] == ':') || path.starts_with("\\") || path.starts_with("/");
#else
    return path.starts_with("/");
#endif
}

// `path` taken from the directory of the database file (the working
// directory for a database in memory).
std::string beside_database(sqlite3 *db, const char *schema, const std::string &path) {
    const char *db_file = sqlite3_db_filename(db, schema);
    if (is_absolute(path) || db_file == nullptr || *db_file == '\0') return path;
    const std::string file(db_file);
    const size_t start = platform::name_start(file);
    return start == 0 ? path : file.substr(0, start) + path;
}

// A refusal in the words a user of the module needs: a protected table
// names the option that opens it.
std::string refusal_text(const Error &refusal) {
    if (refusal.kind != Error::Kind::Encrypted) return refusal.message;
    return refusal.file + " is protected by a password (password_file=FILE)";
}

// The options of CREATE VIRTUAL TABLE; false with `why`.
bool parse_options(int argc, const char *const *argv, Options &o, std::string &why) {
    if (argc < 4) {
        why = "paradox: name the table file: USING paradox('T.DB')";
        return false;
    }
    o.path = unquoted(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string key = eq == std::string::npos ? unquoted(arg) : unquoted(arg.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : unquoted(arg.substr(eq + 1));
        if (key == "encoding") {
            o.encoding = value;
        } else if (key == "memos" && (value == "whole" || value == "preview")) {
            o.whole = value == "whole";
        } else if (key == "strict" && (value == "0" || value == "1")) {
            o.strict = value == "1";
        } else if (key == "password_file" && !value.empty()) {
            o.password_file = value;
        } else {
            why = "paradox: unknown option " + arg +
                  " (encoding=NAME, memos=whole|preview, strict=0|1, password_file=FILE)";
            return false;
        }
    }
    if (o.path.empty()) {
        why = "paradox: the table file's name is empty";
        return false;
    }
    return true;
}

struct Table;

// The paradox tables of one connection by name, for paradox_problems().
struct Registry {
    std::map<std::string, Table *> tables;  // names in lower case
};

std::string lowered(std::string s) {
    for (char &c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}

struct Table {
    sqlite3_vtab base{};  // first: SQLite's pointer is ours
    Registry *registry;
    std::string name;
    Options options;
    std::string path;  // the table file, found from the database's directory
    SqlTable columns;
    std::vector<int16_t> types;  // the fields' types at CREATE: a table whose fields change is refused
    uint32_t header_records = 0;
    // What the scans learnt, valid while the file keeps `stamp`:
    // checkpoints[k] is the reading position of record k * kStride + 1.
    Stamp stamp;
    std::vector<Session::Position> checkpoints;
    std::vector<std::string> problems;  // of the last scan

    // The primary index, for a first key field of a number type (key_type
    // 0: none): its path once found, and whether it describes the table
    // of `stamp` as the index file of `index_stamp` is.
    uint16_t key_fields = 0;
    int16_t key_type = 0;
    bool has_index = false;  // one was beside the table at CREATE
    std::string index_path;
    bool index_checked = false;
    Stamp index_stamp;
    std::string index_stale;        // "" while it describes the table
    std::vector<uint64_t> before;   // by table block: the records before it in the walk
};

void set_error(sqlite3_vtab *vtab, const std::string &message) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

// One scan: the table opened afresh, its records read kStride at a time into
// the cursor, their cells' bytes kept until the next batch.
struct Cursor {
    sqlite3_vtab_cursor base{};  // first
    Table &t;
    std::unique_ptr<OpenTable> table;
    std::optional<CellText> text;
    DamageLog damage;
    uint64_t first_damaged = 0;  // the record of the first damage reported, from 1; 0 for none
    uint64_t reading = 1;        // the record the table's reading delivers next
    uint64_t kept_from = 0;      // the first record the reading keeps
    bool read_to_end = false;
    bool single = false;  // a lookup by rowid: the one record
    std::string failure;  // what ends the scan once the records before it are given

    // The batch: rows of as many cells as fields; their bytes in `bytes`.
    std::vector<Cell> cells;
    std::vector<size_t> starts;
    std::string bytes;
    size_t fields = 0;
    size_t rows = 0;
    size_t row = 0;
    uint64_t first_rowid = 0;  // the rowid of the batch's first row
    std::vector<uint64_t> rowids;  // a keyed lookup's batch: each row's
    bool eof = true;

    // A keyed lookup: the table blocks the index leads to, the next one.
    std::vector<KeyBlock> key_blocks;
    size_t next_key_block = 0;
    bool keyed = false;

    explicit Cursor(Table &table_) : t(table_) {}

    const Cell &cell(size_t i) const { return cells[row * fields + i]; }

    // Opens the table for this scan; false with the reason set.
    bool open();
    // Reads up to `count` records from where the reading stands, keeping
    // those after the first `skip`; what ends the scan goes to `failure`.
    void fill(uint64_t count, uint64_t skip);
    // Goes to record `rowid` and keeps it alone as the batch.
    bool seek_record(int64_t rowid);
    // The next batch of the scan (none at the end).
    bool next_batch();
    // The blocks of the index for `range`; false when the index cannot
    // serve (the scan then reads the table).
    bool find_key_blocks(const KeyRange &range);
    // The records of the next blocks of a keyed lookup, until some are
    // given or none are left.
    void next_key_batch();
    // strict=1: the rows after the first damage are not given.
    void cut_at_damage();
    // A record into the batch, its cells' bytes copied; point_cells() then
    // points the cells at them.
    void keep(const Record &r);
    void point_cells();
    // The reading's position, when it stands at the next checkpoint.
    void keep_checkpoint();
    // The damage met so far, a line each.
    std::vector<std::string> problem_lines() const;
    // Ends the scan: its problems become the table's.
    void finish();
};

Stamp stamp_of(RawFile &raw) {
    Stamp s;
    platform::FileFacts facts;
    s.size = raw.facts(facts) ? facts.size : UINT64_MAX;
    // A header shorter than the stamp leaves the rest zero.
    if (raw.read_at(s.header.data(), s.header.size(), 0) < 0) s.header.fill(0xFF);
    return s;
}

bool Cursor::open() {
    table.reset();
    text.reset();
    damage = DamageLog{};
    first_damaged = 0;
    failure.clear();
    const Options &o = t.options;
    OpenRequest request{o.encoding, o.whole, kFileWindow, nullptr,
                        [this](uintptr_t kind, intptr_t field, uintptr_t position) {
                            const uint64_t record =
                                table != nullptr ? reading + table->session().records_handed() : 1;
                            // A lookup passes over the records before its own.
                            if (record < kept_from) return;
                            damage.add(kind, field, static_cast<uint32_t>(position), record);
                            if (first_damaged == 0) first_damaged = record;
                        },
                        {}, o.password};
    try {
        table = std::make_unique<OpenTable>(linked_routines(), t.path, request);
    } catch (const Error &e) {
        set_error(&t.base, t.path + ": " + e.message);
        return false;
    }
    if (const Error *refusal = table->refusal()) {
        set_error(&t.base, refusal_text(*refusal));
        table.reset();
        return false;
    }
    Session &s = table->session();
    bool same = s.fields().size() == t.types.size();
    for (size_t i = 0; same && i < t.types.size(); ++i) same = s.fields()[i].type == t.types[i];
    if (!same) {
        set_error(&t.base, t.path + ": the table's fields have changed; create the virtual table again");
        table.reset();
        return false;
    }
    const Stamp now = stamp_of(*s.table_file().raw);
    if (!(now == t.stamp) || t.checkpoints.empty()) {
        t.stamp = now;
        t.checkpoints.assign(1, s.tell());
        t.index_checked = false;
    }
    t.header_records = table->facts().record_count;
    text.emplace(table->decoder(), s.date_base());
    fields = s.fields().size();
    reading = 1;
    kept_from = 0;
    read_to_end = false;
    return true;
}

void Cursor::fill(uint64_t count, uint64_t skip) {
    rows = row = 0;
    rowids.clear();
    cells.clear();
    starts.clear();
    bytes.clear();
    first_rowid = reading + std::min(skip, count);
    kept_from = first_rowid;
    Session &s = table->session();
    uint64_t handed = 0;
    try {
        s.read(count, [&](const Record &r) {
            if (handed++ >= skip) keep(r);
        });
        table->check_reads(damage.read_failed());
    } catch (const Error &e) {
        failure = e.message;
        read_to_end = true;
    }
    if (handed < count) read_to_end = true;
    reading += handed;
    point_cells();
    cut_at_damage();
}

void Cursor::keep(const Record &r) {
    for (size_t i = 0; i < fields; ++i) {
        const Cell c = i < r.cells.size() ? r.cells[i] : Cell{};
        starts.push_back(bytes.size());
        bytes.append(c.bytes);
        cells.push_back(c);
    }
    ++rows;
}

void Cursor::point_cells() {
    for (size_t k = 0; k < cells.size(); ++k) cells[k].bytes = {bytes.data() + starts[k], cells[k].bytes.size()};
}

void Cursor::cut_at_damage() {
    if (!t.options.strict || first_damaged == 0) return;
    // What strict=1 gives is whole: the scan ends before the damage.
    if (failure.empty()) {
        const std::vector<std::string> lines = problem_lines();
        failure = lines.empty() ? t.path + ": a read failed" : lines.front();
    }
    read_to_end = true;
    key_blocks.clear();
    size_t kept = 0;
    while (kept < rows && (rowids.empty() ? first_rowid + kept : rowids[kept]) < first_damaged) ++kept;
    rows = kept;
}

std::vector<std::string> Cursor::problem_lines() const {
    std::vector<std::string> names;
    for (const Field &f : table->session().fields()) names.push_back(table->decoder().to_utf8(f.name));
    const DamageContext context{damage_kinds(linked_routines()), names, t.header_records, reading - 1,
                                memo_trouble(table->memo())};
    std::vector<std::string> lines = damage.lines(context);
    for (std::string &line : lines) line = t.path + ": " + line;
    return lines;
}

bool Cursor::seek_record(int64_t rowid) {
    single = true;
    eof = true;
    if (rowid < 1 || static_cast<uint64_t>(rowid) > t.header_records) return true;
    const auto wanted = static_cast<uint64_t>(rowid);
    const auto k = static_cast<size_t>(std::min<uint64_t>((wanted - 1) / kStride, t.checkpoints.size() - 1));
    try {
        table->session().seek(t.checkpoints[k]);
    } catch (const Error &e) {
        set_error(&t.base, t.path + ": " + e.message);
        return false;
    }
    reading = k * kStride + 1;
    // The batches before it are passed over, their positions kept.
    while (!read_to_end && reading + kStride <= wanted) {
        keep_checkpoint();
        fill(kStride - (reading - 1) % kStride, kStride);
    }
    if (!read_to_end) {
        keep_checkpoint();
        fill(wanted - reading + 1, wanted - reading);
    }
    eof = rows == 0;
    if (eof && !failure.empty()) {
        set_error(&t.base, failure);
        return false;
    }
    return true;
}

bool Cursor::next_batch() {
    if (read_to_end) {
        rows = row = 0;
        return true;
    }
    keep_checkpoint();
    // A batch ends where a saved position can start: at k * kStride + 1.
    fill(kStride - (reading - 1) % kStride, 0);
    return true;
}

bool Cursor::find_key_blocks(const KeyRange &range) {
    keyed = false;
    key_blocks.clear();
    next_key_block = 0;
    if (t.key_type == 0) return false;
    Session &s = table->session();
    const TableFacts &facts = table->facts();
    FileSystem &files = s.files().system;
    if (t.index_path.empty()) {
        for (const SiblingFile &f : find_siblings(files, t.path)) {
            if (f.kind == SiblingKind::PrimaryIndex) t.index_path = f.path;
        }
        if (t.index_path.empty()) return false;
    }
    std::unique_ptr<RawFile> raw = files.open(t.index_path);
    if (raw == nullptr) {
        t.index_path.clear();
        return false;
    }
    const Stamp index_now = stamp_of(*raw);
    if (!t.index_checked || !(index_now == t.index_stamp)) {
        // Once for each state of the two files: the index must be one the
        // table's siblings accept, and describe every block of the table.
        t.index_checked = true;
        t.index_stamp = index_now;
        t.before.assign(0, 0);
        const TableSchema schema = table->read_siblings();
        if (!schema.primary) {
            t.index_stale = "not accepted";
            return false;
        }
        IndexFile index(files.open(t.index_path), t.index_path, facts.key_fields);
        std::vector<KeyBlock> chain;
        t.index_stale = index_describes(index, *s.table_file().raw, facts, chain);
        if (!t.index_stale.empty()) return false;
        t.before.assign(65536, 0);
        uint64_t before = 0;
        for (const KeyBlock &b : chain) {
            t.before[b.block] = before;
            before += b.count;
        }
    }
    if (!t.index_stale.empty()) return false;
    IndexFile index(std::move(raw), t.index_path, facts.key_fields);
    std::string why;
    if (!blocks_in_range(index, static_cast<size_t>(s.fields()[0].size), range, key_blocks, why)) return false;
    keyed = true;
    return true;
}

void Cursor::next_key_batch() {
    rows = row = 0;
    rowids.clear();
    cells.clear();
    starts.clear();
    bytes.clear();
    Session &s = table->session();
    const TableFacts &facts = table->facts();
    while (rows == 0 && next_key_block < key_blocks.size() && failure.empty()) {
        const KeyBlock b = key_blocks[next_key_block++];
        const uint64_t start = facts.header_size + static_cast<uint64_t>(facts.block_size) * (b.block - 1u) +
                               pdx::layout::kBlockHeaderSize;
        for (uint16_t i = 0; i < b.count && failure.empty(); ++i) {
            reading = t.before[b.block] + i + 1;
            kept_from = 0;
            try {
                s.read_record(static_cast<uint32_t>(start + static_cast<uint64_t>(i) * facts.record_size),
                              [&](const Record &r) {
                                  rowids.push_back(reading);
                                  keep(r);
                              });
                table->check_reads(damage.read_failed());
            } catch (const Error &e) {
                failure = e.message;
            }
        }
    }
    point_cells();
    if (!rowids.empty()) first_rowid = rowids.front();
    cut_at_damage();
}

void Cursor::keep_checkpoint() {
    if ((reading - 1) % kStride == 0 && (reading - 1) / kStride == t.checkpoints.size()) {
        t.checkpoints.push_back(table->session().tell());
    }
}

void Cursor::finish() {
    if (table == nullptr) return;
    t.problems = problem_lines();
    for (const std::string &line : t.problems) sqlite3_log(SQLITE_WARNING, "paradox: %s", line.c_str());
    table.reset();
}

// The module's routines: each catches what the host layer throws.
template <typename F>
int guarded(sqlite3_vtab *vtab, F &&f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return SQLITE_NOMEM;
    } catch (const std::exception &e) {
        if (vtab != nullptr) set_error(vtab, std::string("paradox: ") + e.what());
        return SQLITE_ERROR;
    } catch (const Error &e) {
        if (vtab != nullptr) set_error(vtab, "paradox: " + e.message);
        return SQLITE_ERROR;
    }
}

int connect(sqlite3 *db, void *aux, int argc, const char *const *argv, sqlite3_vtab **out, char **err) {
    *out = nullptr;
    try {
        Options o;
        std::string why;
        if (!parse_options(argc, argv, o, why)) {
            *err = sqlite3_mprintf("%s", why.c_str());
            return SQLITE_ERROR;
        }
        auto t = std::make_unique<Table>();
        t->registry = static_cast<Registry *>(aux);
        t->name = argv[2];
        t->options = o;
        t->path = beside_database(db, argv[1], o.path);
        std::unique_ptr<OpenTable> table;
        try {
            // Read once: the password is kept for the table's later opens.
            if (!o.password_file.empty()) {
                t->options.password = first_line_of(beside_database(db, argv[1], o.password_file));
            }
            table = std::make_unique<OpenTable>(linked_routines(), t->path,
                                                OpenRequest{o.encoding, o.whole, kFileWindow, nullptr, {}, {},
                                                            t->options.password});
        } catch (const Error &e) {
            const bool encoding = e.kind == Error::Kind::Encoding;
            *err = sqlite3_mprintf("paradox: %s%s", encoding ? ("encoding=" + o.encoding + ": ").c_str() : "",
                                   e.message.c_str());
            return SQLITE_ERROR;
        }
        if (const Error *refusal = table->refusal()) {
            *err = sqlite3_mprintf("paradox: %s", refusal_text(*refusal).c_str());
            return SQLITE_ERROR;
        }
        if (o.whole && !table->session().whole_values()) {
            *err = sqlite3_mprintf("paradox: the pdxfilter library gives previews only; use memos=preview");
            return SQLITE_ERROR;
        }
        Session &s = table->session();
        t->columns = sql_table(Dialect::Sqlite, s, table->facts(), table->decoder(), false);
        for (const Field &f : s.fields()) t->types.push_back(f.type);
        t->header_records = table->facts().record_count;
        t->key_fields = table->facts().key_fields;
        if (t->key_fields >= 1 && !s.fields().empty() && stored_key(s.fields()[0].type, 0, true)) {
            t->key_type = s.fields()[0].type;
            for (const SiblingFile &f : find_siblings(s.files().system, t->path)) {
                t->has_index |= f.kind == SiblingKind::PrimaryIndex;
            }
        }
        const std::string schema = create_table(Dialect::Sqlite, "x", t->columns, false);
        if (sqlite3_declare_vtab(db, schema.c_str()) != SQLITE_OK) {
            *err = sqlite3_mprintf("paradox: %s: %s", schema.c_str(), sqlite3_errmsg(db));
            return SQLITE_ERROR;
        }
        t->registry->tables[lowered(t->name)] = t.get();
        *out = &t.release()->base;
        return SQLITE_OK;
    } catch (const std::bad_alloc &) {
        return SQLITE_NOMEM;
    }
}

int disconnect(sqlite3_vtab *vtab) {
    auto *t = reinterpret_cast<Table *>(vtab);
    const auto at = t->registry->tables.find(lowered(t->name));
    if (at != t->registry->tables.end() && at->second == t) t->registry->tables.erase(at);
    sqlite3_free(t->base.zErrMsg);
    delete t;
    return SQLITE_OK;
}

// Plans: 0, the whole table in its order; 1, the rowid equal to a value;
// 2, the first key field compared with the values, one operator of idxStr
// ('=', '>' or '<', each with or without equality) a value.
constexpr int kPlanScan = 0;
constexpr int kPlanRowid = 1;
constexpr int kPlanKey = 2;

char key_operator(unsigned char op) {
    switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ: return '=';
    case SQLITE_INDEX_CONSTRAINT_GT:
    case SQLITE_INDEX_CONSTRAINT_GE: return '>';
    case SQLITE_INDEX_CONSTRAINT_LT:
    case SQLITE_INDEX_CONSTRAINT_LE: return '<';
    default: return 0;
    }
}

int best_index(sqlite3_vtab *vtab, sqlite3_index_info *info) {
    auto *t = reinterpret_cast<Table *>(vtab);
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        if (c.usable && c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->idxNum = kPlanRowid;
            info->estimatedCost = 10;
            info->estimatedRows = 1;
            info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
            return SQLITE_OK;
        }
    }
    const auto records = std::max<sqlite3_int64>(t->header_records, 1);
    info->idxNum = kPlanScan;
    info->estimatedRows = records;
    info->estimatedCost = static_cast<double>(records);
    if (t->key_type != 0 && t->has_index) {
        // SQLite checks each row again (omit 0): an index that cannot serve
        // at the scan leaves the whole table to it.
        std::string ops;
        bool equal = false;
        for (int i = 0; i < info->nConstraint; ++i) {
            const auto &c = info->aConstraint[i];
            const char op = c.usable && c.iColumn == 0 ? key_operator(c.op) : 0;
            if (op == 0) continue;
            ops += op;
            equal |= op == '=';
            info->aConstraintUsage[i].argvIndex = static_cast<int>(ops.size());
        }
        if (!ops.empty()) {
            info->idxNum = kPlanKey;
            info->idxStr = sqlite3_mprintf("%s", ops.c_str());
            info->needToFreeIdxStr = 1;
            info->estimatedRows = equal ? 1 : std::max<sqlite3_int64>(records / 4, 1);
            info->estimatedCost = equal ? 30 : static_cast<double>(info->estimatedRows);
            if (equal && t->key_fields == 1) info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
        }
    }
    // The walk gives the records in rowid order.
    if (info->idxNum == kPlanScan && info->nOrderBy == 1 && info->aOrderBy[0].iColumn == -1 &&
        !info->aOrderBy[0].desc) {
        info->orderByConsumed = 1;
    }
    return SQLITE_OK;
}

// The range on the first key field that idxStr's operators and their values
// make; false when a value is no number (the scan then reads the table),
// `none` when no value of the field's type lies in it.
bool key_range_of(int16_t type, const char *ops, int argc, sqlite3_value **argv, KeyRange &range, bool &none) {
    none = false;
    for (int k = 0; k < argc && ops != nullptr && ops[k] != '\0'; ++k) {
        const int numeric = sqlite3_value_numeric_type(argv[k]);
        if (numeric != SQLITE_INTEGER && numeric != SQLITE_FLOAT) return false;
        const double v = sqlite3_value_double(argv[k]);
        if (ops[k] == '=' || ops[k] == '>') {
            const std::optional<std::string> low = stored_key(type, v, true);
            if (!low) none = true;
            else if (!range.low || *low > *range.low) range.low = low;
        }
        if (ops[k] == '=' || ops[k] == '<') {
            const std::optional<std::string> high = stored_key(type, v, false);
            if (!high) none = true;
            else if (!range.high || *high < *range.high) range.high = high;
        }
    }
    if (range.low && range.high && *range.low > *range.high) none = true;
    return true;
}

int open_cursor(sqlite3_vtab *vtab, sqlite3_vtab_cursor **out) {
    return guarded(vtab, [&] {
        auto *c = new Cursor(*reinterpret_cast<Table *>(vtab));
        *out = &c->base;
        return SQLITE_OK;
    });
}

int close_cursor(sqlite3_vtab_cursor *cur) {
    auto *c = reinterpret_cast<Cursor *>(cur);
    const int rc = guarded(cur->pVtab, [&] {
        c->finish();
        return SQLITE_OK;
    });
    delete c;
    return rc;
}

// The cursor's next batch; the reason of a scan that ends short is an error
// once its records are given.
int advance(Cursor *c) {
    if (c->failure.empty()) {
        if (c->keyed) {
            c->next_key_batch();
        } else if (!c->next_batch()) {
            return SQLITE_ERROR;
        }
    } else {
        c->rows = c->row = 0;
    }
    c->eof = c->rows == 0;
    // A file written while it was read may have given rows of two states:
    // the query fails rather than answer from them.
    if (c->eof && c->failure.empty() && !(stamp_of(*c->table->session().table_file().raw) == c->t.stamp)) {
        c->failure = c->t.path + ": the table changed while it was read; query it again";
    }
    if (c->eof && !c->failure.empty()) {
        set_error(&c->t.base, c->failure);
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor *cur, int plan, const char *ops, int argc, sqlite3_value **argv) {
    auto *c = reinterpret_cast<Cursor *>(cur);
    return guarded(cur->pVtab, [&] {
        c->finish();
        c->single = false;
        c->keyed = false;
        c->eof = true;
        if (!c->open()) return SQLITE_ERROR;
        if (plan == kPlanRowid && argc == 1) {
            if (sqlite3_value_numeric_type(argv[0]) != SQLITE_INTEGER) return SQLITE_OK;
            return c->seek_record(sqlite3_value_int64(argv[0])) ? SQLITE_OK : SQLITE_ERROR;
        }
        KeyRange range;
        bool none = false;
        if (plan == kPlanKey && key_range_of(c->t.key_type, ops, argc, argv, range, none)) {
            if (none) return SQLITE_OK;
            if (c->find_key_blocks(range)) return advance(c);
        }
        return advance(c);
    });
}

int next(sqlite3_vtab_cursor *cur) {
    auto *c = reinterpret_cast<Cursor *>(cur);
    return guarded(cur->pVtab, [&] {
        if (++c->row < c->rows) return SQLITE_OK;
        if (c->single) {
            c->eof = true;
            if (c->failure.empty()) return SQLITE_OK;
            set_error(cur->pVtab, c->failure);
            return SQLITE_ERROR;
        }
        return advance(c);
    });
}

int eof(sqlite3_vtab_cursor *cur) { return reinterpret_cast<Cursor *>(cur)->eof ? 1 : 0; }

int column(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int i) {
    auto *c = reinterpret_cast<Cursor *>(cur);
    return guarded(cur->pVtab, [&] {
        const auto index = static_cast<size_t>(i);
        if (i < 0 || index >= c->fields) return SQLITE_OK;
        const SqlValue v = sql_value(c->cell(index), c->t.columns.columns[index].type, *c->text);
        switch (v.kind) {
        case SqlValue::Kind::Null: sqlite3_result_null(ctx); break;
        case SqlValue::Kind::Integer: sqlite3_result_int64(ctx, v.integer); break;
        case SqlValue::Kind::Real: sqlite3_result_double(ctx, v.real); break;
        case SqlValue::Kind::Text:
            sqlite3_result_text64(ctx, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        case SqlValue::Kind::Blob: sqlite3_result_blob64(ctx, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT); break;
        }
        return SQLITE_OK;
    });
}

int rowid(sqlite3_vtab_cursor *cur, sqlite3_int64 *out) {
    auto *c = reinterpret_cast<Cursor *>(cur);
    *out = static_cast<sqlite3_int64>(c->rowids.empty() ? c->first_rowid + c->row : c->rowids[c->row]);
    return SQLITE_OK;
}

sqlite3_module module_of_paradox() {
    sqlite3_module m{};
    m.iVersion = 1;
    m.xCreate = connect;
    m.xConnect = connect;
    m.xBestIndex = best_index;
    m.xDisconnect = disconnect;
    m.xDestroy = disconnect;
    m.xOpen = open_cursor;
    m.xClose = close_cursor;
    m.xFilter = filter;
    m.xNext = next;
    m.xEof = eof;
    m.xColumn = column;
    m.xRowid = rowid;
    return m;
}

const sqlite3_module kModule = module_of_paradox();

// paradox_problems('t'): the damage the last scan of t met, a line each;
// NULL when it met none.
void problems(sqlite3_context *ctx, int, sqlite3_value **argv) {
    auto *registry = static_cast<Registry *>(sqlite3_user_data(ctx));
    const auto *name = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const auto at = name != nullptr ? registry->tables.find(lowered(name)) : registry->tables.end();
    if (at == registry->tables.end()) {
        const std::string why = std::string("paradox_problems: no paradox table ") + (name != nullptr ? name : "NULL");
        sqlite3_result_error(ctx, why.c_str(), -1);
        return;
    }
    std::string lines;
    for (const std::string &p : at->second->problems) lines += (lines.empty() ? "" : "\n") + p;
    if (lines.empty()) {
        sqlite3_result_null(ctx);
    } else {
        sqlite3_result_text64(ctx, lines.data(), lines.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
}

void free_registry(void *registry) { delete static_cast<Registry *>(registry); }

}  // namespace

#ifdef _WIN32
#define PDX_SQLITE_ENTRY extern "C" __declspec(dllexport)
#else
#define PDX_SQLITE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

// The entry SQLite derives from the file's name, libpdxfilter_sqlite.
PDX_SQLITE_ENTRY int sqlite3_pdxfiltersqlite_init(sqlite3 *db, char **error, const sqlite3_api_routines *api) {
    SQLITE_EXTENSION_INIT2(api);
    auto *registry = new (std::nothrow) Registry;
    if (registry == nullptr) return SQLITE_NOMEM;
    // The module owns the registry; the function borrows it.
    int rc = sqlite3_create_module_v2(db, "paradox", &kModule, registry, free_registry);
    if (rc != SQLITE_OK) {
        *error = sqlite3_mprintf("paradox: %s", sqlite3_errmsg(db));
        return rc;
    }
    rc = sqlite3_create_function_v2(db, "paradox_problems", 1, SQLITE_UTF8, registry, problems, nullptr, nullptr,
                                    nullptr);
    if (rc != SQLITE_OK) *error = sqlite3_mprintf("paradox_problems: %s", sqlite3_errmsg(db));
    return rc;
}
