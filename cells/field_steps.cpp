// What each type code's field takes from a record, and which decoder gives
// its cell.
#include "cells/cells.h"
#include "reader/table_layout.h"

namespace pdx {

namespace {

constexpr uint32_t kDateSize = 4;
constexpr uint32_t kDoubleSize = 8;
constexpr uint32_t kLongSize = 4;
constexpr uint32_t kLogicalSize = 1;

// The types of Paradox 5 and 7, in a table of a version that has them.
FieldStep v5_step(int16_t type, uint32_t size) {
    switch (type) {
    case PDX_TYPE_LONG:
    case PDX_TYPE_TIME:
    case PDX_TYPE_AUTOINC: return {Decode::Long, kLongSize};
    case PDX_TYPE_LOGICAL: return {Decode::Logical, kLogicalSize};
    case PDX_TYPE_TIMESTAMP: return {Decode::Double, kDoubleSize};
    case PDX_TYPE_BCD: return {Decode::Bcd, layout::kBcdStoredSize};
    default: return {Decode::Bytes, size};
    }
}

}  // namespace

FieldStep field_step(const PdxData *d, int16_t i) {
    const int16_t type = d->fields[i].type;
    const uint32_t size = field_size(d, i);
    if (v5_type(d, type) != nullptr) return v5_step(type, size);
    switch (type) {
    case PDX_TYPE_TEXT: return {Decode::Text, size};
    case PDX_TYPE_DATE: return {Decode::Date, kDateSize};
    case PDX_TYPE_SHORT: return {Decode::Short, size};
    case PDX_TYPE_MONEY:
    case PDX_TYPE_NUMBER: return {Decode::Double, kDoubleSize};
    case PDX_TYPE_MEMO: return {Decode::Memo, size};
    case PDX_TYPE_FMT_MEMO: return {Decode::FmtMemo, size};
    case PDX_TYPE_BLOB:
    case PDX_TYPE_OLE:
    case PDX_TYPE_GRAPHIC: return {Decode::Blob, size};
    // A type code without a decoder gives an empty cell past its bytes; a
    // BCD field's size byte holds its number of decimals.
    case PDX_TYPE_BCD: return {Decode::Empty, layout::kBcdStoredSize};
    default: return {Decode::Empty, size};
    }
}

}  // namespace pdx
