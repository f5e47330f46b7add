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

// Reads the header of the data block at block_pos and sets nextBlock,
// prevBlock, lastRecordPos and nextBlockPos from it.  Blocks of the chain
// without records are stepped over (curBlock follows); when the chain ends
// in them, curBlock becomes 0.  The stream is left on the first record.
void enter_block(PdxData *d, uint32_t block_pos);

}  // namespace pdx
