// One table driven through the library: the routine table's calls in their
// order, and the SO routines that collect what it hands back.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "pdxfilter.h"
#include "output_buffer.h"
#include "table_file.h"
#include "values.h"

namespace pdxhost {

struct Field {
    std::string name;  // as stored, in the table's code page
    PdxFieldDef def;   // the description from SOFieldDef
    int16_t type;      // the field's type code, as the library read it
    int16_t size;
    const PdxTypeInfo *info;  // the library's entry for the type, or nullptr: no decoder
};

// What the field's cells hold (a PDX_VALUE_ meaning), 0 for a type the
// library has no decoder for.
inline uint8_t value_of(const Field &f) { return f.info != nullptr ? f.info->value : 0; }
inline bool is_memo(const Field &f) { return value_of(f) == PDX_VALUE_MEMO; }
inline bool is_blob(const Field &f) { return value_of(f) == PDX_VALUE_BLOB; }
inline bool is_bytes(const Field &f) { return value_of(f) == PDX_VALUE_BYTES; }

struct Record {
    uint32_t offset;  // from the record mark
    std::vector<Cell> cells;  // their bytes are valid while the record is handed over
};

// Whether the library has the requests of VwDoSpecial, whole values among
// them (PDX_REQ_LEVEL).
bool has_whole_values(const RoutineTable &routines);

// The library's entry for type code `type` in a table of version byte
// `version` (PDX_REQ_TYPES); nullptr when it has none (its cells arrive
// empty) or no type table.
const PdxTypeInfo *type_info(const RoutineTable &routines, int16_t type, uint8_t version);

class Session {
public:
    // Takes over `table` (closed when the session ends).
    Session(const RoutineTable &routines, TableFile *table);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // VwStreamOpen; its result: 0, -2 or -4.
    int32_t open(int file_id, const std::string &file_name);
    // Asks the library for whole memo and BLOB values (between open and
    // describe); false when the library has no command for it.
    bool ask_whole_values();
    // Damage the library meets in this table, reported as it meets it:
    // the kind (PDX_DAMAGE_), the field's index or -1, and the file offset
    // of the record or block (PDX_REQ_DAMAGE).  Before open; false when the
    // library has no damage routine.
    using DamageFn = std::function<void(uintptr_t kind, intptr_t field, uintptr_t position)>;
    bool report_damage(DamageFn report);
    // Hands the password of a protected table to the next open
    // (PDX_REQ_PASSWORD); false when the library takes none of this length
    // (1 to PDX_PASSWORD_MAX bytes) or has no such request.
    bool give_password(const std::string &password);
    // VwStreamSection: fills fields().
    void describe();
    // Every record in turn from where the reading stands, at most `limit`,
    // read a page of 1000 records per VwStreamRead as a viewer does; after
    // a failed read of the table or its memo file (the damage routine's
    // TABLE_READ or MEMO_READ) the record in progress is not handed over
    // and the reading ends.  Throws
    // Error when the library stops without reaching the end.  What `each`
    // throws ends the reading and is thrown again once the library returns.
    void read(uint64_t limit, const std::function<void(const Record &)> &each);
    // The same, each cell handed to `sink` as it arrives and none kept.
    void stream(uint64_t limit, CellSink &sink);
    // Called from `each`: read() ends after this record.
    void stop() { stopped_ = true; }
    // The one record at `offset` (VwStreamReadRecord).
    void read_record(uint32_t offset, const std::function<void(const Record &)> &each);

    // A reading position (VwStreamTell and VwGetData), and the way back to
    // it for the next read() (VwSetData and VwStreamSeek).
    using Position = std::array<uint8_t, PDX_SAVE_AREA_SIZE>;
    Position tell();
    void seek(const Position &position);

    const PdxFileInfo &info() const { return info_; }
    // The library's state of the table and its stream, for a host that
    // reads with SO routines of its own (the Python package's pages).
    PdxData *data() const { return data_; }
    CharStream *stream() const { return stream_; }
    const RoutineTable &routines() const { return rt_; }
    const std::vector<Field> &fields() const { return fields_; }
    uintptr_t date_base() const { return date_base_; }
    bool memo_open() const { return data_->hasMemo != 0; }
    bool whole_values() const { return whole_; }
    // The table's file, and what its files share (the first failed read).
    TableFile &table_file() const { return *table_; }
    TableFiles &files() const { return *table_->table; }
    // The records read() or read_record() has handed over so far: a damage
    // report comes before the mark of the record it concerns, the next one.
    uint64_t records_handed() const { return records_; }

private:
    static constexpr uint64_t kPage = 1000;

    struct SoRoutines;

    const RoutineTable &rt_;
    PdxData *data_ = nullptr;
    CharStream *stream_ = nullptr;
    TableFile *table_;
    PdxFileInfo info_{};
    std::vector<Field> fields_;
    uintptr_t date_base_ = PDX_DATE_BASE;
    bool whole_ = false;
    DamageFn damage_;

    // The reading state that the SO routines work on: the record, and its
    // cells' bytes back to back, which the cells' views take at its mark
    // (a text arrives in the library's buffer, valid for its call alone).
    // The cells are made in place, as many as the fields; a cell beyond them
    // is dropped.
    struct Span {
        size_t start, length;
    };
    // How each field's cells arrive (PDX_CELL_) and what they hold.
    struct CellPlan {
        uint8_t arrives;
        Cell::Kind kind;
        Cell::Kind holds;      // the kind of its cells that are not empty, those of pieces included
        uint16_t text_bytes;   // a text cell's bytes before its zero byte, at most (the field's size); 0: not known
    };
    static constexpr size_t kNone = SIZE_MAX;
    Record current_{};
    size_t cells_ = 0;  // the cells of this record so far
    OutputBuffer bytes_;
    std::vector<Span> spans_;
    std::vector<CellPlan> plans_;
    CellSink *sink_ = nullptr;
    std::vector<CellSink::Write> writers_;  // by field, the sink's
    std::vector<bool> by_pieces_;           // by field: the sink takes its values a piece at a time
    size_t pending_ = kNone;  // a cell of pieces, whole once the next cell or the mark comes
    bool pending_by_pieces_ = false;  // ... which the sink takes a piece at a time
    const std::function<void(const Record &)> *each_ = nullptr;
    uint64_t records_ = 0;
    uint64_t limit_ = 0;
    uint64_t marks_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    bool read_failed_ = false;  // a read of the table's files failed: no record is handed over after it
    std::exception_ptr failure_;  // thrown by `each`, thrown again by read()

    void add_field(const PdxFieldDef &def);
    void walk(uint64_t limit);
    static Cell decoded(const CellPlan &plan, const void *value);
    void hand_over(size_t i, const Cell &cell);
    void hand_over_pending();
    template <typename F>
    void to_sink(F &&f);
    void fail(std::exception_ptr failure);
    Cell *next_cell();
    void add_cell(const void *value);
    void stream_cell(const void *value);
    void set_cell_routine(void (*cell)(const void *, uintptr_t, uintptr_t) noexcept);
    void add_text(const char *text, intptr_t length, bool first);
    void keep(size_t i, const Cell &cell);
    void end_record();
    intptr_t mark(uintptr_t kind, uintptr_t position);
};

}  // namespace pdxhost
