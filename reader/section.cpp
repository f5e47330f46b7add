// The field descriptions: one PdxFieldDef per field, between the begin and
// end calls, with the codes that say how the field's cells will arrive.
#include <cstring>

#include "cells/cells.h"
#include "filter/so_routines.h"
#include "stream/char_stream.h"

namespace {

using namespace pdx;

constexpr uint16_t kDefSize = sizeof(PdxFieldDef);
constexpr int32_t kMemoWidthLimit = 30;
constexpr int32_t kBlobWidthLimit = 20;

struct Codes {
    uint16_t kind, subKind;
    uint32_t format;
    uint16_t param, flag;
};

void set_codes(PdxFieldDef &def, const Codes &c) {
    def.cellKind = c.kind;
    def.cellSubKind = c.subKind;
    def.cellFormat = c.format;
    def.cellParam = c.param;
    def.cellFlag = c.flag;
}

// Members a row leaves unset stay zero.  Whole BLOB values come in pieces,
// as memos do, with the type code setting bytes apart from text.
void describe(PdxFieldDef &def, const PdxField &f, const PdxData *d) {
    if (const V5Type *t = v5_type(d, f.type)) {
        const auto decimals = static_cast<uint16_t>(f.type == PDX_TYPE_BCD ? bcd_decimals(f) : 0);
        set_codes(def, {t->cellKind, static_cast<uint16_t>(f.type), 0, decimals, t->cellFlag});
        return;
    }
    const bool whole = d->valueMode == PDX_VALUES_WHOLE;
    switch (f.type) {
    case PDX_TYPE_TEXT: set_codes(def, {11, 0, 0, static_cast<uint16_t>(f.size), 0}); break;
    case PDX_TYPE_DATE: set_codes(def, {0, 6, 0x214100, 0x688, 0}); break;
    case PDX_TYPE_SHORT: set_codes(def, {0, 0, 0, 2, 1}); break;
    case PDX_TYPE_MONEY: set_codes(def, {4, 4, 8, 2, 1}); break;
    case PDX_TYPE_NUMBER: set_codes(def, {4, 0, 0, 2, 1}); break;
    case PDX_TYPE_MEMO:
    case PDX_TYPE_FMT_MEMO:
        set_codes(def, {12, 0, 0, 0, 0});
        if (def.width > kMemoWidthLimit) def.width = kMemoWidthLimit;
        break;
    case PDX_TYPE_BLOB:
    case PDX_TYPE_OLE:
    case PDX_TYPE_GRAPHIC:
        if (whole) {
            set_codes(def, {PDX_CELL_PIECES, static_cast<uint16_t>(f.type), 0, 0, 0});
        } else {
            set_codes(def, {11, 0, 0, kBlobWidthLimit, 0});
        }
        if (def.width > kBlobWidthLimit) def.width = kBlobWidthLimit;
        break;
    default: break;
    }
}

// Reads the next name up to its zero byte or the end of the file, keeping
// the first 39 characters.
void read_name(CharStream *s, char (&name)[PDX_FIELD_NAME_SIZE]) {
    size_t n = 0;
    for (int c = VwCharGetc(s); c != 0 && c != kEndOfData; c = VwCharGetc(s)) {
        if (n < sizeof name - 1) name[n++] = static_cast<char>(c);
    }
    name[n] = '\0';
}

void SetUpCellWidths(PdxData *d) {
    CharStream *s = d->tableStream;
    const uint32_t resume = VwCharTell(s);
    so_fields_begin(d);
    VwCharSeek(s, static_cast<uint32_t>(static_cast<int32_t>(d->namesPos)), 0);
    for (int16_t i = 0; i < d->fieldCount; ++i) {
        PdxFieldDef def{};
        def.defSize = kDefSize;
        def.width = d->fields[i].width;
        read_name(s, def.name);
        describe(def, d->fields[i], d);
        so_field_def(d, &def);
    }
    so_fields_end(d);
    VwCharSeek(s, resume, 0);
}

}  // namespace

extern "C" int32_t VwStreamSection(CharStream *s, PdxData *d) {
    d->tableStream = s;
    so_section_kind(d);
    SetUpCellWidths(d);
    so_date_base(d);
    return 0;
}
