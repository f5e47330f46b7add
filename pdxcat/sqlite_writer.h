// --format sqlite: each table becomes one SQL table of OUT, typed from its
// field descriptions and keyed as its header says.  The records are
// converted on the table's own thread and inserted on the one thread that
// holds the database, one transaction per table.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "batch.h"
#include "constraints.h"
#include "output_buffer.h"
#include "pdxcat.h"
#include "record_sink.h"
#include "sql_dialect.h"
#include "table_file.h"
#include "table_open.h"
#include "values.h"

struct sqlite3;

namespace pdxcat {

// What the writing thread needs to create a table and record it in
// pdxcat_tables and pdxcat_fields.
struct SqlSchema {
    SqlTable table;
    // A field as pdxcat_fields describes it; its column is table.columns[table.key_first + its index].
    struct Field {
        std::string name;  // UTF-8
        int16_t type;
        int16_t size;
        PdxFieldDef def;
    };
    std::vector<Field> fields;
    std::string type_name;
    unsigned version = 0;
    std::string encoding;
    uint32_t header_records = 0;
    uint16_t header_key_fields = 0;
};

// A value taken in pieces that grew too long to hold: its bytes in a
// temporary file, written into its row with SQLite's incremental BLOB I/O.
struct SpooledValue {
    size_t at = 0;  // its place among the batch's values
    uint64_t size = 0;
    std::unique_ptr<pdxhost::RawFile> file;  // nullptr: longer than the database holds, not kept
};

// One table's rows between the converting thread and the writing one: a
// bounded queue of batches of rows, so that a table converted ahead of the
// writer waits instead of piling up in memory.  The cells are taken as
// they arrive; a memo's or a BLOB's value a piece at a time.
class TableFeed : public RecordSink, public CellSink {
public:
    // `longest`: the longest text or BLOB the database holds.
    TableFeed(TableJob job, uint64_t longest) : job_(std::move(job)), longest_(longest) {}

    // The converting thread.
    void begin(const TableMeta &table) override;
    void record(const Record &r) override;
    CellSink *cells() override { return this; }
    template <Cell::Kind K>
    static void write(CellSink &sink, size_t field, const Cell &cell);
    void problems(const std::vector<std::string> &lines) override { problems_ = lines; }
    // After the last record (status 0, or 4 for a damaged table, whose rows
    // are kept) or a failure: no more rows come.
    void end(int status, const std::string &message);

    const TableJob &job() const { return job_; }

    // Of a value taken in pieces: the bytes held before it goes to a
    // temporary file.  A text longer than this is written as a BLOB of its
    // UTF-8 bytes, since SQLite writes no text a piece at a time.
    static constexpr size_t kHeldValue = size_t{4} << 20;

private:
    friend class SqliteOutput;
    static constexpr size_t kBatchRows = 2048;
    // A batch is sent on when its texts and BLOBs reach this many bytes.
    static constexpr size_t kBatchBytes = size_t{4} << 20;
    static constexpr size_t kQueuedBatches = 4;
    struct Batch {
        std::vector<SqlValue> values;  // rows of schema_.columns.size() values
        std::vector<SpooledValue> spooled;  // in the order of their places
        size_t bytes = 0;
    };

    const TableJob job_;
    const uint64_t longest_;
    // Set by begin() on the converting thread, then only read.
    SqlSchema schema_;
    std::optional<CellText> cell_text_;
    // Of a table with sibling files: its constraints, declared once every
    // table is written.
    std::unique_ptr<TableConstraints> constraints_;
    bool offsets_ = false;
    Batch filling_;
    size_t row_start_ = 0;  // the place of the row being made in filling_
    // The value being taken in pieces: held, then spooled.
    bool piece_text_ = false;
    bool spooled_ = false;  // ... into spooling_, not held_
    std::string held_;
    SpooledValue spooling_;
    int spool_fd_ = -1;  // spooling_.file's, to write to while it is there
    OutputBuffer utf8_;
    std::vector<std::string> problems_;  // set before end()

    std::mutex mutex_;
    std::condition_variable changed_;
    bool described_ = false;
    bool ended_ = false;
    bool abandoned_ = false;  // the writer gave up: rows are dropped
    int status_ = 0;
    std::string message_;
    std::deque<Batch> queued_;

    void push(Batch batch);
    void send_when_full();

    // The cells as they arrive.
    Write writer(Cell::Kind kind) override;
    bool takes_pieces(Cell::Kind kind) override;
    void begin_value(size_t field, Cell::Kind kind) override;
    void piece(size_t field, std::string_view bytes) override;
    void end_value(size_t field) override;
    void record(uint32_t offset) override;
    void cut() override;
    bool place(size_t field);
    void add(size_t field, const Cell &cell);
    void spool(std::string_view bytes);
};

// The database: opened once, written from one thread.
class SqliteOutput {
public:
    // Opens or creates `path`; throws Failure when it cannot.  A damaged
    // table is rolled back when `strict`.
    SqliteOutput(const std::string &path, bool replace, bool strict);
    ~SqliteOutput();
    SqliteOutput(const SqliteOutput &) = delete;
    SqliteOutput &operator=(const SqliteOutput &) = delete;

    // Writes the table that `feed` delivers, in one transaction, waiting for
    // its rows; on any failure nothing of it stays, and an existing database
    // is left as it was.  Returns its exit status after reporting a failure
    // on stderr.
    int write(TableFeed &feed);
    // After the last table: the constraints of the tables' sibling files,
    // and pdxcat_checks, in one transaction.  Returns the exit status.
    int finish();
    // The longest text or BLOB the database holds.
    uint64_t longest() const;

private:
    sqlite3 *db_ = nullptr;
    std::string path_;
    bool replace_;
    bool strict_;
    RunConstraints run_{Dialect::Sqlite};

    void write_table(TableFeed &feed);
};

// --live: a database of virtual tables over the tables where they lie, for
// the extension pdxfilter_sqlite to read at each query.  It is written
// without the extension: each table's CREATE VIRTUAL TABLE goes into the
// schema as the sqlite3 shell's .dump writes one.
class LiveDatabase {
public:
    // Opens or creates `path`; throws Failure when it cannot.
    LiveDatabase(const std::string &path, bool replace);
    ~LiveDatabase();
    LiveDatabase(const LiveDatabase &) = delete;
    LiveDatabase &operator=(const LiveDatabase &) = delete;

    // The virtual table of `job`, opened to see that it is a table that the
    // extension reads, with the module's arguments `arguments` (", encoding=..."
    // and the like, or empty), and its row of pdxcat_tables; its path is
    // taken from the database's directory.  Throws Failure.
    void add(const TableJob &job, const OpenTable &table, const std::string &arguments);

private:
    sqlite3 *db_ = nullptr;
    std::string path_;
    bool replace_;
};

}  // namespace pdxcat
