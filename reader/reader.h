// The table reader's internal interface: the memo file's open and close, and
// the step from one data block of the chain into the next.
#pragma once

#include <cstdint>

#include "pdxfilter.h"

namespace pdx {

// Opens the memo file into memoStream: by its name, else beside the table
// file.  0, or -1 when it cannot be opened.
int pdx_open_up(const char *name, PdxData *d);
int pdx_close_up(PdxData *d);

// tableFileSize when the host could not tell it.
inline constexpr uint32_t kUnknownFileSize = ~uint32_t{0};

inline bool is_memo_type(int16_t type) { return type == PDX_TYPE_MEMO || type == PDX_TYPE_FMT_MEMO; }
inline bool is_blob_type(int16_t type) {
    return type == PDX_TYPE_BLOB || type == PDX_TYPE_OLE || type == PDX_TYPE_GRAPHIC;
}

// BLOB values lie in the memo file as memos do, but only whole values read
// them: a table with BLOB fields and no memo field uses its memo file
// (hasMemo) in whole-value mode only (blobMemoName).  Tables with memo
// fields keep what VwStreamOpen found.
inline void choose_memo_file_use(PdxData *d) {
    if (d->blobMemoName == 1) d->hasMemo = d->valueMode == PDX_VALUES_WHOLE ? 1 : 0;
}

// Enters block curBlock, which lies at block_pos and was reached from block
// `from` (0 when it starts the chain): reads its header and sets nextBlock,
// prevBlock, lastRecordPos and nextBlockPos, and counts it in blocksEntered.
// Blocks of the chain without records are stepped over (curBlock follows).
// curBlock becomes 0 when the chain ends in them, or when it comes back to
// block 1 or to the block it left, or enters more blocks than the file
// holds: a loop.  The stream is left on the first record.
void enter_block(PdxData *d, uint32_t block_pos, uint16_t from);

}  // namespace pdx
