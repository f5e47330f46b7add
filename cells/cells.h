// The cell decoders.  The walk takes each field's stored bytes from the
// table stream as one span and hands them to the field's decoder, which
// gives the host one cell.  curField names the field being decoded.
#pragma once

#include <cstdint>

#include "pdxfilter.h"

namespace pdx {

// The decoders a field can have.
enum class Decode : uint8_t {
    Text, Date, Short, Double, Memo, FmtMemo, Blob, Long, Logical, Bcd, Bytes, Empty
};

// How the walk reads one field: its decoder and how many stored bytes it
// takes from the record.
struct FieldStep {
    Decode decode;
    uint32_t size;
};

// A field's decoder and size, as the type table (cells/types.h) gives them
// for its type code in the table's version.
FieldStep field_step(const PdxData *d, int16_t i);

// The most bytes one field takes: a size byte's worth.
inline constexpr uint32_t kLargestField = 255;

// Memo cells: text from the memo file, in pieces.  BLOB cells: a label, or
// with whole values the stored bytes in pieces.
void memo_cell(int16_t type, PdxData *d, const uint8_t *bytes, uint32_t size);
void blob_cell(int16_t type, PdxData *d, const uint8_t *bytes, uint32_t size);

// The decoders of the Paradox 5 and 7 types BCD and bytes; those of long
// integers (times and autoincrements too) and logicals are inline with the
// fixed-width ones.
void bcd_cell(PdxData *d, const uint8_t *bytes);
void bytes_cell(PdxData *d, const uint8_t *bytes, uint32_t size);

// The field's stored size: one byte in the header, 0 to 255.
inline uint32_t field_size(const PdxData *d, int16_t i) {
    return static_cast<uint16_t>(d->fields[i].size) & 0xFFu;
}

}  // namespace pdx
