/*
 * Runs the filter against files held in memory and records what it calls back. MemoryDisk hands
 * out BlockFile handles whose slots work on its byte vectors, log each call and can be told to
 * fail or misbehave. Recorder turns the filter's callbacks into a list of SoCall entries that can
 * be queried in several forms. Session joins the two: it allocates the filter's data, opens a
 * table on the disk, attaches the recorder, and undoes this in its destructor. The disk has to
 * outlive the session.
 */
#include "support/memory_host.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace pdxtest {

namespace {

// Works only while slots is the first member of MemoryFile, so that both have the same address.
MemoryFile *as_file(BlockFile *f) { return reinterpret_cast<MemoryFile *>(f); }

std::string directory_of(const std::string &name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The disk of an open call is the one its reference (kind 9) or, for kind 1,
// the one most recently used: a test host has one disk at a time.
MemoryDisk *g_current_disk = nullptr;

}  // namespace

// Keeps slot_open() from reaching a destroyed disk through the global pointer.
MemoryDisk::~MemoryDisk() {
    if (g_current_disk == this) g_current_disk = nullptr;
}

// The id is the index in opened_. Files stay in that list after they are closed, so a late call
// through an old handle still finds its MemoryFile and can be flagged in call_on_closed.
MemoryFile *MemoryDisk::make(const std::string &name) {
    auto f = std::make_unique<MemoryFile>();
    f->slots = {slot_close, slot_read, nullptr, slot_seek, slot_tell, nullptr, slot_open};
    f->disk = this;
    f->name = name;
    f->id = static_cast<int>(opened_.size());
    opened_.push_back(std::move(f));
    return opened_.back().get();
}

// Opens for the test itself, so it is neither logged nor counted for failures. It makes this disk
// the current one even when the file does not exist.
BlockFile *MemoryDisk::open(const std::string &name) {
    g_current_disk = this;
    if (!has(name)) return nullptr;
    return &make(name)->slots;
}

int MemoryDisk::open_count() const {
    return static_cast<int>(std::count_if(opened_.begin(), opened_.end(),
                                          [](const auto &f) { return !f->closed; }));
}

size_t MemoryDisk::calls(BlockCall::Op op) const {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [op](const BlockCall &c) { return c.op == op; }));
}

// Counts the calls that match fail_ops and fail_only, from 1. With fail_at 3 the third such call
// fails, and with fail_for_good the later ones too. With fail_at 0 none fails, but counted_calls
// still goes up.
bool MemoryDisk::should_fail(BlockCall::Op op, const std::string &name) {
    if (std::find(fail_ops.begin(), fail_ops.end(), op) == fail_ops.end()) return false;
    if (!fail_only.empty() && name != fail_only) return false;
    ++counted_calls;
    return fail_at != 0 && (fail_for_good ? counted_calls >= fail_at : counted_calls == fail_at);
}

int MemoryDisk::slot_close(BlockFile *bf) {
    MemoryFile *f = as_file(bf);
    if (f->closed) f->disk->call_on_closed = true;
    f->closed = true;  // a close that fails still lets go of the file
    const int result = f->disk->should_fail(BlockCall::Close, f->name) ? -1 : 0;
    f->disk->log.push_back({BlockCall::Close, f->id, 0, 0, {}, result});
    return result;
}

int MemoryDisk::slot_read(BlockFile *bf, void *buffer, uint32_t wanted, uint32_t *delivered) {
    MemoryFile *f = as_file(bf);
    MemoryDisk *disk = f->disk;
    if (f->closed) disk->call_on_closed = true;
    if (disk->should_fail(BlockCall::Read, f->name)) {
        disk->log.push_back({BlockCall::Read, f->id, wanted, 0, {}, -1});
        return -1;
    }
    // Looked up by name on each read, so several handles to one file share its bytes but keep
    // their own positions.
    const Bytes &bytes = disk->files_[f->name];
    uint32_t n = 0;
    // The position may lie past the end after a seek; the test keeps the unsigned subtraction from
    // wrapping and leaves n at 0.
    if (f->position < bytes.size()) n = std::min<uint32_t>(wanted, static_cast<uint32_t>(bytes.size()) - f->position);
    if (disk->max_read != 0) n = std::min(n, disk->max_read);
    if (n == 0 && wanted > 0 && disk->fail_at_end) {
        disk->log.push_back({BlockCall::Read, f->id, wanted, 0, {}, -1});
        return -1;
    }
    if (n > 0) std::memcpy(buffer, bytes.data() + f->position, n);
    f->position += n;
    *delivered = disk->over_report && n == wanted ? 2 * n : n;
    // Logs the bytes really copied. With over_report, a full read of 100 bytes tells the caller
    // 200 but is logged as 100.
    disk->log.push_back({BlockCall::Read, f->id, wanted, n});
    return 0;
}

int MemoryDisk::slot_seek(BlockFile *bf, uint32_t whence, uint32_t offset) {
    MemoryFile *f = as_file(bf);
    MemoryDisk *disk = f->disk;
    if (f->closed) disk->call_on_closed = true;
    if (disk->should_fail(BlockCall::Seek, f->name)) {
        disk->log.push_back({BlockCall::Seek, f->id, whence, offset, {}, -1});
        return -1;
    }
    const auto size = static_cast<int64_t>(disk->files_[f->name].size());
    // For whence 2 the offset is taken as signed and counted from the end, so 0xFFFFFFFC means 4
    // bytes before it. Otherwise it is unsigned and counted from the start. 64-bit arithmetic
    // keeps a negative target visible.
    const int64_t target = whence == 2 ? size + static_cast<int32_t>(offset) : offset;
    // A target before the start fails and leaves the position as it was; one past the end
    // succeeds, and later reads there deliver nothing.
    const int result = target < 0 ? -1 : 0;
    if (result == 0) f->position = static_cast<uint32_t>(target);
    disk->log.push_back({BlockCall::Seek, f->id, whence, offset, {}, result});
    return result;
}

int MemoryDisk::slot_tell(BlockFile *bf, uint32_t *position) {
    MemoryFile *f = as_file(bf);
    MemoryDisk *disk = f->disk;
    if (f->closed) disk->call_on_closed = true;
    if (disk->should_fail(BlockCall::Tell, f->name)) {
        disk->log.push_back({BlockCall::Tell, f->id, 0, 0, {}, -1});
        return -1;
    }
    *position = f->position;
    disk->log.push_back({BlockCall::Tell, f->id, 0, f->position});
    return 0;
}

int MemoryDisk::slot_open(BlockFile **result, uint32_t kind, const void *spec, uint32_t one) {
    MemoryDisk *disk = g_current_disk;
    std::string name;
    if (kind == PDX_BLOCK_OPEN_SIBLING) {
        const auto *sibling = static_cast<const SiblingSpec *>(spec);
        MemoryFile *ref = as_file(sibling->reference);
        disk = ref->disk;
        if (ref->closed) disk->call_on_closed = true;
        name = directory_of(ref->name) + sibling->name;
    } else {
        name = static_cast<const char *>(spec);
    }
    // The log keeps a sibling's name as the caller gave it, while the lookup and fail_only use the
    // name with the reference's directory in front.
    const std::string logged =
        kind == PDX_BLOCK_OPEN_SIBLING ? std::string(static_cast<const SiblingSpec *>(spec)->name) : name;
    EXPECT_EQ(one, 1u);
    // should_fail() is asked first, so an open of a missing file counts as a call too.
    if (disk->should_fail(BlockCall::Open, name) || (kind != PDX_BLOCK_OPEN_PATH && kind != PDX_BLOCK_OPEN_SIBLING) ||
        !disk->has(name)) {
        disk->log.push_back({BlockCall::Open, -1, kind, 0, logged, -1});
        return -1;
    }
    MemoryFile *f = disk->make(name);
    *result = &f->slots;
    disk->log.push_back({BlockCall::Open, f->id, kind, 0, logged, 0});
    return 0;
}

// ---------------------------------------------------------------- recorder

namespace {

// The first user word is the Recorder's address, the second a fixed value. A wrong second word is
// only noted in user_words_ok, so that the callback can go on.
Recorder *rec_of(uintptr_t user1, uintptr_t user2) {
    auto *r = reinterpret_cast<Recorder *>(user1);
    if (user2 != Recorder::kUser2) r->user_words_ok = false;
    return r;
}

// The field being decoded tells how to read a cell's value.
std::string format_cell(const PdxData *d, const void *value) {
    const int16_t type = d->fields[d->curField].type;
    char buf[64];
    switch (type) {
    case PDX_TYPE_DATE:
    case PDX_TYPE_SHORT:
    case PDX_TYPE_LONG:
    case PDX_TYPE_LOGICAL:
    case PDX_TYPE_TIME:
    case PDX_TYPE_AUTOINC: {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        std::snprintf(buf, sizeof buf, "%" PRId32, v);
        return buf;
    }
    case PDX_TYPE_MONEY:
    case PDX_TYPE_NUMBER:
    case PDX_TYPE_TIMESTAMP:
        // 17 significant digits are enough to tell any two doubles apart.
        std::snprintf(buf, sizeof buf, "%.17g", host_double(value));
        return buf;
    default:
        return static_cast<const char *>(value);
    }
}

Bytes raw_cell(const PdxData *d, const void *value) {
    const PdxField &f = d->fields[d->curField];
    size_t n;
    switch (f.type) {
    case PDX_TYPE_DATE:
    case PDX_TYPE_SHORT:
    case PDX_TYPE_LONG:
    case PDX_TYPE_LOGICAL:
    case PDX_TYPE_TIME:
    case PDX_TYPE_AUTOINC: n = sizeof(int32_t); break;
    case PDX_TYPE_MONEY:
    case PDX_TYPE_NUMBER:
    case PDX_TYPE_TIMESTAMP: n = 8; break;
    // Takes the full field width and the terminator, not just the string, so the bytes after a
    // short text are kept as well. A 10-byte field gives 11 bytes.
    case PDX_TYPE_TEXT: n = static_cast<size_t>(f.size & 0xFF) + 1; break;
    default: n = std::strlen(static_cast<const char *>(value)) + 1; break;
    }
    const auto *b = static_cast<const uint8_t *>(value);
    return Bytes(b, b + n);
}

void on_damage(uintptr_t kind, intptr_t field, uintptr_t position, uintptr_t u1, uintptr_t u2) {
    Recorder *r = rec_of(u1, u2);
    r->damage.push_back({kind, field, position});
    // Also put among the other calls, which shows where the damage was reported in relation to
    // cells and marks.
    r->calls.push_back({kDamageId, {kind, static_cast<uintptr_t>(field), position}});
}

intptr_t so_mark(uintptr_t kind, uintptr_t position, uintptr_t u1, uintptr_t u2) {
    Recorder *r = rec_of(u1, u2);
    r->calls.push_back({PDX_SO_MARK, {kind, position}});
    // The index passed to on_mark starts at 0 and counts marks of all kinds. What on_mark returns
    // goes back to the filter, which lets a test steer it from a chosen mark; without a handler
    // the answer is 0.
    const size_t index = r->marks++;
    return r->on_mark ? r->on_mark(kind, position, index) : 0;
}

void so_cell(const void *value, uintptr_t u1, uintptr_t u2) {
    Recorder *r = rec_of(u1, u2);
    SoCall c{PDX_SO_CELL, {reinterpret_cast<uintptr_t>(value)}};
    if (value == nullptr) {
        c.null = true;
    } else {
        // The value is copied out during the call, in printed and in raw form. Both depend on
        // curField naming the field of this very cell, and on attach() having set data.
        c.value = format_cell(r->data, value);
        c.raw = raw_cell(r->data, value);
    }
    r->calls.push_back(std::move(c));
}

void text(int id, const char *t, intptr_t length, uintptr_t more, uintptr_t u1, uintptr_t u2) {
    Recorder *r = rec_of(u1, u2);
    SoCall c{id, {reinterpret_cast<uintptr_t>(t), static_cast<uintptr_t>(length), more}};
    // A piece has 0 to 512 bytes. Its length is given apart from the pointer, so the text is
    // copied by length and needs no terminator.
    EXPECT_GE(length, 0);
    EXPECT_LE(length, 512);
    if (length > 0) c.value.assign(t, static_cast<size_t>(length));
    r->calls.push_back(std::move(c));
}
void so_text_start(const char *t, intptr_t n, uintptr_t more, uintptr_t u1, uintptr_t u2) {
    text(PDX_SO_TEXT_START, t, n, more, u1, u2);
}
void so_text_more(const char *t, intptr_t n, uintptr_t more, uintptr_t u1, uintptr_t u2) {
    text(PDX_SO_TEXT_MORE, t, n, more, u1, u2);
}
void so_fields_begin(uintptr_t u1, uintptr_t u2) { rec_of(u1, u2)->calls.push_back({PDX_SO_FIELDS_BEGIN, {}}); }
void so_field_def(const PdxFieldDef *def, uintptr_t u1, uintptr_t u2) {
    SoCall c{PDX_SO_FIELD_DEF, {}};
    c.def = *def;
    c.value = def->name;
    rec_of(u1, u2)->calls.push_back(std::move(c));
}
void so_fields_end(uintptr_t u1, uintptr_t u2) { rec_of(u1, u2)->calls.push_back({PDX_SO_FIELDS_END, {}}); }
void so_section_kind(uintptr_t kind, uintptr_t u1, uintptr_t u2) {
    rec_of(u1, u2)->calls.push_back({PDX_SO_SECTION_KIND, {kind}});
}
void so_date_base(uintptr_t base, uintptr_t zero, uintptr_t u1, uintptr_t u2) {
    rec_of(u1, u2)->calls.push_back({PDX_SO_DATE_BASE, {base, zero}});
}

}  // namespace

// Registers one routine for each callback id and passes this object's address as the first user
// word. The Recorder must therefore stay at the same address for as long as the filter may call
// back.
void Recorder::attach(const RoutineTable &rt, PdxData *d) {
    data = d;
    rt.VwSetSoRtn(PDX_SO_MARK, reinterpret_cast<PdxRoutine>(so_mark), d);
    rt.VwSetSoRtn(PDX_SO_CELL, reinterpret_cast<PdxRoutine>(so_cell), d);
    rt.VwSetSoRtn(PDX_SO_TEXT_START, reinterpret_cast<PdxRoutine>(so_text_start), d);
    rt.VwSetSoRtn(PDX_SO_TEXT_MORE, reinterpret_cast<PdxRoutine>(so_text_more), d);
    rt.VwSetSoRtn(PDX_SO_FIELDS_BEGIN, reinterpret_cast<PdxRoutine>(so_fields_begin), d);
    rt.VwSetSoRtn(PDX_SO_FIELD_DEF, reinterpret_cast<PdxRoutine>(so_field_def), d);
    rt.VwSetSoRtn(PDX_SO_FIELDS_END, reinterpret_cast<PdxRoutine>(so_fields_end), d);
    rt.VwSetSoRtn(PDX_SO_SECTION_KIND, reinterpret_cast<PdxRoutine>(so_section_kind), d);
    rt.VwSetSoRtn(PDX_SO_DATE_BASE, reinterpret_cast<PdxRoutine>(so_date_base), d);
    rt.VwSetUser(reinterpret_cast<uintptr_t>(this), kUser2, d);
}

void Recorder::take_damage(const RoutineTable &rt, PdxData *d) {
    PdxRequest r = pdx_request(PDX_REQ_DAMAGE, d, 0);
    r.routine = reinterpret_cast<PdxRoutine>(on_damage);
    EXPECT_EQ(pdx_send(rt.VwDoSpecial, &r), PDX_REQ_DONE);
}

// Rebuilds rows from the flat list of calls. A cell "1", a text start "ab", a text continuation
// "cd" and a record mark give the row {"1", "abcd"}. A null cell shows as "-", and cells after the
// last record mark are left out.
std::vector<std::vector<std::string>> Recorder::records() const {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> current;
    for (const SoCall &c : calls) {
        switch (c.id) {
        case PDX_SO_CELL: current.push_back(c.null ? "-" : c.value); break;
        case PDX_SO_TEXT_START: current.push_back(c.value); break;
        case PDX_SO_TEXT_MORE:
            if (current.empty()) current.emplace_back();
            current.back() += c.value;
            break;
        case PDX_SO_MARK:
            if (c.args[0] == PDX_MARK_RECORD) {
                out.push_back(std::move(current));
                // A moved-from vector has no specified contents, so it is emptied before the next
                // row.
                current.clear();
            }
            break;
        default: break;
        }
    }
    return out;
}

std::vector<uint32_t> Recorder::mark_offsets() const {
    std::vector<uint32_t> out;
    for (const SoCall &c : calls) {
        if (c.id == PDX_SO_MARK && c.args[0] == PDX_MARK_RECORD) out.push_back(static_cast<uint32_t>(c.args[1]));
    }
    return out;
}

size_t Recorder::count(int id) const {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [id](const SoCall &c) { return c.id == id; }));
}

std::vector<int> Recorder::ids() const {
    std::vector<int> out;
    for (const SoCall &c : calls) out.push_back(c.id);
    return out;
}

double host_double(const void *value) {
    const auto *b = static_cast<const uint8_t *>(value);
    uint64_t bits = 0;
    // Reads little-endian from the highest byte down, so the result does not depend on the host's
    // byte order.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// ------------------------------------------------------------- real tables

namespace {

// An empty file gives an empty vector; nullopt means that it could not be opened.
std::optional<Bytes> file_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<RealTable> real_table(const std::string &file) {
    const std::filesystem::path path = std::filesystem::path(PDX_REALDB_DIR) / file;
    std::optional<Bytes> table = file_bytes(path);
    if (!table) return std::nullopt;
    std::filesystem::path memo = path;
    // The memo file's extension follows the case of the table's. A table without one is still
    // returned, with nullopt for the memo.
    memo.replace_extension(path.extension() == ".DB" ? ".MB" : ".mb");
    return RealTable{std::move(*table), file_bytes(memo)};
}

std::vector<std::string> real_table_files() {
    std::vector<std::string> out;
    for (const std::string folder : {"", "v57/"}) {
        std::error_code error;
        // With the error code, a folder that cannot be opened gives an empty loop instead of an
        // exception.
        for (const auto &entry : std::filesystem::directory_iterator(std::string(PDX_REALDB_DIR) + "/" + folder, error)) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".db" || extension == ".DB") out.push_back(folder + entry.path().filename().string());
        }
    }
    // Directory order is unspecified; sorting makes the list the same on each run.
    std::sort(out.begin(), out.end());
    return out;
}

// ----------------------------------------------------------------- session

Session::Session(MemoryDisk &disk, const std::string &table) : name(table) {
    g_current_disk = &disk;
    VwGetRtns(&rt, PDX_LEVEL_DO_SPECIAL);
    data = rt.VwAllocProc();
    // A pattern other than zero makes it show when the filter reads a member that it has not set.
    std::memset(data, 0xA5, sizeof *data);  // the record comes uncleared
    file = disk.open(table);
    if (file == nullptr) {
        ADD_FAILURE() << "no file " << table << " on the test disk";
        return;
    }
    rt.VwLocalUp(file, &stream, data);
    rec.attach(rt, data);
}

Session::~Session() {
    if (stream != nullptr) {
        BlockFile *back = nullptr;
        // The filter gives the file back rather than closing it, so it is closed here through its
        // own slot, which puts the close in the disk's log. The data is freed last because
        // VwLocalDown still needs it.
        rt.VwLocalDown(stream, &back, data);
        EXPECT_EQ(back, file);
        if (back != nullptr) back->close(back);
    }
    rt.VwFreeProc(data);
}

int32_t Session::open(int file_id) { return rt.VwStreamOpen(stream, file_id, name.c_str(), &info, data); }

}  // namespace pdxtest
