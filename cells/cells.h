// The cell decoders.  Each takes its field's stored bytes from tableStream,
// where the stream stands, and hands one cell to the host.  curField names
// the field being decoded.
#pragma once

#include <cstdint>

#include "pdxfilter.h"

namespace pdx {

void text_cell(PdxData *d);
int date_cell(PdxData *d);
void int_cell(PdxData *d);
void money_cell(PdxData *d);
void number_cell(PdxData *d);
int read_double(PdxData *d);

void memo_cell(int16_t type, PdxData *d);
void skip_cell(int16_t type, PdxData *d);
int myread(CharStream *memo, PdxData *d);

// An empty cell for a type code without a decoder, past the field's bytes.
void unknown_cell(int16_t type, PdxData *d);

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
// The one place that decodes a 5.x/7.x type code: by the table's version,
// its decoder or the empty cell of a code without one.
void v5_cell(int16_t type, PdxData *d);

// The field's stored size: one byte in the header, 0 to 255.
inline uint32_t field_size(const PdxData *d) {
    return static_cast<uint16_t>(d->fields[d->curField].size) & 0xFFu;
}

}  // namespace pdx
