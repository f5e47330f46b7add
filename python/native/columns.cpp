// The package's native reader: SO routines that put each cell into the
// page's columns, and a damage routine that keeps the reports beside them.
#include "columns.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// One page, filled by the routines below and handed out as `view`. The arrays sized by
// pdxcol_set_fields keep their place from run to run; `texts`, `bytes` and `events` may move as
// they grow, so finish takes their addresses after the run.
struct PdxColumns {
    uint32_t capacity;
    bool whole = false;
    std::vector<uint16_t> kinds;
    // Per field: the numbers (int32_t or double, 8 bytes a record), the
    // validity bytes, and where each text lies in `bytes`.
    std::vector<std::vector<double>> numbers;
    std::vector<std::vector<uint8_t>> valid;
    std::vector<std::vector<uint64_t>> starts, ends;
    std::vector<std::vector<char>> texts;
    std::vector<void *> valuePtrs;
    std::vector<const uint8_t *> validPtrs;
    std::vector<const uint64_t *> startPtrs, endPtrs;
    std::vector<const char *> textPtrs;
    std::vector<uint64_t> textSizes;
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> bytes;
    std::vector<PdxColumnsEvent> events;
    PdxColumnsView view{};
    uint32_t cell = 0;         // the next cell of the record being read
    int64_t piecesCell = -1;   // the cell that SOTextMore continues, if any
    // Also set when an allocation fails. The cell and damage routines return nothing, so the wish
    // to stop waits here until on_mark can return 1.
    bool stopAtMark = false;   // a failed read: the record in progress is not whole
    bool outOfMemory = false;

    explicit PdxColumns(uint32_t n) : capacity(n), offsets(n) {}

    // The index of the record in progress: view.records rises at a record mark, after the cells of
    // that record have been stored under this index.
    uint32_t row() const { return view.records; }
};

namespace {

PdxColumns *of(uintptr_t user1) { return reinterpret_cast<PdxColumns *>(user1); }

// Bytes are appended only below a page's capacity of records; a failed
// allocation stops the run like a failed read.
void append(PdxColumns *p, std::vector<char> &to, const char *text, size_t n) {
    try {
        to.insert(to.end(), text, text + n);
    } catch (const std::bad_alloc &) {
        // The column now lacks this cell, so its texts no longer line up with the records. That
        // does no harm because on_mark halts before it counts the record.
        p->outOfMemory = true;
        p->stopAtMark = true;
    }
}

void append(PdxColumns *p, const char *text, size_t n) {
    try {
        p->bytes.insert(p->bytes.end(), text, text + n);
    } catch (const std::bad_alloc &) {
        p->outOfMemory = true;
        p->stopAtMark = true;
    }
}

// A text cell and the zero byte that ends it (an empty cell: the zero byte).
void add_text(PdxColumns *p, uint32_t field, const char *text) {
    // Copying the terminator keeps one string a record: "ab" adds 3 bytes and "" adds 1, so the
    // nth string of the column belongs to the nth record.
    append(p, p->texts[field], text, std::strlen(text) + 1);
}

// Cells carry no field number: the order of the calls gives the field, and a null value is an
// empty cell.
void on_cell(const void *value, uintptr_t user1, uintptr_t) {
    PdxColumns *p = of(user1);
    // Counted even when the cell is dropped below, so that the cells after it keep their fields
    // and on_mark knows how many came.
    const uint32_t i = p->cell++;
    p->piecesCell = -1;
    // Drops cells beyond the known fields, which is all of them while `kinds` is empty, and cells
    // for which the page has no row.
    if (i >= p->kinds.size() || p->row() >= p->capacity) return;
    const uint32_t r = p->row();
    p->valid[i][r] = value != nullptr;
    if (p->kinds[i] == PDX_CELL_TEXT) {
        add_text(p, i, value != nullptr ? static_cast<const char *>(value) : "");
        return;
    }
    // The slot keeps what an earlier run left there, since begin does not clear the numbers;
    // `valid` must be looked at before the value.
    if (value == nullptr) return;
    switch (p->kinds[i]) {
    case PDX_CELL_INTEGER: {
        int32_t n;
        std::memcpy(&n, value, sizeof n);
        // Integers lie 4 bytes apart from the start of the column, not 8: record 3 is at byte 12.
        // The reader must take the column as a plain int32_t array.
        std::memcpy(reinterpret_cast<char *>(p->numbers[i].data()) + r * sizeof n, &n, sizeof n);
        break;
    }
    case PDX_CELL_DOUBLE: {
        // Least significant byte first on every machine.
        const auto *b = static_cast<const uint8_t *>(value);
        uint64_t bits = 0;
        // b[7] ends up as the highest byte: 00 00 00 00 00 00 F0 3F gives 0x3FF0000000000000,
        // which is 1.0.
        for (int k = 7; k >= 0; --k) bits = bits << 8 | b[k];
        std::memcpy(&p->numbers[i][r], &bits, sizeof bits);
        break;
    }
    default: {
        // A text given to a field of pieces; it ends at its first zero byte.
        const char *text = static_cast<const char *>(value);
        p->starts[i][r] = p->bytes.size();
        append(p, text, std::strlen(text));
        // Taken from the real size, so an append that failed leaves an empty range rather than one
        // past the end of `bytes`.
        p->ends[i][r] = p->bytes.size();
    }
    }
}

// Needs piecesCell to be 0 or more; start_pieces has then checked the field and the row, and a
// mark resets piecesCell before the row changes.
void add_piece(PdxColumns *p, const char *text, intptr_t length) {
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    // Trailing zero bytes of a preview piece are filler (the leader of a
    // memo field); whole values are exactly their bytes.
    if (!p->whole) {
        while (n > 0 && text[n - 1] == '\0') --n;
    }
    // Pieces of one cell follow each other in `bytes`, so moving the end is enough: pieces of 5
    // and 3 bytes from start 10 set the end to 15, then 18.
    append(p, text, n);
    p->ends[static_cast<size_t>(p->piecesCell)][p->row()] = p->bytes.size();
}

void start_pieces(PdxColumns *p) {
    const uint32_t i = p->cell++;
    // Cleared before the check, so pieces of a dropped cell are not added to the field before it.
    p->piecesCell = -1;
    if (i >= p->kinds.size() || p->row() >= p->capacity) return;
    p->piecesCell = i;
    p->valid[i][p->row()] = 1;
    // The cell begins as an empty range, valid but without bytes, and add_piece extends it.
    p->starts[i][p->row()] = p->ends[i][p->row()] = p->bytes.size();
}

void on_text_start(const char *text, intptr_t length, uintptr_t, uintptr_t user1, uintptr_t) {
    PdxColumns *p = of(user1);
    start_pieces(p);
    if (p->piecesCell >= 0) add_piece(p, text, length);
}

void on_text_more(const char *text, intptr_t length, uintptr_t, uintptr_t user1, uintptr_t) {
    PdxColumns *p = of(user1);
    // A piece that comes without a start opens the next cell itself.
    if (p->piecesCell < 0) start_pieces(p);
    if (p->piecesCell >= 0) add_piece(p, text, length);
}

// Closes the record in progress and decides whether the run goes on: 1 asks the library to stop, 0
// to continue.
intptr_t on_mark(uintptr_t kind, uintptr_t position, uintptr_t user1, uintptr_t) {
    PdxColumns *p = of(user1);
    ++p->view.marks;
    const uint32_t cells = p->cell;
    p->cell = 0;
    p->piecesCell = -1;
    if (kind == PDX_MARK_END) {
        p->view.ended = 1;
        return 0;
    }
    if (kind != PDX_MARK_RECORD) return p->stopAtMark ? 1 : 0;
    // Tested before the record is counted, so its cells stay in the arrays at index `records`,
    // outside what the view promises.
    if (p->stopAtMark) {
        p->view.halted = 1;
        return 1;
    }
    const uint32_t r = p->row();
    // Cells the library did not give are empty.
    for (uint32_t i = cells; i < p->kinds.size(); ++i) {
        // With 5 fields and 3 cells given, fields 3 and 4 are marked empty. In a run without
        // decode no cells come, so this marks every field empty.
        p->valid[i][r] = 0;
        if (p->kinds[i] == PDX_CELL_TEXT) add_text(p, i, "");
    }
    p->offsets[r] = static_cast<uint32_t>(position);
    ++p->view.records;
    // With a capacity of 100 the mark of the 100th record returns 1; row() is then 100, one past
    // the last index of the arrays.
    return p->view.records >= p->capacity ? 1 : 0;
}

void on_damage(uintptr_t kind, intptr_t field, uintptr_t position, uintptr_t user1, uintptr_t) {
    PdxColumns *p = of(user1);
    try {
        p->events.push_back({static_cast<uint32_t>(kind), static_cast<int32_t>(field),
                             static_cast<uint32_t>(position), p->row()});
    } catch (const std::bad_alloc &) {
        // The lost report also stops the run, through the test below.
        p->outOfMemory = true;
    }
    // After a failed read nothing of the record in progress is sure.
    if (kind == PDX_DAMAGE_TABLE_READ || kind == PDX_DAMAGE_MEMO_READ || p->outOfMemory) p->stopAtMark = true;
}

// Empties the page for a new run. Clearing keeps the vectors' memory for reuse; numbers, validity
// and offsets stay and are overwritten record by record.
void begin(PdxColumns *p) {
    p->view.records = p->view.marks = p->view.ended = p->view.halted = 0;
    p->bytes.clear();
    for (auto &t : p->texts) t.clear();
    p->events.clear();
    p->cell = 0;
    p->piecesCell = -1;
    p->stopAtMark = false;
    p->outOfMemory = false;
}

const PdxColumnsView *finish(PdxColumns *p) {
    // 2 tells a lack of memory from a failed read (1) and takes precedence over it. It also covers
    // a failure after the last mark.
    if (p->outOfMemory) p->view.halted = 2;
    p->view.eventCount = static_cast<uint32_t>(p->events.size());
    for (size_t i = 0; i < p->texts.size(); ++i) {
        p->textPtrs[i] = p->texts[i].data();
        p->textSizes[i] = p->texts[i].size();
    }
    p->view.bytes = p->bytes.data();
    p->view.byteCount = p->bytes.size();
    p->view.events = p->events.data();
    return &p->view;
}

void set_routine(const RoutineTable *t, PdxData *d, int id, PdxRoutine routine) { t->VwSetSoRtn(id, routine, d); }

// The mark routine is left alone, so record offsets are still gathered with the cell routines off.
void set_cell_routines(const RoutineTable *t, PdxData *d, bool on) {
    set_routine(t, d, PDX_SO_CELL, on ? reinterpret_cast<PdxRoutine>(&on_cell) : nullptr);
    set_routine(t, d, PDX_SO_TEXT_START, on ? reinterpret_cast<PdxRoutine>(&on_text_start) : nullptr);
    set_routine(t, d, PDX_SO_TEXT_MORE, on ? reinterpret_cast<PdxRoutine>(&on_text_more) : nullptr);
}

// Works because `slots` is the first member of PdxColumnsFile; it must stay there.
PdxColumnsFile *file_of(BlockFile *f) { return reinterpret_cast<PdxColumnsFile *>(f); }

int fail(PdxColumnsFile *f, int error) {
    // The first error is kept, and an error number of 0 becomes EIO so that a failure cannot look
    // like none.
    if (f->error == 0) f->error = error != 0 ? error : EIO;
    return -1;
}

// A short read is not the end of the file; 0 bytes is.
int file_read(BlockFile *file, void *buffer, uint32_t wanted, uint32_t *delivered) {
    PdxColumnsFile *f = file_of(file);
    uint32_t done = 0;
    while (done < wanted) {
        // pread reads at the object's own position and leaves the descriptor's offset alone.
        const ssize_t n = pread(f->fd, static_cast<char *>(buffer) + done, wanted - done,
                                static_cast<off_t>(f->position));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *delivered = done;
            return fail(f, errno);
        }
        // The end of the file is a success with fewer bytes delivered than wanted.
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
        f->position += static_cast<uint64_t>(n);
    }
    *delivered = done;
    return 0;
}

int file_seek(BlockFile *file, uint32_t whence, uint32_t offset) {
    PdxColumnsFile *f = file_of(file);
    if (whence == 0) {
        f->position = offset;
        return 0;
    }
    // Whence 0 (start) and 2 (end) are served; others are refused without setting `error`.
    if (whence != 2) return -1;
    struct stat st;
    if (fstat(f->fd, &st) != 0) return fail(f, errno);
    // From the end the offset counts as signed: 0xFFFFFFFC is -4, so a file of 100 bytes gives
    // position 96.
    const int64_t at = static_cast<int64_t>(st.st_size) + static_cast<int32_t>(offset);
    if (at < 0) return fail(f, EINVAL);
    f->position = static_cast<uint64_t>(at);
    return 0;
}

// The package's open: one for the process (its slot is given no file).
std::atomic<BlockOpenFn> host_open{nullptr};

int file_open(BlockFile **result, uint32_t kind, const void *spec, uint32_t one) {
    *result = nullptr;
    const BlockOpenFn open = host_open.load();
    if (open == nullptr) return -1;
    return open(result, kind, spec, one) == 0 && *result != nullptr ? 0 : -1;
}

// A position past 4 GiB cannot be told; a failed tell costs only a seek.
int file_tell(BlockFile *file, uint32_t *position) {
    PdxColumnsFile *f = file_of(file);
    if (f->position > UINT32_MAX) return -1;
    *position = static_cast<uint32_t>(f->position);
    return 0;
}

}  // namespace

extern "C" {

PdxColumnsFile *pdxcol_file(int32_t fd, PdxRoutine close, PdxRoutine open, uintptr_t key) {
    auto *f = new (std::nothrow) PdxColumnsFile{};
    if (f == nullptr) return nullptr;
    f->slots.close = reinterpret_cast<BlockCloseFn>(close);
    f->slots.read = &file_read;
    f->slots.seek = &file_seek;
    f->slots.tell = &file_tell;
    f->slots.open = &file_open;
    // Shared by the process: the open given with the newest file object serves the older ones too.
    host_open.store(reinterpret_cast<BlockOpenFn>(open));
    f->key = key;
    f->fd = fd;
    return f;
}

void pdxcol_file_free(PdxColumnsFile *file) { delete file; }

PdxColumns *pdxcol_new(uint32_t capacity) {
    // on_mark tests for a full page after storing a record, so a page needs room for at least one.
    if (capacity == 0) return nullptr;
    try {
        return new PdxColumns(capacity);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void pdxcol_free(PdxColumns *page) { delete page; }

int32_t pdxcol_attach(PdxColumns *page, const RoutineTable *table, PdxData *data) {
    // The page's address comes back to each routine as user1, so the page must outlive the runs
    // made with `data`.
    table->VwSetUser(reinterpret_cast<uintptr_t>(page), 0, data);
    set_routine(table, data, PDX_SO_MARK, reinterpret_cast<PdxRoutine>(&on_mark));
    set_cell_routines(table, data, true);
    PdxRequest r = pdx_request(PDX_REQ_DAMAGE, data, 0);
    r.routine = reinterpret_cast<PdxRoutine>(&on_damage);
    // If refused, the page still fills, but without damage reports, and so without the stop that
    // on_damage asks for after a failed read.
    return table->VwDoSpecial == nullptr ? PDX_REQ_REFUSED : pdx_send(table->VwDoSpecial, &r);
}

int32_t pdxcol_set_fields(PdxColumns *p, uint32_t count, const uint16_t *cellKinds, uint32_t whole) {
    try {
        p->whole = whole != 0;
        p->kinds.assign(cellKinds, cellKinds + count);
        p->numbers.assign(count, {});
        p->valid.assign(count, std::vector<uint8_t>(p->capacity));
        p->starts.assign(count, {});
        p->ends.assign(count, {});
        p->texts.assign(count, {});
        p->textPtrs.assign(count, nullptr);
        p->textSizes.assign(count, 0);
        p->valuePtrs.assign(count, nullptr);
        p->validPtrs.assign(count, nullptr);
        p->startPtrs.assign(count, nullptr);
        p->endPtrs.assign(count, nullptr);
        for (uint32_t i = 0; i < count; ++i) {
            const bool number = cellKinds[i] == PDX_CELL_INTEGER || cellKinds[i] == PDX_CELL_DOUBLE;
            if (number) {
                p->numbers[i].resize(p->capacity);
                // A number field has a values pointer and null starts and ends; for the other
                // kinds it is the reverse.
                p->valuePtrs[i] = p->numbers[i].data();
            } else {
                p->starts[i].resize(p->capacity);
                p->ends[i].resize(p->capacity);
                p->startPtrs[i] = p->starts[i].data();
                p->endPtrs[i] = p->ends[i].data();
            }
            p->validPtrs[i] = p->valid[i].data();
        }
    } catch (const std::bad_alloc &) {
        // Without kinds the routines drop every cell, so the half-built arrays are not written.
        p->kinds.clear();
        return -1;
    }
    p->view.fieldCount = count;
    p->view.offsets = p->offsets.data();
    p->view.values = p->valuePtrs.data();
    p->view.valid = p->validPtrs.data();
    p->view.starts = p->startPtrs.data();
    p->view.ends = p->endPtrs.data();
    p->view.texts = p->textPtrs.data();
    p->view.textSizes = p->textSizes.data();
    return 0;
}

const PdxColumnsView *pdxcol_read(PdxColumns *page, const RoutineTable *table, CharStream *stream, PdxData *data,
                                  uint32_t decode) {
    begin(page);
    // Set anew for each run, as `decode` may differ from the last one.
    set_cell_routines(table, data, decode != 0);
    table->VwStreamRead(stream, data);
    return finish(page);
}

const PdxColumnsView *pdxcol_read_record(PdxColumns *page, const RoutineTable *table, CharStream *stream,
                                         PdxData *data, uint32_t offset) {
    begin(page);
    // An earlier pdxcol_read without decode may have taken the cell routines away.
    set_cell_routines(table, data, true);
    table->VwStreamReadRecord(stream, offset, data);
    return finish(page);
}

}  // extern "C"
