// The library's face towards the host: the routine table, the information
// items, the stream data record and the registration of SO routines.
#include <cstdlib>
#include <cstring>

#include "base/pdx_data.h"
#include "base/so_routines.h"
#include "reader/reader.h"

namespace {

// Item 12 copies this out in the machine's own byte order: a little-endian machine delivers the
// bytes 78 56 34 12, a big-endian one 12 34 56 78.
constexpr uint32_t kInfoByteOrderProbe = 0x12345678u;
constexpr uint16_t kInfoItem4 = 400;

// __DATE__ is "Mmm dd yyyy" (11 characters), __TIME__ "hh:mm:ss" (8).
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
// Items 8 and 9 copy these arrays whole, final NUL included, so the host's buffer needs 12 and 9
// bytes.
static_assert(sizeof kBuildDate == 12 && sizeof kBuildTime == 9);

// The copy goes through memcpy because the host's buffer comes as a bare pointer, with no promise
// of alignment.
void put_u16(void *dest, uint16_t value) { std::memcpy(dest, &value, sizeof value); }

}  // namespace

extern "C" {

void VwGetRtns(RoutineTable *t, uint16_t level) {
    t->VwStreamOpen = VwStreamOpen;
    t->VwStreamSection = VwStreamSection;
    t->VwStreamRead = VwStreamRead;
    t->VwStreamTell = VwStreamTell;
    t->VwStreamSeek = VwStreamSeek;
    t->VwGetInfo = VwGetInfo;
    t->VwGetData = VwGetData;
    t->VwSetData = VwSetData;
    t->VwLocalUp = VwLocalUp;
    t->VwLocalDown = VwLocalDown;
    t->VwAllocProc = VwAllocProc;
    t->VwFreeProc = VwFreeProc;
    t->VwSetUser = VwSetUser;
    t->VwSetSoRtn = VwSetSoRtn;
    t->VwStreamClose = VwStreamClose;
    t->unused15 = nullptr;
    t->unused16 = nullptr;
    t->VwStreamReadRecord = VwStreamReadRecord;
    // Below this level the slot is left as it was, not set to null, so a host may look at it only
    // after asking for the level.
    if (level >= PDX_LEVEL_DO_SPECIAL) t->VwDoSpecial = VwDoSpecial;
}

uint16_t VwGetInfo(void *dest, uint32_t item, uintptr_t /*ignored*/) {
    // Only the low 16 bits choose the item: 0x10007 asks for item 7. An unknown item returns 0 and
    // leaves dest untouched.
    switch (static_cast<uint16_t>(item)) {
    case 1: put_u16(dest, PDX_SAVE_AREA_SIZE); return 1;
    case 2: put_u16(dest, static_cast<uint16_t>(offsetof(PdxData, soRoutines))); return 1;
    case 3: put_u16(dest, PDX_INIT_SIZE); return 1;
    case 4: put_u16(dest, kInfoItem4); return 1;
    case 5: put_u16(dest, static_cast<uint16_t>(sizeof VwPdxId)); return 1;
    case 6: put_u16(dest, 3); return 1;
    case 7: {
        auto *ids = static_cast<uint8_t *>(dest);
        // The loop bound must agree with the count that item 6 reports; the three ids take 6
        // bytes.
        for (int i = 0; i < 3; ++i) put_u16(ids + 2 * i, VwPdxId[i].fileId);
        return 1;
    }
    case 8: std::memcpy(dest, kBuildDate, sizeof kBuildDate); return 1;
    case 9: std::memcpy(dest, kBuildTime, sizeof kBuildTime); return 1;
    case 10:
    case 11: put_u16(dest, 0); return 1;
    case 12: std::memcpy(dest, &kInfoByteOrderProbe, sizeof kInfoByteOrderProbe); return 1;
    default: return 0;
    }
}

PdxData *VwAllocProc(void) {
    auto *d = static_cast<PdxData *>(std::malloc(sizeof(PdxData)));
    // malloc leaves the rest of the record indeterminate; the routine slots get their first values
    // in VwLocalUp and the user words in VwSetUser.
    if (d != nullptr) pdx::clear_extensions(d);
    return d;
}

void VwFreeProc(PdxData *data) { std::free(data); }

void *SUAlloc(uint32_t size, uintptr_t /*ignored*/) { return std::calloc(1, size); }

void VwLocalUp(BlockFile *file, CharStream **stream, PdxData *data) {
    *stream = VwBlockToChar(file);
    // No slot stays null, so a routine the host leaves out is still callable. Routines registered
    // before this call are lost.
    for (PdxRoutine &slot : data->soRoutines) slot = SODummy;
    data->valueMode = PDX_VALUES_PREVIEW;
    pdx::clear_extensions(data);
}

void VwLocalDown(CharStream *stream, BlockFile **file, PdxData * /*ignored*/) {
    *file = VwCharToBlock(stream);
}

// The save area is simply the first PDX_SAVE_AREA_SIZE bytes of the record, so the order of
// PdxData's fields decides what VwSetData brings back.
void VwGetData(void *dest, const PdxData *data) { std::memcpy(dest, data, PDX_SAVE_AREA_SIZE); }

void VwSetData(const void *src, PdxData *data) { std::memcpy(data, src, PDX_SAVE_AREA_SIZE); }

void VwSetUser(uintptr_t user1, uintptr_t user2, PdxData *data) {
    data->soUser1 = user1;
    data->soUser2 = user2;
}

void VwSetSoRtn(int id, PdxRoutine routine, PdxData *data) {
    // The id is narrowed before the range check, so 0x10001 registers as 1. An id outside 1 to
    // PDX_SO_COUNT is ignored without a sign to the host.
    const int16_t so_id = static_cast<int16_t>(id);
    if (so_id < 1 || so_id > PDX_SO_COUNT) return;
    data->soRoutines[pdx::so_slot(so_id)] = routine != nullptr ? routine : SODummy;
}

void VwStreamClose(CharStream * /*stream*/, PdxData * /*data*/) {}
void VwGetSectionData(uintptr_t, uintptr_t) {}
void VwSetSectionData(uintptr_t, uintptr_t) {}
void SODummy(void) {}

}  // extern "C"
