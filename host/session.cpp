#include "session.h"

#include <bit>
#include <cstring>
#include <utility>

#include "error.h"

namespace pdxhost {

namespace {

// What the cells of a field hold, from the value its type's entry names and
// the way its cells arrive; text, BLOB labels and BCD values all arrive as
// text.
Cell::Kind cell_kind(const Field &f) {
    const uint8_t value = value_of(f);
    switch (f.def.cellKind) {
    case PDX_CELL_INTEGER:
        return value == PDX_VALUE_DATE      ? Cell::Kind::Date
               : value == PDX_VALUE_LOGICAL ? Cell::Kind::Logical
               : value == PDX_VALUE_TIME    ? Cell::Kind::Time
                                            : Cell::Kind::Integer;
    case PDX_CELL_DOUBLE:
        return value == PDX_VALUE_MONEY ? Cell::Kind::Money
               : value == PDX_VALUE_TIMESTAMP ? Cell::Kind::Timestamp
                                              : Cell::Kind::Number;
    default:
        return value == PDX_VALUE_BLOB ? Cell::Kind::Label
               : value == PDX_VALUE_DECIMAL ? Cell::Kind::Bcd
                                            : Cell::Kind::Text;
    }
}

// What the non-empty cells of a field are: those of pieces are a memo's, a
// BLOB's or bytes.
Cell::Kind held_kind(const Field &f, Cell::Kind kind) {
    if (f.def.cellKind != PDX_CELL_PIECES) return kind;
    return is_bytes(f) ? Cell::Kind::Bytes : is_blob(f) ? Cell::Kind::Blob : Cell::Kind::Memo;
}

// The length of a text that ends at its first zero byte within its
// `room` + 1 bytes: eight bytes a step, no call.
size_t text_length(const char *text, size_t room) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    size_t n = 0;
    for (; n + sizeof(uint64_t) <= room + 1; n += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, text + n, sizeof word);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        const uint64_t zeros = (word - kOnes) & ~word & kHighs;
        if (zeros != 0) return n + static_cast<size_t>(std::countr_zero(zeros)) / 8;
    }
    while (text[n] != '\0') ++n;
    return n;
}

}  // namespace

// The SO routines: the first user word is the session.
struct Session::SoRoutines {
    static Session *of(uintptr_t user1) { return reinterpret_cast<Session *>(user1); }

    static intptr_t mark(uintptr_t kind, uintptr_t position, uintptr_t u1, uintptr_t) noexcept {
        return of(u1)->mark(kind, position);
    }
    // The cells of read() and of stream(): each reading sets its own.
    static void cell(const void *value, uintptr_t u1, uintptr_t) noexcept { of(u1)->add_cell(value); }
    static void streamed_cell(const void *value, uintptr_t u1, uintptr_t) noexcept { of(u1)->stream_cell(value); }
    static void text_start(const char *text, intptr_t length, uintptr_t, uintptr_t u1, uintptr_t) noexcept {
        of(u1)->add_text(text, length, true);
    }
    static void text_more(const char *text, intptr_t length, uintptr_t, uintptr_t u1, uintptr_t) noexcept {
        of(u1)->add_text(text, length, false);
    }
    static void fields_begin(uintptr_t u1, uintptr_t) noexcept {
        Session *s = of(u1);
        s->fields_.clear();
        s->plans_.clear();
    }
    static void field_def(const PdxFieldDef *def, uintptr_t u1, uintptr_t) noexcept { of(u1)->add_field(*def); }
    static void fields_end(uintptr_t, uintptr_t) noexcept {}
    static void section_kind(uintptr_t, uintptr_t, uintptr_t) noexcept {}
    static void date_base(uintptr_t base, uintptr_t, uintptr_t u1, uintptr_t) noexcept { of(u1)->date_base_ = base; }
    static void damage(uintptr_t kind, intptr_t field, uintptr_t position, uintptr_t u1, uintptr_t) noexcept {
        Session *s = of(u1);
        // After a failed read nothing of the record in progress is sure.
        if (kind == PDX_DAMAGE_TABLE_READ || kind == PDX_DAMAGE_MEMO_READ) s->read_failed_ = true;
        s->damage_(kind, field, position);
    }
};

Session::Session(const RoutineTable &routines, TableFile *table) : rt_(routines), table_(table) {
    data_ = rt_.VwAllocProc();
    if (data_ == nullptr) {
        close_table_file(&table_->slots);
        throw Error{Error::Kind::Filter, "out of memory"};
    }
    rt_.VwLocalUp(&table_->slots, &stream_, data_);
    if (stream_ == nullptr) {
        rt_.VwFreeProc(data_);
        close_table_file(&table_->slots);
        throw Error{Error::Kind::Filter, "out of memory"};
    }
    // After VwLocalUp, which resets every slot.
    const auto set = [this](int id, auto fn) { rt_.VwSetSoRtn(id, reinterpret_cast<PdxRoutine>(fn), data_); };
    set(PDX_SO_MARK, &SoRoutines::mark);
    set(PDX_SO_CELL, &SoRoutines::cell);
    set(PDX_SO_TEXT_START, &SoRoutines::text_start);
    set(PDX_SO_TEXT_MORE, &SoRoutines::text_more);
    set(PDX_SO_FIELDS_BEGIN, &SoRoutines::fields_begin);
    set(PDX_SO_FIELD_DEF, &SoRoutines::field_def);
    set(PDX_SO_FIELDS_END, &SoRoutines::fields_end);
    set(PDX_SO_SECTION_KIND, &SoRoutines::section_kind);
    set(PDX_SO_DATE_BASE, &SoRoutines::date_base);
    rt_.VwSetUser(reinterpret_cast<uintptr_t>(this), 0, data_);
}

Session::~Session() {
    rt_.VwStreamClose(stream_, data_);
    BlockFile *file = nullptr;
    rt_.VwLocalDown(stream_, &file, data_);
    if (file != nullptr) file->close(file);
    rt_.VwFreeProc(data_);
}

int32_t Session::open(int file_id, const std::string &file_name) {
    return rt_.VwStreamOpen(stream_, file_id, file_name.c_str(), &info_, data_);
}

bool has_whole_values(const RoutineTable &routines) {
    PdxRequest level = pdx_request(PDX_REQ_LEVEL, nullptr, 0);
    return pdx_send(routines.VwDoSpecial, &level) == PDX_REQ_DONE && level.value >= 1;
}

bool Session::ask_whole_values() {
    PdxRequest values = pdx_request(PDX_REQ_VALUES, data_, PDX_VALUES_WHOLE);
    whole_ = pdx_send(rt_.VwDoSpecial, &values) == PDX_REQ_DONE;
    return whole_;
}

const PdxTypeInfo *type_info(const RoutineTable &routines, int16_t type, uint8_t version) {
    PdxRequest types = pdx_request(PDX_REQ_TYPES, nullptr, 0);
    if (pdx_send(routines.VwDoSpecial, &types) != PDX_REQ_DONE) return nullptr;
    const auto *entries = static_cast<const PdxTypeInfo *>(types.items);
    for (uint32_t i = 0; i < types.count; ++i) {
        if (entries[i].type == type && version >= entries[i].firstVersion) return &entries[i];
    }
    return nullptr;
}

bool Session::report_damage(DamageFn report) {
    PdxRequest damage = pdx_request(PDX_REQ_DAMAGE, data_, 0);
    damage.routine = reinterpret_cast<PdxRoutine>(&SoRoutines::damage);
    damage_ = std::move(report);
    return pdx_send(rt_.VwDoSpecial, &damage) == PDX_REQ_DONE;
}

bool Session::give_password(const std::string &password) {
    PdxRequest r = pdx_request(PDX_REQ_PASSWORD, data_, 0);
    r.items = password.data();
    r.count = static_cast<uint32_t>(password.size() < UINT32_MAX ? password.size() : UINT32_MAX);
    return pdx_send(rt_.VwDoSpecial, &r) == PDX_REQ_DONE;
}

void Session::describe() { rt_.VwStreamSection(stream_, data_); }

void Session::read(uint64_t limit, const std::function<void(const Record &)> &each) {
    each_ = &each;
    walk(limit);
}

void Session::stream(uint64_t limit, CellSink &sink) {
    sink_ = &sink;
    writers_.clear();
    by_pieces_.clear();
    for (const CellPlan &plan : plans_) {
        writers_.push_back(sink.writer(plan.holds));
        const bool pieces = plan.holds == Cell::Kind::Memo || plan.holds == Cell::Kind::Blob;
        by_pieces_.push_back(pieces && sink.takes_pieces(plan.holds));
    }
    set_cell_routine(&SoRoutines::streamed_cell);
    struct Back {
        Session &s;
        ~Back() { s.set_cell_routine(&SoRoutines::cell); }
    } back{*this};
    walk(limit);
}

void Session::set_cell_routine(void (*cell)(const void *, uintptr_t, uintptr_t) noexcept) {
    rt_.VwSetSoRtn(PDX_SO_CELL, reinterpret_cast<PdxRoutine>(cell), data_);
}

void Session::walk(uint64_t limit) {
    struct Done {
        Session &s;
        ~Done() {
            s.each_ = nullptr;
            s.sink_ = nullptr;
        }
    } done{*this};
    if (limit == 0) return;
    limit_ = limit;
    records_ = 0;
    stopped_ = false;
    while (!ended_ && !stopped_ && records_ < limit_) {
        const uint64_t marks_before = marks_;
        rt_.VwStreamRead(stream_, data_);
        if (marks_ == marks_before) {
            if (sink_ != nullptr && cells_ > 0) sink_->cut();
            end_record();
            throw Error{Error::Kind::Filter, "the filter stopped before the end of the table"};
        }
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void Session::read_record(uint32_t offset, const std::function<void(const Record &)> &each) {
    each_ = &each;
    limit_ = 1;
    records_ = 0;
    rt_.VwStreamReadRecord(stream_, offset, data_);
    each_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

Session::Position Session::tell() {
    rt_.VwStreamTell(stream_, &data_->streamPos);
    Position p{};
    rt_.VwGetData(p.data(), data_);
    return p;
}

void Session::seek(const Position &position) {
    rt_.VwSetData(position.data(), data_);
    if (rt_.VwStreamSeek(stream_, &data_->streamPos) != 0) {
        throw Error{Error::Kind::Filter, "the filter could not go back to a saved reading position"};
    }
    ended_ = false;
}

void Session::add_field(const PdxFieldDef &def) {
    const auto i = static_cast<int16_t>(fields_.size());
    const PdxField &f = data_->fields[i < PDX_MAX_FIELDS ? i : 0];
    fields_.push_back({std::string(def.name, strnlen(def.name, sizeof def.name)), def, f.type, f.size,
                       type_info(rt_, f.type, static_cast<uint8_t>(data_->version))});
    const Field &added = fields_.back();
    const Cell::Kind kind = cell_kind(added);
    // A field's text is its stored bytes (the low byte of its size), then a
    // zero byte.
    const bool sized = def.cellKind == PDX_CELL_TEXT && kind == Cell::Kind::Text && i < PDX_MAX_FIELDS;
    plans_.push_back({static_cast<uint8_t>(def.cellKind), kind, held_kind(added, kind),
                      static_cast<uint16_t>(sized ? static_cast<uint16_t>(added.size) & 0xFFu : 0)});
    current_.cells.resize(fields_.size());
    spans_.resize(fields_.size());
}

// The next cell's place, its bytes none yet; nullptr beyond the fields.
inline Cell *Session::next_cell() {
    const size_t i = cells_++;
    if (i >= plans_.size()) return nullptr;
    spans_[i].length = 0;
    return &current_.cells[i];
}

// Cell `i` of the record, its bytes kept after the ones before it: the
// library's buffer holds them for this call alone.
inline void Session::keep(size_t i, const Cell &cell) {
    current_.cells[i] = cell;
    spans_[i] = {bytes_.size(), cell.bytes.size()};
    bytes_.append(cell.bytes);
}

inline Cell Session::decoded(const CellPlan &plan, const void *value) {
    if (value == nullptr) return {};
    switch (plan.arrives) {
    case PDX_CELL_INTEGER: {
        int32_t integer;
        std::memcpy(&integer, value, sizeof integer);
        return {plan.kind, integer, 0, {}};
    }
    case PDX_CELL_DOUBLE: {
        // Eight bytes of a double, least significant first on every machine.
        uint64_t bits;
        std::memcpy(&bits, value, sizeof bits);
        if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
        double number;
        std::memcpy(&number, &bits, sizeof number);
        return {plan.kind, 0, number, {}};
    }
    default: {
        // A text ends at its first zero byte; a field's text comes in its
        // size and one byte more.
        const auto *text = static_cast<const char *>(value);
        return {plan.kind, 0, 0, {text, plan.text_bytes > 0 ? text_length(text, plan.text_bytes) : std::strlen(text)}};
    }
    }
}

inline void Session::fail(std::exception_ptr failure) {
    failure_ = std::move(failure);
    stopped_ = true;
}

// A failure of the sink or of `each` cannot pass through the library: it
// stops the reading and is thrown again once the library has returned.
template <typename F>
inline void Session::to_sink(F &&f) {
    if (failure_) return;
    try {
        f();
    } catch (...) {
        fail(std::current_exception());
    }
}

inline void Session::hand_over(size_t i, const Cell &cell) {
    to_sink([&] { writers_[i](*sink_, i, cell); });
}

inline void Session::hand_over_pending() {
    if (pending_ == kNone) return;
    if (pending_by_pieces_) {
        to_sink([&] { sink_->end_value(pending_); });
        pending_ = kNone;
        pending_by_pieces_ = false;
        return;
    }
    Cell c = current_.cells[pending_];
    c.bytes = bytes_.view().substr(spans_[pending_].start, spans_[pending_].length);
    hand_over(pending_, c);
    pending_ = kNone;
    bytes_.clear();
}

// A cell of a record that is kept (read()).
void Session::add_cell(const void *value) {
    const size_t i = cells_++;
    if (i >= plans_.size()) return;
    keep(i, decoded(plans_[i], value));
}

// A cell handed over as it comes (stream()).
inline void Session::stream_cell(const void *value) {
    hand_over_pending();
    const size_t i = cells_++;
    if (i < plans_.size()) hand_over(i, decoded(plans_[i], value));
}

void Session::add_text(const char *text, intptr_t length, bool first) {
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    const auto in_pieces = [](Cell::Kind k) { return k == Cell::Kind::Memo || k == Cell::Kind::Blob; };
    // A piece goes on with the last cell when that is a memo's or a BLOB's
    // (when streaming, the one not yet handed over).
    const bool beyond = cells_ > plans_.size();
    const bool last_in_pieces = cells_ > 0 && !beyond && (sink_ == nullptr || pending_ == cells_ - 1) &&
                                in_pieces(current_.cells[cells_ - 1].kind);
    const bool goes_on = !first && cells_ > 0 && (beyond || last_in_pieces);
    if (goes_on && beyond) return;  // a piece of a cell beyond the fields
    if (!goes_on) {
        if (sink_ != nullptr) hand_over_pending();
        const size_t i = cells_;
        if (next_cell() == nullptr) return;
        if (sink_ != nullptr) pending_ = i;
        if (is_bytes(fields_[i])) {
            // Every stored byte counts; no bytes at all is an empty cell.
            keep(i, {n > 0 ? Cell::Kind::Bytes : Cell::Kind::Empty, 0, 0, {text, n}});
            return;
        }
        const Cell::Kind kind = is_blob(fields_[i]) ? Cell::Kind::Blob : Cell::Kind::Memo;
        keep(i, {kind, 0, 0, {}});
        if (sink_ != nullptr && by_pieces_[i]) {
            pending_by_pieces_ = true;
            to_sink([&] { sink_->begin_value(i, kind); });
        }
    }
    // Trailing zero bytes of a preview piece are filler (the leader of a memo
    // field); whole values are exactly their bytes.
    if (!whole_) {
        while (n > 0 && text[n - 1] == '\0') --n;
    }
    if (pending_by_pieces_) {
        // Straight on to the sink: the value is never held here.
        if (n > 0) to_sink([&] { sink_->piece(cells_ - 1, {text, n}); });
        return;
    }
    bytes_.append({text, n});
    spans_[cells_ - 1].length += n;
}

void Session::end_record() {
    cells_ = 0;
    pending_ = kNone;
    pending_by_pieces_ = false;
    bytes_.clear();
}

intptr_t Session::mark(uintptr_t kind, uintptr_t position) {
    ++marks_;
    if (kind == PDX_MARK_END) {
        ended_ = true;
        // Cells without their record's mark are no record.
        if (sink_ != nullptr && cells_ > 0) sink_->cut();
        end_record();
        return 0;
    }
    if (kind != PDX_MARK_RECORD) return 0;
    if (read_failed_) {
        // The record is no record, and the reading is over.
        if (sink_ != nullptr && cells_ > 0) sink_->cut();
        end_record();
        stopped_ = true;
        return 1;
    }
    const auto offset = static_cast<uint32_t>(position);
    if (sink_ != nullptr) {
        // The cells the library did not hand over are empty.
        hand_over_pending();
        for (size_t i = cells_; i < plans_.size(); ++i) hand_over(i, Cell{});
        try {
            if (!failure_) sink_->record(offset);
        } catch (...) {
            fail(std::current_exception());
        }
    } else {
        current_.offset = offset;
        while (cells_ < plans_.size()) *next_cell() = Cell{};
        for (size_t i = 0; i < plans_.size(); ++i) {
            if (spans_[i].length != 0) current_.cells[i].bytes = bytes_.view().substr(spans_[i].start, spans_[i].length);
        }
        try {
            if (each_ != nullptr && records_ < limit_) (*each_)(current_);
        } catch (...) {
            fail(std::current_exception());
        }
    }
    end_record();
    ++records_;
    // A stop ends VwStreamRead after this record; the next call goes on.
    return stopped_ || records_ >= limit_ || records_ % kPage == 0 ? 1 : 0;
}

}  // namespace pdxhost
