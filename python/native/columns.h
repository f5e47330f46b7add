/*
 * pdxfilter_columns: the Python package's native reader.  It is a host of
 * the filter like any other: it registers its SO routines and its damage
 * routine through the routine table, and fills a page of records column by
 * column, so that Python makes its values from whole arrays at a time.
 *
 * It opens the tables the package opens by path through the host layer's
 * one road (host/table_open.h), as every host does.  The package reaches
 * these records with ctypes; their layouts are promises (natural alignment,
 * as ctypes lays out a Structure).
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

/* How pdxcol_open left a table (PdxColumnsTable.verdict). */
#define PDX_COLUMNS_OPENED 0
#define PDX_COLUMNS_UNREADABLE 1  /* the file cannot be opened, examined or its header read */
#define PDX_COLUMNS_READ_FAILED 2 /* a read of the table's files failed during the library's open */
#define PDX_COLUMNS_NOT_A_TABLE 3 /* not a Paradox table the filter reads */
#define PDX_COLUMNS_ENCRYPTED 4
#define PDX_COLUMNS_FAILED 5      /* the filter failed, or no memory was left */
#define PDX_COLUMNS_WRONG_PASSWORD 6 /* protected, and the password given is not its own */

/* What became of the memo file (PdxColumnsTable.memoState). */
#define PDX_COLUMNS_MEMO_NOT_NEEDED 0 /* no memo field, and no BLOB field read whole */
#define PDX_COLUMNS_MEMO_FOUND 1
#define PDX_COLUMNS_MEMO_MISSING 2    /* the table's name gives one, and there is none */
#define PDX_COLUMNS_MEMO_REFUSED 3    /* one is there but cannot serve */
#define PDX_COLUMNS_MEMO_UNNAMED 4    /* the table's name gives none: it does not end in .db */

/* One field as the open described it. */
typedef struct PdxColumnsField {
    PdxFieldDef def; /* as SOFieldDef gave it: the name's bytes, the width, the cell codes */
    int16_t type;    /* the field's type code */
    int16_t size;    /* its stored size */
} PdxColumnsField;

/*
 * A table opened by path through the host layer's one road (pdxcol_open):
 * the file read with pread through the host layer's window, the library
 * told the table under a stand-in name, the memo file found beside it under
 * the table's own name.  The words are the host layer's, in UTF-8:
 * `message` always, the others once the table is open.  Open, `data` and
 * `stream` are the table in the library, for the page's SO routines
 * (pdxcol_attach), the reading and its positions.
 */
typedef struct PdxColumnsTable {
    int32_t verdict;     /* a PDX_COLUMNS_ verdict */
    int32_t error;       /* UNREADABLE, READ_FAILED: the errno, or 0 where the system gave none */
    const char *message; /* why it is not open, "PATH: reason"; "" when open */
    /* The header's facts, once it was recognised. */
    uint64_t fileSize;
    uint32_t recordCount;
    uint32_t blockSize;
    uint16_t version;    /* the version byte */
    uint16_t keyFields;  /* the leading fields that form the key */
    uint16_t codePage;   /* 0: the header names none */
    uint16_t headerSize;
    uint16_t recordSize;
    uint16_t wholeValues; /* 1: the library gives whole memo and BLOB values */
    uint32_t memoState;   /* a PDX_COLUMNS_MEMO_ state */
    const char *typeName;     /* the library's name of the version: "Paradox Version 7" */
    const char *encoding;     /* the code page the text is in: "CP437" */
    const char *encodingNote; /* why the header's code page gave way to CP437; "" */
    const char *memoShown;    /* the memo file's path, "none found", ... */
    const char *memoTrouble;  /* why memo cells hold only what the table keeps; "" when the memo file serves */
    uint64_t dateBase;        /* SODateBase's day number of day 0 */
    uint32_t fieldCount;
    uint32_t eventCount;
    const PdxColumnsField *fields;
    const PdxColumnsEvent *events; /* the damage the open reported, each of record 0 */
    PdxData *data;
    CharStream *stream;
} PdxColumnsTable;

/* Opens the table at `path` (a local file's, UTF-8) in the library of
 * `routines`, asking for whole values with `whole`, a protected table with
 * the `passwordLength` bytes at `password` (NULL: none); NULL when no memory
 * is left.  Whatever the verdict, pdxcol_close frees it. */
PDX_API PdxColumnsTable *pdxcol_open(const RoutineTable *routines, const char *path, uint32_t whole,
                                     const char *password, uint32_t passwordLength);
/* The first read or seek of the table's files that failed, "PATH: reason",
 * with its errno (0 where the system gave none) in *error; "" while none
 * has.  Valid until the next call for the table. */
PDX_API const char *pdxcol_read_error(const PdxColumnsTable *table, int32_t *error);
/* What the files beside an open table state, as one JSON object in UTF-8:
 * {"indexes": [...], "checks": [...], "references": [...], "not_used":
 * ["PATH: why", ...]} (the Python package's Table.indexes, checks and
 * references say each entry's members); read at the first call, "" for a
 * table not open or out of memory.  Valid until pdxcol_close. */
PDX_API const char *pdxcol_siblings(PdxColumnsTable *table);
/* Closes the table in the library and its files (before the page attached
 * to it is freed). */
PDX_API void pdxcol_close(PdxColumnsTable *table);

typedef struct PdxColumns PdxColumns;

/* A page of `capacity` records; NULL when no memory is left. */
PDX_API PdxColumns *pdxcol_new(uint32_t capacity);
PDX_API void pdxcol_free(PdxColumns *page);
/* Takes the page's SO routines (mark, cell, text pieces), its damage routine
 * (PDX_REQ_DAMAGE) and the user words for `data`, after VwStreamSection:
 * the open's damage is its host's (pdxcol_open keeps it as events).  Returns
 * the damage request's status. */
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
