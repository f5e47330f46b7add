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

// The field's stored size: one byte in the header, 0 to 255.
inline uint32_t field_size(const PdxData *d) {
    return static_cast<uint16_t>(d->fields[d->curField].size) & 0xFFu;
}

}  // namespace pdx
