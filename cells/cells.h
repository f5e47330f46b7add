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

// The one place where a field's type code, and the table's version, choose
// its decoder.
FieldStep field_step(const PdxData *d, int16_t i);

// The most bytes one field takes: a size byte's worth.
inline constexpr uint32_t kLargestField = 255;

// Memo cells: text from the memo file, in pieces.  BLOB cells: a label, or
// with whole values the stored bytes in pieces.
void memo_cell(int16_t type, PdxData *d, const uint8_t *bytes, uint32_t size);
void blob_cell(int16_t type, PdxData *d, const uint8_t *bytes, uint32_t size);
int myread(CharStream *memo, PdxData *d);

// The types of Paradox 5 and 7 (version bytes 10 and up): how their cells
// arrive.  The sub-kind of each is its type code.
inline constexpr int16_t kWidthOfSize = -1;  // the display width is the stored size
struct V5Type {
    int16_t type;
    int16_t width;  // display width, or kWidthOfSize
    uint16_t cellKind;
    uint16_t cellFlag;  // 1 for numbers
};
bool reads_v5_types(const PdxData *d);
// The entry of a 5.x/7.x type, or null when the table's version does not
// have it.
const V5Type *v5_type(const PdxData *d, int16_t type);
// A BCD field's size byte is its number of decimals, at most 32.
uint32_t bcd_decimals(const PdxField &f);
// Their decoders; those of long integers (times and autoincrements too) and
// logicals are inline with the fixed-width ones.
void bcd_cell(PdxData *d, const uint8_t *bytes);
void bytes_cell(PdxData *d, const uint8_t *bytes, uint32_t size);

// The field's stored size: one byte in the header, 0 to 255.
inline uint32_t field_size(const PdxData *d, int16_t i) {
    return static_cast<uint16_t>(d->fields[i].size) & 0xFFu;
}

}  // namespace pdx
