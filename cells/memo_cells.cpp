// Memo cells (text from the memo file, in pieces) and BLOB cells (a label),
// or, for a host that asked for whole values, every stored byte of both.
#include <cstring>

#include "base/so_routines.h"
#include "base/table_layout.h"
#include "cells/cells.h"
#include "stream/char_stream.h"
#include "stream/scramble.h"

namespace pdx {

namespace {

constexpr uint32_t kPieceSize = 128;
constexpr uint32_t kLongestRead = PDX_MEMO_BUF_SIZE;
constexpr uint32_t kLongCut = 510;  // a text longer than the buffer is cut here
constexpr uint32_t kLeaderBufferSize = 512;
constexpr uint32_t kLabelSize = 18;  // 17 characters and a NUL
// Whole values are read a stream buffer at a time and handed over in
// pieces of the memo buffer's size.
constexpr uint32_t kWholeRead = PDX_STREAM_BUFFER_SIZE;
constexpr uint32_t kWholePiece = PDX_WHOLE_PIECE_SIZE;
static_assert(kWholePiece == PDX_MEMO_BUF_SIZE && kWholeRead % kWholePiece == 0);
// A graphic in the memo file starts with 01 00 00 01 and the image's length
// (a u32, the stored length - 8); the image follows.
constexpr uint8_t kGraphicMark[] = {0x01, 0x00, 0x00, 0x01};
constexpr uint32_t kGraphicPrefix = 8;
constexpr uint8_t kNothing[1] = {};  // what an empty whole value points to

constexpr char to_space(uint8_t c) { return c == '\r' || c == '\n' ? ' ' : static_cast<char>(c); }

uint32_t le32(const uint8_t *p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Hands text to the host in pieces of 128, CR and LF as spaces; an empty
// text is one empty first piece.
void deliver_text(const PdxData *d, const uint8_t *text, uint32_t length) {
    char piece[kPieceSize];
    uint32_t done = 0;
    do {
        const uint32_t n = length - done < kPieceSize ? length - done : kPieceSize;
        const uint8_t *from = text + done;  // a plain index lets the loop run in vector steps
        for (uint32_t i = 0; i < n; ++i) piece[i] = to_space(from[i]);
        so_text(d, done == 0, piece, static_cast<intptr_t>(n), done + n < length);
        done += n;
    } while (done < length);
}

// The memo file's reads from a position: as a plain memo file is read, or,
// for a protected table, a unit at a time and descrambled.
class MemoReads {
public:
    explicit MemoReads(CharStream *memo) : memo_(memo) {}
    bool seek(uint32_t pos) {
        pos_ = pos;
        return memo_->key != 0 || VwBlockSeek(memo_->block, pos, 0) == 0;
    }
    uint32_t read_on(uint8_t *dst, uint32_t wanted, bool *failed) {
        if (memo_->key == 0) return block_read_on(memo_->block, dst, wanted, failed);
        const uint32_t got = keyed_read(memo_, pos_, dst, wanted, failed);
        pos_ += got;
        return got;
    }
    // One read of the host's, as an unchecked entry always was; false when
    // it failed.
    bool read_once(uint8_t *dst, uint32_t wanted, uint16_t *got) {
        if (memo_->key == 0) return VwBlockRead(memo_->block, dst, static_cast<uint16_t>(wanted), got) == 0;
        bool failed = false;
        *got = static_cast<uint16_t>(read_on(dst, wanted, &failed));
        return !failed;
    }

private:
    CharStream *memo_;
    uint32_t pos_ = 0;
};

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A memo or BLOB field as stored in the record: the leader, then the
// descriptor.
struct StoredField {
    const uint8_t *leader = nullptr;
    uint32_t leader_length = 0;
    uint32_t descriptor = 0;    // index byte and block offset
    uint32_t stored = 0;        // the value's length
    uint16_t modification = 0;  // the memo file's entry carries it too
};

// The field's parts; false for a field too small for a descriptor.
bool split_field(const uint8_t *bytes, uint32_t size, StoredField &f) {
    if (size < static_cast<uint32_t>(layout::kMemoDescriptorSize)) return false;
    f.leader = bytes;
    f.leader_length = size - layout::kMemoDescriptorSize;
    f.descriptor = le32(bytes + f.leader_length);
    f.stored = le32(bytes + f.leader_length + 4);
    f.modification = le16(bytes + f.leader_length + 8);
    return true;
}

// Where a value's data lies, or the damage that keeps it from being read.
struct Located {
    uintptr_t damage;  // 0, or the PDX_DAMAGE_ kind
    uint32_t data_pos;
};

// Reads the memo file's entry of the value: its pointer entry, and for a
// host that takes damage reports all of it, or the header of a block the
// value has to itself, so that an entry of another value is seen.
Located locate_data(PdxData *d, const StoredField &f) {
    MemoReads memo(d->memoStream);
    const uint32_t block = f.descriptor & layout::kMemoBlockMask;
    const auto index = static_cast<uint8_t>(f.descriptor);
    const bool checked = d->damageRoutine != nullptr;
    const bool single = index == layout::kMemoSingleIndex;
    if (single && !checked) return {0, block + layout::kMemoSingleData};
    const uint32_t entry_pos = single ? block : block + layout::kMemoPointerTable + layout::kMemoPointerSize * index;
    const uint32_t entry_size = single ? layout::kMemoSingleData : checked ? layout::kMemoPointerSize
                                                                           : layout::kMemoPointerRead;
    if (!memo.seek(entry_pos)) return {PDX_DAMAGE_MEMO_READ, 0};
    // Unchecked, the entry is one read, as it always was.
    bool failed = false;
    if (checked) {
        d->memoBufLen = static_cast<uint16_t>(memo.read_on(d->memoBuf, entry_size, &failed));
    } else {
        failed = !memo.read_once(d->memoBuf, entry_size, &d->memoBufLen);
    }
    if (failed) return {PDX_DAMAGE_MEMO_READ, 0};
    if (d->memoBufLen == 0 || (checked && d->memoBufLen < entry_size)) return {PDX_DAMAGE_MEMO_OUTSIDE, 0};
    const uint8_t *e = d->memoBuf;
    if (single) {
        const bool same = e[0] == layout::kMemoSingleType && le32(e + 3) == f.stored && le16(e + 7) == f.modification;
        return {same ? 0u : PDX_DAMAGE_MEMO_MISMATCH, block + layout::kMemoSingleData};
    }
    if (checked) {
        // b1 counts the 16-byte units the value reaches into, b4 its length
        // in the last of them.
        const uint32_t length = (e[1] - 1u) * layout::kMemoDataUnit + e[4];
        if (e[1] == 0 || length != f.stored || le16(e + 2) != f.modification) return {PDX_DAMAGE_MEMO_MISMATCH, 0};
    }
    return {0, block + layout::kMemoDataUnit * e[0]};
}

// The part of the stored value that is the cell: a formatted memo's text
// lies behind a prefix and before its formatting.
struct Span {
    uint32_t offset, length;
};
Span text_span(int16_t type, uint32_t stored) {
    if (type != PDX_TYPE_FMT_MEMO) return {0, stored};
    return {layout::kFmtMemoTextOffset, stored > layout::kFmtMemoOverhead ? stored - layout::kFmtMemoOverhead : 0};
}

// A value that lies in the memo file but reaches the host only as far as
// the record holds it.
bool beyond_leader(int16_t type, const StoredField &f) {
    return text_span(type, f.stored).length != 0 && f.stored > f.leader_length;
}

// What the leader holds of the cell's span: the leader keeps the stored
// value's first bytes.
Span leader_span(int16_t type, const StoredField &f) {
    const Span span = text_span(type, f.stored);
    const uint32_t from = span.offset < f.leader_length ? span.offset : f.leader_length;
    const uint32_t kept = f.leader_length - from;
    return {from, span.length < kept ? span.length : kept};
}

// Hands `length` bytes as they are in pieces of kWholePiece; the last piece
// of a value carries the more flag 0.
void deliver_whole(const PdxData *d, const uint8_t *bytes, uint32_t length, bool &first, bool last) {
    uint32_t done = 0;
    do {
        const uint32_t n = length - done < kWholePiece ? length - done : kWholePiece;
        so_text(d, first, reinterpret_cast<const char *>(bytes + done), static_cast<intptr_t>(n),
                !last || done + n < length);
        first = false;
        done += n;
    } while (done < length);
}

// Reports damage to the cell, which then ends with an empty piece: the
// whole of it when nothing came before.
void end_damaged(const PdxData *d, uintptr_t kind, bool &first) {
    report_cell_damage(d, kind);
    deliver_whole(d, kNothing, 0, first, true);
}

// Streams `length` bytes from `from` in the memo file through its stream's
// buffer, which nothing else uses.  A value that runs past the end of the
// file delivers the bytes that came; a seek or read that fails within the
// file ends it there, incomplete and reported (one that fails at its end,
// as a host may, is the end).
void stream_whole(PdxData *d, uint32_t from, uint32_t length) {
    MemoReads memo(d->memoStream);
    uint8_t *buffer = d->memoStream->buffer;
    bool first = true;
    if (!memo.seek(from)) {
        end_damaged(d, PDX_DAMAGE_MEMO_READ, first);
        return;
    }
    uint32_t left = length;
    do {
        const uint32_t wanted = left < kWholeRead ? left : kWholeRead;
        bool failed = false;
        const uint32_t got = memo.read_on(buffer, wanted, &failed);
        if (failed && got < wanted && uint64_t{from} + (length - left) + got < d->memoFileSize) {
            end_damaged(d, PDX_DAMAGE_MEMO_READ, first);
            return;
        }
        left = got < wanted ? 0 : left - got;
        // A value cut short right after a full read ends in an empty piece.
        deliver_whole(d, buffer, got, first, left == 0);
    } while (left > 0);
}

// The whole value of a memo or BLOB field.  Without the memo file, or when
// the value is short enough to be kept there, the leader holds it, or its
// first bytes.
void whole_cell(int16_t type, PdxData *d, const StoredField &f) {
    Span span = text_span(type, f.stored);
    bool first = true;
    if (span.length == 0 || d->hasMemo == 0 || f.stored <= f.leader_length) {
        if (beyond_leader(type, f)) report_cell_damage(d, PDX_DAMAGE_MEMO_MISSING);
        const Span kept = leader_span(type, f);
        deliver_whole(d, f.leader + kept.offset, kept.length, first, true);
        return;
    }
    const Located at = locate_data(d, f);
    if (at.damage != 0) {
        end_damaged(d, at.damage, first);
        return;
    }
    MemoReads memo(d->memoStream);
    if (type == PDX_TYPE_GRAPHIC && span.length >= kGraphicPrefix) {
        bool failed = false;
        uint8_t prefix[kGraphicPrefix];
        const bool placed = memo.seek(at.data_pos);
        const uint32_t got = placed ? memo.read_on(prefix, sizeof prefix, &failed) : 0;
        // A read that fails at the end of the file, as a host may, is its end.
        if (!placed || (failed && uint64_t{at.data_pos} + got < d->memoFileSize)) {
            end_damaged(d, PDX_DAMAGE_MEMO_READ, first);
            return;
        }
        // The file ends inside the prefix: not a byte of the image is there,
        // and the prefix's bytes are none of it.
        const uint32_t marked = got < sizeof kGraphicMark ? got : sizeof kGraphicMark;
        if (got > 0 && got < sizeof prefix && std::memcmp(prefix, kGraphicMark, marked) == 0) {
            end_damaged(d, PDX_DAMAGE_MEMO_CUT, first);
            return;
        }
        if (got == sizeof prefix && std::memcmp(prefix, kGraphicMark, sizeof kGraphicMark) == 0 &&
            le32(prefix + sizeof kGraphicMark) == span.length - kGraphicPrefix) {
            span = {kGraphicPrefix, span.length - kGraphicPrefix};
        }
    }
    const uint64_t start = uint64_t{at.data_pos} + span.offset;
    // What the memo file holds of the value counts against the pass's bound.
    uint64_t held = span.length;
    if (d->memoFileSize != kUnknownFileSize) {
        if (start >= d->memoFileSize) {
            end_damaged(d, PDX_DAMAGE_MEMO_OUTSIDE, first);
            return;
        }
        if (start + held > d->memoFileSize) {
            report_cell_damage(d, PDX_DAMAGE_MEMO_CUT);
            held = d->memoFileSize - start;
        }
    }
    if (held > d->wholeLeft) {
        end_damaged(d, PDX_DAMAGE_MEMO_SHARED, first);
        return;
    }
    d->wholeLeft -= static_cast<uint32_t>(held);
    stream_whole(d, static_cast<uint32_t>(start), span.length);
}

// A host may deliver less than it was asked for: read on until the buffer
// is full or the file ends.  A read that fails keeps what came before it.
int myread(MemoReads &memo, PdxData *d) {
    bool failed = false;
    d->memoBufLen = static_cast<uint16_t>(memo.read_on(d->memoBuf, kLongestRead, &failed));
    return failed ? -1 : 0;
}

}  // namespace

void memo_cell(int16_t type, PdxData *d, const uint8_t *bytes, uint32_t size) {
    StoredField f;
    if (!split_field(bytes, size, f)) {
        deliver_text(d, nullptr, 0);
        return;
    }
    if (d->valueMode == PDX_VALUES_WHOLE) {
        whole_cell(type, d, f);
        return;
    }
    if (d->hasMemo == 0) {
        if (beyond_leader(type, f)) report_cell_damage(d, PDX_DAMAGE_MEMO_MISSING);
        // Without the memo file the leader is the text, in one piece: all of
        // a memo's, filler included.  A formatted memo's leader starts with
        // its formatting; only what it holds of the text is text.
        const Span kept = type == PDX_TYPE_FMT_MEMO ? leader_span(type, f) : Span{0, f.leader_length};
        char text[kLeaderBufferSize];
        for (uint32_t i = 0; i < kept.length; ++i) text[i] = to_space(f.leader[kept.offset + i]);
        text[kept.length] = '\0';
        so_text(d, true, text, static_cast<intptr_t>(kept.length), false);
        return;
    }

    const Span span = text_span(type, f.stored);
    if (span.length == 0) {
        deliver_text(d, nullptr, 0);
        return;
    }
    // A memo no longer than the leader is kept there and not in the memo file.
    if (f.stored <= f.leader_length) {
        deliver_text(d, f.leader + span.offset, span.length);
        return;
    }
    const Located at = locate_data(d, f);
    uintptr_t damage = at.damage;
    // A read that fails once the text is in, as a host may at the end of
    // the file, costs nothing; before, what it left is not the memo.
    const uint32_t wanted = span.length < kLongestRead ? span.length : kLongestRead;
    MemoReads memo(d->memoStream);
    if (damage == 0 && (!memo.seek(at.data_pos + span.offset) || (myread(memo, d) != 0 && d->memoBufLen < wanted))) {
        damage = PDX_DAMAGE_MEMO_READ;
    }
    if (damage != 0) {
        report_cell_damage(d, damage);
        deliver_text(d, nullptr, 0);
        return;
    }
    if (d->memoBufLen < wanted) report_cell_damage(d, d->memoBufLen == 0 ? PDX_DAMAGE_MEMO_OUTSIDE : PDX_DAMAGE_MEMO_CUT);
    uint32_t length = span.length > kLongestRead ? kLongCut : span.length;
    if (length > d->memoBufLen) length = d->memoBufLen;
    deliver_text(d, d->memoBuf, length);
}

void blob_cell(int16_t type, PdxData *d, const uint8_t *bytes, uint32_t size) {
    if (d->valueMode == PDX_VALUES_WHOLE) {
        StoredField f;
        if (split_field(bytes, size, f)) {
            whole_cell(type, d, f);
        } else {
            bool first = true;
            deliver_whole(d, kNothing, 0, first, true);
        }
        return;
    }
    const int entry = type == PDX_TYPE_BLOB ? 0 : type - 14;
    char label[kLabelSize];
    std::memcpy(label, PdxInit[entry], sizeof label);
    so_cell(d, label);
}

}  // namespace pdx
