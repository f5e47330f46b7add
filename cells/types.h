// One entry per type code: everything the library does differently for a
// type is read from here (its decoder and stored size, its display width,
// the codes of its description), and hosts read the public part of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cells/cells.h"

namespace pdx {

// The codes of a field description (PdxFieldDef's cell members).
struct CellCodes {
    uint16_t kind, subKind;
    uint32_t format;
    uint16_t param, flag;
};
// Codes whose value a field gives rather than its type.
inline constexpr uint16_t kSubOfType = 0xFFFF;      // the type code
inline constexpr uint16_t kParamOfSize = 0xFFFF;    // the size byte
inline constexpr uint16_t kParamDecimals = 0xFFFE;  // a BCD field's decimals

enum class WidthRule : uint8_t { Fixed, OfSize, OfLeader };

struct TypeRule {
    PdxTypeInfo info;  // storedSize 0: the field's size byte
    Decode decode;
    WidthRule widthRule;
    int16_t width;        // WidthRule::Fixed
    int16_t widthLimit;   // in the description; 0 for none
    CellCodes preview;
    CellCodes whole;      // with whole values
    // Even in tables of an earlier version, where the code has no decoder,
    // the field takes storedSize bytes.
    bool sizeInEveryVersion;
};

// The rule of a field of `type` in a table of `version`, or null: the code
// has no decoder there, and its cells are empty.
const TypeRule *type_rule(uint16_t version, int16_t type);
// The public table, as PDX_REQ_TYPES hands it out.
const PdxTypeInfo *type_infos(size_t *count);

// A BCD field's size byte is its number of decimals, at most 32.
uint32_t bcd_decimals(const PdxField &f);
// A field's display width before its name widens it.
int16_t display_width(const PdxData *d, int16_t type, int16_t size);
// The cell codes of a field's description, and its width cut to its type's
// limit; the codes of a code without a decoder stay as they are (zero).
void describe(PdxFieldDef &def, const PdxField &f, const PdxData *d);

}  // namespace pdx
