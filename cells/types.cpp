// The type table, and what the walk and the descriptions take from it.
#include "cells/types.h"

#include <algorithm>
#include <array>

#include "base/table_layout.h"

namespace pdx {

namespace {

// Versions are unsigned, so a first version of 0 lets the test in type_rule pass for every table.
constexpr uint8_t kEvery = 0;
constexpr uint8_t kV5 = layout::kFirstVersion5;
constexpr uint16_t kLeaderWidth = 0;  // unused with WidthRule::OfLeader
constexpr int16_t kMemoWidthLimit = 30;
// Besides cutting the described width, this is the cell parameter in kLabelCodes.
constexpr int16_t kBlobWidthLimit = 20;

// kParamOfSize is a marker, not a size: describe puts the field's own size in its place, so one
// constant serves text fields of every length.
constexpr CellCodes kTextCodes{PDX_CELL_TEXT, PDX_SUB_NONE, 0, kParamOfSize, 0};
constexpr CellCodes kDateCodes{PDX_CELL_INTEGER, PDX_SUB_DATE, 0x214100, 0x688, 0};
constexpr CellCodes kShortCodes{PDX_CELL_INTEGER, PDX_SUB_NONE, 0, 2, 1};
constexpr CellCodes kMoneyCodes{PDX_CELL_DOUBLE, PDX_SUB_MONEY, 8, 2, 1};
constexpr CellCodes kNumberCodes{PDX_CELL_DOUBLE, PDX_SUB_NONE, 0, 2, 1};
constexpr CellCodes kMemoCodes{PDX_CELL_PIECES, PDX_SUB_NONE, 0, 0, 0};
constexpr CellCodes kLabelCodes{PDX_CELL_TEXT, PDX_SUB_NONE, 0, kBlobWidthLimit, 0};
// With kSubOfType the description carries the field's type code, which is how binary, OLE and
// graphic fields share these codes and still differ in the result.
constexpr CellCodes kWholeBlobCodes{PDX_CELL_PIECES, kSubOfType, 0, 0, 0};
constexpr CellCodes v5_codes(uint16_t kind, uint16_t param, uint16_t flag) { return {kind, kSubOfType, 0, param, flag}; }

// The public info takes its cell kind from the preview codes. For a binary field it therefore says
// PDX_CELL_TEXT, although the description for whole values says PDX_CELL_PIECES.
constexpr TypeRule rule(int16_t type, uint8_t first, uint8_t value, uint16_t stored, const char *name, Decode decode,
                        WidthRule width_rule, int16_t width, int16_t limit, CellCodes preview, CellCodes whole,
                        bool size_in_every_version = false) {
    return {{type, first, value, stored, preview.kind, name}, decode, width_rule, width, limit, preview, whole,
            size_in_every_version};
}
// For types whose cells are described alike in both value modes: the codes are passed twice, and
// the limit of 0 means describe leaves the width uncut.
constexpr TypeRule same(int16_t type, uint8_t first, uint8_t value, uint16_t stored, const char *name, Decode decode,
                        WidthRule width_rule, int16_t width, CellCodes codes, bool size_in_every_version = false) {
    return rule(type, first, value, stored, name, decode, width_rule, width, 0, codes, codes, size_in_every_version);
}

// The display widths of the 5.x/7.x types: long 11, "true" and "false" 5,
// HH:MM:SS.mmm 12, YYYY-MM-DD HH:MM:SS.mmm 23, a sign, 32 digits and the
// point 34.
constexpr TypeRule kRules[] = {
    same(PDX_TYPE_TEXT, kEvery, PDX_VALUE_TEXT, 0, "text", Decode::Text, WidthRule::OfSize, 0, kTextCodes),
    same(PDX_TYPE_DATE, kEvery, PDX_VALUE_DATE, 4, "date", Decode::Date, WidthRule::Fixed, 14, kDateCodes),
    same(PDX_TYPE_SHORT, kEvery, PDX_VALUE_INTEGER, 0, "short", Decode::Short, WidthRule::Fixed, 9, kShortCodes),
    same(PDX_TYPE_MONEY, kEvery, PDX_VALUE_MONEY, 8, "money", Decode::Double, WidthRule::Fixed, 18, kMoneyCodes),
    same(PDX_TYPE_NUMBER, kEvery, PDX_VALUE_NUMBER, 8, "number", Decode::Double, WidthRule::Fixed, 15, kNumberCodes),
    rule(PDX_TYPE_MEMO, kEvery, PDX_VALUE_MEMO, 0, "memo", Decode::Memo, WidthRule::OfLeader, kLeaderWidth,
         kMemoWidthLimit, kMemoCodes, kMemoCodes),
    rule(PDX_TYPE_BLOB, kEvery, PDX_VALUE_BLOB, 0, "binary", Decode::Blob, WidthRule::OfLeader, kLeaderWidth,
         kBlobWidthLimit, kLabelCodes, kWholeBlobCodes),
    rule(PDX_TYPE_FMT_MEMO, kEvery, PDX_VALUE_MEMO, 0, "formatted memo", Decode::FmtMemo, WidthRule::OfLeader,
         kLeaderWidth, kMemoWidthLimit, kMemoCodes, kMemoCodes),
    rule(PDX_TYPE_OLE, kEvery, PDX_VALUE_BLOB, 0, "OLE", Decode::Blob, WidthRule::OfLeader, kLeaderWidth,
         kBlobWidthLimit, kLabelCodes, kWholeBlobCodes),
    rule(PDX_TYPE_GRAPHIC, kEvery, PDX_VALUE_BLOB, 0, "graphic", Decode::Blob, WidthRule::OfLeader, kLeaderWidth,
         kBlobWidthLimit, kLabelCodes, kWholeBlobCodes),
    same(PDX_TYPE_LONG, kV5, PDX_VALUE_INTEGER, 4, "long", Decode::Long, WidthRule::Fixed, 11,
         v5_codes(PDX_CELL_INTEGER, 0, 1)),
    same(PDX_TYPE_LOGICAL, kV5, PDX_VALUE_LOGICAL, 1, "logical", Decode::Logical, WidthRule::Fixed, 5,
         v5_codes(PDX_CELL_INTEGER, 0, 0)),
    same(PDX_TYPE_TIME, kV5, PDX_VALUE_TIME, 4, "time", Decode::Long, WidthRule::Fixed, 12,
         v5_codes(PDX_CELL_INTEGER, 0, 0)),
    same(PDX_TYPE_TIMESTAMP, kV5, PDX_VALUE_TIMESTAMP, 8, "timestamp", Decode::Double, WidthRule::Fixed, 23,
         v5_codes(PDX_CELL_DOUBLE, 0, 0)),
    same(PDX_TYPE_AUTOINC, kV5, PDX_VALUE_AUTOINC, 4, "autoincrement", Decode::Long, WidthRule::Fixed, 11,
         v5_codes(PDX_CELL_INTEGER, 0, 1)),
    // A BCD field's size byte holds its decimals: the value takes 17 bytes.
    same(PDX_TYPE_BCD, kV5, PDX_VALUE_DECIMAL, layout::kBcdStoredSize, "BCD", Decode::Bcd, WidthRule::Fixed, 34,
         v5_codes(PDX_CELL_TEXT, kParamDecimals, 1), true),
    same(PDX_TYPE_BYTES, kV5, PDX_VALUE_BYTES, 0, "bytes", Decode::Bytes, WidthRule::OfSize, 0,
         v5_codes(PDX_CELL_PIECES, 0, 0)),
};

// The public parts copied out of kRules at compile time, in the same order, because hosts get a
// plain array of PdxTypeInfo without the internal members of TypeRule.
constexpr auto kInfos = [] {
    std::array<PdxTypeInfo, std::size(kRules)> infos{};
    for (size_t i = 0; i < infos.size(); ++i) infos[i] = kRules[i].info;
    return infos;
}();

// Looks a code up whatever the table's version. field_step needs this for a type that is too new
// for the table but still has a known stored size.
const TypeRule *any_version_rule(int16_t type) {
    for (const TypeRule &r : kRules) {
        if (r.info.type == type) return &r;
    }
    return nullptr;
}

}  // namespace

const TypeRule *type_rule(uint16_t version, int16_t type) {
    const TypeRule *r = any_version_rule(type);
    // A known code in too old a table gives null just as an unknown code does, so callers handle
    // both in one branch.
    return r != nullptr && version >= r->info.firstVersion ? r : nullptr;
}

const PdxTypeInfo *type_infos(size_t *count) {
    *count = kInfos.size();
    // The array is static: the pointer stays valid while the library is loaded, and the caller
    // must not free it.
    return kInfos.data();
}

uint32_t bcd_decimals(const PdxField &f) {
    // The mask keeps the size byte alone, without any sign extension. The cap keeps bcd_cell's
    // subtraction of the decimals from 32 from wrapping: a size byte of 40 counts as 32 decimals,
    // which leaves no whole digits.
    return std::min(static_cast<uint32_t>(f.size & 0xFF), layout::kBcdDigits);
}

// Pairs the decoder of field i with the number of bytes its value takes in the record; a wrong
// size here would misplace the fields after it.
FieldStep field_step(const PdxData *d, int16_t i) {
    const int16_t type = d->fields[i].type;
    const uint32_t size = field_size(d, i);
    if (const TypeRule *r = type_rule(d->version, type)) {
        // A fixed stored size wins over the field's own: a BCD field with size byte 4 has 4
        // decimals but takes 17 bytes. Text, memo and bytes fields store 0 in the rule and use the
        // field's size.
        return {r->decode, r->info.storedSize != 0 ? r->info.storedSize : size};
    }
    // A code without a decoder gives an empty cell past its bytes.
    const TypeRule *later = any_version_rule(type);
    // In an older table a BCD code still takes its 17 bytes, while a long, whose rule lacks the
    // flag, takes what field_size gives, as does a code found nowhere in kRules.
    return {Decode::Empty, later != nullptr && later->sizeInEveryVersion ? later->info.storedSize : size};
}

int16_t display_width(const PdxData *d, int16_t type, int16_t size) {
    const TypeRule *r = type_rule(d->version, type);
    if (r == nullptr) return size;
    switch (r->widthRule) {
    case WidthRule::Fixed: return r->width;
    case WidthRule::OfSize: return size;
    // The descriptor at the end of the field is not text, so only the leader before it counts
    // towards the width.
    case WidthRule::OfLeader: return static_cast<int16_t>(size - layout::kMemoDescriptorSize);
    }
    // Reached only for a value outside the three enumerators, which no entry of kRules has.
    return size;
}

// The caller must have set def.width and zeroed the cell codes beforehand: the width is only ever
// lowered here, and a field without a decoder returns with everything untouched.
void describe(PdxFieldDef &def, const PdxField &f, const PdxData *d) {
    const TypeRule *r = type_rule(d->version, f.type);
    if (r == nullptr) return;  // no decoder: the codes stay zero
    const CellCodes &c = d->valueMode == PDX_VALUES_WHOLE ? r->whole : r->preview;
    def.cellKind = c.kind;
    def.cellSubKind = c.subKind == kSubOfType ? static_cast<uint16_t>(f.type) : c.subKind;
    def.cellFormat = c.format;
    // The markers are resolved before anything reaches the host. A text field of size 25 gets the
    // parameter 25, a BCD field with size byte 4 gets 4, and a date keeps the constant from its
    // codes.
    def.cellParam = c.param == kParamOfSize     ? static_cast<uint16_t>(f.size)
                    : c.param == kParamDecimals ? static_cast<uint16_t>(bcd_decimals(f))
                                                : c.param;
    def.cellFlag = c.flag;
    // A memo 240 wide is described as 30 and one 12 wide stays 12; a limit of 0 has to be tested
    // first, or it would cut every such width to nothing.
    if (r->widthLimit != 0 && def.width > r->widthLimit) def.width = r->widthLimit;
}

}  // namespace pdx
