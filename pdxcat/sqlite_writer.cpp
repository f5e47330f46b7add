#include "sqlite_writer.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pdxcat.h"
#include "platform.h"
#include "sql_dialect.h"

namespace pdxcat {

namespace {

std::string quoted(const std::string &name) { return quote_identifier(Dialect::Sqlite, name); }

// Ends the table's writing with the database's reason.
[[noreturn]] void fail(sqlite3 *db) { throw Failure{kExitFailure, sqlite3_errmsg(db)}; }

void exec(sqlite3 *db, const std::string &sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

// The database at `path`, created when absent; throws Failure.
sqlite3 *open_database(const std::string &path) {
    // One thread uses SQLite: it need not lock its connection or its memory
    // on every call.
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, kFlags, nullptr) != SQLITE_OK) {
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw Failure{kExitFailure, path + ": cannot open the database: " + why};
    }
    return db;
}

class Statement {
public:
    Statement(sqlite3 *db, const std::string &sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
            const std::string why = sqlite3_errmsg(db);
            sqlite3_finalize(stmt_);
            throw Failure{kExitFailure, why};
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // SQLITE_TOOBIG for a text or BLOB longer than the database's limit,
    // which leaves the parameter NULL.
    int bind(int i, const SqlValue &v) {
        switch (v.kind) {
        case SqlValue::Kind::Null: return sqlite3_bind_null(stmt_, i);
        case SqlValue::Kind::Integer: return sqlite3_bind_int64(stmt_, i, v.integer);
        case SqlValue::Kind::Real: return sqlite3_bind_double(stmt_, i, v.real);
        case SqlValue::Kind::Text:
            return sqlite3_bind_text64(stmt_, i, v.bytes.data(), v.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
        case SqlValue::Kind::Blob: return sqlite3_bind_blob64(stmt_, i, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
        }
        return SQLITE_MISUSE;
    }
    void bind(int i, const std::string &text) {
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, int64_t n) { sqlite3_bind_int64(stmt_, i, n); }
    sqlite3_stmt *get() const { return stmt_; }
    // One step; the result code.
    int step() {
        const int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        return rc;
    }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

constexpr char kTablesSchema[] =
    "CREATE TABLE IF NOT EXISTS pdxcat_tables (\"table\" TEXT PRIMARY KEY, source TEXT, type TEXT, "
    "version INTEGER, code_page TEXT, header_records INTEGER, rows_written INTEGER, header_key_fields INTEGER, "
    "key_columns INTEGER, status INTEGER, problems TEXT)";
constexpr char kFieldsSchema[] =
    "CREATE TABLE IF NOT EXISTS pdxcat_fields (\"table\" TEXT, position INTEGER, field TEXT, \"column\" TEXT, "
    "type INTEGER, size INTEGER, sql_type TEXT, width INTEGER, kind INTEGER, sub INTEGER, format INTEGER, "
    "param INTEGER, flag INTEGER, PRIMARY KEY (\"table\", position))";

// pdxcat_tables and pdxcat_fields, made when absent.
void describe_tables(sqlite3 *db) {
    exec(db, kTablesSchema);
    exec(db, kFieldsSchema);
    // A database an earlier pdxcat made has pdxcat_tables without them.
    for (const char *added : {"status INTEGER", "problems TEXT"}) {
        const char *space = std::strchr(added, ' ');  // char * in MinGW's C library
        const std::string column(added, space);
        Statement has(db, "SELECT 1 FROM pragma_table_info('pdxcat_tables') WHERE name = ?1");
        has.bind(1, column);
        if (has.step() != SQLITE_ROW) exec(db, std::string("ALTER TABLE pdxcat_tables ADD COLUMN ") + added);
    }
}

// One table of the database.  The rows of a table that breaks its key are
// written again without it.
class SqliteTable {
public:
    SqliteTable(sqlite3 *db, const std::string &name, const SqlSchema &schema, bool with_key)
        : db_(db), name_(name), s_(schema) {
        create(name_, with_key);
        prepare();
    }

    // Inserts one row, whose spooled values are `spooled` (their places
    // from the row's first value); false when it repeats the key, and then
    // the table is rebuilt without the key and the row inserted there.
    bool insert(const SqlValue *row, const SpooledValue *spooled, size_t spooled_count) {
        bind(row, spooled, spooled_count, true);
        int rc = insert_->step();
        if (rc == SQLITE_DONE) {
            write_spooled(spooled, spooled_count);
            return true;
        }
        if (rc != SQLITE_CONSTRAINT || !keyed_) fail(db_);
        drop_key();
        bind(row, spooled, spooled_count, false);
        if (insert_->step() != SQLITE_DONE) fail(db_);
        write_spooled(spooled, spooled_count);
        return false;
    }
    bool keyed() const { return keyed_; }
    // By column: the values longer than the database holds, written as NULL.
    const std::vector<uint64_t> &too_long() const { return too_long_; }

private:
    sqlite3 *db_;
    const std::string &name_;
    const SqlSchema &s_;
    bool keyed_ = false;
    std::unique_ptr<Statement> insert_;
    std::vector<uint64_t> too_long_ = std::vector<uint64_t>(s_.table.columns.size());

    std::vector<char> chunk_;  // a spooled value's bytes on their way

    // The row's values, a spooled one as zeros of its length to be written
    // over; `counted`: its values too long are counted (not when the row is
    // bound again, into the table without its key).
    void bind(const SqlValue *row, const SpooledValue *spooled, size_t spooled_count, bool counted) {
        for (size_t c = 0; c < too_long_.size(); ++c) {
            if (insert_->bind(static_cast<int>(c + 1), row[c]) == SQLITE_TOOBIG && counted) ++too_long_[c];
        }
        for (size_t i = 0; i < spooled_count; ++i) {
            const SpooledValue &v = spooled[i];
            const int parameter = static_cast<int>(v.at + 1);
            if (v.file) {
                if (sqlite3_bind_zeroblob64(insert_->get(), parameter, v.size) != SQLITE_OK) fail(db_);
                continue;
            }
            // Longer than the database holds: its file was let go.
            sqlite3_bind_null(insert_->get(), parameter);
            if (counted) ++too_long_[v.at];
        }
    }

    // The spooled values of the row just inserted, over its zeros.
    void write_spooled(const SpooledValue *spooled, size_t spooled_count) {
        constexpr size_t kChunk = size_t{1} << 20;
        for (size_t i = 0; i < spooled_count; ++i) {
            const SpooledValue &v = spooled[i];
            if (!v.file) continue;  // bound as NULL
            sqlite3_blob *blob = nullptr;
            if (sqlite3_blob_open(db_, "main", name_.c_str(), s_.table.columns[v.at].name.c_str(),
                                  sqlite3_last_insert_rowid(db_), 1, &blob) != SQLITE_OK) {
                sqlite3_blob_close(blob);
                fail(db_);
            }
            struct Closed {
                sqlite3_blob *b;
                ~Closed() { sqlite3_blob_close(b); }
            } closed{blob};
            chunk_.resize(kChunk);
            for (uint64_t done = 0; done < v.size;) {
                const auto wanted = static_cast<size_t>(std::min<uint64_t>(kChunk, v.size - done));
                const int64_t n = v.file->read_at(chunk_.data(), wanted, done);
                if (n <= 0) {
                    throw Failure{kExitFailure, std::string("a temporary file for a long value could not be read back: ") +
                                                    (n < 0 ? std::strerror(errno) : "it ended early")};
                }
                if (sqlite3_blob_write(blob, chunk_.data(), static_cast<int>(n), static_cast<int>(done)) != SQLITE_OK) {
                    fail(db_);
                }
                done += static_cast<uint64_t>(n);
            }
        }
    }

    // The rows are inserted in the table's order, so the rowid keeps it.  A
    // column of that name hides it, and a column of each of its three names
    // leaves no way to it: the table's own b-tree, scanned without an index,
    // is in rowid order.
    std::string in_rowid_order() const {
        for (const char *rowid : {"rowid", "oid", "_rowid_"}) {
            const auto &columns = s_.table.columns;
            const bool hidden = std::any_of(columns.begin(), columns.end(), [&](const SqlColumn &c) {
                return sqlite3_stricmp(c.name.c_str(), rowid) == 0;
            });
            if (!hidden) return std::string(" ORDER BY ") + rowid;
        }
        return " NOT INDEXED";
    }

    void create(const std::string &name, bool with_key) {
        keyed_ = with_key && s_.table.key_columns > 0;
        exec(db_, create_table(Dialect::Sqlite, quoted(name), s_.table, with_key));
    }

    void prepare() {
        std::string sql = "INSERT INTO " + quoted(name_) + " VALUES (";
        for (size_t c = 0; c < s_.table.columns.size(); ++c) sql += c > 0 ? ", ?" : "?";
        insert_ = std::make_unique<Statement>(db_, sql + ")");
    }

    // The rows so far move, in their order, to a table without the key.
    void drop_key() {
        insert_.reset();
        const std::string rebuilt = name_ + " (rebuilt without its key)";
        create(rebuilt, false);
        exec(db_, "INSERT INTO " + quoted(rebuilt) + " SELECT * FROM " + quoted(name_) + in_rowid_order());
        exec(db_, "DROP TABLE " + quoted(name_));
        exec(db_, "ALTER TABLE " + quoted(rebuilt) + " RENAME TO " + quoted(name_));
        prepare();
    }
};

}  // namespace

void TableFeed::begin(const TableMeta &t) {
    SqlSchema &s = schema_;
    s.table = sql_table(Dialect::Sqlite, t.session, t.facts, t.decoder, t.offsets);
    for (const Field &f : t.session.fields()) s.fields.push_back({t.decoder.to_utf8(f.name), f.type, f.size, f.def});
    s.type_name = t.session.info().typeName;
    s.version = t.facts.version;
    s.encoding = t.encoding;
    s.header_records = t.facts.record_count;
    s.header_key_fields = t.facts.key_fields;
    cell_text_.emplace(t.decoder, t.session.date_base());
    if (t.siblings != nullptr && !t.siblings->found.empty()) {
        constraints_ = std::make_unique<TableConstraints>(t, s.table, Dialect::Sqlite);
        if (!constraints_->any()) constraints_.reset();
    }
    offsets_ = t.offsets;
    filling_.values.reserve(kBatchRows * s.table.columns.size());
    const std::lock_guard<std::mutex> lock(mutex_);
    described_ = true;
    changed_.notify_all();
}

void TableFeed::record(const Record &r) {
    for (size_t f = 0; f < r.cells.size(); ++f) add(f, r.cells[f]);
    record(r.offset);
}

CellSink::Write TableFeed::writer(Cell::Kind kind) { return writer_of<TableFeed>(kind); }

template <Cell::Kind>
void TableFeed::write(CellSink &sink, size_t field, const Cell &cell) {
    static_cast<TableFeed &>(sink).add(field, cell);
}

// The place of `field`'s value in the row being made; false for a cell
// beyond the fields.  The offset's place is filled at the mark.
bool TableFeed::place(size_t field) {
    const size_t column = (offsets_ ? 1 : 0) + field;
    if (column >= schema_.table.columns.size()) return false;
    filling_.values.resize(row_start_ + column);
    return true;
}

void TableFeed::add(size_t field, const Cell &cell) {
    if (!place(field)) return;
    if (constraints_) constraints_->cell(field, cell);
    const size_t column = filling_.values.size() - row_start_;
    filling_.values.push_back(sql_value(cell, schema_.table.columns[column].type, *cell_text_));
    filling_.bytes += filling_.values.back().bytes.size();
}

// A memo's text is taken in pieces when its code page has a character a
// byte; a BLOB's bytes always.
bool TableFeed::takes_pieces(Cell::Kind kind) {
    return kind == Cell::Kind::Blob || (kind == Cell::Kind::Memo && cell_text_->memo_in_pieces());
}

void TableFeed::begin_value(size_t, Cell::Kind kind) {
    piece_text_ = kind == Cell::Kind::Memo;
    held_.clear();
    spooling_ = {};
    spooled_ = false;
}

void TableFeed::piece(size_t, std::string_view bytes) {
    if (piece_text_) {
        utf8_.clear();
        cell_text_->append_memo_piece(utf8_, bytes);
        bytes = utf8_.view();
    }
    if (!spooled_ && held_.size() + bytes.size() <= kHeldValue) {
        held_.append(bytes);
        return;
    }
    if (!spooled_) {
        spooled_ = true;
        std::string where;
        spool_fd_ = pdxhost::platform::temporary_file(where);
        if (spool_fd_ < 0) {
            throw Failure{kExitFailure, where + ": no temporary file for a value longer than " +
                                            std::to_string(kHeldValue >> 20) + " MiB: " + std::strerror(errno)};
        }
        spooling_.file = pdxhost::descriptor_file(spool_fd_);
        spool(held_);
        held_ = {};
    }
    spool(bytes);
}

// Onto the spooled value's file, as long as the database can hold it.
void TableFeed::spool(std::string_view bytes) {
    spooling_.size += bytes.size();
    if (spooling_.size > longest_) spooling_.file.reset();
    if (!spooling_.file || bytes.empty()) return;
    if (!pdxhost::platform::write_all(spool_fd_, bytes.data(), bytes.size())) {
        throw Failure{kExitFailure, std::string("a temporary file for a long value: ") + std::strerror(errno)};
    }
}

void TableFeed::end_value(size_t field) {
    if (!place(field)) return;
    if (constraints_) constraints_->taken(field, held_.empty() && !spooled_);
    SqlValue v;
    if (spooled_) {
        spooling_.at = filling_.values.size();
        filling_.spooled.push_back(std::move(spooling_));
        spooling_ = {};
        spooled_ = false;
    } else if (!held_.empty()) {
        // An empty text or BLOB is NULL, as a whole one.
        v.kind = piece_text_ ? SqlValue::Kind::Text : SqlValue::Kind::Blob;
        filling_.bytes += held_.size();
        v.bytes = std::move(held_);
        held_ = {};
    }
    filling_.values.push_back(std::move(v));
}

void TableFeed::record(uint32_t offset) {
    const size_t width = schema_.table.columns.size();
    filling_.values.resize(row_start_ + width);  // a record of fewer cells: NULL for the rest
    if (offsets_) filling_.values[row_start_] = {SqlValue::Kind::Integer, offset, 0, {}};
    if (constraints_) constraints_->end_row();
    row_start_ += width;
    send_when_full();
}

void TableFeed::cut() {
    filling_.values.resize(row_start_);
    while (!filling_.spooled.empty() && filling_.spooled.back().at >= row_start_) filling_.spooled.pop_back();
}

void TableFeed::send_when_full() {
    const size_t width = schema_.table.columns.size();
    if (filling_.values.size() < kBatchRows * width && filling_.bytes < kBatchBytes && filling_.spooled.empty()) return;
    push(std::move(filling_));
    filling_ = {};
    filling_.values.reserve(kBatchRows * width);
    row_start_ = 0;
}

void TableFeed::push(Batch batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_.size() < kQueuedBatches || abandoned_; });
    if (abandoned_) return;
    queued_.push_back(std::move(batch));
    changed_.notify_all();
}

void TableFeed::end(int status, const std::string &message) {
    filling_.values.resize(row_start_);  // a row that was not ended belongs to no record
    if ((status == kExitOk || status == kExitDamaged) && !filling_.values.empty()) push(std::move(filling_));
    const std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    status_ = status;
    message_ = message;
    changed_.notify_all();
}

SqliteOutput::SqliteOutput(const std::string &path, bool replace, bool strict)
    : path_(path), replace_(replace), strict_(strict) {
    db_ = open_database(path);
    // A larger page cache than the default keeps the key's index in memory
    // while it grows; 16 MiB writes a keyed million records as fast as 64,
    // and a value of any size goes through it.
    if (sqlite3_exec(db_, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        throw Failure{kExitFailure, path + ": " + why};
    }
}

SqliteOutput::~SqliteOutput() { sqlite3_close(db_); }

uint64_t SqliteOutput::longest() const { return static_cast<uint64_t>(sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1)); }

int SqliteOutput::write(TableFeed &feed) {
    try {
        write_table(feed);
        return feed.status_;
    } catch (const Failure &f) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        // Let the converting thread finish, so that it is not left waiting
        // on a full queue.
        std::unique_lock<std::mutex> lock(feed.mutex_);
        feed.abandoned_ = true;
        feed.queued_.clear();
        feed.changed_.notify_all();
        feed.changed_.wait(lock, [&] { return feed.ended_; });
        if (feed.status_ != 0) {
            if (!feed.message_.empty()) say(feed.message_);
            return feed.status_;
        }
        say(path_, quoted(feed.job().name) + " (" + feed.job().file + ") not written: " + f.message);
        return f.status;
    }
}

int SqliteOutput::finish() {
    if (run_.empty()) return kExitOk;
    run_.settle();
    try {
        exec(db_, "BEGIN IMMEDIATE");
        exec(db_, run_.statements());
        exec(db_, run_.checks_table("pdxcat_checks"));
        for (const auto &[name, columns] : run_.keys()) {
            Statement keyed(db_, "UPDATE pdxcat_tables SET key_columns = ?1 WHERE \"table\" = ?2");
            keyed.bind(1, static_cast<int64_t>(columns));
            keyed.bind(2, name);
            if (keyed.step() != SQLITE_DONE) fail(db_);
        }
        exec(db_, "COMMIT");
    } catch (const Failure &f) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        say(path_, "the constraints of the tables' sibling files were not written: " + f.message);
        return f.status;
    }
    return kExitOk;
}

// The progress line on a terminal: after the first batch of rows, then at
// most four times a second; cleared when the table is done.
class Progress {
public:
    Progress(const std::string &table, uint32_t total) : table_(table), total_(total), on_(isatty(STDERR_FILENO)) {}
    ~Progress() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }
    void update(uint64_t done) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::fprintf(stderr, "\r\033[Kpdxcat: %s: %llu of %u records, %.0f records/s", table_.c_str(),
                     static_cast<unsigned long long>(done), total_, seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
        shown_ = true;
    }

private:
    const std::string &table_;
    uint32_t total_;
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = start_;
};

void SqliteOutput::write_table(TableFeed &feed) {
    {
        std::unique_lock<std::mutex> lock(feed.mutex_);
        feed.changed_.wait(lock, [&] { return feed.described_ || feed.ended_; });
        if (!feed.described_) throw Failure{feed.status_, feed.message_};
    }
    const SqlSchema &s = feed.schema_;
    const std::string &name = feed.job().name;
    exec(db_, "BEGIN IMMEDIATE");
    // In the transaction, so that a table refused leaves the file as it was.
    describe_tables(db_);
    {
        Statement exists(db_, "SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE");
        exists.bind(1, name);
        if (exists.step() == SQLITE_ROW) {
            if (!replace_) {
                throw Failure{kExitFailure, "the database has a table of that name (--replace replaces it)"};
            }
            exec(db_, "DROP TABLE " + quoted(name));
        }
    }
    for (const char *meta : {"pdxcat_tables", "pdxcat_fields"}) {
        Statement forget(db_, std::string("DELETE FROM ") + meta + " WHERE \"table\" = ?1");
        forget.bind(1, name);
        forget.step();
    }

    SqliteTable table(db_, name, s, feed.constraints_ == nullptr);
    const size_t width = s.table.columns.size();
    uint64_t rows = 0;
    uint64_t repeated_at = 0;  // the first record that repeats a key, from 1
    Progress progress(name, s.header_records);
    for (;;) {
        TableFeed::Batch batch;
        {
            std::unique_lock<std::mutex> lock(feed.mutex_);
            feed.changed_.wait(lock, [&] { return !feed.queued_.empty() || feed.ended_; });
            if (feed.queued_.empty()) {
                if (feed.status_ != kExitOk && (feed.status_ != kExitDamaged || strict_)) {
                    throw Failure{feed.status_, feed.message_};
                }
                break;
            }
            batch = std::move(feed.queued_.front());
            feed.queued_.pop_front();
            feed.changed_.notify_all();
        }
        size_t spooled = 0;  // the first spooled value of the row
        for (size_t at = 0; at + width <= batch.values.size(); at += width) {
            ++rows;
            size_t count = 0;
            while (spooled + count < batch.spooled.size() && batch.spooled[spooled + count].at < at + width) {
                batch.spooled[spooled + count].at -= at;
                ++count;
            }
            if (!table.insert(&batch.values[at], batch.spooled.data() + spooled, count) && repeated_at == 0) {
                repeated_at = rows;
            }
            spooled += count;
        }
        progress.update(rows);
    }

    // A value longer than SQLite holds is named, and the table's data is
    // not whole.
    std::vector<std::string> too_long;
    for (size_t c = 0; c < width; ++c) {
        if (table.too_long()[c] == 0) continue;
        too_long.push_back(std::to_string(table.too_long()[c]) + " values of column \"" + s.table.columns[c].name +
                           "\" are longer than SQLite holds (" +
                           std::to_string(sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1)) +
                           " bytes) and were written as NULL");
    }
    if (!too_long.empty()) {
        const std::lock_guard<std::mutex> lock(feed.mutex_);
        feed.status_ = std::max<int>(feed.status_, kExitDamaged);
        feed.problems_.insert(feed.problems_.end(), too_long.begin(), too_long.end());
    }
    Statement tables(db_, "INSERT INTO pdxcat_tables VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    tables.bind(1, name);
    tables.bind(2, feed.job().file);
    tables.bind(3, s.type_name);
    tables.bind(4, int64_t{s.version});
    tables.bind(5, s.encoding);
    tables.bind(6, int64_t{s.header_records});
    tables.bind(7, static_cast<int64_t>(rows));
    tables.bind(8, int64_t{s.header_key_fields});
    tables.bind(9, static_cast<int64_t>(table.keyed() ? s.table.key_columns : 0));
    tables.bind(10, int64_t{feed.status_});
    // One problem a line; NULL for a table read whole.
    std::string problems;
    for (const std::string &p : feed.problems_) problems += (problems.empty() ? "" : "\n") + p;
    if (!problems.empty()) tables.bind(11, problems);
    if (tables.step() != SQLITE_DONE) fail(db_);
    Statement fields(db_, "INSERT INTO pdxcat_fields VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    for (size_t i = 0; i < s.fields.size(); ++i) {
        const SqlSchema::Field &f = s.fields[i];
        const SqlColumn &column = s.table.columns[s.table.key_first + i];
        const PdxFieldDef &d = f.def;
        fields.bind(1, name);
        fields.bind(2, static_cast<int64_t>(i + 1));
        fields.bind(3, f.name);
        fields.bind(4, column.name);
        fields.bind(5, int64_t{f.type});
        fields.bind(6, int64_t{f.size});
        fields.bind(7, column.type);
        const int64_t codes[] = {d.width, d.cellKind, d.cellSubKind, d.cellFormat, d.cellParam, d.cellFlag};
        for (int k = 0; k < 6; ++k) fields.bind(8 + k, codes[k]);
        if (fields.step() != SQLITE_DONE) fail(db_);
    }
    exec(db_, "COMMIT");
    for (const std::string &line : too_long) say(feed.job().file, line);
    if (feed.constraints_) run_.add(feed.job().file, name, quoted(name), std::move(feed.constraints_));
    if (repeated_at != 0) {
        say(feed.job().file, "record " + std::to_string(repeated_at) + " repeats the key of its first " +
                                 std::to_string(s.table.key_columns) +
                                 " fields; the table is written without a primary key");
    }
}

namespace {

namespace fs = std::filesystem;

fs::path utf8_path(const std::string &s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string utf8_of(const fs::path &p) {
    const std::u8string u = p.generic_u8string();
    return std::string(u.begin(), u.end());
}

// `file` as the extension finds it: from the directory of `database`, so
// that the folder can move with its database; absolute where no relative
// path leads there (another drive).
std::string path_from(const std::string &database, const std::string &file) {
    std::error_code ec;
    const fs::path table = fs::absolute(utf8_path(file), ec).lexically_normal();
    const fs::path dir = fs::absolute(utf8_path(database), ec).lexically_normal().parent_path();
    const fs::path relative = table.lexically_relative(dir);
    return utf8_of(relative.empty() ? table : relative);
}

// `text` as an SQL string literal.
std::string literal(const std::string &text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

}  // namespace

LiveDatabase::LiveDatabase(const std::string &path, bool replace)
    : db_(open_database(path)), path_(path), replace_(replace) {}

LiveDatabase::~LiveDatabase() { sqlite3_close(db_); }

void LiveDatabase::add(const TableJob &job, const OpenTable &table, const std::string &arguments) {
    const std::string &name = job.name;
    const std::string source = path_from(path_, job.file);
    try {
        exec(db_, "BEGIN IMMEDIATE");
        describe_tables(db_);
        {
            Statement exists(db_, "SELECT sql LIKE 'CREATE VIRTUAL TABLE%' FROM sqlite_master WHERE name = ?1 "
                                  "COLLATE NOCASE");
            exists.bind(1, name);
            if (sqlite3_step(exists.get()) == SQLITE_ROW) {
                if (!replace_) {
                    throw Failure{kExitFailure, "the database has a table of that name (--replace replaces it)"};
                }
                if (sqlite3_column_int(exists.get(), 0) == 0) {
                    exec(db_, "DROP TABLE " + quoted(name));
                } else {
                    // A virtual table goes without its module, as it came.
                    exec(db_, "PRAGMA writable_schema = ON");
                    Statement forget(db_, "DELETE FROM sqlite_master WHERE name = ?1 COLLATE NOCASE");
                    forget.bind(1, name);
                    forget.step();
                    exec(db_, "PRAGMA writable_schema = OFF");
                }
            }
        }
        for (const char *meta : {"pdxcat_tables", "pdxcat_fields"}) {
            Statement forget(db_, std::string("DELETE FROM ") + meta + " WHERE \"table\" = ?1");
            forget.bind(1, name);
            forget.step();
        }
        const std::string create =
            "CREATE VIRTUAL TABLE " + quoted(name) + " USING paradox(" + literal(source) + arguments + ")";
        exec(db_, "PRAGMA writable_schema = ON");
        Statement schema(db_, "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) "
                              "VALUES ('table', ?1, ?1, 0, ?2)");
        schema.bind(1, name);
        schema.bind(2, create);
        if (schema.step() != SQLITE_DONE) fail(db_);
        exec(db_, "PRAGMA writable_schema = OFF");
        // Other connections read the schema again.
        Statement version(db_, "PRAGMA schema_version");
        int64_t schema_version = 0;
        if (sqlite3_step(version.get()) == SQLITE_ROW) schema_version = sqlite3_column_int64(version.get(), 0);
        exec(db_, "PRAGMA schema_version = " + std::to_string(schema_version + 1));

        const TableFacts &facts = table.facts();
        Statement tables(db_, "INSERT INTO pdxcat_tables (\"table\", source, type, version, code_page, "
                              "header_records, header_key_fields, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)");
        tables.bind(1, name);
        tables.bind(2, source);
        tables.bind(3, std::string(table.type_name()));
        tables.bind(4, int64_t{facts.version});
        tables.bind(5, table.encoding());
        tables.bind(6, int64_t{facts.record_count});
        tables.bind(7, int64_t{facts.key_fields});
        if (tables.step() != SQLITE_DONE) fail(db_);
        exec(db_, "COMMIT");
    } catch (const Failure &f) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw Failure{f.status, path_ + ": " + quoted(name) + " (" + job.file + ") not written: " + f.message};
    }
}

}  // namespace pdxcat
