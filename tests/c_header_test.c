/*
 * The public header as a C host sees it: it compiles as plain C, and the
 * records a host shares with the library have the layout the interface
 * promises.  The layout is pinned at compile time; at run time the library's
 * own view of PdxData (compiled as C++) must agree with this C view.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "pdxfilter.h"

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define LAYOUT(cond) _Static_assert(cond, #cond)
#else
/* C99 has no _Static_assert: a negative array size stops the build instead. */
#define LAYOUT_JOIN(a, b) a##b
#define LAYOUT_NAME(line) LAYOUT_JOIN(layout_check_, line)
#define LAYOUT(cond) typedef char LAYOUT_NAME(__LINE__)[(cond) ? 1 : -1]
#endif

#define WORD sizeof(void *)

/* The save area: 28 bytes, no pointer, on every build. */
LAYOUT(offsetof(PdxData, streamPos) == 0);
LAYOUT(offsetof(PdxData, recordsRead) == 4);
LAYOUT(offsetof(PdxData, nextBlockPos) == 8);
LAYOUT(offsetof(PdxData, lastRecordPos) == 12);
LAYOUT(offsetof(PdxData, nextBlock) == 16);
LAYOUT(offsetof(PdxData, curBlock) == 18);
LAYOUT(offsetof(PdxData, prevBlock) == 20);
LAYOUT(offsetof(PdxData, blocksEntered) == 22);
LAYOUT(offsetof(PdxData, recordPos) == 24);
LAYOUT(offsetof(PdxData, recordSize) == PDX_SAVE_AREA_SIZE);
LAYOUT(PDX_SAVE_AREA_SIZE == 28);

LAYOUT(sizeof(PdxField) == 6);
LAYOUT(offsetof(PdxField, type) == 0);
LAYOUT(offsetof(PdxField, size) == 2);
LAYOUT(offsetof(PdxField, width) == 4);

LAYOUT(sizeof(PdxIdEntry) == 44);
LAYOUT(offsetof(PdxIdEntry, fileId) == 0);
LAYOUT(offsetof(PdxIdEntry, fileClass) == 2);
LAYOUT(offsetof(PdxIdEntry, name) == 3);

LAYOUT(sizeof(PdxFieldDef) == 60);
LAYOUT(offsetof(PdxFieldDef, defSize) == 0);
LAYOUT(offsetof(PdxFieldDef, width) == 4);
LAYOUT(offsetof(PdxFieldDef, name) == 8);
LAYOUT(offsetof(PdxFieldDef, cellKind) == 48);
LAYOUT(offsetof(PdxFieldDef, cellSubKind) == 50);
LAYOUT(offsetof(PdxFieldDef, cellFormat) == 52);
LAYOUT(offsetof(PdxFieldDef, cellParam) == 56);
LAYOUT(offsetof(PdxFieldDef, cellFlag) == 58);

LAYOUT(offsetof(PdxDamageInfo, kind) == 0);
LAYOUT(offsetof(PdxDamageInfo, scope) == 2);
LAYOUT(offsetof(PdxDamageInfo, endsWalk) == 3);
LAYOUT(offsetof(PdxDamageInfo, one) == WORD);
LAYOUT(offsetof(PdxDamageInfo, many) == 2 * WORD);
LAYOUT(offsetof(PdxDamageInfo, words) == 3 * WORD);
LAYOUT(sizeof(PdxDamageInfo) == 4 * WORD);

LAYOUT(offsetof(PdxFileInfo, fileClass) == 0);
LAYOUT(offsetof(PdxFileInfo, flags) == 2);
LAYOUT(offsetof(PdxFileInfo, typeName) == 4);

/* The host's file object: seven words of slots. */
LAYOUT(offsetof(BlockFile, close) == 0 * WORD);
LAYOUT(offsetof(BlockFile, read) == 1 * WORD);
LAYOUT(offsetof(BlockFile, seek) == 3 * WORD);
LAYOUT(offsetof(BlockFile, tell) == 4 * WORD);
LAYOUT(offsetof(BlockFile, open) == 6 * WORD);
LAYOUT(sizeof(BlockFile) == 7 * WORD);
/* The stream's members after its file, added with PDX_REQ_PASSWORD. */
LAYOUT(offsetof(CharStream, key) == offsetof(CharStream, block) + WORD);
LAYOUT(offsetof(CharStream, keyFrom) == offsetof(CharStream, key) + 4);
LAYOUT(offsetof(CharStream, keyBlockSize) == offsetof(CharStream, key) + 8);
LAYOUT(offsetof(SiblingSpec, reference) == 0);
LAYOUT(offsetof(SiblingSpec, name) == WORD);
LAYOUT(sizeof(((SiblingSpec *)0)->name) == 256);

/* The routine table: 19 slots at their numbers. */
LAYOUT(offsetof(RoutineTable, VwStreamOpen) == PDX_RTN_STREAM_OPEN * WORD);
LAYOUT(offsetof(RoutineTable, VwGetInfo) == PDX_RTN_GET_INFO * WORD);
LAYOUT(offsetof(RoutineTable, VwSetSoRtn) == PDX_RTN_SET_SO_RTN * WORD);
LAYOUT(offsetof(RoutineTable, VwStreamClose) == PDX_RTN_STREAM_CLOSE * WORD);
LAYOUT(offsetof(RoutineTable, unused15) == 15 * WORD);
LAYOUT(offsetof(RoutineTable, unused16) == 16 * WORD);
LAYOUT(offsetof(RoutineTable, VwStreamReadRecord) == PDX_RTN_STREAM_READ_RECORD * WORD);
LAYOUT(offsetof(RoutineTable, VwDoSpecial) == PDX_RTN_DO_SPECIAL * WORD);
LAYOUT(sizeof(RoutineTable) == 19 * WORD);

LAYOUT(sizeof(VwPdxId) == 440);
LAYOUT(sizeof(PdxInit) == 57);

/* With 4-byte pointers every offset of the interface holds. */
#if UINTPTR_MAX == 0xFFFFFFFFu
LAYOUT(offsetof(PdxData, recordSize) == 28);
LAYOUT(offsetof(PdxData, fieldCount) == 30);
LAYOUT(offsetof(PdxData, recordCount) == 32);
LAYOUT(offsetof(PdxData, curField) == 34);
LAYOUT(offsetof(PdxData, blockSize) == 36);
LAYOUT(offsetof(PdxData, tableStream) == 40);
LAYOUT(offsetof(PdxData, hasMemo) == 46);
LAYOUT(offsetof(PdxData, memoName) == 48);
LAYOUT(offsetof(PdxData, memoStream) == 128);
LAYOUT(offsetof(PdxData, valueMode) == 132);
LAYOUT(offsetof(PdxData, fields) == 134);
LAYOUT(offsetof(PdxData, version) == 1334);
LAYOUT(offsetof(PdxData, headerSize) == 1336);
LAYOUT(offsetof(PdxData, firstBlockPos) == 1340);
LAYOUT(offsetof(PdxData, namesPos) == 1344);
LAYOUT(offsetof(PdxData, stopFlag) == 1346);
LAYOUT(offsetof(PdxData, sequential) == 1348);
LAYOUT(offsetof(PdxData, blobMemoName) == 1350);
LAYOUT(offsetof(PdxData, memoBuf) == 1352);
LAYOUT(offsetof(PdxData, memoBufLen) == 1864);
LAYOUT(offsetof(PdxData, initData) == 1867);
LAYOUT(offsetof(PdxData, soRoutines) == 1924);
LAYOUT(offsetof(PdxData, soUser1) == 2184);
LAYOUT(offsetof(PdxData, soUser2) == 2188);
LAYOUT(offsetof(PdxData, tableFileSize) == 2192);
LAYOUT(offsetof(PdxData, damageRoutine) == 2196);
LAYOUT(offsetof(PdxData, memoFileSize) == 2200);
LAYOUT(offsetof(PdxData, wholeLeft) == 2204);
LAYOUT(offsetof(PdxData, firstBlock) == 2208);
LAYOUT(offsetof(PdxData, tableState) == 2210);
LAYOUT(offsetof(PdxData, recordAt) == 2212);
LAYOUT(offsetof(PdxData, passRecords) == 2216);
LAYOUT(offsetof(PdxData, passwordCheck) == 2220);
LAYOUT(sizeof(PdxData) == 2224);
LAYOUT(sizeof(((PdxData *)0)->soUser1) == 4);
#endif

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    RoutineTable rt;
    uint16_t item = 0;
    PdxData *d;

    memset(&rt, 0, sizeof rt);
    VwGetRtns(&rt, PDX_LEVEL_DO_SPECIAL);
    check(rt.VwStreamOpen == VwStreamOpen, "slot 0 is VwStreamOpen");
    check(rt.VwStreamReadRecord == VwStreamReadRecord, "slot 17 is VwStreamReadRecord");
    check(rt.VwDoSpecial == VwDoSpecial, "slot 18 is VwDoSpecial");

    /* What the library reports of PdxData is where C finds it. */
    check(InitDataOffset == offsetof(PdxData, initData), "InitDataOffset is the offset of initData");
    check(rt.VwGetInfo(&item, 2, 0) == 1 && item == offsetof(PdxData, soRoutines),
          "item 2 is the offset of soRoutines");
    check(rt.VwGetInfo(&item, 1, 0) == 1 && item == PDX_SAVE_AREA_SIZE, "item 1 is the save area's size");

    /* The library's table of damage kinds is where C reads it. */
    {
        PdxRequest r = pdx_request(PDX_REQ_DAMAGE_KINDS, NULL, 0);
        const PdxDamageInfo *kinds = NULL;
        check(pdx_send(rt.VwDoSpecial, &r) == PDX_REQ_DONE && r.count == PDX_DAMAGE_TABLE_READ,
              "the damage kinds request is done");
        kinds = (const PdxDamageInfo *)r.items;
        check(kinds != NULL && kinds[PDX_DAMAGE_CHAIN_LOOP - 1].kind == PDX_DAMAGE_CHAIN_LOOP &&
                  kinds[PDX_DAMAGE_CHAIN_LOOP - 1].scope == PDX_DAMAGE_SCOPE_CHAIN &&
                  kinds[PDX_DAMAGE_CHAIN_LOOP - 1].endsWalk == 1 &&
                  strcmp(kinds[PDX_DAMAGE_CHAIN_LOOP - 1].many, "blocks") == 0,
              "a damage kind's members where C reads them");
    }

    d = rt.VwAllocProc();
    check(d != NULL, "VwAllocProc gives a record");
    if (d != NULL) {
        /* The library writes the user words where C reads them. */
        rt.VwSetUser((uintptr_t)&rt, UINTPTR_MAX, d);
        check(d->soUser1 == (uintptr_t)&rt && d->soUser2 == UINTPTR_MAX, "user words where C reads them");
        rt.VwSetSoRtn(PDX_SO_MARK, NULL, d);
        check(d->soRoutines[PDX_SO_MARK - 1] == SODummy, "SOMark's slot where C reads it");
        /* The value mode and the damage routine are set where C reads them,
         * through a request laid out as C lays it out. */
        {
            PdxRequest r = pdx_request(PDX_REQ_VALUES, d, PDX_VALUES_WHOLE);
            d->valueMode = PDX_VALUES_PREVIEW;
            d->blobMemoName = 0;
            check(pdx_send(rt.VwDoSpecial, &r) == PDX_REQ_DONE, "the values request is done");
            check(d->valueMode == PDX_VALUES_WHOLE, "valueMode where C reads it");
            r = pdx_request(PDX_REQ_DAMAGE, d, 0);
            r.routine = (PdxRoutine)SODummy;
            check(pdx_send(rt.VwDoSpecial, &r) == PDX_REQ_DONE && d->damageRoutine == (PdxRoutine)SODummy,
                  "damageRoutine where C reads it");
        }
        rt.VwFreeProc(d);
    }
    return failures == 0 ? 0 : 1;
}
