// The record walk: every record of the table, cell by cell, following the
// chain of data blocks, with a mark after each record.
#include "base/pdx_data.h"
#include "base/so_routines.h"
#include "base/table_layout.h"
#include "cells/decode.h"
#include "reader/reader.h"
#include "stream/char_stream.h"

namespace pdx {

namespace {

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

// Whether block `block` starts within the table file.
bool block_in_file(const PdxData *d, uint16_t block) {
    if (d->tableFileSize == kUnknownFileSize) return true;
    return uint64_t{block - 1u} * d->blockSize + d->firstBlockPos < d->tableFileSize;
}

}  // namespace

uint32_t blocks_in_file(const PdxData *d) {
    constexpr uint32_t kBlockNumbers = 0xFFFF;
    if (d->tableFileSize == kUnknownFileSize) return kBlockNumbers;
    if (d->tableFileSize <= d->firstBlockPos) return 0;
    const uint32_t n = (d->tableFileSize - d->firstBlockPos - 1) / d->blockSize + 1;
    return n < kBlockNumbers ? n : kBlockNumbers;
}

ChainStep enter_block(PdxData *d, uint32_t block_pos, uint16_t from) {
    for (;;) {
        // Past the end of the chain (block 0) there is nothing to read.
        if (d->curBlock == 0) {
            read_block_header(d, block_pos);
            return ChainStep::End;
        }
        if (!block_in_file(d, d->curBlock)) {
            d->curBlock = 0;
            return ChainStep::Outside;
        }
        const bool has_record = read_block_header(d, block_pos);
        // A header that could not be read says nothing of the chain.
        if (char_failed(d->tableStream)) {
            d->curBlock = 0;
            return ChainStep::ReadFailed;
        }
        // The chain enters each block once: a way back to its first block or
        // to the block just left, or more blocks entered than the file holds,
        // is a loop (the file's size bounds it without a record of the
        // blocks seen).  Back links are not needed to follow the chain and
        // are not checked.
        if (from != 0 && (d->curBlock == d->firstBlock || d->curBlock == from ||
                          d->blocksEntered >= blocks_in_file(d))) {
            d->curBlock = 0;
            return ChainStep::Loop;
        }
        ++d->blocksEntered;
        if (has_record) return ChainStep::Entered;
        if (d->nextBlock == 0) {
            d->curBlock = 0;  // the chain ends in empty blocks
            return ChainStep::End;
        }
        from = d->curBlock;
        d->curBlock = d->nextBlock;
        block_pos = d->nextBlockPos;
    }
}

namespace {

// Damage that ends the walk, or a block's records, counts only while the
// header promises more records than `records_after`.
void report_early_end(const PdxData *d, uintptr_t kind, uint32_t position, uint32_t records_after) {
    if (records_after < record_count(d)) report_damage(d, kind, -1, position);
}

}  // namespace

void report_chain_step(const PdxData *d, ChainStep step, uint32_t block_pos, uint32_t records_after) {
    if (step == ChainStep::Entered) return;
    constexpr uintptr_t kKinds[] = {0, PDX_DAMAGE_CHAIN_END, PDX_DAMAGE_CHAIN_LOOP, PDX_DAMAGE_CHAIN_OUTSIDE,
                                    PDX_DAMAGE_TABLE_READ};
    report_early_end(d, kKinds[static_cast<int>(step)], block_pos, records_after);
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

// How a record's bytes came: all of them, cut short by the end of the file,
// or into a failed read.
enum class RecordBytes { Whole, Cut, Failed };

// Forced inline, as is read_record: a call of either a record would set up
// its frame once a record.
[[gnu::always_inline]] inline void decode_fields(PdxData *d, const RecordPlan &plan, const uint8_t *at) {
    int16_t i = 0;
    for (const FieldStep *step = plan.steps, *end = step + plan.fields; step != end; ++step) {
        d->curField = i++;
        decode_cell(d, *step, at);
        at += step->size;
    }
}

// A record across the end of the buffer is taken whole before any of its
// cells is given, so that a read failing within it gives none of them.  A
// record the file ends in is given with its missing bytes as 0xFF, unless
// the host takes damage reports.
[[gnu::noinline]] RecordBytes read_fields_across(PdxData *d, const RecordPlan &plan) {
    uint8_t record[PDX_MAX_FIELDS * kLargestField];
    const uint32_t got = char_read_across(d->tableStream, record, plan.size);
    if (failed_within_file(d)) return RecordBytes::Failed;
    if (got < plan.size && d->damageRoutine != nullptr) return RecordBytes::Cut;
    decode_fields(d, plan, record);
    return RecordBytes::Whole;
}

[[gnu::always_inline]] inline RecordBytes read_fields(PdxData *d, const RecordPlan &plan) {
    CharStream *s = d->tableStream;
    if (!char_in_buffer(s, plan.size)) return read_fields_across(d, plan);
    // The whole record lies in the buffer: no refill comes between its
    // fields, so they are stepped through without a check each.
    decode_fields(d, plan, char_take(s, plan.size));
    return RecordBytes::Whole;
}

// The walk is over when the count is reached, when the chain has ended
// (block numbers start at 1), or when the next record would start at or
// past the end of the file: a header may claim more records than the file
// holds.
bool walk_done(PdxData *d) {
    if (records_read(d) == record_count(d) || d->curBlock == 0) return true;
    if (!char_at_end(d->tableStream)) return false;
    report_damage(d, failed_within_file(d) ? PDX_DAMAGE_TABLE_READ : PDX_DAMAGE_CHAIN_OUTSIDE, -1, d->recordPos);
    return true;
}

// A block yields only records that lie within it.
bool next_fits_block(const PdxData *d, uint32_t length) {
    const uint64_t block_end = uint64_t{block_position(d, d->curBlock)} + d->blockSize;
    return uint64_t{d->recordPos} + length <= block_end;
}

// The memo file for a reading run or one record; a new pass of whole values
// may take as many bytes from it as it holds.
void open_memo_file(PdxData *d, bool new_pass) {
    if (pdx_open_up(d->memoName, d) == -1) {
        d->hasMemo = 0;
        return;
    }
    if (d->valueMode != PDX_VALUES_WHOLE) return;
    d->memoFileSize = block_file_size(d->memoStream->block);
    if (new_pass) d->wholeLeft = d->memoFileSize;
}

void end_run(PdxData *d) {
    d->sequential = 0;
    clear_state(d, PDX_STATE_BUSY);
    d->passRecords = records_read(d);
    if (d->hasMemo == 1) pdx_close_up(d);
}

// Moves the walk on after a record of `length` bytes that is not the
// plan's, is its block's last, or failed.
[[gnu::noinline]] void step_across(PdxData *d, uint32_t length, const RecordPlan &plan) {
    CharStream *s = d->tableStream;
    // A record read whole takes the plan's bytes, so its test was made with
    // the plan.
    const bool can_walk = length == plan.size ? plan.size_walkable : walkable(d, length);
    // Records read after this one, when the walk goes on.
    const uint32_t after = records_read(d) + 1;
    if (char_failed(s) || !can_walk) {
        // After a failed read the stream's position is not a record's.
        if (!char_failed(s)) report_early_end(d, PDX_DAMAGE_RECORD_PLACE, d->recordPos, after);
        d->curBlock = 0;
        return;
    }
    const bool last_in_block = d->recordPos > d->lastRecordPos;
    if (last_in_block || !next_fits_block(d, length)) {
        // The record that starts at lastRecordPos is the block's last; so is
        // the last one that ends within it.
        if (!last_in_block) report_early_end(d, PDX_DAMAGE_RECORD_PLACE, d->recordPos, after);
        const uint16_t left = d->curBlock;
        const uint32_t next_pos = d->nextBlockPos;
        d->curBlock = d->nextBlock;
        const ChainStep step = enter_block(d, next_pos, left);
        // A chain that ends is reported at the block it ends in.
        report_chain_step(d, step, step == ChainStep::End ? block_position(d, left) : next_pos, after);
        d->recordPos = char_tell(s);
    }
}

// The same; most records are the plan's and have the next one after them
// in their block: that test stays in the walk, the rest is a call.
[[gnu::always_inline]] inline void step_on(PdxData *d, uint32_t length, const RecordPlan &plan) {
    const bool usual = length == plan.size && plan.size_walkable && !char_failed(d->tableStream) &&
                       d->recordPos <= d->lastRecordPos && next_fits_block(d, length);
    if (!usual) step_across(d, length, plan);
}

[[gnu::always_inline]] inline CharStream *read_record(CharStream *s, uint32_t offset, PdxData *d, const RecordPlan &plan) {
    d->tableStream = s;
    d->recordAt = offset;
    // Outside a reading run the memo file is closed: open it for this record.
    bool opened_here = false;
    if (d->sequential == 0) {
        VwCharSeek(s, offset, 0);
        if (d->hasMemo == 1) {
            open_memo_file(d, true);
            opened_here = d->hasMemo == 1;
        }
    }
    const RecordBytes bytes = read_fields(d, plan);
    if (bytes != RecordBytes::Whole) {
        // Nothing of the record was given; the walk is over.
        report_damage(d, bytes == RecordBytes::Failed ? PDX_DAMAGE_TABLE_READ : PDX_DAMAGE_RECORD_CUT, -1, offset);
        if (d->sequential == 1) {
            // The walk ends where the stream stands, as after a record given.
            d->curBlock = 0;
            d->recordPos = char_tell(s);
        }
        if (opened_here) pdx_close_up(d);
        return s;
    }
    if (d->sequential == 1) {
        d->recordPos = char_tell(s);
        step_on(d, d->recordPos - offset, plan);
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
    if (!table_open(d)) return s;
    RecordPlan plan;
    make_plan(d, plan);
    d->tableState |= PDX_STATE_BUSY;
    // One record is a pass of its own, and the next run starts another.
    if (d->sequential == 0) clear_state(d, PDX_STATE_PASS);
    read_record(s, offset, d, plan);
    if (d->sequential == 0) clear_state(d, PDX_STATE_BUSY);
    return s;
}

int32_t VwStreamRead(CharStream *s, PdxData *d) {
    d->stopFlag = 0;
    // A table that was refused has nothing to give but the end.
    if (!table_open(d)) {
        d->stopFlag = static_cast<uint16_t>(so_mark(d, PDX_MARK_END, 0));
        return 0;
    }
    d->sequential = 1;
    d->tableStream = s;
    d->tableState |= PDX_STATE_BUSY;
    // A run that goes on from where the last one ended goes on with its
    // pass; one that starts elsewhere starts a new pass.
    const bool new_pass = (d->tableState & PDX_STATE_PASS) == 0 || records_read(d) != d->passRecords;
    d->tableState |= PDX_STATE_PASS;
    if (d->hasMemo == 1) open_memo_file(d, new_pass);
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
