/*
 * Reads a Paradox table in several ways and reduces each to a ReadResult, so that the ways can be
 * timed and compared on the same data. The filter walk drives the library's routine table with a
 * set of host callbacks, which either fold each value into a checksum or append each call to a
 * byte stream. That stream can later be replayed into the folding host, or formatted as text,
 * without the library. Other readers sum raw bytes, repeat recorded file calls, decode one fixed
 * layout by hand, or go through pxlib when it is built in. The callbacks find their state through
 * the user word, which is a pointer to a host object in the caller's frame.
 */
#include "readers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dates.h"
#include "fold.h"
#include "numbers.h"
#include "pdxfilter.h"
#include "host_log.h"
#include "tables.h"

#ifdef PDX_BENCH_HAVE_PXLIB
// pxlib's header declares its functions without C linkage.
extern "C" {
#include <paradox.h>
}
#include "pxlib_blob.h"
#endif

namespace pdxbench {

namespace {

// Eight bytes a load: the least a reader could do with every byte.
uint64_t sum_bytes(const uint8_t *b, uint32_t n) {
    // The memcpy allows a load at any alignment. For n = 19 the loop adds two words and the tail
    // adds the last three bytes singly, so the sum depends on how a file was split into reads as
    // well as on its bytes.
    uint64_t sum = 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, b + i, sizeof word);
        sum += word;
    }
    for (; i < n; ++i) sum += b[i];
    return sum;
}

// Folds one file's bytes as a reader that had nothing else to do would.
bool fold_file(const std::string &path, Fold &fold, uint64_t &bytes) {
    // `bytes` is added to, not reset, so that read_limit can total the table and its memo file.
    // One sum per file goes into the fold.
    BlockFile *file = posix_open(path);
    if (file == nullptr) return false;
    uint8_t buffer[PDX_STREAM_BUFFER_SIZE];
    uint64_t sum = 0;
    for (;;) {
        uint32_t got = 0;
        if (file->read(file, buffer, sizeof buffer, &got) != 0 || got == 0) break;
        sum += sum_bytes(buffer, got);
        bytes += got;
    }
    fold.add(sum);
    posix_close(file);
    return true;
}

// The host of the filter run: its SO routines fold each value by the kind
// of cell its field description announced.
struct FoldHost {
    Fold fold;
    uint16_t kinds[PDX_MAX_FIELDS] = {};  // cellKind of each field description
    int fields = 0;
    // Index into `kinds` of the next cell. Every cell, null or not, must advance it, or later
    // values in the record would be decoded as the wrong kind.
    int cell = 0;
    uint64_t records = 0;
    // Set by so_mark at the end mark; walk_table watches it by reference.
    bool ended = false;
};

// The user word crosses the library as an integer and must hold the address of a live FoldHost for
// the whole walk.
FoldHost *host_of(uintptr_t user1) { return reinterpret_cast<FoldHost *>(user1); }

// so_cell takes every kind other than these two for a NUL-terminated string. The values must agree
// with PDX_CELL_INTEGER and PDX_CELL_DOUBLE, which read_floor puts into `kinds`.
constexpr uint16_t kCellInteger = 0;
constexpr uint16_t kCellDouble = 4;

void so_field_def(const PdxFieldDef *def, uintptr_t user1, uintptr_t) {
    FoldHost *h = host_of(user1);
    // Field descriptions past PDX_MAX_FIELDS are dropped so that the array is not overrun.
    if (h->fields < PDX_MAX_FIELDS) h->kinds[h->fields++] = def->cellKind;
}

void so_cell(const void *value, uintptr_t user1, uintptr_t) {
    FoldHost *h = host_of(user1);
    const uint16_t kind = h->kinds[h->cell];
    // The index moves on before the null test, so an empty value still uses up its column. It
    // stops at the last slot, which keeps the lookup above inside the array.
    if (h->cell < PDX_MAX_FIELDS - 1) ++h->cell;
    if (value == nullptr) {
        h->fold.null();
        return;
    }
    if (kind == kCellInteger) {
        int32_t v;
        // Copied, not dereferenced, because read_so_calls passes pointers into a packed stream
        // where a value can start at any address.
        std::memcpy(&v, value, sizeof v);
        h->fold.integer(v);
    } else if (kind == kCellDouble) {
        // Least significant byte first on every machine.
        uint64_t bits;
        std::memcpy(&bits, value, sizeof bits);
        if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        h->fold.real(v);
    } else {
        const auto *s = static_cast<const char *>(value);
        h->fold.text(s, std::strlen(s));
    }
}

void so_text_start(const char *text, intptr_t length, uintptr_t, uintptr_t user1, uintptr_t) {
    FoldHost *h = host_of(user1);
    // The first piece of a long text takes up a column; so_text_more continues the same column and
    // so leaves the index alone.
    if (h->cell < PDX_MAX_FIELDS - 1) ++h->cell;
    h->fold.text(text, static_cast<size_t>(length));
}

void so_text_more(const char *text, intptr_t length, uintptr_t, uintptr_t user1, uintptr_t) {
    host_of(user1)->fold.text(text, static_cast<size_t>(length));
}

intptr_t so_mark(uintptr_t kind, uintptr_t, uintptr_t user1, uintptr_t) {
    FoldHost *h = host_of(user1);
    if (kind == PDX_MARK_END) {
        h->ended = true;
    } else {
        // Any mark but the end mark closes a record. It arrives after the record's cells, so the
        // index returns to 0 for the first cell of the next one.
        ++h->records;
        h->cell = 0;
    }
    return 0;
}

template <typename Fn>
PdxRoutine routine(Fn fn) {
    // The routine table takes one generic function pointer type. The cast is sound only if the
    // pointer is cast back to its own type before the call, so each routine must be registered
    // under the id that matches its signature.
    return reinterpret_cast<PdxRoutine>(fn);
}

// The SO routines a host registers for a walk.
struct SoRoutines {
    SOFieldDefFn field_def;
    SOCellFn cell;
    SOTextFn text_start, text_more;
    SOMarkFn mark;
};

// The whole walk of a table through the routine table, as a viewer makes
// it, until `ended` (which the host's mark sets) is true; with `whole`,
// every byte of each memo and BLOB.  False when the table does not open.
bool walk_table(const std::string &path, const SoRoutines &so, uintptr_t user, bool whole, const bool &ended) {
    BlockFile *file = posix_open(path);
    if (file == nullptr) return false;
    // The order matters here: the table is filled first, since every later call goes through it,
    // and the routines and the user word are set before the open, so that no callback can run
    // without its host.
    RoutineTable rt{};
    VwGetRtns(&rt, PDX_LEVEL_DO_SPECIAL);
    PdxData *d = rt.VwAllocProc();
    CharStream *stream = nullptr;
    rt.VwLocalUp(file, &stream, d);
    rt.VwSetSoRtn(PDX_SO_FIELD_DEF, routine(so.field_def), d);
    rt.VwSetSoRtn(PDX_SO_CELL, routine(so.cell), d);
    rt.VwSetSoRtn(PDX_SO_TEXT_START, routine(so.text_start), d);
    rt.VwSetSoRtn(PDX_SO_TEXT_MORE, routine(so.text_more), d);
    rt.VwSetSoRtn(PDX_SO_MARK, routine(so.mark), d);
    rt.VwSetUser(user, 0, d);
    PdxFileInfo info{};
    const bool opened = rt.VwStreamOpen(stream, PDX_FILE_ID_V4, path.c_str(), &info, d) == 0;
    if (opened) {
        if (whole) {
            // Sent only after a successful open and before the section starts, so that the request
            // is in force for the first record.
            PdxRequest r = pdx_request(PDX_REQ_VALUES, d, PDX_VALUES_WHOLE);
            pdx_send(rt.VwDoSpecial, &r);
        }
        rt.VwStreamSection(stream, d);
        while (!ended) rt.VwStreamRead(stream, d);
    }
    // This part runs whether or not the open succeeded. The file was given up to VwLocalUp, and
    // the pointer to close is the one VwLocalDown hands back.
    BlockFile *back = nullptr;
    rt.VwLocalDown(stream, &back, d);
    rt.VwFreeProc(d);
    posix_close(back);
    return opened;
}

}  // namespace

uint64_t data_size(const std::string &path) { return file_size(path) + file_size(memo_path(path)); }

// Reads the table and then its memo file from start to end without decoding anything. The checksum
// covers raw bytes, so it cannot be compared with the checksums of readers that fold values. A
// memo file of size 0 is passed over.
ReadResult read_limit(const std::string &path) {
    ReadResult r;
    Fold fold;
    r.ok = fold_file(path, fold, r.bytes);
    const std::string memo = memo_path(path);
    if (r.ok && file_size(memo) != 0) r.ok = fold_file(memo, fold, r.bytes);
    r.checksum = fold.h;
    return r;
}

ReadResult read_filter(const std::string &path, bool whole, HostLog *log) {
    HostLog own;
    // With no log from the caller a local one is used, so the bytes are counted either way. It
    // must be current before walk_table opens the file.
    if (log == nullptr) log = &own;
    set_host_log(log);
    FoldHost host;
    ReadResult r;
    r.ok = walk_table(path, {so_field_def, so_cell, so_text_start, so_text_more, so_mark},
                      reinterpret_cast<uintptr_t>(&host), whole, host.ended);
    // `own` ends with this function, so it must not stay current after the return.
    set_host_log(nullptr);
    r.checksum = host.fold.h;
    r.records = host.records;
    r.bytes = log->bytes_read;
    return r;
}

HostLog filter_calls(const std::string &path) {
    HostLog log;
    log.record_calls = true;
    // Only the log matters here; the checksum and record count of this run are dropped.
    // read_replay takes the result.
    read_filter(path, false, &log);
    return log;
}

namespace {

// Tags of the recorded stream, one byte each, followed by the payload without padding: nothing for
// a null or a mark, 4 bytes for an integer, 8 for a double, the string with its NUL for text, and
// a 32-bit length plus the bytes for a piece. An integer, the text "ab" and a mark take 5 + 4 + 1
// = 10 bytes. read_so_calls and format_floor both parse this, so a new tag has to be added to
// both.
enum SoCall : uint8_t { kCallNull, kCallInt, kCallDouble, kCallText, kCallTextStart, kCallTextMore, kCallMark };

void put(std::vector<uint8_t> &v, const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    v.insert(v.end(), b, b + n);
}

// The recording host: every SO call of the walk, appended to a SoCalls.
struct Recorder {
    // Not owned; it must outlive the walk.
    SoCalls *out;
    int cell = 0;
    bool ended = false;
};
Recorder *recorder_of(uintptr_t user1) { return reinterpret_cast<Recorder *>(user1); }

void record_field_def(const PdxFieldDef *def, uintptr_t user1, uintptr_t) {
    SoCalls &c = *recorder_of(user1)->out;
    if (c.fields < PDX_MAX_FIELDS) c.kinds[c.fields++] = def->cellKind;
}
void record_cell(const void *value, uintptr_t user1, uintptr_t) {
    Recorder &r = *recorder_of(user1);
    std::vector<uint8_t> &v = r.out->calls;
    // Unlike in so_cell the counter is not held at the last slot, so the index is checked at the
    // lookup.
    const uint16_t kind = r.out->kinds[r.cell < PDX_MAX_FIELDS ? r.cell : 0];
    ++r.cell;
    if (value == nullptr) {
        v.push_back(kCallNull);
    } else if (kind == kCellInteger) {
        v.push_back(kCallInt);
        put(v, value, sizeof(int32_t));
    } else if (kind == kCellDouble) {
        v.push_back(kCallDouble);
        // The eight bytes are kept in the order in which the library delivered them, so that
        // so_cell can treat a replayed double like a live one.
        put(v, value, sizeof(double));
    } else {
        v.push_back(kCallText);
        // The terminator is stored too: the replay passes a pointer straight into the stream and
        // finds the next tag by strlen.
        put(v, value, std::strlen(static_cast<const char *>(value)) + 1);
    }
}
void record_text(SoCall op, const char *text, intptr_t length, uintptr_t user1) {
    std::vector<uint8_t> &v = recorder_of(user1)->out->calls;
    v.push_back(op);
    // The length goes in front because a piece is delimited by its length, not by a NUL.
    const auto n = static_cast<uint32_t>(length);
    put(v, &n, sizeof n);
    put(v, text, n);
}
void record_text_start(const char *text, intptr_t length, uintptr_t, uintptr_t user1, uintptr_t) {
    ++recorder_of(user1)->cell;
    record_text(kCallTextStart, text, length, user1);
}
void record_text_more(const char *text, intptr_t length, uintptr_t, uintptr_t user1, uintptr_t) {
    record_text(kCallTextMore, text, length, user1);
}
intptr_t record_mark(uintptr_t kind, uintptr_t, uintptr_t user1, uintptr_t) {
    Recorder &r = *recorder_of(user1);
    r.cell = 0;
    if (kind == PDX_MARK_END) {
        // The end mark sets the flag but is not recorded; a replay ends where the stream does.
        r.ended = true;
    } else {
        r.out->calls.push_back(kCallMark);
    }
    return 0;
}

}  // namespace

// Walks the table once with the recording host and without the request for whole memos. If the
// table does not open, nothing is recorded.
SoCalls filter_so_calls(const std::string &path) {
    SoCalls calls;
    Recorder recorder{&calls};
    walk_table(path, {record_field_def, record_cell, record_text_start, record_text_more, record_mark},
               reinterpret_cast<uintptr_t>(&recorder), false, recorder.ended);
    return calls;
}

// Feeds a recorded stream to the same folding callbacks as a live walk, which leaves the cost of
// the host alone, with no file access and no decoding by the library.
ReadResult read_so_calls(const SoCalls &calls) {
    FoldHost host;
    // Field descriptions are not part of the stream, so the kinds must be in place before the
    // first cell.
    std::copy(calls.kinds, calls.kinds + calls.fields, host.kinds);
    host.fields = calls.fields;
    // Called through pointers the compiler cannot see through, as the
    // library calls them.
    SOCellFn volatile cell = so_cell;
    SOTextFn volatile text_start = so_text_start, text_more = so_text_more;
    SOMarkFn volatile mark = so_mark;
    const auto user = reinterpret_cast<uintptr_t>(&host);
    const uint8_t *p = calls.calls.data();
    const uint8_t *end = p + calls.calls.size();
    while (p < end) {
        const uint8_t op = *p++;
        switch (op) {
        case kCallNull: cell(nullptr, user, 0); break;
        case kCallInt: cell(p, user, 0); p += sizeof(int32_t); break;
        case kCallDouble: cell(p, user, 0); p += sizeof(double); break;
        case kCallText: {
            const auto *text = reinterpret_cast<const char *>(p);
            cell(text, user, 0);
            p += std::strlen(text) + 1;
            break;
        }
        case kCallTextStart:
        case kCallTextMore: {
            uint32_t n;
            std::memcpy(&n, p, sizeof n);
            (op == kCallTextStart ? text_start : text_more)(reinterpret_cast<const char *>(p + sizeof n), n, 0, user, 0);
            p += sizeof n + n;
            break;
        }
        // kCallMark is the one tag left. The position is given as 0, since so_mark does not look
        // at it.
        default: mark(PDX_MARK_RECORD, 0, user, 0); break;
        }
    }
    ReadResult r;
    r.checksum = host.fold.h;
    r.records = host.records;
    r.ok = true;
    return r;
}

namespace {

// The formatting floor's output, written whole buffers at a time.
class NullOutput {
public:
    // A failed open leaves -1 here, which makes ok() false and keeps the destructor from closing
    // anything.
    NullOutput() : fd_(open("/dev/null", O_WRONLY)) {}
    ~NullOutput() {
        if (fd_ >= 0) close(fd_);
    }
    NullOutput(const NullOutput &) = delete;
    NullOutput &operator=(const NullOutput &) = delete;
    bool ok() const { return fd_ >= 0 && ok_; }
    // Room for at least kRoom bytes.
    char *at() {
        // Callers write straight to the returned pointer and report the new end through set(), so
        // at most kRoom bytes may be written between the two calls. Bytes not reported are
        // overwritten by the next value.
        if (end_ + kRoom > std::end(buffer_)) flush();
        return end_;
    }
    void set(char *end) { end_ = end; }
    void flush() {
        const auto n = static_cast<size_t>(end_ - buffer_);
        // A short or failed write clears ok_, and no later success sets it again.
        ok_ &= write(fd_, buffer_, n) == static_cast<ssize_t>(n);
        // Samples one byte in eight: a buffer of 20 bytes folds those at 0, 8 and 16. This makes
        // the checksum depend on the formatted text at little cost. The total length is mixed in
        // by checksum().
        for (size_t i = 0; i < n; i += 8) fold_.add(static_cast<uint8_t>(buffer_[i]));
        written_ += n;
        end_ = buffer_;
    }
    uint64_t checksum() const { return fold_.h ^ written_; }

    static constexpr size_t kRoom = 512;  // the longest value and its separator

private:
    int fd_;
    bool ok_ = true;
    char buffer_[65536];
    char *end_ = buffer_;
    Fold fold_;
    uint64_t written_ = 0;
};

// Writes one value at p and returns the end of what it wrote, with no terminator. The form must
// fit the recorded cell, because it decides how many bytes are read.
char *formatted(char *p, Form form, const uint8_t *value) {
    // A double's cell holds eight bytes, the others four.
    const bool wide = form == Form::Number || form == Form::Timestamp;
    int32_t integer = 0;
    double number = 0;
    if (wide) {
        std::memcpy(&number, value, sizeof number);
    } else {
        std::memcpy(&integer, value, sizeof integer);
    }
    switch (form) {
    // The longest value, -2147483648, takes 11 of the 16 characters.
    case Form::Integer: return std::to_chars(p, p + 16, integer).ptr;
    // The host's shortest decimal, which takes well under half the time of
    // std::to_chars' shortest form (what %.15g reads back, as pdxcat prints).
    case Form::Number: return pdxhost::write_shortest_decimal(p, number);
    case Form::Date: return pdxhost::write_iso_date(p, integer, PDX_DATE_BASE);
    case Form::Logical: return std::copy_n(integer != 0 ? "true" : "false", integer != 0 ? 4 : 5, p);
    case Form::Time: return pdxhost::write_clock_time(p, integer);
    case Form::Timestamp: return pdxhost::write_timestamp(p, number, PDX_DATE_BASE);
    case Form::Text: break;
    }
    const auto *text = reinterpret_cast<const char *>(value);
    return std::copy(text, text + std::strlen(text), p);
}

}  // namespace

// Turns a recorded stream into comma-separated lines, using the form given for each column. Text
// is copied as it stands, without quoting. An integer 7, a null and the text "ab" come out as
// 7,,ab and a line feed.
ReadResult format_floor(const SoCalls &calls, const std::vector<Form> &forms) {
    NullOutput out;
    static constexpr char kHex[] = "0123456789abcdef";
    size_t field = 0;
    uint64_t records = 0;
    const uint8_t *p = calls.calls.data();
    const uint8_t *end = p + calls.calls.size();
    while (p < end) {
        const uint8_t op = *p++;
        char *at = out.at();
        // The comma goes before each field but the first, so a null leaves an empty field. Marks
        // and continued pieces start no field and get none.
        if (field > 0 && op != kCallMark && op != kCallTextMore) *at++ = ',';
        // Columns past the end of `forms` count as Text, which reads the cell as a string, so
        // every integer or double column needs a form of its own.
        const Form form = field < forms.size() ? forms[field] : Form::Text;
        switch (op) {
        case kCallNull: break;
        case kCallInt:
            at = formatted(at, form, p);
            p += sizeof(int32_t);
            break;
        case kCallDouble:
            at = formatted(at, form, p);
            p += sizeof(double);
            break;
        case kCallText:
            at = formatted(at, Form::Text, p);
            p += std::strlen(reinterpret_cast<const char *>(p)) + 1;
            break;
        case kCallTextStart:
        case kCallTextMore: {
            uint32_t n;
            std::memcpy(&n, p, sizeof n);
            p += sizeof n;
            // Pieces are short (bytes fields); hex doubles them.
            for (uint32_t i = 0; i < n && i < NullOutput::kRoom / 2 - 1; ++i) {
                *at++ = kHex[p[i] >> 4];
                *at++ = kHex[p[i] & 15];
            }
            // Skips the whole piece even if the loop stopped at its cap of 512 / 2 - 1 = 255
            // bytes. Their 510 digits and a comma still fit in kRoom.
            p += n;
            break;
        }
        default:
            *at++ = '\n';
            ++records;
            field = 0;
            out.set(at);
            // Passes over the field count below, so that the next record starts at column 0.
            continue;
        }
        if (op != kCallTextMore) ++field;
        out.set(at);
    }
    // Needed before the results are taken, since the checksum and ok() cover only what has been
    // flushed.
    out.flush();
    ReadResult r;
    r.checksum = out.checksum();
    r.records = records;
    r.ok = out.ok();
    return r;
}

namespace {

// fixed1m's fields as its header lists them: type and size.
constexpr uint8_t kFixedLayout[][2] = {{PDX_TYPE_TEXT, 20}, {PDX_TYPE_SHORT, 2}, {PDX_TYPE_NUMBER, 8},
                                       {PDX_TYPE_MONEY, 8}, {PDX_TYPE_DATE, 4}};
// The sum of the sizes above: 20 + 2 + 8 + 8 + 4.
constexpr uint32_t kFixedRecordSize = 42;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

template <typename T>
T big_endian(const uint8_t *p) {
    // T must be an unsigned type of 2, 4 or 8 bytes; the copy allows fields at odd offsets.
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
        if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
        if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
    }
    return v;
}

// The cells of one record of fixed1m, decoded by hand and handed to the
// host as the filter hands them.
void floor_record(const uint8_t *p, SOCellFn cell, uintptr_t user) {
    // One byte more than the field, because a text may fill all 20 bytes and so_cell needs a
    // terminator.
    char text[21];
    std::memcpy(text, p, 20);
    text[20] = 0;
    cell(text, user, 0);
    const auto qty = big_endian<uint16_t>(p + 20);
    // The sign bit is stored inverted, so 0x8001 is 1 and 0x7FFF is -1. A stored 0 means empty and
    // is tested before decoding.
    const int32_t q = static_cast<int16_t>(qty ^ 0x8000u);
    cell(qty == 0 ? nullptr : &q, user, 0);
    for (const uint8_t *at : {p + 22, p + 30}) {
        const auto stored = big_endian<uint64_t>(at);
        uint64_t bits = stored;
        constexpr uint64_t kSign = uint64_t{1} << 63;
        // A set top bit marks a positive number and is cleared; otherwise every bit is inverted.
        // 1.0 is stored as 0xBFF0000000000000, and -1.0 as 0x400FFFFFFFFFFFFF. The null test uses
        // `stored`, since an empty field would decode to all ones.
        bits = (bits & kSign) != 0 ? bits & ~kSign : ~bits;
        // so_cell expects the least significant byte first and undoes this swap.
        if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
        cell(stored == 0 ? nullptr : &bits, user, 0);
    }
    const auto date = big_endian<uint32_t>(p + 38);
    // The top bit says that a date is present and the rest is the day number, so 0x80000001 is day
    // 1.
    const int32_t day = static_cast<int32_t>(date & 0x7FFFFFFFu);
    cell((date & 0x80000000u) == 0 ? nullptr : &day, user, 0);
}

}  // namespace

// Reads a table of exactly the layout in kFixedLayout with the least decoding that still yields
// every value, and folds the values through the same callbacks as the filter run. Any other layout
// ends with ok false.
ReadResult read_floor(const std::string &path) {
    ReadResult r;
    BlockFile *file = posix_open(path);
    if (file == nullptr) return r;
    HostLog log;
    set_host_log(&log);
    uint8_t header[PDX_STREAM_BUFFER_SIZE];
    uint32_t got = 0;
    bool ok = file->read(file, header, sizeof header, &got) == 0 && got == sizeof header &&
              le16(header) == kFixedRecordSize && le16(header + 0x21) == std::size(kFixedLayout);
    for (size_t i = 0; ok && i < std::size(kFixedLayout); ++i) {
        ok = header[0x78 + 2 * i] == kFixedLayout[i][0] && header[0x79 + 2 * i] == kFixedLayout[i][1];
    }
    const uint32_t header_size = le16(header + 2), block_size = header[5] * 1024u;
    ok = ok && block_size != 0;
    std::vector<uint8_t> block(block_size);
    FoldHost host;
    for (size_t i = 0; i < std::size(kFixedLayout); ++i) {
        const uint8_t type = kFixedLayout[i][0];
        // No field descriptions arrive on this path, so the kinds are filled in by hand for
        // so_cell.
        host.kinds[i] = type == PDX_TYPE_TEXT                                   ? PDX_CELL_TEXT
                        : type == PDX_TYPE_NUMBER || type == PDX_TYPE_MONEY ? PDX_CELL_DOUBLE
                                                                            : PDX_CELL_INTEGER;
    }
    SOCellFn volatile cell = so_cell;
    SOMarkFn volatile mark = so_mark;
    const auto user = reinterpret_cast<uintptr_t>(&host);
    // The filter's reads: a seek to each block of the chain, then the block
    // in reads of the stream buffer's size.  A chain enters at most as many
    // blocks as block numbers go to.
    uint32_t entered = 0;
    for (uint16_t next = le16(header + 0x0E); ok && next != 0 && entered < 0xFFFF; ++entered) {
        // Block numbers start at 1, and 0 ends the chain. With a header of 2048 bytes and blocks
        // of 4096, block 3 starts at 2048 + 2 * 4096 = 10240.
        const uint32_t block_pos = header_size + (next - 1u) * block_size;
        ok = file->seek(file, 0, block_pos) == 0;
        for (uint32_t have = 0; ok && have < block_size; have += got) {
            const uint32_t wanted = std::min<uint32_t>(PDX_STREAM_BUFFER_SIZE, block_size - have);
            // A short read is continued by the next pass, but one that gives nothing before the
            // block is full fails the run.
            ok = file->read(file, block.data() + have, wanted, &got) == 0 && got != 0;
        }
        if (!ok) break;
        // Taken before the empty-block test, so that the chain goes on past an empty block.
        next = le16(block.data());
        // The offset of the block's last record, counted from its first, which follows six bytes
        // of block header. A value of 84 means records at 6, 48 and 90.
        const uint16_t last = le16(block.data() + 4);
        // An empty block holds minus one record size, 0xFFD6, which wraps to 0 when 42 is added.
        // Without this test it would look like a block with a very large last offset.
        if (static_cast<uint16_t>(last + kFixedRecordSize) == 0) continue;
        for (uint32_t at = 6; at <= 6u + last && at + kFixedRecordSize <= block_size; at += kFixedRecordSize) {
            floor_record(block.data() + at, cell, user);
            mark(PDX_MARK_RECORD, block_pos + at, user, 0);
        }
    }
    set_host_log(nullptr);
    posix_close(file);
    r.ok = ok;
    r.checksum = host.fold.h;
    r.records = host.records;
    r.bytes = log.bytes_read;
    return r;
}

// Repeats the file calls of an earlier run without the library, which gives the cost of its input
// pattern alone. The bytes are summed so that they are really touched.
ReadResult read_replay(const HostLog &calls) {
    HostLog log;
    set_host_log(&log);
    ReadResult r;
    std::vector<BlockFile *> open(calls.paths.size(), nullptr);
    // The buffer is sized once for the largest read, so the timed loop allocates nothing for its
    // data.
    uint32_t largest = 0;
    for (const HostCall &c : calls.calls) {
        if (c.op == HostCall::Read) largest = std::max(largest, c.arg);
    }
    std::vector<uint8_t> buffer(largest);
    uint64_t sum = 0;
    r.ok = true;
    for (const HostCall &c : calls.calls) {
        // Each path has one slot, and the reference lets an open fill it and a close empty it for
        // a later reopen.
        BlockFile *&f = open[c.file];
        if (c.op == HostCall::Open) {
            f = posix_open(calls.paths[c.file]);
            r.ok = r.ok && f != nullptr;
        } else if (f == nullptr) {
            // Calls on a file that did not open are skipped; r.ok already records the failure.
            continue;
        } else if (c.op == HostCall::Close) {
            posix_close(f);
            f = nullptr;
        } else if (c.op == HostCall::Seek) {
            f->seek(f, 0, c.arg);
        } else {
            uint32_t got = 0;
            if (f->read(f, buffer.data(), c.arg, &got) == 0) sum += sum_bytes(buffer.data(), got);
        }
    }
    // Closes whatever the recorded calls left open.
    for (BlockFile *f : open) {
        if (f != nullptr) posix_close(f);
    }
    set_host_log(nullptr);
    Fold fold;
    fold.add(sum);
    r.checksum = fold.h;
    r.bytes = log.bytes_read;
    return r;
}

#ifdef PDX_BENCH_HAVE_PXLIB

namespace {

// With a 64-bit long, pxlib 0.6.8 reports an empty date as present, with
// this value.
constexpr long kPxlibEmptyDate = INT32_MIN;

void quiet(pxdoc_t *, int, const char *, void *) {}

void fold_alpha(pxdoc_t *px, char *data, int len, Fold &fold) {
    char *s = nullptr;
    if (PX_get_data_alpha(px, data, len, &s) > 0 && s != nullptr) {
        fold.text(s, std::strlen(s));
        px->free(px, s);
    } else {
        // An empty field is folded as empty text, not as a null, just as floor_record hands over
        // an empty text field.
        fold.text("", 0);
    }
}

// A memo as the filter hands it over: at most 510 bytes of a longer one,
// CR and LF as spaces, in pieces of 128.
void fold_as_delivered(const char *memo, size_t n, Fold &fold) {
    constexpr size_t kRead = 512, kCut = 510, kPiece = 128;
    // A memo of exactly 512 bytes stays whole, while one of 600 is cut to 510 and folded as pieces
    // of 128, 128, 128 and 126.
    if (n > kRead) n = kCut;
    char piece[kPiece];
    size_t done = 0;
    // The test comes last so that an empty memo still folds one empty piece.
    do {
        const size_t k = std::min(kPiece, n - done);
        for (size_t i = 0; i < k; ++i) {
            const char c = memo[done + i];
            piece[i] = c == '\r' || c == '\n' ? ' ' : c;
        }
        fold.text(piece, k);
        done += k;
    } while (done < n);
}

}  // namespace

bool have_pxlib() { return true; }

ReadResult read_pxlib(const std::string &path, const std::string &blob_path) {
    ReadResult r;
    pxdoc_t *px = PX_new2(quiet, nullptr, nullptr, nullptr);
    if (px == nullptr) return r;
    if (PX_open_file(px, path.c_str()) < 0) {
        PX_delete(px);
        return r;
    }
    FILE *blob_stream = nullptr;
    // False when no memo path was given or pxlib refused the file; memo fields then fall back to
    // the text held in the record.
    const bool blobs = !blob_path.empty() && pxlib_set_blob(px, blob_path.c_str(), &blob_stream) == 0;
    const int fields = PX_get_num_fields(px);
    const int records = PX_get_num_records(px);
    pxfield_t *f = PX_get_fields(px);
    char *rec = static_cast<char *>(std::malloc(static_cast<size_t>(PX_get_recordsize(px))));
    Fold fold;
    for (int i = 0; i < records; ++i) {
        // Stopping early leaves r.records short of the header's count, which makes r.ok false
        // below.
        if (PX_get_record(px, i, rec) == nullptr) break;
        char *at = rec;
        for (int k = 0; k < fields; ++k) {
            const int len = f[k].px_flen;
            switch (f[k].px_ftype) {
            case pxfAlpha: fold_alpha(px, at, len, fold); break;
            case pxfShort: {
                short v = 0;
                if (PX_get_data_short(px, at, len, &v) > 0) fold.integer(v); else fold.null();
                break;
            }
            case pxfDate: {
                long v = 0;
                if (PX_get_data_long(px, at, len, &v) > 0 && v != kPxlibEmptyDate) {
                    fold.integer(static_cast<int32_t>(v));
                } else {
                    fold.null();
                }
                break;
            }
            case pxfNumber:
            case pxfCurrency: {
                double v = 0;
                if (PX_get_data_double(px, at, len, &v) > 0) fold.real(v); else fold.null();
                break;
            }
            case pxfMemoBLOb:
            case pxfFmtMemoBLOb: {
                if (!blobs) {
                    // The last 10 bytes of a memo field are its reference into the memo file; the
                    // text kept in the record comes before them.
                    fold_alpha(px, at, len - 10, fold);
                    break;
                }
                int mod = 0, size = 0;
                char *blob = nullptr;
                if (PX_get_data_blob(px, at, len, &mod, &size, &blob) > 0 && blob != nullptr) {
                    fold_as_delivered(blob, static_cast<size_t>(size), fold);
                    px->free(px, blob);
                } else {
                    fold.text("", 0);
                }
                break;
            }
            default: fold.null(); break;
            }
            // Fields lie back to back, so the pointer must move on for every type, including those
            // folded as null.
            at += len;
        }
        ++r.records;
    }
    std::free(rec);
    PX_close(px);
    PX_delete(px);
    pxlib_close_blob(blob_stream);
    r.checksum = fold.h;
    // The sizes of the files, not a count of reads, since pxlib does its own input outside the
    // host log.
    r.bytes = data_size(path);
    r.ok = r.records == static_cast<uint64_t>(records);
    return r;
}

#else

bool have_pxlib() { return false; }
// Gives the same default result that the other build returns when the table cannot be opened.
ReadResult read_pxlib(const std::string &, const std::string &) { return {}; }

#endif

}  // namespace pdxbench
