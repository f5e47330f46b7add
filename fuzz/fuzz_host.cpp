#include "fuzz_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/file_ids.h"
#include "base/table_layout.h"

namespace pdxfuzz {

void fail(const char *what) {
    std::fprintf(stderr, "pdxfuzz: %s\n", what);
    std::abort();
}

// ------------------------------------------------------------ memory disk

struct MemoryDisk::File {
    BlockFile slots;  // first, so that the library's pointer is ours
    MemoryDisk *disk;
    size_t content;   // index into contents_
    uint32_t position = 0;
    bool closed = false;
};

namespace {

// Opens by path name carry no file of ours: they go to the disk in use.
MemoryDisk *g_disk = nullptr;

MemoryDisk::File *as_file(BlockFile *f) {
    auto *file = reinterpret_cast<MemoryDisk::File *>(f);
    require(!file->closed, "a call into a closed file");
    ++file->disk->calls;
    return file;
}

}  // namespace

struct Slots {
    static int close(BlockFile *f) {
        as_file(f)->closed = true;
        return 0;
    }

    static int read(BlockFile *f, void *buffer, uint32_t wanted, uint32_t *delivered) {
        MemoryDisk::File *file = as_file(f);
        const MemoryDisk::Content &c = file->disk->contents_[file->content];
        size_t n = file->position < c.size ? std::min<size_t>(wanted, c.size - file->position) : 0;
        if (file->disk->max_read != 0) n = std::min<size_t>(n, file->disk->max_read);
        if (n > 0) std::memcpy(buffer, c.bytes + file->position, n);
        file->position += static_cast<uint32_t>(n);
        *delivered = static_cast<uint32_t>(n);
        return 0;
    }

    static int seek(BlockFile *f, uint32_t whence, uint32_t offset) {
        MemoryDisk::File *file = as_file(f);
        const auto size = static_cast<int64_t>(file->disk->contents_[file->content].size);
        require(whence == 0 || whence == 2, "a seek with an unknown whence");
        const int64_t target = whence == 2 ? size + static_cast<int32_t>(offset) : offset;
        if (target < 0 || target > UINT32_MAX) return -1;
        file->position = static_cast<uint32_t>(target);
        return 0;
    }

    static int tell(BlockFile *f, uint32_t *position) {
        *position = as_file(f)->position;
        return 0;
    }

    static int open(BlockFile **result, uint32_t kind, const void *spec, uint32_t one) {
        require(one == 1, "an open whose fourth argument is not 1");
        require(g_disk != nullptr, "an open with no disk");
        ++g_disk->calls;
        std::string name;
        if (kind == PDX_BLOCK_OPEN_PATH) {
            name = static_cast<const char *>(spec);
        } else if (kind == PDX_BLOCK_OPEN_SIBLING) {
            const auto *sibling = static_cast<const SiblingSpec *>(spec);
            require(std::memchr(sibling->name, 0, sizeof sibling->name) != nullptr,
                    "a sibling name without its zero byte");
            require(std::strpbrk(sibling->name, "/\\:") == nullptr, "a sibling name with a directory");
            const MemoryDisk::File *ref = as_file(sibling->reference);
            const std::string &ref_name = g_disk->contents_[ref->content].name;
            const size_t slash = ref_name.find_last_of('/');
            name = (slash == std::string::npos ? std::string() : ref_name.substr(0, slash + 1)) +
                   sibling->name;
        } else {
            fail("an open of an unknown kind");
        }
        BlockFile *opened = g_disk->open(name);
        if (opened == nullptr) return -1;
        *result = opened;
        return 0;
    }
};

MemoryDisk::MemoryDisk() { g_disk = this; }
MemoryDisk::~MemoryDisk() { g_disk = nullptr; }

void MemoryDisk::put(std::string name, const uint8_t *bytes, size_t size) {
    contents_.push_back({std::move(name), bytes, size});
}

const MemoryDisk::Content *MemoryDisk::find(const std::string &name) const {
    for (const Content &c : contents_) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

BlockFile *MemoryDisk::open(const std::string &name) {
    const Content *c = find(name);
    if (c == nullptr) return nullptr;
    auto file = std::make_unique<File>();
    file->slots = {Slots::close, Slots::read, nullptr, Slots::seek, Slots::tell, nullptr, Slots::open};
    file->disk = this;
    file->content = static_cast<size_t>(c - contents_.data());
    files_.push_back(std::move(file));
    return &files_.back()->slots;
}

size_t MemoryDisk::size_of(const std::string &name) const {
    const Content *c = find(name);
    return c == nullptr ? 0 : c->size;
}

size_t MemoryDisk::largest() const {
    size_t n = 0;
    for (const Content &c : contents_) n = std::max(n, c.size);
    return n;
}

int MemoryDisk::open_files() const {
    return static_cast<int>(
        std::count_if(files_.begin(), files_.end(), [](const auto &f) { return !f->closed; }));
}

uint32_t password_check(const std::string &password) {
    RoutineTable rt{};
    VwGetRtns(&rt, PDX_LEVEL_DO_SPECIAL);
    PdxData *d = rt.VwAllocProc();
    require(d != nullptr, "no PdxData");
    PdxRequest r = pdx_request(PDX_REQ_PASSWORD, d, 0);
    r.items = password.data();
    r.count = static_cast<uint32_t>(password.size());
    require(pdx_send(rt.VwDoSpecial, &r) == PDX_REQ_DONE && d->passwordCheck != 0, "no check value");
    const uint32_t check = d->passwordCheck;
    rt.VwFreeProc(d);
    return check;
}

int file_id_for(const uint8_t *table, size_t size) {
    const uint8_t version = size > pdx::layout::kVersion ? table[pdx::layout::kVersion] : 0;
    if (version >= pdx::layout::kFirstVersion7) return PDX_FILE_ID_V7;
    if (version >= pdx::layout::kFirstVersion5) return PDX_FILE_ID_V5;
    if (version >= pdx::layout::kFirstLongLayoutVersion) return PDX_FILE_ID_V4;
    return version == 4 ? PDX_FILE_ID_V35 : PDX_FILE_ID_V3;
}

// ----------------------------------------------------------------- reader

namespace {

// Whatever a header claims, a walk delivers no more cells than a small
// multiple of the table file's bytes: each cell takes a byte of a record,
// each block yields records that lie within it, and the chain enters no
// more blocks than the file holds (a loop may repeat them once).  Blocks of
// records of no bytes, or too long for a block, give one record.
constexpr size_t kCellsPerByte = 3;
constexpr size_t kCellsBeyond = 2 * PDX_MAX_FIELDS;
constexpr size_t kReReads = 4;
constexpr intptr_t kMemoLimit = PDX_MEMO_BUF_SIZE;
constexpr intptr_t kPieceLimit = 128;
// Damage reports between two values (or marks): a memo cut short and past
// the whole-value bound, a record out of its block and the chain's end.
constexpr size_t kReportsBetweenValues = 4;
const std::string kTableFile = "dir/TABLE.DB";
const std::string kMemoFile = "dir/TABLE.MB";

constexpr uint16_t kKindInteger = 0;
constexpr uint16_t kKindDouble = 4;
constexpr uint16_t kKindText = 11;
constexpr uint16_t kKindPieces = 12;

struct Record {
    uint64_t hash;
    uint32_t offset;
    // A whole value of the record may have met its pass's bound: reported
    // as MEMO_SHARED, or, without the damage routine, the pass had taken
    // bytes from the memo file already.
    bool bounded = false;
    bool operator==(const Record &) const = default;
};

// Two readings of one record agree.  Another pass (a restored walk, a
// record read by its offset) may not meet the bound where the first did.
bool agree(const Record &a, const Record &b) {
    return a.offset == b.offset && (a.bounded || b.bounded || a.hash == b.hash);
}

// What one walk delivered: the records in order, and whether it ended.
struct Walk {
    std::vector<Record> records;
    bool ended = false;
};

class Reader {
public:
    Reader(MemoryDisk &disk, const Plan &plan);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    int32_t open();
    void section();
    // Walks from where the stream stands; with save, keeps the position at
    // the first stop (or at the start when nothing stops) in saved.
    Walk walk(unsigned stop_every, bool save);
    void after_end();
    void re_read(const Record &r);
    std::optional<Record> read_at(uint32_t offset);
    void restore(const uint8_t (&save)[PDX_SAVE_AREA_SIZE]);
    void after_refusal();

    uint8_t saved[PDX_SAVE_AREA_SIZE] = {};
    size_t saved_at = SIZE_MAX;  // records of the walk before the saved position

private:
    static Reader *of(uintptr_t user1, uintptr_t user2);
    static intptr_t so_mark(uintptr_t kind, uintptr_t position, uintptr_t u1, uintptr_t u2);
    static void so_cell(const void *value, uintptr_t u1, uintptr_t u2);
    static void so_text_start(const char *t, intptr_t n, uintptr_t more, uintptr_t u1, uintptr_t u2);
    static void so_text_more(const char *t, intptr_t n, uintptr_t more, uintptr_t u1, uintptr_t u2);
    static void so_fields_begin(uintptr_t u1, uintptr_t u2);
    static void so_field_def(const PdxFieldDef *def, uintptr_t u1, uintptr_t u2);
    static void so_fields_end(uintptr_t u1, uintptr_t u2);
    static void so_section_kind(uintptr_t kind, uintptr_t u1, uintptr_t u2);
    static void so_date_base(uintptr_t base, uintptr_t zero, uintptr_t u1, uintptr_t u2);
    static void so_damage(uintptr_t kind, intptr_t field, uintptr_t position, uintptr_t u1, uintptr_t u2);

    void mix(const void *bytes, size_t n);
    void count_cell();
    void count_whole(intptr_t n);
    void text(bool first, const char *t, intptr_t n, uintptr_t more);
    const PdxFieldDef &current_field(const char *what) const;
    bool read_once();  // one VwStreamRead; true when it ended the walk
    uint32_t tell();

    const Plan &plan_;
    const MemoryDisk &disk_;
    RoutineTable rt_{};
    PdxData *d_ = nullptr;
    CharStream *s_ = nullptr;
    BlockFile *file_ = nullptr;

    std::vector<PdxFieldDef> defs_;
    bool in_fields_ = false;
    bool in_section_ = false;
    bool in_walk_ = false;
    bool in_record_read_ = false;
    bool in_open_ = false;
    size_t so_calls_ = 0;  // SO and damage calls so far

    // Damage reports since the last value or mark, and the record offset
    // that the cell reports of the record being delivered named.
    size_t reports_ = 0;
    std::optional<uintptr_t> cell_report_at_;
    std::optional<uintptr_t> withheld_at_;  // a record reported not delivered
    bool bounded_ = false;                  // of the record being delivered
    // Whole-value bytes of the current pass: no more than the memo file
    // holds, and what the table's records hold themselves.
    size_t whole_bytes_ = 0;

    // The record being delivered.
    size_t cells_ = 0;
    bool text_open_ = false;  // a memo cell whose next piece is due
    intptr_t text_total_ = 0;
    uint64_t hash_ = 0;

    // The current call and walk.
    std::vector<Record> *records_ = nullptr;
    unsigned stop_every_ = 0;
    size_t marks_ = 0;
    size_t end_marks_ = 0;
    bool stopped_ = false;
    size_t walk_cells_ = 0;
    size_t cell_limit_ = 0;  // of a walk, from the table file's size
};

constexpr uint64_t kHashStart = 14695981039346656037ull;
constexpr uint64_t kHashStep = 1099511628211ull;
constexpr uintptr_t kUser2 = 0x5EC0DD;

Reader::Reader(MemoryDisk &disk, const Plan &plan) : plan_(plan), disk_(disk) {
    VwGetRtns(&rt_, PDX_LEVEL_DO_SPECIAL);
    d_ = rt_.VwAllocProc();
    require(d_ != nullptr, "no PdxData");
    std::memset(d_, 0xA5, sizeof *d_);  // the record comes uncleared
    file_ = disk.open(kTableFile);
    require(file_ != nullptr, "no table file on the disk");
    cell_limit_ = kCellsPerByte * disk.size_of(kTableFile) + kCellsBeyond;
    rt_.VwLocalUp(file_, &s_, d_);
    require(s_ != nullptr, "no stream");
    const auto set = [this](int id, auto fn) { rt_.VwSetSoRtn(id, reinterpret_cast<PdxRoutine>(fn), d_); };
    set(PDX_SO_MARK, so_mark);
    set(PDX_SO_CELL, so_cell);
    set(PDX_SO_TEXT_START, so_text_start);
    set(PDX_SO_TEXT_MORE, so_text_more);
    set(PDX_SO_FIELDS_BEGIN, so_fields_begin);
    set(PDX_SO_FIELD_DEF, so_field_def);
    set(PDX_SO_FIELDS_END, so_fields_end);
    set(PDX_SO_SECTION_KIND, so_section_kind);
    set(PDX_SO_DATE_BASE, so_date_base);
    rt_.VwSetUser(reinterpret_cast<uintptr_t>(this), kUser2, d_);
    if (plan.damage) {
        PdxRequest r = pdx_request(PDX_REQ_DAMAGE, d_, 0);
        r.routine = reinterpret_cast<PdxRoutine>(so_damage);
        require(pdx_send(rt_.VwDoSpecial, &r) == PDX_REQ_DONE, "the damage routine refused");
    }
}

Reader::~Reader() {
    rt_.VwStreamClose(s_, d_);
    BlockFile *back = nullptr;
    rt_.VwLocalDown(s_, &back, d_);
    require(back == file_, "VwLocalDown handed back another file");
    back->close(back);
    rt_.VwFreeProc(d_);
}

Reader *Reader::of(uintptr_t user1, uintptr_t user2) {
    require(user2 == kUser2, "an SO call with the wrong user word");
    auto *r = reinterpret_cast<Reader *>(user1);
    require(!r->stopped_, "an SO call after the host asked to stop");
    ++r->so_calls_;
    return r;
}

uint32_t Reader::tell() {
    uint32_t position = 0;
    require(rt_.VwStreamTell(s_, &position) == 0, "VwStreamTell failed");
    return position;
}

void Reader::mix(const void *bytes, size_t n) {
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < n; ++i) hash_ = (hash_ ^ p[i]) * kHashStep;
}

void Reader::count_cell() {
    reports_ = 0;
    if (in_walk_) require(++walk_cells_ <= cell_limit_, "a walk delivered more cells than the file bounds");
}

// A pass takes no more bytes from the memo file as whole values than it
// holds; values kept in the records add what the records hold (a loop of
// the chain may give them twice), and a record the file ends in (or one
// read at an offset past its end) its 0xFF bytes: at most 255 a field.
void Reader::count_whole(intptr_t n) {
    whole_bytes_ += static_cast<size_t>(n);
    const size_t one_record = static_cast<size_t>(std::max<int16_t>(d_->fieldCount, 0)) * UINT8_MAX;
    const size_t limit = disk_.size_of(kMemoFile) + kCellsPerByte * disk_.size_of(kTableFile) + one_record;
    require(whole_bytes_ <= limit, "whole values of one pass beyond what the files hold");
}

const PdxFieldDef &Reader::current_field(const char *what) const {
    require(in_walk_ || in_record_read_, what);
    require(cells_ < defs_.size(), "more cells than fields in a record");
    return defs_[cells_];
}

intptr_t Reader::so_mark(uintptr_t kind, uintptr_t position, uintptr_t u1, uintptr_t u2) {
    Reader *r = of(u1, u2);
    require(r->in_walk_ || r->in_record_read_, "a mark outside a read");
    require(!r->text_open_, "a mark inside a memo cell");
    require(r->end_marks_ == 0, "a mark after the end mark");
    if (kind == PDX_MARK_END) {
        require(r->in_walk_, "an end mark from VwStreamReadRecord");
        require(r->cells_ == 0, "an end mark inside a record");
        require(position == 0, "an end mark with a position");
        require(!r->cell_report_at_, "a cell's damage report for a record never delivered");
        ++r->end_marks_;
        return r->plan_.stop_at_end ? 1 : 0;
    }
    require(kind == PDX_MARK_RECORD, "a mark of an unknown kind");
    require(r->cells_ == r->defs_.size(), "a record without one cell per field");
    require(position <= UINT32_MAX, "a record offset wider than 32 bits");
    require(!r->cell_report_at_ || *r->cell_report_at_ == position, "a cell's damage report at another record's offset");
    r->cell_report_at_.reset();
    r->reports_ = 0;
    if (r->in_walk_) {
        // A position told while a mark is handled is that of the next record.
        require(r->tell() == r->d_->recordPos, "the stream not at the next record during a mark");
    }
    // A host may use its file while the library is not looking.
    if (r->plan_.move_file) r->file_->seek(r->file_, 0, 0);
    const PdxData *d = r->d_;
    const bool bounded = r->bounded_ || (r->plan_.whole && !r->plan_.damage && d->wholeLeft < d->memoFileSize);
    r->records_->push_back({r->hash_, static_cast<uint32_t>(position), bounded});
    r->bounded_ = false;
    r->cells_ = 0;
    r->hash_ = kHashStart;
    ++r->marks_;
    if (!r->in_walk_) return 0;
    if (r->stop_every_ != 0 && r->marks_ % r->stop_every_ == 0) {
        r->stopped_ = true;
        return 1;
    }
    return 0;
}

namespace {

// An optional '-', one or more digits, then a point and exactly `decimals`
// digits when there are any; no leading zero but a lone one; no "-0".
bool is_bcd_text(const char *t, uint16_t decimals) {
    const bool negative = *t == '-';
    if (negative) ++t;
    const char *whole = t;
    while (*t >= '0' && *t <= '9') ++t;
    const size_t whole_digits = static_cast<size_t>(t - whole);
    if (whole_digits == 0 || (whole_digits > 1 && *whole == '0')) return false;
    bool nonzero = std::strspn(whole, "0") < whole_digits;
    if (decimals > 0) {
        if (*t++ != '.') return false;
        for (uint16_t i = 0; i < decimals; ++i, ++t) {
            if (*t < '0' || *t > '9') return false;
            nonzero |= *t != '0';
        }
    }
    return *t == '\0' && (!negative || nonzero);
}

}  // namespace

void Reader::so_cell(const void *value, uintptr_t u1, uintptr_t u2) {
    Reader *r = of(u1, u2);
    require(!r->text_open_, "a cell inside a memo cell");
    const PdxFieldDef &def = r->current_field("a cell outside a read");
    require(def.cellKind != kKindPieces, "a memo field delivered through SOCell");
    const uint8_t tag = value == nullptr ? 'N' : 'C';
    r->mix(&tag, 1);
    if (value != nullptr) {
        // Every byte a cell promises is read: the sanitizers see a short buffer.
        switch (def.cellKind) {
        case kKindInteger: {
            int32_t v;
            std::memcpy(&v, value, sizeof v);
            if (def.cellSubKind == PDX_TYPE_LOGICAL) require(v == 0 || v == 1, "a logical neither 0 nor 1");
            r->mix(value, sizeof(int32_t));
            break;
        }
        case kKindDouble: r->mix(value, sizeof(double)); break;
        case kKindText: {
            const char *text = static_cast<const char *>(value);
            const size_t n = std::strlen(text);
            require(n <= UINT8_MAX, "a text cell longer than any field");
            if (def.cellSubKind == PDX_TYPE_BCD) require(is_bcd_text(text, def.cellParam), "a BCD cell that is no decimal");
            r->mix(value, n);
            break;
        }
        default: fail("a cell for a field of an unknown kind");
        }
    }
    ++r->cells_;
    r->count_cell();
}

void Reader::text(bool first, const char *t, intptr_t n, uintptr_t more) {
    require(first != text_open_, first ? "a memo cell inside a memo cell" : "a memo piece without its cell");
    const PdxFieldDef &def = current_field("memo text outside a read");
    require(def.cellKind == kKindPieces, "memo text for a field that is no memo");
    require(more <= 1, "a more flag that is neither 0 nor 1");
    require(n >= 0, "a memo piece of negative length");
    require(t != nullptr || n == 0, "a memo piece without text");
    text_total_ = first ? n : text_total_ + n;
    if (plan_.whole) {
        count_whole(n);
        // Pieces of 512 but the last; no more bytes than the files hold.
        require(n <= PDX_WHOLE_PIECE_SIZE, "a whole piece longer than 512");
        if (more == 1) require(n == PDX_WHOLE_PIECE_SIZE, "a whole piece followed by more that is not 512 long");
        require(static_cast<size_t>(text_total_) <= std::max<size_t>(disk_.largest(), UINT8_MAX),
                "a whole value longer than its files");
    } else {
        // Pieces of 128 but the last; a leader is one piece of up to 512.
        if (more == 1) require(n == kPieceLimit, "a memo piece followed by more that is not 128 long");
        if (!first || more == 1) require(n <= kPieceLimit, "a memo piece longer than 128");
        require(text_total_ <= kMemoLimit, "memo text longer than 512");
    }
    const uint8_t tag = first ? 'T' : 'M';
    mix(&tag, 1);
    mix(t, static_cast<size_t>(n));
    text_open_ = more == 1;
    if (!text_open_) {
        ++cells_;
        count_cell();
    }
}

void Reader::so_text_start(const char *t, intptr_t n, uintptr_t more, uintptr_t u1, uintptr_t u2) {
    of(u1, u2)->text(true, t, n, more);
}
void Reader::so_text_more(const char *t, intptr_t n, uintptr_t more, uintptr_t u1, uintptr_t u2) {
    of(u1, u2)->text(false, t, n, more);
}

// A damage report names a known kind; a cell's kinds name the cell being
// decoded and the record whose mark follows, the others no field, but for
// names cut short in the field descriptions.
void Reader::so_damage(uintptr_t kind, intptr_t field, uintptr_t position, uintptr_t u1, uintptr_t u2) {
    Reader *r = of(u1, u2);
    require(r->in_open_ || r->in_section_ || r->in_walk_ || r->in_record_read_, "a damage report outside a read");
    require(kind >= PDX_DAMAGE_BCD_DIGITS && kind <= PDX_DAMAGE_TABLE_READ, "a damage report of an unknown kind");
    require(position <= UINT32_MAX, "a damage report at an offset wider than 32 bits");
    require(++r->reports_ <= kReportsBetweenValues, "more damage reports than one value can have");
    if (kind <= PDX_DAMAGE_MEMO_READ) {
        require(r->in_walk_ || r->in_record_read_, "a cell's damage report outside a read of records");
        require(field >= 0 && static_cast<size_t>(field) == r->cells_ && r->cells_ < r->defs_.size(),
                "a cell's damage report for another field than the one being decoded");
        require(!r->cell_report_at_ || *r->cell_report_at_ == position, "cell damage reports of two records");
        r->cell_report_at_ = position;
        if (kind == PDX_DAMAGE_MEMO_SHARED) r->bounded_ = true;
    } else if (r->in_section_) {
        require(kind == PDX_DAMAGE_TABLE_READ && field >= 0 && field < r->d_->fieldCount,
                "a damage report in the field descriptions for no field");
    } else {
        require(field == -1, "a record's or chain's damage report for a field");
        if (kind == PDX_DAMAGE_RECORD_CUT || kind == PDX_DAMAGE_TABLE_READ) r->withheld_at_ = position;
    }
}

void Reader::so_fields_begin(uintptr_t u1, uintptr_t u2) {
    Reader *r = of(u1, u2);
    require(r->in_section_ && !r->in_fields_ && r->defs_.empty(), "SOFieldsBegin out of order");
    r->in_fields_ = true;
}

void Reader::so_field_def(const PdxFieldDef *def, uintptr_t u1, uintptr_t u2) {
    Reader *r = of(u1, u2);
    require(r->in_fields_, "SOFieldDef outside SOFieldsBegin and SOFieldsEnd");
    require(def->defSize == sizeof(PdxFieldDef), "a field description of the wrong size");
    require(std::memchr(def->name, 0, sizeof def->name) != nullptr, "a field name without its zero byte");
    require(r->defs_.size() < PDX_MAX_FIELDS, "more than 200 field descriptions");
    r->defs_.push_back(*def);
}

void Reader::so_fields_end(uintptr_t u1, uintptr_t u2) {
    Reader *r = of(u1, u2);
    require(r->in_fields_, "SOFieldsEnd without SOFieldsBegin");
    r->in_fields_ = false;
}

void Reader::so_section_kind(uintptr_t kind, uintptr_t u1, uintptr_t u2) {
    Reader *r = of(u1, u2);
    require(r->in_section_ && r->defs_.empty() && !r->in_fields_, "SOSectionKind out of order");
    require(kind == PDX_SECTION_KIND, "a section of another kind");
}

void Reader::so_date_base(uintptr_t base, uintptr_t zero, uintptr_t u1, uintptr_t u2) {
    Reader *r = of(u1, u2);
    require(r->in_section_ && !r->in_fields_, "SODateBase out of order");
    require(base == PDX_DATE_BASE && zero == 0, "a date base of another day");
}

int32_t Reader::open() {
    PdxFileInfo info;
    std::memset(&info, 0x5A, sizeof info);
    const PdxFileInfo before = info;
    in_open_ = true;
    reports_ = 0;
    if (!plan_.password.empty()) {
        PdxRequest r = pdx_request(PDX_REQ_PASSWORD, d_, 0);
        r.items = plan_.password.data();
        r.count = static_cast<uint32_t>(plan_.password.size());
        require(pdx_send(rt_.VwDoSpecial, &r) == PDX_REQ_DONE, "the password was refused");
    }
    const int32_t result = rt_.VwStreamOpen(s_, plan_.file_id, plan_.table_name.c_str(), &info, d_);
    in_open_ = false;
    require(result == 0 || result == -2 || result == -4, "VwStreamOpen gave an unknown result");
    const PdxIdEntry *entry = nullptr;
    for (int i = 0; i < 3; ++i) {
        if (VwPdxId[i].fileId == plan_.file_id) entry = &VwPdxId[i];
    }
    for (const PdxIdEntry &e : pdx::kMoreFileIds) {
        if (e.fileId == plan_.file_id) entry = &e;
    }
    if (entry == nullptr) {
        require(result == -2, "a table opened under a foreign file id");
        require(std::memcmp(&info, &before, sizeof info) == 0, "a refused file id filled the file information");
        return result;
    }
    require(info.fileClass == 122 && info.flags == 1, "file information of another class");
    require(std::strcmp(info.typeName, entry->name) == 0, "the type name of another file id");
    if (result != -2) require(tell() == d_->recordPos, "the stream not at the first record after the open");
    if (plan_.whole) {
        PdxRequest r = pdx_request(PDX_REQ_VALUES, d_, PDX_VALUES_WHOLE);
        pdx_send(rt_.VwDoSpecial, &r);
    }
    return result;
}

void Reader::section() {
    const uint32_t before = tell();
    in_section_ = true;
    reports_ = 0;
    require(rt_.VwStreamSection(s_, d_) == 0, "VwStreamSection failed");
    in_section_ = false;
    require(!in_fields_, "field descriptions without SOFieldsEnd");
    require(tell() == before, "the stream moved by VwStreamSection");
    require(before == d_->recordPos, "the stream not at the first record after the section");
}

bool Reader::read_once() {
    end_marks_ = 0;
    reports_ = 0;
    stopped_ = false;
    in_walk_ = true;
    require(rt_.VwStreamRead(s_, d_) == 0, "VwStreamRead gave a result other than 0");
    in_walk_ = false;
    require(cells_ == 0 && !text_open_, "cells after the last mark of a read");
    require(end_marks_ == 1 || stopped_, "VwStreamRead returned neither at the end nor at a stop");
    require(tell() == d_->recordPos, "the stream not at the next record after VwStreamRead");
    const bool ended = end_marks_ == 1;
    stopped_ = false;
    return ended;
}

Walk Reader::walk(unsigned stop_every, bool save) {
    Walk w;
    records_ = &w.records;
    stop_every_ = stop_every;
    marks_ = 0;
    walk_cells_ = 0;
    whole_bytes_ = 0;
    hash_ = kHashStart;
    const auto keep = [&] {
        rt_.VwStreamTell(s_, &d_->streamPos);
        rt_.VwGetData(saved, d_);
        saved_at = w.records.size();
    };
    if (save && stop_every == 0) keep();
    while (!w.ended) {
        w.ended = read_once();
        if (save && saved_at == SIZE_MAX && !w.ended) keep();
    }
    records_ = nullptr;
    return w;
}

// A walk that ended stays ended: the next read is the end mark alone.
void Reader::after_end() {
    std::vector<Record> none;
    records_ = &none;
    stop_every_ = 0;
    require(read_once(), "a read after the end did not end");
    require(none.empty(), "records after the end");
    records_ = nullptr;
}

// Any offset is a record to the library: one record, one cell per field;
// with a damage routine, a record the file ends in is withheld and said to be.
std::optional<Record> Reader::read_at(uint32_t offset) {
    std::vector<Record> got;
    records_ = &got;
    hash_ = kHashStart;
    end_marks_ = 0;
    whole_bytes_ = 0;
    reports_ = 0;
    withheld_at_.reset();
    in_record_read_ = true;
    require(rt_.VwStreamReadRecord(s_, offset, d_) == s_, "VwStreamReadRecord handed back another stream");
    in_record_read_ = false;
    records_ = nullptr;
    require(cells_ == 0 && !text_open_, "cells after the mark of a record read");
    if (got.empty() && plan_.damage && withheld_at_ == offset) return std::nullopt;
    require(got.size() == 1 && got[0].offset == offset, "a record read that is not one record");
    return got[0];
}

// A record read again by the offset of its mark is the walk's record, and
// only the count of records read moves.
void Reader::re_read(const Record &r) {
    uint8_t before[PDX_SAVE_AREA_SIZE];
    rt_.VwGetData(before, d_);
    const std::optional<Record> again = read_at(r.offset);
    require(again && agree(*again, r), "a re-read record that differs from the walk's");
    uint8_t after[PDX_SAVE_AREA_SIZE];
    rt_.VwGetData(after, d_);
    const size_t count_at = offsetof(PdxData, recordsRead);
    const size_t count_end = offsetof(PdxData, nextBlockPos);
    require(std::memcmp(before, after, count_at) == 0 &&
                std::memcmp(before + count_end, after + count_end, sizeof before - count_end) == 0,
            "VwStreamReadRecord moved the walk");
}

// A refused table gives nothing: no description, the end mark of a walk
// and no record by any offset, without a call of the host's files.
void Reader::after_refusal() {
    const uint64_t file_calls = disk_.calls;
    const size_t so_calls = so_calls_;
    in_section_ = true;
    require(rt_.VwStreamSection(s_, d_) == 0, "VwStreamSection failed after a refused open");
    in_section_ = false;
    require(so_calls_ == so_calls, "field descriptions after a refused open");
    end_marks_ = 0;
    in_walk_ = true;
    require(rt_.VwStreamRead(s_, d_) == 0, "VwStreamRead gave a result other than 0");
    in_walk_ = false;
    require(end_marks_ == 1 && so_calls_ == so_calls + 1, "a read after a refused open gave more than its end");
    in_record_read_ = true;
    for (const uint32_t offset : {0u, plan_.stray_offset.value_or(0)}) {
        require(rt_.VwStreamReadRecord(s_, offset, d_) == s_, "VwStreamReadRecord handed back another stream");
    }
    in_record_read_ = false;
    require(so_calls_ == so_calls + 1, "a record read after a refused open");
    require(disk_.calls == file_calls, "the files used after a refused open");
}

void Reader::restore(const uint8_t (&save)[PDX_SAVE_AREA_SIZE]) {
    rt_.VwSetData(save, d_);
    require(rt_.VwStreamSeek(s_, &d_->streamPos) == 0, "VwStreamSeek failed");
}

// The records of a walk at the same index agree; two walks that both ended
// have the same length.
void same_records(const Walk &first, size_t from, const Walk &second) {
    const size_t n = std::min(first.records.size() - from, second.records.size());
    for (size_t i = 0; i < n; ++i) {
        require(agree(first.records[from + i], second.records[i]), "a restored walk read other records");
    }
    if (first.ended && second.ended) {
        require(first.records.size() - from == second.records.size(), "a restored walk of another length");
    }
}

// What the first walk of a table delivered.
struct Outcome {
    int32_t opened;
    Walk first;
};

Outcome read_with(MemoryDisk &disk, const Plan &plan) {
    Reader a(disk, plan);
    const int32_t opened = a.open();
    if (opened == -2) {
        a.after_refusal();
        return {opened, {}};
    }
    a.section();
    const Walk first = a.walk(plan.stop_every, true);
    if (first.ended) a.after_end();

    const size_t n = first.records.size();
    if (n > 0) {
        size_t last = SIZE_MAX;
        for (size_t k = 0; k < kReReads; ++k) {
            const size_t i = k * (n - 1) / (kReReads - 1);
            if (i != last) a.re_read(first.records[i]);
            last = i;
        }
    }

    if (plan.stray_offset) a.read_at(*plan.stray_offset);

    if (a.saved_at != SIZE_MAX) {
        if (plan.fresh_restore) {
            Reader b(disk, plan);
            require(b.open() == opened, "a second open with another result");
            b.section();
            b.restore(a.saved);
            same_records(first, a.saved_at, b.walk(0, false));
        } else {
            a.restore(a.saved);
            same_records(first, a.saved_at, a.walk(0, false));
        }
    }
    return {opened, first};
}

void read_in_one_mode(MemoryDisk &disk, const Plan &plan) {
    const Outcome got = read_with(disk, plan);
    require(disk.open_files() == 0, "a file left open");
    // A host whose reads deliver less than asked sees the same table.
    if (disk.max_read != 0) {
        const uint32_t limit = disk.max_read;
        disk.max_read = 0;
        const Outcome whole = read_with(disk, plan);
        disk.max_read = limit;
        require(got.opened == whole.opened, "short reads changed the open's result");
        require(got.first.records == whole.first.records && got.first.ended == whole.first.ended,
                "short reads changed the records");
    }
}

}  // namespace

void read_table(MemoryDisk &disk, Plan plan) {
    for (const bool whole : {false, true}) {
        plan.whole = whole;
        read_in_one_mode(disk, plan);
    }
}

}  // namespace pdxfuzz
