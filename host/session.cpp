#include "session.h"

#include <cstring>
#include <utility>

#include "pdxcat.h"

namespace pdxcat {

namespace {

// What a cell of a field holds, from the value its type's entry names and
// the way the cell arrives.
Cell::Kind integer_kind(uint8_t value) {
    switch (value) {
    case PDX_VALUE_DATE: return Cell::Kind::Date;
    case PDX_VALUE_LOGICAL: return Cell::Kind::Logical;
    case PDX_VALUE_TIME: return Cell::Kind::Time;
    default: return Cell::Kind::Integer;
    }
}

Cell::Kind double_kind(uint8_t value) {
    switch (value) {
    case PDX_VALUE_MONEY: return Cell::Kind::Money;
    case PDX_VALUE_TIMESTAMP: return Cell::Kind::Timestamp;
    default: return Cell::Kind::Number;
    }
}

// Text, BLOB labels and BCD values all arrive as text.
Cell::Kind text_kind(uint8_t value) {
    switch (value) {
    case PDX_VALUE_BLOB: return Cell::Kind::Label;
    case PDX_VALUE_DECIMAL: return Cell::Kind::Bcd;
    default: return Cell::Kind::Text;
    }
}

}  // namespace

// The SO routines: the first user word is the session.
struct Session::SoRoutines {
    static Session *of(uintptr_t user1) { return reinterpret_cast<Session *>(user1); }

    static intptr_t mark(uintptr_t kind, uintptr_t position, uintptr_t u1, uintptr_t) noexcept {
        return of(u1)->mark(kind, position);
    }
    static void cell(const void *value, uintptr_t u1, uintptr_t) noexcept { of(u1)->add_cell(value); }
    static void text_start(const char *text, intptr_t length, uintptr_t, uintptr_t u1, uintptr_t) noexcept {
        of(u1)->add_text(text, length, true);
    }
    static void text_more(const char *text, intptr_t length, uintptr_t, uintptr_t u1, uintptr_t) noexcept {
        of(u1)->add_text(text, length, false);
    }
    static void fields_begin(uintptr_t u1, uintptr_t) noexcept { of(u1)->fields_.clear(); }
    static void field_def(const PdxFieldDef *def, uintptr_t u1, uintptr_t) noexcept {
        Session *s = of(u1);
        const auto i = static_cast<int16_t>(s->fields_.size());
        const PdxField &f = s->data_->fields[i < PDX_MAX_FIELDS ? i : 0];
        s->fields_.push_back({std::string(def->name, strnlen(def->name, sizeof def->name)), *def, f.type, f.size,
                              type_info(s->rt_, f.type, static_cast<uint8_t>(s->data_->version))});
    }
    static void fields_end(uintptr_t, uintptr_t) noexcept {}
    static void section_kind(uintptr_t, uintptr_t, uintptr_t) noexcept {}
    static void date_base(uintptr_t base, uintptr_t, uintptr_t u1, uintptr_t) noexcept { of(u1)->date_base_ = base; }
    static void damage(uintptr_t kind, intptr_t field, uintptr_t position, uintptr_t u1, uintptr_t) noexcept {
        of(u1)->damage_(kind, field, position);
    }
};

Session::Session(const RoutineTable &routines, PosixFile *table) : rt_(routines), table_(table) {
    data_ = rt_.VwAllocProc();
    if (data_ == nullptr) {
        close_posix_file(&table_->slots);
        throw Failure{kExitFailure, "out of memory"};
    }
    rt_.VwLocalUp(&table_->slots, &stream_, data_);
    if (stream_ == nullptr) {
        rt_.VwFreeProc(data_);
        close_posix_file(&table_->slots);
        throw Failure{kExitFailure, "out of memory"};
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

void Session::describe() { rt_.VwStreamSection(stream_, data_); }

void Session::read(uint64_t limit, const std::function<void(const Record &)> &each) {
    if (limit == 0) return;
    each_ = &each;
    limit_ = limit;
    records_ = 0;
    stopped_ = false;
    while (!ended_ && !stopped_ && records_ < limit_) {
        const uint64_t marks_before = marks_;
        rt_.VwStreamRead(stream_, data_);
        if (marks_ == marks_before) throw Failure{kExitFailure, "the filter stopped before the end of the table"};
    }
    each_ = nullptr;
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
        throw Failure{kExitFailure, "the filter could not go back to a saved reading position"};
    }
    ended_ = false;
}

void Session::add_cell(const void *value) {
    const size_t i = current_.cells.size();
    Cell c;
    if (value != nullptr && i < fields_.size()) {
        const Field &f = fields_[i];
        switch (f.def.cellKind) {
        case PDX_CELL_INTEGER:
            c.kind = integer_kind(value_of(f));
            std::memcpy(&c.integer, value, sizeof c.integer);
            break;
        case PDX_CELL_DOUBLE: {
            // Eight bytes of a double, least significant first on every machine.
            const auto *b = static_cast<const uint8_t *>(value);
            uint64_t bits = 0;
            for (int k = 7; k >= 0; --k) bits = bits << 8 | b[k];
            std::memcpy(&c.number, &bits, sizeof c.number);
            c.kind = double_kind(value_of(f));
            break;
        }
        default: {
            // A text ends at its first zero byte.
            const auto *text = static_cast<const char *>(value);
            add_bytes(text_kind(value_of(f)), text, std::strlen(text));
            return;
        }
        }
    }
    current_.cells.push_back(c);
    spans_.push_back({});
}

void Session::add_bytes(Cell::Kind kind, const char *bytes, size_t length) {
    Cell c;
    c.kind = kind;
    current_.cells.push_back(c);
    spans_.push_back({bytes_.size(), length});
    bytes_.append(bytes, length);
}

void Session::add_text(const char *text, intptr_t length, bool first) {
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    const size_t i = current_.cells.size();
    if (first && i < fields_.size() && is_bytes(fields_[i])) {
        // Every stored byte counts; no bytes at all is an empty cell.
        add_bytes(n > 0 ? Cell::Kind::Bytes : Cell::Kind::Empty, text, n);
        return;
    }
    const auto in_pieces = [](Cell::Kind k) { return k == Cell::Kind::Memo || k == Cell::Kind::Blob; };
    if (first || current_.cells.empty() || !in_pieces(current_.cells.back().kind)) {
        const bool blob = i < fields_.size() && is_blob(fields_[i]);
        add_bytes(blob ? Cell::Kind::Blob : Cell::Kind::Memo, text, 0);
    }
    // Trailing zero bytes of a preview piece are filler (the leader of a memo
    // field); whole values are exactly their bytes.
    if (!whole_) {
        while (n > 0 && text[n - 1] == '\0') --n;
    }
    bytes_.append(text, n);
    spans_.back().length += n;
}

intptr_t Session::mark(uintptr_t kind, uintptr_t position) {
    ++marks_;
    if (kind == PDX_MARK_END) {
        ended_ = true;
        return 0;
    }
    if (kind != PDX_MARK_RECORD) return 0;
    current_.offset = static_cast<uint32_t>(position);
    current_.cells.resize(fields_.size());
    spans_.resize(fields_.size());
    for (size_t i = 0; i < spans_.size(); ++i) {
        if (spans_[i].length != 0) current_.cells[i].bytes = {bytes_.data() + spans_[i].start, spans_[i].length};
    }
    // A failure of `each` cannot pass through the library: it stops the
    // reading and is thrown again once the library has returned.
    try {
        if (each_ != nullptr && records_ < limit_) (*each_)(current_);
    } catch (...) {
        failure_ = std::current_exception();
        stopped_ = true;
    }
    current_.cells.clear();
    spans_.clear();
    bytes_.clear();
    ++records_;
    // A stop ends VwStreamRead after this record; the next call goes on.
    return stopped_ || records_ >= limit_ || records_ % kPage == 0 ? 1 : 0;
}

}  // namespace pdxcat
