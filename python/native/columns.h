/*
 * pdxfilter_columns: the Python package's native reader.  It is a host of
 * the filter like any other: it registers its SO routines and its damage
 * routine through the routine table, and fills a page of records column by
 * column, so that Python makes its values from whole arrays at a time.
 *
 * The package reaches these records with ctypes; their layouts are promises
 * (natural alignment, as ctypes lays out a Structure).
 */
#ifndef PDXFILTER_COLUMNS_H
#define PDXFILTER_COLUMNS_H

#include <stdint.h>

#include "pdxfilter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One damage report, with the page's record it came in (the record being
 * read: its index is the number of records the page held then). */
typedef struct PdxColumnsEvent {
    uint32_t kind;     /* a PDX_DAMAGE_ kind */
    int32_t field;     /* the field's index, or -1 */
    uint32_t position; /* the record's (or the block's) file offset */
    uint32_t record;   /* records in the page before the report */
} PdxColumnsEvent;

/*
 * What a reading run left, rewritten by every pdxcol_read.  Per field i:
 * values[i] holds `records` int32_t (cells of PDX_CELL_INTEGER) or double
 * (PDX_CELL_DOUBLE, native order) or nothing (texts and pieces), valid[i]
 * one byte a record (0: the cell was empty), and for pieces starts[i] and
 * ends[i] the cell's bytes in `bytes`.  The cells of a text field
 * (PDX_CELL_TEXT), which end at their first zero byte, follow each other in
 * texts[i], each ended by a zero byte (an empty cell too): textSizes[i]
 * bytes, which may hold a record more than `records`, left out.
 */
typedef struct PdxColumnsView {
    uint32_t records;     /* records of the page */
    uint32_t marks;       /* SOMark calls in the run, the end mark included */
    uint32_t ended;       /* 1: the end mark came */
    uint32_t halted;      /* 1: a failed read stopped the run; its record was left out */
    uint32_t eventCount;
    uint32_t fieldCount;
    const uint32_t *offsets;       /* the file offset of each record */
    void *const *values;
    const uint8_t *const *valid;
    const uint64_t *const *starts;
    const uint64_t *const *ends;
    const char *const *texts;
    const uint64_t *textSizes;
    const uint8_t *bytes;
    uint64_t byteCount;
    const PdxColumnsEvent *events;
} PdxColumnsView;

/*
 * A file object over a POSIX descriptor for tables and memo files the
 * package opens by path: read, seek and tell are native (pread, no call into
 * Python for each 2048 bytes the library reads), close and open are the
 * package's own, which it puts in the slots with its key after the seven
 * slots, as in its Python file objects.  The open slot calls the
 * package's open and answers success only with a file: a Python callback
 * that an exception leaves answers 0 (ctypes' default) without one.  `error` keeps the errno of the
 * first failed read or seek, for the package to raise.
 */
typedef struct PdxColumnsFile {
    BlockFile slots;
    uintptr_t key;     /* the package's: set by it */
    int32_t fd;
    int32_t error;     /* 0, or the errno of the first failure */
    uint64_t position;
} PdxColumnsFile;

/* A file object over `fd` (not owned: the package closes it), its position
 * 0; NULL when no memory is left. */
PDX_API PdxColumnsFile *pdxcol_file(int32_t fd, PdxRoutine close, PdxRoutine open, uintptr_t key);
PDX_API void pdxcol_file_free(PdxColumnsFile *file);

typedef struct PdxColumns PdxColumns;

/* A page of `capacity` records; NULL when no memory is left. */
PDX_API PdxColumns *pdxcol_new(uint32_t capacity);
PDX_API void pdxcol_free(PdxColumns *page);
/* Takes the page's SO routines (mark, cell, text pieces), its damage routine
 * (PDX_REQ_DAMAGE) and the user words for `data`, best before VwStreamOpen.
 * Returns the damage request's status. */
PDX_API int32_t pdxcol_attach(PdxColumns *page, const RoutineTable *table, PdxData *data);
/* The fields' cell kinds (PDX_CELL_), after VwStreamSection; `whole`: the
 * table has whole values (a piece keeps its trailing zero bytes).  0, or -1
 * when no memory is left. */
PDX_API int32_t pdxcol_set_fields(PdxColumns *page, uint32_t count, const uint16_t *cellKinds, uint32_t whole);
/* One VwStreamRead into the emptied page (cells taken only with `decode`;
 * without, only offsets), ending when the page is full. */
PDX_API const PdxColumnsView *pdxcol_read(PdxColumns *page, const RoutineTable *table, CharStream *stream,
                                          PdxData *data, uint32_t decode);
/* One VwStreamReadRecord of the record at `offset` into the emptied page. */
PDX_API const PdxColumnsView *pdxcol_read_record(PdxColumns *page, const RoutineTable *table,
                                                 CharStream *stream, PdxData *data, uint32_t offset);

#ifdef __cplusplus
}
#endif

#endif /* PDXFILTER_COLUMNS_H */
