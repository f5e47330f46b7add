// The field descriptions: one PdxFieldDef per field, between the begin and
// end calls, with the codes that say how the field's cells will arrive.
#include <cstring>

#include "base/so_routines.h"
#include "cells/types.h"
#include "reader/reader.h"
#include "stream/char_stream.h"

namespace {

using namespace pdx;

constexpr uint16_t kDefSize = sizeof(PdxFieldDef);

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
    bool failed = false;
    for (int16_t i = 0; i < d->fieldCount; ++i) {
        PdxFieldDef def{};
        def.defSize = kDefSize;
        def.width = d->fields[i].width;
        read_name(s, def.name);
        // A failed read leaves this name and the ones after it cut short.
        if (!failed && failed_within_file(d)) {
            failed = true;
            report_damage(d, PDX_DAMAGE_TABLE_READ, i, static_cast<uint32_t>(static_cast<int32_t>(d->namesPos)));
        }
        describe(def, d->fields[i], d);
        so_field_def(d, &def);
    }
    so_fields_end(d);
    VwCharSeek(s, resume, 0);
}

}  // namespace

extern "C" int32_t VwStreamSection(CharStream *s, PdxData *d) {
    if (!table_open(d)) return 0;  // a table that was refused
    d->tableStream = s;
    so_section_kind(d);
    SetUpCellWidths(d);
    so_date_base(d);
    return 0;
}
