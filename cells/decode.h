// The dispatch of one field's bytes to its decoder: a switch, so that the
// fixed-width decoders, which make up most records, are inline here.
#pragma once

#include "cells/cells.h"
#include "cells/fixed_cells.h"

namespace pdx {

// Forced inline: left to itself the compiler makes it a call a field once
// the record's loop grows.
[[gnu::always_inline]] inline void decode_cell(PdxData *d, const FieldStep &step, const uint8_t *bytes) {
    switch (step.decode) {
    case Decode::Text: text_cell(d, bytes, step.size); return;
    case Decode::Date: date_cell(d, bytes); return;
    case Decode::Short: int_cell(d, bytes, step.size); return;
    case Decode::Double: double_cell(d, bytes); return;
    case Decode::Memo: memo_cell(PDX_TYPE_MEMO, d, bytes, step.size); return;
    case Decode::FmtMemo: memo_cell(PDX_TYPE_FMT_MEMO, d, bytes, step.size); return;
    case Decode::Blob: blob_cell(d->fields[d->curField].type, d, bytes, step.size); return;
    case Decode::Long: long_cell(d, bytes); return;
    case Decode::Logical: logical_cell(d, bytes); return;
    case Decode::Bcd: bcd_cell(d, bytes); return;
    case Decode::Bytes: bytes_cell(d, bytes, step.size); return;
    case Decode::Empty: so_cell(d, nullptr); return;
    }
    // Steps are made by field_step alone, which gives no other decoder: the
    // switch needs no range check.
    __builtin_unreachable();
}

}  // namespace pdx
