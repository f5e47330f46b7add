// The table reader's internal interface: the memo file's open and close, and
// the step from one data block of the chain into the next.
#pragma once

#include <cstdint>

#include "pdxfilter.h"
#include "stream/char_stream.h"

namespace pdx {

// Opens the memo file into memoStream: by its name, else beside the table
// file.  0, or -1 when it cannot be opened.
int pdx_open_up(const char *name, PdxData *d);
int pdx_close_up(PdxData *d);

// BLOB values lie in the memo file as memos do, but only whole values read
// them: a table with BLOB fields and no memo field uses its memo file
// (hasMemo) in whole-value mode only (blobMemoName).  Tables with memo
// fields keep what VwStreamOpen found.
inline void choose_memo_file_use(PdxData *d) {
    if (d->blobMemoName == 1) d->hasMemo = d->valueMode == PDX_VALUES_WHOLE ? 1 : 0;
}

// The file offset of data block `block`: block numbers count from 1, at
// firstBlockPos.
inline uint32_t block_position(const PdxData *d, uint16_t block) {
    return (block - 1u) * d->blockSize + d->firstBlockPos;
}

// The table's state: accepted by VwStreamOpen; being read.
inline bool table_open(const PdxData *d) { return (d->tableState & PDX_STATE_OPEN) != 0; }
inline bool table_busy(const PdxData *d) { return (d->tableState & PDX_STATE_BUSY) != 0; }
inline void clear_state(PdxData *d, uint16_t bits) { d->tableState = static_cast<uint16_t>(d->tableState & ~bits); }

// A read of the table file that failed where the file still had bytes; one
// at the file's end, as a host may fail there, is its end.
inline bool failed_within_file(const PdxData *d) {
    const CharStream *s = d->tableStream;
    return char_failed(s) && (d->tableFileSize == kUnknownFileSize || s->bufPos < d->tableFileSize);
}

// How a step along the chain ended: in a block with records, or with the
// walk over (curBlock 0) for one of the reasons after it.
enum class ChainStep { Entered, End, Loop, Outside, ReadFailed };

// Enters block curBlock, which lies at block_pos and was reached from block
// `from` (0 when it starts the chain): reads its header and sets nextBlock,
// prevBlock, lastRecordPos and nextBlockPos, and counts it in blocksEntered.
// Blocks of the chain without records are stepped over (curBlock follows).
// curBlock becomes 0 when the chain ends in them, when a block lies outside
// the file, or when the chain comes back to its first block or to the block
// it left, or enters more blocks than the file holds: a loop.  The stream is
// left on the first record.
ChainStep enter_block(PdxData *d, uint32_t block_pos, uint16_t from);
// Reports a step that ended the walk before the record count, with
// `records_after` records read once the step is made.
void report_chain_step(const PdxData *d, ChainStep step, uint32_t block_pos, uint32_t records_after);
// How many data blocks start within the table file: no sound chain enters
// more.  Block numbers are 16 bits, so a file of unknown size has at most
// 65,535 of them.
uint32_t blocks_in_file(const PdxData *d);

}  // namespace pdx
