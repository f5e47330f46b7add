// The record walk: every record of the table, cell by cell, following the
// chain of data blocks, with a mark after each record.
#include "cells/decode.h"
#include "filter/pdx_data.h"
#include "filter/so_routines.h"
#include "reader/reader.h"
#include "reader/table_layout.h"
#include "stream/char_stream.h"

namespace pdx {

namespace {

uint32_t block_position(const PdxData *d, uint16_t block) {
    return (block - 1u) * d->blockSize + d->firstBlockPos;
}

// Reads the block header at block_pos; true when the block holds a record.
bool read_block_header(PdxData *d, uint32_t block_pos) {
    VwCharSeek(d->tableStream, block_pos, 0);
    d->nextBlock = fget_short(d);
    d->prevBlock = fget_short(d);
    const uint16_t last = fget_short(d);
    d->lastRecordPos = last + block_pos + layout::kBlockHeaderSize;
    // Block numbers are unsigned; only 0 ends the chain.
    d->nextBlockPos = d->nextBlock != 0 ? block_position(d, d->nextBlock) : 0;
    // A block whose records were all deleted stays in the chain with minus
    // the record size as its last-record offset.
    return d->recordSize == 0 || static_cast<uint16_t>(last + d->recordSize) != 0;
}

// How many data blocks start within the table file: no sound chain enters
// more.  Block numbers are 16 bits, so a file of unknown size has at most
// 65,535 of them.
uint32_t blocks_in_file(const PdxData *d) {
    constexpr uint32_t kBlockNumbers = 0xFFFF;
    if (d->tableFileSize == kUnknownFileSize) return kBlockNumbers;
    if (d->tableFileSize <= d->firstBlockPos) return 0;
    const uint32_t n = (d->tableFileSize - d->firstBlockPos - 1) / d->blockSize + 1;
    return n < kBlockNumbers ? n : kBlockNumbers;
}

}  // namespace

void enter_block(PdxData *d, uint32_t block_pos, uint16_t from) {
    for (;;) {
        const bool has_record = read_block_header(d, block_pos);
        // Past the end of the chain (block 0) there is nothing to check.
        if (d->curBlock == 0) return;
        // A header that could not be read says nothing of the chain.
        if (char_failed(d->tableStream)) {
            d->curBlock = 0;
            return;
        }
        // The chain starts at block 1 and enters each block once: a way back
        // to block 1 or to the block just left, or more blocks entered than
        // the file holds, is a loop (the file's size bounds it without a
        // record of the blocks seen).  Back links are not needed to follow
        // the chain and are not checked.
        if (from != 0 &&
            (d->curBlock == 1 || d->curBlock == from || d->blocksEntered >= blocks_in_file(d))) {
            d->curBlock = 0;
            return;
        }
        ++d->blocksEntered;
        if (has_record) return;
        if (d->nextBlock == 0) {
            d->curBlock = 0;  // the chain ends in empty blocks
            return;
        }
        from = d->curBlock;
        d->curBlock = d->nextBlock;
        block_pos = d->nextBlockPos;
    }
}

namespace {

// Every record of a table takes as many bytes as the one just read.  The
// walk goes on only over records that take at least one byte for each cell
// they give (so no file yields more cells than it has bytes) and that fit a
// block: records of no bytes, of fields of no bytes, or longer than a block
// end it after the first.
bool walkable(const PdxData *d, uint32_t length) {
    const uint32_t cells = d->fieldCount > 0 ? static_cast<uint32_t>(d->fieldCount) : 0;
    return length != 0 && length >= cells && length <= d->blockSize - layout::kBlockHeaderSize;
}

// A record's plan: the step of every field, made once per reading run so
// that the walk chooses each field's decoder once, not once a record.
struct RecordPlan {
    FieldStep steps[PDX_MAX_FIELDS];
    int16_t fields = 0;
    uint32_t size = 0;  // the bytes of all steps together
    bool size_walkable = false;  // walkable(d, size)
};

void make_plan(const PdxData *d, RecordPlan &plan) {
    plan.fields = d->fieldCount > 0 ? d->fieldCount : 0;
    plan.size = 0;
    for (int16_t i = 0; i < plan.fields; ++i) {
        plan.steps[i] = field_step(d, i);
        plan.size += plan.steps[i].size;
    }
    plan.size_walkable = walkable(d, plan.size);
}

// Inline in the walk's loop, as is read_record: a call of either a record
// would set up their buffers' frame once a record.
[[gnu::always_inline]] inline void read_fields(PdxData *d, const RecordPlan &plan) {
    CharStream *s = d->tableStream;
    if (char_in_buffer(s, plan.size)) {
        // The whole record lies in the buffer: no refill comes between its
        // fields, so they are stepped through without a check each.
        const uint8_t *at = char_take(s, plan.size);
        int16_t i = 0;
        for (const FieldStep *step = plan.steps, *end = step + plan.fields; step != end; ++step) {
            d->curField = i++;
            decode_cell(d, *step, at);
            at += step->size;
        }
        return;
    }
    uint8_t scratch[kLargestField];
    for (int16_t i = 0; i < plan.fields; ++i) {
        d->curField = i;
        decode_cell(d, plan.steps[i], char_span(s, plan.steps[i].size, scratch));
    }
}

// The walk is over when the count is reached, when the chain has ended
// (block numbers start at 1), or when the next record would start at or
// past the end of the file: a header may claim more records than the file
// holds.
bool walk_done(PdxData *d) {
    return records_read(d) == record_count(d) || d->curBlock == 0 ||
           VwCharAtEnd(d->tableStream);
}

// A block yields only records that lie within it.
bool next_fits_block(const PdxData *d, uint32_t length) {
    const uint64_t block_end = uint64_t{block_position(d, d->curBlock)} + d->blockSize;
    return uint64_t{d->recordPos} + length <= block_end;
}

void end_run(PdxData *d) {
    d->sequential = 0;
    if (d->hasMemo == 1) pdx_close_up(d);
}

[[gnu::always_inline]] inline CharStream *read_record(CharStream *s, uint32_t offset, PdxData *d, const RecordPlan &plan) {
    d->tableStream = s;
    // Outside a reading run the memo file is closed: open it for this record.
    bool opened_here = false;
    if (d->sequential == 0) {
        VwCharSeek(s, offset, 0);
        if (d->hasMemo == 1) {
            if (pdx_open_up(d->memoName, d) == -1) {
                d->hasMemo = 0;
            } else {
                opened_here = true;
            }
        }
    }
    read_fields(d, plan);
    if (d->sequential == 1) {
        d->recordPos = char_tell(s);
        const uint32_t length = d->recordPos - offset;
        // A record read whole takes the plan's bytes, so its test was made
        // with the plan.
        const bool can_walk = length == plan.size ? plan.size_walkable : walkable(d, length);
        // After a failed read the stream's position is not a record's.
        if (char_failed(s) || !can_walk) {
            d->curBlock = 0;
        } else if (d->recordPos > d->lastRecordPos || !next_fits_block(d, length)) {
            // The record that starts at lastRecordPos is the block's last;
            // so is the last one that ends within the block.
            const uint16_t left = d->curBlock;
            d->curBlock = d->nextBlock;
            enter_block(d, d->nextBlockPos, left);
            d->recordPos = char_tell(s);
        }
    }
    if (opened_here) pdx_close_up(d);
    set_records_read(d, records_read(d) + 1);
    d->stopFlag = static_cast<uint16_t>(so_mark(d, PDX_MARK_RECORD, offset));
    return s;
}

}  // namespace

}  // namespace pdx

using namespace pdx;

extern "C" {

CharStream *VwStreamReadRecord(CharStream *s, uint32_t offset, PdxData *d) {
    RecordPlan plan;
    make_plan(d, plan);
    return read_record(s, offset, d, plan);
}

int32_t VwStreamRead(CharStream *s, PdxData *d) {
    d->sequential = 1;
    d->tableStream = s;
    d->stopFlag = 0;
    if (d->hasMemo == 1 && pdx_open_up(d->memoName, d) == -1) d->hasMemo = 0;
    RecordPlan plan;
    make_plan(d, plan);
    while (d->stopFlag == 0) {
        if (walk_done(d)) {
            d->stopFlag = static_cast<uint16_t>(so_mark(d, PDX_MARK_END, 0));
            end_run(d);
            return 0;
        }
        read_record(s, d->recordPos, d, plan);
        d->curField = 0;
    }
    end_run(d);
    return 0;
}

int32_t VwStreamTell(CharStream *s, uint32_t *position) {
    *position = VwCharTell(s);
    return 0;
}

int32_t VwStreamSeek(CharStream *s, uint32_t *position) {
    return static_cast<int16_t>(VwCharSeek(s, *position, 0));
}

}  // extern "C"
