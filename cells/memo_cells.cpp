// Memo cells (text from the memo file, in pieces) and BLOB cells (a label).
#include <cstring>

#include "cells/cells.h"
#include "filter/so_routines.h"
#include "reader/table_layout.h"
#include "stream/char_stream.h"

namespace pdx {

namespace {

constexpr uint32_t kPieceSize = 128;
constexpr uint32_t kLongestRead = PDX_MEMO_BUF_SIZE;
constexpr uint32_t kLongCut = 510;  // a text longer than the buffer is cut here
constexpr uint32_t kLeaderBufferSize = 512;
constexpr uint32_t kLabelSize = 18;  // 17 characters and a NUL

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

// Where the memo's data starts in the memo file, or false when the pointer
// entry cannot be read.
bool locate_data(PdxData *d, uint32_t descriptor, uint32_t *data_pos) {
    BlockFile *memo = d->memoStream->block;
    const uint32_t block = descriptor & layout::kMemoBlockMask;
    const auto index = static_cast<uint8_t>(descriptor);
    if (index == layout::kMemoSingleIndex) {
        *data_pos = block + layout::kMemoSingleData;
        return true;
    }
    VwBlockSeek(memo, block + layout::kMemoPointerTable + layout::kMemoPointerSize * index, 0);
    if (VwBlockRead(memo, d->memoBuf, layout::kMemoPointerRead, &d->memoBufLen) != 0 ||
        d->memoBufLen == 0) {
        return false;
    }
    *data_pos = block + layout::kMemoDataUnit * d->memoBuf[0];
    return true;
}

}  // namespace

// A host may deliver less than it was asked for: read on until the buffer
// is full or the file ends.
int myread(CharStream *memo, PdxData *d) {
    uint16_t total = 0;
    while (total < kLongestRead) {
        uint16_t got = 0;
        const auto wanted = static_cast<uint16_t>(kLongestRead - total);
        if (VwBlockRead(memo->block, d->memoBuf + total, wanted, &got) != 0) {
            d->memoBufLen = total;
            return -1;
        }
        if (got == 0) break;
        total = static_cast<uint16_t>(total + got);
    }
    d->memoBufLen = total;
    return 0;
}

void memo_cell(int16_t type, PdxData *d) {
    CharStream *s = d->tableStream;
    const uint32_t size = field_size(d);
    if (size < static_cast<uint32_t>(layout::kMemoDescriptorSize)) {
        VwCharSkip(s, size);
        deliver_text(d, nullptr, 0);
        return;
    }
    const uint32_t leader_length = size - layout::kMemoDescriptorSize;
    uint8_t leader[kLeaderBufferSize];
    VwCharRead(s, leader, leader_length);
    uint8_t descriptor[layout::kMemoDescriptorSize];
    VwCharRead(s, descriptor, sizeof descriptor);

    if (d->hasMemo == 0) {
        // Without the memo file the whole leader is the text, in one piece.
        char text[kLeaderBufferSize];
        for (uint32_t i = 0; i < leader_length; ++i) text[i] = to_space(leader[i]);
        text[leader_length] = '\0';
        so_text(d, true, text, static_cast<intptr_t>(leader_length), false);
        return;
    }

    const uint32_t stored = le32(descriptor + 4);
    uint32_t text_offset = 0;
    uint32_t length = stored;
    if (type == PDX_TYPE_FMT_MEMO) {
        text_offset = layout::kFmtMemoTextOffset;
        length = stored > layout::kFmtMemoOverhead ? stored - layout::kFmtMemoOverhead : 0;
    }
    if (length == 0) {
        deliver_text(d, nullptr, 0);
        return;
    }
    // A memo no longer than the leader is kept there and not in the memo file.
    if (stored <= leader_length) {
        deliver_text(d, leader + text_offset, length);
        return;
    }
    uint32_t data_pos = 0;
    if (!locate_data(d, le32(descriptor), &data_pos)) {
        deliver_text(d, nullptr, 0);
        return;
    }
    VwBlockSeek(d->memoStream->block, data_pos + text_offset, 0);
    if (myread(d->memoStream, d) != 0) d->memoBufLen = 0;
    if (length > kLongestRead) length = kLongCut;
    if (length > d->memoBufLen) length = d->memoBufLen;
    deliver_text(d, d->memoBuf, length);
}

void skip_cell(int16_t type, PdxData *d) {
    const int entry = type == PDX_TYPE_BLOB ? 0 : type - 14;
    VwCharSkip(d->tableStream, field_size(d));
    char label[kLabelSize];
    std::memcpy(label, PdxInit[entry], sizeof label);
    so_cell(d, label);
}

}  // namespace pdx
