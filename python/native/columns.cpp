// The package's native reader: the tables it opens by path, through the
// host layer's road; SO routines that put each cell into the page's
// columns, and a damage routine that keeps the reports beside them.
#include "columns.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <new>
#include <string>
#include <vector>

#include "table_open.h"

// Collects a page of up to `capacity` records into columns and serves tables opened by path
// through C functions. The caller opens or brings a table, makes a page, attaches it and gives its
// field kinds, then reads. During a read the library calls the routines below: cells land at the
// row in progress, and only a record mark makes that row count. The page is the state the routines
// share, passed to them as `user1`. The view handed back points into the page's own vectors, so
// the next read, a new set of fields or freeing the page ends its use.
struct PdxColumns {
    uint32_t capacity;
    // True when pieces are taken as exact values; false when add_piece() strips the zero bytes at
    // their end.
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
    // Position of each counted record as its mark gave it, one per row. It is filled even when a
    // read decodes no cells.
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> bytes;
    std::vector<PdxColumnsEvent> events;
    PdxColumnsView view{};
    uint32_t cell = 0;         // the next cell of the record being read
    int64_t piecesCell = -1;   // the cell that SOTextMore continues, if any
    bool stopAtMark = false;   // a failed read: the record in progress is not whole
    bool outOfMemory = false;

    explicit PdxColumns(uint32_t n) : capacity(n), offsets(n) {}

    // The row being filled is the number of records counted so far: with 3 records done, cells go
    // to index 3. A row that is never marked is simply overwritten or left beyond `view.records`.
    uint32_t row() const { return view.records; }
};

namespace {

PdxColumns *of(uintptr_t user1) { return reinterpret_cast<PdxColumns *>(user1); }

// Bytes are appended only below a page's capacity of records; a failed
// allocation stops the run like a failed read.
void append(PdxColumns *p, std::vector<char> &to, const char *text, size_t n) {
    // The failure is caught here so that no exception unwinds through the library call that led to
    // this routine. The two flags carry it on: on_mark() stops the run, and finish() reports it.
    try {
        to.insert(to.end(), text, text + n);
    } catch (const std::bad_alloc &) {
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
    append(p, p->texts[field], text, std::strlen(text) + 1);
}

// Takes a cell given as a single value. The cell number goes up even for a cell that is then
// dropped, because on_mark() reads it to learn how many fields the record filled.
void on_cell(const void *value, uintptr_t user1, uintptr_t) {
    PdxColumns *p = of(user1);
    const uint32_t i = p->cell++;
    // A whole value ends any cell in pieces, so a later piece cannot be added to the field before
    // this one.
    p->piecesCell = -1;
    if (i >= p->kinds.size() || p->row() >= p->capacity) return;
    const uint32_t r = p->row();
    // Validity is set before the value is looked at, since a text column stores the same lone zero
    // byte for a null and for an empty string; only this flag tells them apart.
    p->valid[i][r] = value != nullptr;
    if (p->kinds[i] == PDX_CELL_TEXT) {
        add_text(p, i, value != nullptr ? static_cast<const char *>(value) : "");
        return;
    }
    // A null leaves the row's number or its start and end as they were, possibly from an earlier
    // page, because begin() does not wipe them. They mean something only where `valid` is 1.
    if (value == nullptr) return;
    switch (p->kinds[i]) {
    case PDX_CELL_INTEGER: {
        int32_t n;
        std::memcpy(&n, value, sizeof n);
        // Integers are packed 4 bytes apart inside the storage of doubles, so the column reads as
        // a plain int32_t array. Record 3 lies at byte 12, where a double would lie at byte 24.
        std::memcpy(reinterpret_cast<char *>(p->numbers[i].data()) + r * sizeof n, &n, sizeof n);
        break;
    }
    case PDX_CELL_DOUBLE: {
        // Least significant byte first on every machine.
        const auto *b = static_cast<const uint8_t *>(value);
        uint64_t bits = 0;
        // Goes from the highest byte down, so the result does not depend on the machine's byte
        // order. The bytes 00 00 00 00 00 00 F0 3F build 0x3FF0000000000000, which is 1.0.
        for (int k = 7; k >= 0; --k) bits = bits << 8 | b[k];
        std::memcpy(&p->numbers[i][r], &bits, sizeof bits);
        break;
    }
    default: {
        // A text given to a field of pieces; it ends at its first zero byte.
        const char *text = static_cast<const char *>(value);
        // Unlike a text column, this one has no zero byte between values: the text is bytes[start,
        // end), so both offsets are taken around the append. An empty text gives two equal
        // offsets.
        p->starts[i][r] = p->bytes.size();
        append(p, text, std::strlen(text));
        p->ends[i][r] = p->bytes.size();
    }
    }
}

// Adds to the cell that start_pieces() opened; `piecesCell` must not be negative. A length of zero
// or less adds nothing.
void add_piece(PdxColumns *p, const char *text, intptr_t length) {
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    // Trailing zero bytes of a preview piece are filler (the leader of a
    // memo field); whole values are exactly their bytes.
    if (!p->whole) {
        while (n > 0 && text[n - 1] == '\0') --n;
    }
    append(p, text, n);
    // The end moves with each piece while the start stays, so the pieces of one cell form a single
    // run in `bytes`.
    p->ends[static_cast<size_t>(p->piecesCell)][p->row()] = p->bytes.size();
}

// Opens the next cell for pieces. When the field or the row is out of range, `piecesCell` stays at
// -1 and the callers drop the piece.
void start_pieces(PdxColumns *p) {
    const uint32_t i = p->cell++;
    p->piecesCell = -1;
    if (i >= p->kinds.size() || p->row() >= p->capacity) return;
    p->piecesCell = i;
    p->valid[i][p->row()] = 1;
    // Start and end begin equal, so a cell whose pieces hold nothing is a valid value of length
    // zero, not a null.
    p->starts[i][p->row()] = p->ends[i][p->row()] = p->bytes.size();
}

void on_text_start(const char *text, intptr_t length, uintptr_t, uintptr_t user1, uintptr_t) {
    PdxColumns *p = of(user1);
    start_pieces(p);
    if (p->piecesCell >= 0) add_piece(p, text, length);
}

void on_text_more(const char *text, intptr_t length, uintptr_t, uintptr_t user1, uintptr_t) {
    PdxColumns *p = of(user1);
    // A continuation with no open cell starts one itself, so its bytes go to the next field and
    // not to the one before.
    if (p->piecesCell < 0) start_pieces(p);
    if (p->piecesCell >= 0) add_piece(p, text, length);
}

// Closes what the cell routines have filled. A nonzero return asks the library to stop, which
// happens when the page is full or after a failure.
intptr_t on_mark(uintptr_t kind, uintptr_t position, uintptr_t user1, uintptr_t) {
    PdxColumns *p = of(user1);
    ++p->view.marks;
    // The count is saved before the reset: the next record must start at field 0, while the
    // filling below still needs to know how far this one got.
    const uint32_t cells = p->cell;
    p->cell = 0;
    p->piecesCell = -1;
    if (kind == PDX_MARK_END) {
        p->view.ended = 1;
        return 0;
    }
    if (kind != PDX_MARK_RECORD) return p->stopAtMark ? 1 : 0;
    // The record in progress is not counted, so `records` covers only rows finished before the
    // failure. Its cells may already be in the buffers, past the last counted row.
    if (p->stopAtMark) {
        p->view.halted = 1;
        return 1;
    }
    const uint32_t r = p->row();
    // Cells the library did not give are empty.
    for (uint32_t i = cells; i < p->kinds.size(); ++i) {
        p->valid[i][r] = 0;
        if (p->kinds[i] == PDX_CELL_TEXT) add_text(p, i, "");
    }
    p->offsets[r] = static_cast<uint32_t>(position);
    ++p->view.records;
    return p->view.records >= p->capacity ? 1 : 0;
}

// Keeps each report with the row in progress, so a reader can match it to a record of the page.
// The run is not broken off here; on_mark() does that at the next mark.
void on_damage(uintptr_t kind, intptr_t field, uintptr_t position, uintptr_t user1, uintptr_t) {
    PdxColumns *p = of(user1);
    try {
        p->events.push_back({static_cast<uint32_t>(kind), static_cast<int32_t>(field),
                             static_cast<uint32_t>(position), p->row()});
    } catch (const std::bad_alloc &) {
        p->outOfMemory = true;
    }
    // After a failed read nothing of the record in progress is sure.
    if (kind == PDX_DAMAGE_TABLE_READ || kind == PDX_DAMAGE_MEMO_READ || p->outOfMemory) p->stopAtMark = true;
}

// Resets what a read adds to, and must run before the library is called. Columns of fixed size
// keep their old contents, which the new rows overwrite.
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

// Must run after the read: the vectors that grow may have moved while cells were added, so their
// addresses are taken only now. Those of fixed size were set once in pdxcol_set_fields().
const PdxColumnsView *finish(PdxColumns *p) {
    // 2 replaces the 1 that on_mark() may have set, so running out of memory can be told from a
    // failed read.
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

// Turns the three cell routines on or off together. The mark routine stays, so a read without
// cells still counts records and notes their positions.
void set_cell_routines(const RoutineTable *t, PdxData *d, bool on) {
    set_routine(t, d, PDX_SO_CELL, on ? reinterpret_cast<PdxRoutine>(&on_cell) : nullptr);
    set_routine(t, d, PDX_SO_TEXT_START, on ? reinterpret_cast<PdxRoutine>(&on_text_start) : nullptr);
    set_routine(t, d, PDX_SO_TEXT_MORE, on ? reinterpret_cast<PdxRoutine>(&on_text_more) : nullptr);
}

// A table opened by path: the record the package reads, and what its
// pointers point into.
struct OpenedTable {
    PdxColumnsTable view{};  // first: the package's pointer is the table's
    std::unique_ptr<pdxhost::OpenTable> table;
    // These own the text that the view's `const char *` members point to, so they must not change
    // once describe() or refuse() has taken their addresses.
    std::string message, encoding, note, shown, trouble;
    std::optional<std::string> siblings;  // pdxcol_siblings's JSON, once asked
    std::vector<PdxColumnsField> fields;
    std::vector<PdxColumnsEvent> events;
};

const OpenedTable *opened(const PdxColumnsTable *t) { return reinterpret_cast<const OpenedTable *>(t); }

constexpr char kOutOfMemory[] = "out of memory";

// The memo states are the host layer's, in its order.
static_assert(static_cast<uint32_t>(pdxhost::MemoFile::State::Found) == PDX_COLUMNS_MEMO_FOUND &&
              static_cast<uint32_t>(pdxhost::MemoFile::State::Unnamed) == PDX_COLUMNS_MEMO_UNNAMED);

// `refused` tells two read errors apart: true when the table was opened and then reported a
// refusal, false when opening it threw.
int32_t verdict_of(const pdxhost::Error &e, bool refused) {
    switch (e.kind) {
    case pdxhost::Error::Kind::Io: return refused ? PDX_COLUMNS_READ_FAILED : PDX_COLUMNS_UNREADABLE;
    case pdxhost::Error::Kind::NotATable: return PDX_COLUMNS_NOT_A_TABLE;
    case pdxhost::Error::Kind::Encrypted: return PDX_COLUMNS_ENCRYPTED;
    case pdxhost::Error::Kind::WrongPassword: return PDX_COLUMNS_WRONG_PASSWORD;
    default: return PDX_COLUMNS_FAILED;
    }
}

// The table is closed at once (`e` may be its refusal): a refused table
// holds nothing.
void refuse(OpenedTable &t, const pdxhost::Error &e, bool refused) {
    t.view.verdict = verdict_of(e, refused);
    t.view.error = e.error_number;
    // The message is copied before the table is reset, because `e` may live inside that table. The
    // verdict and error number are set first, so they stand even if this copy runs out of memory.
    t.message = e.message;
    t.view.message = t.message.c_str();
    t.table.reset();
}

void describe(OpenedTable &t) {
    pdxhost::OpenTable &o = *t.table;
    PdxColumnsTable &v = t.view;
    const pdxhost::TableFacts &facts = o.facts();
    // The header's facts are copied before the refusal is checked, so a refused table still
    // reports its size, version and record count.
    v.fileSize = facts.file_size;
    v.recordCount = facts.record_count;
    v.blockSize = facts.block_size;
    v.version = facts.version;
    v.keyFields = facts.key_fields;
    v.codePage = facts.code_page;
    v.headerSize = facts.header_size;
    v.recordSize = facts.record_size;
    if (const pdxhost::Error *refusal = o.refusal()) {
        refuse(t, *refusal, true);
        return;
    }
    const pdxhost::Session &s = o.session();
    t.encoding = o.encoding();
    t.note = o.encoding_note();
    t.shown = pdxhost::memo_shown(o.memo());
    t.trouble = pdxhost::memo_trouble(o.memo());
    // The list is completed before `v.fields` takes its address below, since adding a field can
    // move the storage.
    for (const pdxhost::Field &f : s.fields()) t.fields.push_back({f.def, f.type, f.size});
    v.typeName = o.type_name();
    v.encoding = t.encoding.c_str();
    v.encodingNote = t.note.c_str();
    v.memoState = static_cast<uint32_t>(o.memo().state);
    v.memoShown = t.shown.c_str();
    v.memoTrouble = t.trouble.c_str();
    v.wholeValues = s.whole_values() ? 1 : 0;
    v.dateBase = s.date_base();
    v.fieldCount = static_cast<uint32_t>(t.fields.size());
    v.fields = t.fields.data();
    v.data = s.data();
    v.stream = s.stream();
}

// A JSON string of UTF-8 text.
std::string json(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A check's value: a number as a JSON number, other values as text, none as null.
std::string json(const pdxhost::Value &v) {
    if (v.form == pdxhost::Value::Form::Empty) return "null";
    // The text goes out without quotes, so it must already read as a JSON number.
    if (v.form == pdxhost::Value::Form::Number) return v.text;
    if (v.form == pdxhost::Value::Form::Boolean) return v.text;
    return json(v.text);
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

// Builds one JSON object by hand with four lists: indexes, checks, references and the lines left
// out. Each stored name goes through the table's decoder to UTF-8 and then through json() for
// quoting.
std::string siblings_json(pdxhost::OpenTable &o) {
    const pdxhost::TableSchema schema = o.read_siblings();
    pdxhost::TextDecoder &decoder = o.decoder();
    const auto &fields = o.session().fields();
    // A number beyond the table's fields gives an empty name instead of reading past the list.
    const auto field = [&](size_t i) { return json(i < fields.size() ? decoder.to_utf8(fields[i].name) : ""); };
    const auto list = [](const std::vector<std::string> &items) {
        std::string out = "[";
        // The separator depends on the length: the opening bracket alone is 1, so the first item
        // gets none, and an empty list comes out as "[]".
        for (const std::string &item : items) out += (out.size() > 1 ? ", " : "") + item;
        return out + "]";
    };
    const auto name_of = [](const std::string &path) { return json(path.substr(pdxhost::platform::name_start(path))); };
    std::vector<std::string> indexes, checks, references, not_used;
    const auto index = [&](const std::string &path, const pdxhost::IndexHeader &h, bool primary) {
        std::vector<std::string> names;
        // Index headers count fields from 1, while `field` counts from 0. A stored 0 wraps to a
        // huge number and so gives the empty name.
        for (const uint16_t n : h.indexed) names.push_back(field(n - 1u));
        indexes.push_back("{\"file\": " + name_of(path) + ", \"primary\": " + json_bool(primary) + ", \"name\": " +
                          json(decoder.to_utf8(h.name)) + ", \"fields\": " + list(names) + ", \"unique\": " +
                          json_bool(primary || h.unique) + ", \"descending\": " + json_bool(h.descending) +
                          ", \"case_insensitive\": " + json_bool(h.case_insensitive) + ", \"maintained\": " +
                          json_bool(h.maintained) + ", \"sort_order\": " + json(h.sort_order) + "}");
    };
    // The primary index takes its path from the files found and its header from `schema.primary`,
    // so it is listed only when both are there. It comes before the other indexes.
    for (const pdxhost::SiblingFile &f : schema.found) {
        if (f.kind == pdxhost::SiblingKind::PrimaryIndex && schema.primary) index(f.path, *schema.primary, true);
    }
    for (const auto &i : schema.indexes) index(i.path, i.header, false);
    if (schema.checks) {
        for (const pdxhost::FieldCheck &c : schema.checks->fields) {
            const auto text_or_null = [&](const std::string &t) { return t.empty() ? "null" : json(decoder.to_utf8(t)); };
            checks.push_back("{\"field\": " + field(c.field) + ", \"required\": " + json_bool(c.required) +
                             ", \"minimum\": " + json(c.low) + ", \"maximum\": " + json(c.high) +
                             ", \"default\": " + json(c.initial) + ", \"picture\": " + text_or_null(c.picture) +
                             ", \"lookup\": " + text_or_null(c.lookup) + "}");
        }
        for (const pdxhost::Reference &r : schema.checks->references) {
            std::vector<std::string> mine, theirs;
            for (const uint16_t f : r.fields) mine.push_back(field(f));
            // The parent is another table, whose field names are not looked up here, so its fields
            // are given as numbers from 1: a stored 0 becomes "1".
            for (const uint16_t f : r.parent_fields) theirs.push_back(std::to_string(f + 1u));
            references.push_back("{\"name\": " + json(decoder.to_utf8(r.name)) + ", \"fields\": " + list(mine) +
                                 ", \"parent\": " + json(decoder.to_utf8(r.parent)) + ", \"parent_fields\": " +
                                 list(theirs) + ", \"on_update\": " + json(r.cascade ? "cascade" : "restrict") + "}");
        }
    }
    for (const std::string &line : schema.left_out) not_used.push_back(json(line));
    return "{\"indexes\": " + list(indexes) + ", \"checks\": " + list(checks) + ", \"references\": " +
           list(references) + ", \"not_used\": " + list(not_used) + "}";
}

}  // namespace

extern "C" {

// Makes the JSON on the first call and returns the same text after that; it belongs to the table
// and lasts until pdxcol_close(). The answer is "" for a refused table or when memory runs out,
// and in the latter case nothing is kept, so a later call tries again.
const char *pdxcol_siblings(PdxColumnsTable *table) {
    auto *t = reinterpret_cast<OpenedTable *>(table);
    if (t->table == nullptr) return "";
    try {
        if (!t->siblings) t->siblings = siblings_json(*t->table);
        return t->siblings->c_str();
    } catch (const std::bad_alloc &) {
        return "";
    }
}

// Returns null only when the record itself cannot be allocated. Other failures handled here come
// back as a table with a verdict and a message, which still has to be closed. A null password
// means none was given; a password's length is explicit, so it may hold zero bytes.
PdxColumnsTable *pdxcol_open(const RoutineTable *routines, const char *path, uint32_t whole, const char *password,
                             uint32_t password_length) {
    auto *t = new (std::nothrow) OpenedTable;
    if (t == nullptr) return nullptr;
    // Set first so that a table that opens well has an empty message, not a null one.
    t->view.message = "";
    try {
        // The damage of the open, until the page's routine takes over.
        const auto keep = [t](uintptr_t kind, intptr_t field, uintptr_t position) {
            try {
                // No page exists yet, so the record number is 0.
                t->events.push_back({static_cast<uint32_t>(kind), static_cast<int32_t>(field),
                                     static_cast<uint32_t>(position), 0});
            } catch (const std::bad_alloc &) {
                // Out of memory: the report is lost, the open goes on.
            }
        };
        // The package's paths are files: "-" names one too.
        t->table = std::make_unique<pdxhost::OpenTable>(
            *routines, path,
            pdxhost::OpenRequest{{}, whole != 0, pdxhost::kFileWindow, &pdxhost::local_files(), keep, {},
                                 password != nullptr ? std::optional<std::string>(std::string(password, password_length))
                                                     : std::nullopt});
        describe(*t);
    } catch (const pdxhost::Error &e) {
        // Copying the error's message can itself run out of memory; a constant text then takes its
        // place, which needs no allocation.
        try {
            refuse(*t, e, false);
        } catch (const std::bad_alloc &) {
            t->view.message = kOutOfMemory;
        }
    } catch (const std::bad_alloc &) {
        t->table.reset();
        t->view.verdict = PDX_COLUMNS_FAILED;
        t->view.message = kOutOfMemory;
    }
    // Taken last and for refused tables too: the list may move while reports are added, and damage
    // met before a refusal is still handed over.
    t->view.eventCount = static_cast<uint32_t>(t->events.size());
    t->view.events = t->events.data();
    return &t->view;
}

// Gives "" and error 0 when the table was refused or no read has failed. The text belongs to the
// table.
const char *pdxcol_read_error(const PdxColumnsTable *table, int32_t *error) {
    const OpenedTable *t = opened(table);
    *error = 0;
    if (t->table == nullptr || t->table->read_error().empty()) return "";
    *error = t->table->session().files().error_number;
    return t->table->read_error().c_str();
}

void pdxcol_close(PdxColumnsTable *table) { delete reinterpret_cast<OpenedTable *>(table); }

PdxColumns *pdxcol_new(uint32_t capacity) {
    // on_mark() writes a record's position before it compares the count with the capacity, so a
    // page needs room for at least one record.
    if (capacity == 0) return nullptr;
    try {
        return new PdxColumns(capacity);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void pdxcol_free(PdxColumns *page) { delete page; }

// Ties the page to `data`: the library hands its address back to each routine as `user1`, so the
// page must outlive any read on `data`. The result speaks of the damage routine alone; the mark
// and cell routines are set by then, even when the request is refused.
int32_t pdxcol_attach(PdxColumns *page, const RoutineTable *table, PdxData *data) {
    table->VwSetUser(reinterpret_cast<uintptr_t>(page), 0, data);
    set_routine(table, data, PDX_SO_MARK, reinterpret_cast<PdxRoutine>(&on_mark));
    set_cell_routines(table, data, true);
    PdxRequest r = pdx_request(PDX_REQ_DAMAGE, data, 0);
    r.routine = reinterpret_cast<PdxRoutine>(&on_damage);
    return table->VwDoSpecial == nullptr ? PDX_REQ_REFUSED : pdx_send(table->VwDoSpecial, &r);
}

// Sizes the columns for the given kinds and must come before a read that is to keep cells. Calling
// it again replaces the columns and makes pointers from earlier views stale.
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
            // A number column gets value storage and the others get starts and ends; the pointers
            // of the unused part stay null. These buffers are not resized during a read, so their
            // addresses can be stored now.
            const bool number = cellKinds[i] == PDX_CELL_INTEGER || cellKinds[i] == PDX_CELL_DOUBLE;
            if (number) {
                p->numbers[i].resize(p->capacity);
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
        // Without kinds, on_cell() and start_pieces() turn every cell away, so nothing is written
        // to columns that were only partly sized.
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

// The routines run inside VwStreamRead, between begin() and finish(), and the outcome is in the
// view: `records`, `ended` and `halted`. With `decode` 0 the rows are counted and their offsets
// kept, but their fields are all marked empty.
const PdxColumnsView *pdxcol_read(PdxColumns *page, const RoutineTable *table, CharStream *stream, PdxData *data,
                                  uint32_t decode) {
    begin(page);
    set_cell_routines(table, data, decode != 0);
    table->VwStreamRead(stream, data);
    return finish(page);
}

const PdxColumnsView *pdxcol_read_record(PdxColumns *page, const RoutineTable *table, CharStream *stream,
                                         PdxData *data, uint32_t offset) {
    begin(page);
    // Turned on again because an earlier pdxcol_read() with `decode` 0 leaves the cell routines
    // off.
    set_cell_routines(table, data, true);
    table->VwStreamReadRecord(stream, offset, data);
    return finish(page);
}

}  // extern "C"
