// Calls of the host's SO routines: the library's own arguments, then the two
// user words.
#pragma once

#include <cstdint>
#include <type_traits>

#include "pdxfilter.h"

namespace pdx {

// The slot of an SO id: ids 14, 15 and 16 are stored out of order.
constexpr int so_slot(int id) {
    switch (id) {
    case 14: return 15;
    case 15: return 13;
    case 16: return 14;
    default: return id - 1;
    }
}

// Calls the routine registered for Id with its argument list Fn, or nothing
// when the slot holds SODummy.  Returns the routine's result, 0 for SODummy.
template <typename Fn, int Id, typename... Args>
inline intptr_t so_call(const PdxData *d, Args... args) {
    static_assert(Id >= 1 && Id <= PDX_SO_COUNT);
    const PdxRoutine routine = d->soRoutines[so_slot(Id)];
    if (routine == &SODummy) return 0;
    const Fn fn = reinterpret_cast<Fn>(routine);
    if constexpr (std::is_void_v<decltype(fn(args..., d->soUser1, d->soUser2))>) {
        fn(args..., d->soUser1, d->soUser2);
        return 0;
    } else {
        return static_cast<intptr_t>(fn(args..., d->soUser1, d->soUser2));
    }
}

// Tells the host's damage routine, if it registered one, what was damaged:
// the kind, the field (-1 for none) and the record's or block's offset.
inline void report_damage(const PdxData *d, uintptr_t kind, intptr_t field, uint32_t position) {
    if (d->damageRoutine == nullptr) return;
    reinterpret_cast<PdxDamageFn>(d->damageRoutine)(kind, field, uintptr_t{position}, d->soUser1, d->soUser2);
}
// Damage in the cell being decoded.
inline void report_cell_damage(const PdxData *d, uintptr_t kind) {
    report_damage(d, kind, d->curField, d->recordAt);
}

inline intptr_t so_mark(const PdxData *d, uintptr_t kind, uint32_t position) {
    return so_call<SOMarkFn, PDX_SO_MARK>(d, kind, uintptr_t{position});
}
inline void so_cell(const PdxData *d, const void *value) {
    so_call<SOCellFn, PDX_SO_CELL>(d, value);
}
inline void so_text(const PdxData *d, bool first, const char *text, intptr_t length, bool more) {
    if (first) {
        so_call<SOTextFn, PDX_SO_TEXT_START>(d, text, length, uintptr_t{more});
    } else {
        so_call<SOTextFn, PDX_SO_TEXT_MORE>(d, text, length, uintptr_t{more});
    }
}
inline void so_fields_begin(const PdxData *d) { so_call<SOFieldsBeginFn, PDX_SO_FIELDS_BEGIN>(d); }
inline void so_field_def(const PdxData *d, const PdxFieldDef *def) {
    so_call<SOFieldDefFn, PDX_SO_FIELD_DEF>(d, def);
}
inline void so_fields_end(const PdxData *d) { so_call<SOFieldsEndFn, PDX_SO_FIELDS_END>(d); }
inline void so_section_kind(const PdxData *d) {
    so_call<SOSectionKindFn, PDX_SO_SECTION_KIND>(d, uintptr_t{PDX_SECTION_KIND});
}
inline void so_date_base(const PdxData *d) {
    so_call<SODateBaseFn, PDX_SO_DATE_BASE>(d, uintptr_t{PDX_DATE_BASE}, uintptr_t{0});
}

}  // namespace pdx
