// PdxData as the library sees it: the public record, its layout pinned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdxfilter.h"

namespace pdx {

// Compile-time checks hold the record a host shares with the library, and the structs that go with
// it, to fixed offsets, so a member moved or resized stops the build instead of shifting what a
// host reads. The checks above the pointer-size test apply on every build, those inside it only
// where a pointer takes four bytes. The inline functions work on the same record: one resets its
// trailing members, the others join or split 32-bit counts held as 16-bit halves.
inline constexpr uint32_t kPdxDataSize = sizeof(PdxData);

// The save area is the reading position a host keeps: 28 bytes, no pointer,
// the same on every build.
static_assert(offsetof(PdxData, streamPos) == 0);
static_assert(offsetof(PdxData, recordsRead) == 4);
static_assert(offsetof(PdxData, recordsReadHigh) == 6);
static_assert(offsetof(PdxData, nextBlockPos) == 8);
static_assert(offsetof(PdxData, lastRecordPos) == 12);
static_assert(offsetof(PdxData, nextBlock) == 16);
static_assert(offsetof(PdxData, curBlock) == 18);
static_assert(offsetof(PdxData, prevBlock) == 20);
static_assert(offsetof(PdxData, blocksEntered) == 22);
static_assert(offsetof(PdxData, recordPos) == 24);
// recordSize is the first member after the save area, so its offset is the length a host must
// keep. A member added before it would change that length.
static_assert(offsetof(PdxData, recordSize) == PDX_SAVE_AREA_SIZE);
static_assert(sizeof(PdxField) == 6);
static_assert(sizeof(PdxIdEntry) == 44);
static_assert(sizeof(PdxFieldDef) == 60);
static_assert(offsetof(PdxFieldDef, width) == 4);
static_assert(offsetof(PdxFieldDef, name) == 8);
static_assert(offsetof(PdxFieldDef, cellKind) == 48);
static_assert(offsetof(PdxFieldDef, cellSubKind) == 50);
static_assert(offsetof(PdxFieldDef, cellFormat) == 52);
static_assert(offsetof(PdxFieldDef, cellParam) == 56);
static_assert(offsetof(PdxFieldDef, cellFlag) == 58);
// The routine's number and its member name must reach the same slot. The size check below rules
// out padding and uncounted slots.
static_assert(offsetof(RoutineTable, VwStreamReadRecord) ==
              PDX_RTN_STREAM_READ_RECORD * sizeof(PdxRoutine));
static_assert(sizeof(RoutineTable) == PDX_RTN_COUNT * sizeof(PdxRoutine));

// With 4-byte pointers every offset of the interface holds.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(PdxData, recordCount) == 32);
static_assert(offsetof(PdxData, curField) == 34);
static_assert(offsetof(PdxData, blockSize) == 36);
static_assert(offsetof(PdxData, recordCountHigh) == 38);
static_assert(offsetof(PdxData, tableStream) == 40);
static_assert(offsetof(PdxData, memoBesideTable) == 44);
static_assert(offsetof(PdxData, hasMemo) == 46);
static_assert(offsetof(PdxData, memoName) == 48);
static_assert(offsetof(PdxData, memoStream) == 128);
static_assert(offsetof(PdxData, valueMode) == 132);
static_assert(offsetof(PdxData, fields) == 134);
static_assert(offsetof(PdxData, version) == 1334);
static_assert(offsetof(PdxData, headerSize) == 1336);
static_assert(offsetof(PdxData, firstBlockPos) == 1340);
static_assert(offsetof(PdxData, namesPos) == 1344);
static_assert(offsetof(PdxData, stopFlag) == 1346);
static_assert(offsetof(PdxData, sequential) == 1348);
static_assert(offsetof(PdxData, blobMemoName) == 1350);
static_assert(offsetof(PdxData, memoBuf) == 1352);
static_assert(offsetof(PdxData, memoBufLen) == 1864);
static_assert(offsetof(PdxData, initData) == 1867);
static_assert(offsetof(PdxData, soRoutines) == 1924);
// The 260 bytes from soRoutines to here hold 65 routine pointers of 4 bytes.
static_assert(offsetof(PdxData, soUser1) == 2184);
static_assert(offsetof(PdxData, soUser2) == 2188);
static_assert(offsetof(PdxData, tableFileSize) == 2192);
// clear_extensions resets the members from this offset on and leaves those before it alone.
static_assert(offsetof(PdxData, damageRoutine) == 2196);
static_assert(offsetof(PdxData, memoFileSize) == 2200);
static_assert(offsetof(PdxData, wholeLeft) == 2204);
static_assert(offsetof(PdxData, firstBlock) == 2208);
static_assert(offsetof(PdxData, tableState) == 2210);
static_assert(offsetof(PdxData, recordAt) == 2212);
static_assert(offsetof(PdxData, passRecords) == 2216);
static_assert(offsetof(PdxData, passwordCheck) == 2220);
static_assert(sizeof(PdxData) == 2224);
#endif

// The members after the 2196 bytes of the record: no damage routine, no
// table open.
inline void clear_extensions(PdxData *d) {
    d->damageRoutine = nullptr;
    d->memoFileSize = 0;
    d->wholeLeft = 0;
    // Blocks are numbered from 1 and a next-block number of 0 ends the chain, so this default is 1
    // where the others are zero.
    d->firstBlock = 1;
    d->tableState = 0;
    d->recordAt = 0;
    d->passRecords = 0;
    d->passwordCheck = 0;
}

// The 32-bit record count, kept in two 16-bit halves.
inline uint32_t record_count(const PdxData *d) {
    // The high half is widened before the shift to keep the arithmetic unsigned. A count of
    // 1,000,000 is stored as 16,960 low and 15 high: 15 * 65,536 + 16,960.
    return d->recordCount | (static_cast<uint32_t>(d->recordCountHigh) << 16);
}
inline uint32_t records_read(const PdxData *d) {
    return d->recordsRead | (static_cast<uint32_t>(d->recordsReadHigh) << 16);
}
// Both halves change together: going from 65,535 to 65,536 turns the low half to 0 and the high
// half to 1.
inline void set_records_read(PdxData *d, uint32_t n) {
    d->recordsRead = static_cast<uint16_t>(n);
    d->recordsReadHigh = static_cast<uint16_t>(n >> 16);
}

}  // namespace pdx
