/*
 * pdxfilter: a document-viewer input filter for Paradox tables
 * (versions 2/3, 3.5, 4, 5 and 7).
 *
 * A host loads the library, looks up VwGetRtns and drives everything through
 * the RoutineTable it fills.  The library reads every byte through the host's
 * BlockFile and hands every result to the host's SO routines, followed by the
 * two user words the host set with VwSetUser.  It owns no file, no global
 * state and no thread.
 *
 * The records below are a binary interface: their layouts are promises, and
 * the offsets given beside the members hold exactly on a build with 4-byte
 * pointers.  A build with wider pointers keeps the member order and the
 * 28-byte save area at the start of PdxData, and otherwise follows its own
 * natural layout (InitDataOffset and VwGetInfo item 2 report it).
 *
 * Plain C; compiles as C99 and as C++.
 */
#ifndef PDXFILTER_H
#define PDXFILTER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows a host that links the DLL's import library imports the names
 * (a function's address is then the DLL's own, a variable is read in the
 * DLL); the library's own build defines PDXFILTER_BUILD and exports them. */
#if defined(_WIN32) && defined(PDXFILTER_BUILD)
#define PDX_API __declspec(dllexport)
#elif defined(_WIN32)
#define PDX_API __declspec(dllimport)
#else
#define PDX_API __attribute__((visibility("default")))
#endif

/* ---------------------------------------------------------------- files */

typedef struct BlockFile BlockFile;
typedef struct CharStream CharStream;
typedef struct PdxData PdxData;

/* Any routine pointer, as stored in the routine table and the SO slots. */
typedef void (*PdxRoutine)(void);

/*
 * The host's file object.  The library reads only these seven words; a host
 * puts this record first in its own file record.  Every slot returns 0 on
 * success and anything else on failure.
 */
typedef int (*BlockCloseFn)(BlockFile *file);
/* Reads at most `wanted` bytes from the current position and advances it by
 * what was delivered; 0 delivered means the end of the data. */
typedef int (*BlockReadFn)(BlockFile *file, void *buffer, uint32_t wanted,
                           uint32_t *delivered);
/* whence 0: position = offset; whence 2: position = end of file + offset,
 * the offset then read as a signed 32-bit number. */
typedef int (*BlockSeekFn)(BlockFile *file, uint32_t whence, uint32_t offset);
typedef int (*BlockTellFn)(BlockFile *file, uint32_t *position);
/* Makes a new open file in *result.  kind 1: spec is a NUL-terminated path;
 * kind 9: spec is a SiblingSpec.  The fourth argument is always 1. */
typedef int (*BlockOpenFn)(BlockFile **result, uint32_t kind, const void *spec,
                           uint32_t one);

struct BlockFile {
    BlockCloseFn close; /* slot 0 */
    BlockReadFn read;   /* slot 1 */
    PdxRoutine unused2; /* slot 2, not used by the library */
    BlockSeekFn seek;   /* slot 3 */
    BlockTellFn tell;   /* slot 4 */
    PdxRoutine unused5; /* slot 5, not used by the library */
    BlockOpenFn open;   /* slot 6 */
};

#define PDX_BLOCK_OPEN_PATH 1u
#define PDX_BLOCK_OPEN_SIBLING 9u
#define PDX_SIBLING_NAME_SIZE 256

/* An open of kind 9: the file called `name` (no directory part) that lies
 * beside `reference`. */
typedef struct SiblingSpec {
    BlockFile *reference;
    char name[PDX_SIBLING_NAME_SIZE];
} SiblingSpec;

/* The failure value of VwBlockOpen and VwCharBlockOpen: all bits set, not null. */
#define PDX_OPEN_FAILED ((void *)(intptr_t)-1)

#define PDX_STREAM_BUFFER_SIZE 2048

/*
 * A buffered character stream over one BlockFile.  The stream position is
 * bufPos + bufLen - count; while count > 0, ptr == buffer + bufLen - count.
 * After a failed read of the file ptr is NULL: the stream then stays at its
 * end (every byte -1, the file not asked again) until the next VwCharSeek.
 * The library allocates every stream; the members after `block` were added
 * with PDX_REQ_PASSWORD, and VwBlockToChar clears them.
 */
struct CharStream {
    int16_t count;   /* bytes of the buffer not yet read */
    uint32_t bufLen; /* bytes held in buffer */
    uint32_t bufPos; /* file offset of buffer[0] */
    uint8_t buffer[PDX_STREAM_BUFFER_SIZE];
    uint8_t *ptr;     /* next unread byte; NULL after a failed read */
    BlockFile *block; /* the file under the stream; not owned */
    uint32_t key;     /* a protected table's check value, whose data the
                         stream descrambles as it reads; 0: read as stored */
    uint32_t keyFrom; /* the file offset from which the file is scrambled */
    uint16_t keyBlockSize; /* the table's block size; 0 for the memo file */
};

/* ------------------------------------------------------- host records */

/* Filled by VwStreamOpen. */
#define PDX_TYPE_NAME_SIZE 41
typedef struct PdxFileInfo {
    uint16_t fileClass; /* 122 */
    uint16_t flags;     /* 1 */
    char typeName[PDX_TYPE_NAME_SIZE];
} PdxFileInfo;

/* One entry of VwPdxId: 44 bytes. */
typedef struct PdxIdEntry {
    uint16_t fileId;   /* offset 0 */
    uint8_t fileClass; /* offset 2 */
    char name[PDX_TYPE_NAME_SIZE]; /* offset 3, zero-padded */
} PdxIdEntry;

/* The file ids a host passes to VwStreamOpen. */
#define PDX_FILE_ID_V3 1206  /* "Paradox Version 2/3" */
#define PDX_FILE_ID_V35 1207 /* "Paradox Version 3.5" */
#define PDX_FILE_ID_V4 1217  /* "Paradox Version 4" */
/* Added with the 5.x/7.x types; the request PDX_REQ_FILE_IDS lists them.
 * Any of the five ids reads any version: the version byte decides. */
#define PDX_FILE_ID_V5 1218  /* "Paradox Version 5" */
#define PDX_FILE_ID_V7 1219  /* "Paradox Version 7" */

/* One field of the table: 6 bytes. */
typedef struct PdxField {
    int16_t type;  /* the field's type code */
    int16_t size;  /* stored size in bytes */
    int16_t width; /* display width */
} PdxField;

/* Field type codes. */
#define PDX_TYPE_TEXT 1
#define PDX_TYPE_DATE 2
#define PDX_TYPE_SHORT 3
#define PDX_TYPE_MONEY 5
#define PDX_TYPE_NUMBER 6
#define PDX_TYPE_MEMO 12
#define PDX_TYPE_BLOB 13
#define PDX_TYPE_FMT_MEMO 14
#define PDX_TYPE_OLE 15
#define PDX_TYPE_GRAPHIC 16
/* Decoded in tables whose version byte is 10 or more (Paradox 5 and 7); in
 * older tables these codes give empty cells. */
#define PDX_TYPE_LONG 4
#define PDX_TYPE_LOGICAL 9
#define PDX_TYPE_TIME 20
#define PDX_TYPE_TIMESTAMP 21
#define PDX_TYPE_AUTOINC 22
#define PDX_TYPE_BCD 23
#define PDX_TYPE_BYTES 24

/* cellKind of a field description: how its cells arrive. */
#define PDX_CELL_INTEGER 0 /* SOCell: a native int32_t */
#define PDX_CELL_DOUBLE 4  /* SOCell: 8 bytes of an IEEE 754 double, LSB first */
#define PDX_CELL_TEXT 11   /* SOCell: NUL-terminated bytes */
#define PDX_CELL_PIECES 12 /* SOTextStart, then SOTextMore */
/* cellSubKind: sets cells of one kind apart.  Every 5.x/7.x type's sub-kind
 * is its type code (PDX_TYPE_LONG ... PDX_TYPE_BYTES), and so is that of a
 * BLOB, OLE or graphic field with whole values. */
#define PDX_SUB_NONE 0
#define PDX_SUB_MONEY 4
#define PDX_SUB_DATE 6

/* The field description handed to SOFieldDef: 60 bytes. */
#define PDX_FIELD_NAME_SIZE 40
typedef struct PdxFieldDef {
    uint16_t defSize;     /* offset 0: 60 */
    uint8_t reserved[2];  /* offset 2 */
    int32_t width;        /* offset 4 */
    char name[PDX_FIELD_NAME_SIZE]; /* offset 8: at most 39 characters */
    uint16_t cellKind;    /* offset 48: a PDX_CELL_ code */
    uint16_t cellSubKind; /* offset 50: a PDX_SUB_ code; 5.x/7.x types and whole BLOBs: the type code */
    uint32_t cellFormat;  /* offset 52 */
    uint16_t cellParam;   /* offset 56 */
    uint16_t cellFlag;    /* offset 58: 1 for numeric fields */
} PdxFieldDef;

/* ------------------------------------------------------ the SO routines */

/*
 * SO ids that the library calls.  Every call passes the library's own
 * arguments and then soUser1 and soUser2.  Only SOMark's result is used: its
 * low 16 bits, nonzero after a record mark, end VwStreamRead.
 */
#define PDX_SO_MARK 13          /* SOMark */
#define PDX_SO_CELL 17          /* SOCell */
#define PDX_SO_TEXT_START 18    /* SOTextStart */
#define PDX_SO_TEXT_MORE 19     /* SOTextMore */
#define PDX_SO_FIELDS_BEGIN 21  /* SOFieldsBegin */
#define PDX_SO_FIELD_DEF 23     /* SOFieldDef */
#define PDX_SO_FIELDS_END 25    /* SOFieldsEnd */
#define PDX_SO_SECTION_KIND 26  /* SOSectionKind */
#define PDX_SO_DATE_BASE 28     /* SODateBase */
#define PDX_SO_COUNT 65

/* SOMark kinds. */
#define PDX_MARK_END 2    /* position 0: the record count is reached */
#define PDX_MARK_RECORD 5 /* position: the file offset of the record */

#define PDX_SECTION_KIND 2
#define PDX_DATE_BASE 1721425 /* Julian day number of day 0 */

/* kind and position of a mark. */
typedef intptr_t (*SOMarkFn)(uintptr_t kind, uintptr_t position, uintptr_t user1,
                             uintptr_t user2);
/* One cell value, or NULL for an empty cell.  Dates, short and long
 * integers, logicals (0 or 1), times (milliseconds since midnight) and
 * autoincrements: a native int32_t; money, numbers and timestamps
 * (milliseconds, day 1 = 0001-01-01 as for dates): 8 bytes of an IEEE 754
 * double, least significant byte first; text, BLOB labels and BCD values
 * (an exact decimal in ASCII): NUL-terminated bytes. */
typedef void (*SOCellFn)(const void *value, uintptr_t user1, uintptr_t user2);
/* A memo or bytes piece of `length` bytes; `more` is 1 when further pieces of the
 * same cell follow.  SOTextStart carries the first piece of a memo cell,
 * SOTextMore every further one.  Text from the memo file comes in pieces of
 * at most 128 bytes, not NUL-terminated; without the memo file the field's
 * leader (at most 245 bytes; of a formatted memo, what it holds of the text,
 * from its byte 44) is one NUL-terminated piece.  Whole values
 * (PDX_VALUES_WHOLE) come in pieces of PDX_WHOLE_PIECE_SIZE bytes, the last
 * one shorter, never NUL-terminated. */
typedef void (*SOTextFn)(const char *text, intptr_t length, uintptr_t more,
                         uintptr_t user1, uintptr_t user2);
typedef void (*SOFieldsBeginFn)(uintptr_t user1, uintptr_t user2);
typedef void (*SOFieldDefFn)(const PdxFieldDef *def, uintptr_t user1,
                             uintptr_t user2);
typedef void (*SOFieldsEndFn)(uintptr_t user1, uintptr_t user2);
typedef void (*SOSectionKindFn)(uintptr_t kind, uintptr_t user1, uintptr_t user2);
typedef void (*SODateBaseFn)(uintptr_t base, uintptr_t zero, uintptr_t user1,
                             uintptr_t user2);

/* ------------------------------------------------------------ PdxData */

#define PDX_MAX_FIELDS 200
#define PDX_MEMO_NAME_SIZE 80
#define PDX_MEMO_BUF_SIZE 512
#define PDX_INIT_SIZE 57
#define PDX_SAVE_AREA_SIZE 28

/*
 * The per-table stream data record: 2196 bytes on a build with 4-byte
 * pointers, followed by the members of the extensions (2224 bytes in all
 * there); VwAllocProc allocates the whole record.  Bytes 0 to 27 are the
 * save area, the reading position that VwGetData and VwSetData copy; it
 * holds no pointer on any build.
 */
struct PdxData {
    uint32_t streamPos;       /*    0 */
    uint16_t recordsRead;     /*    4: records emitted, low 16 bits */
    uint16_t recordsReadHigh; /*    6: high 16 bits */
    uint32_t nextBlockPos;    /*    8: 0 when the chain ends */
    uint32_t lastRecordPos;   /*   12 */
    uint16_t nextBlock;       /*   16 */
    uint16_t curBlock;        /*   18 */
    uint16_t prevBlock;       /*   20 */
    uint16_t blocksEntered;   /*   22: data blocks the walk has entered, which
                                         bounds a chain that loops */
    uint32_t recordPos;       /*   24: the next record */
    /* end of the save area */
    uint16_t recordSize;      /*   28 */
    int16_t fieldCount;       /*   30 */
    uint16_t recordCount;     /*   32: record count, low 16 bits */
    int16_t curField;         /*   34 */
    uint16_t blockSize;       /*   36 */
    uint16_t recordCountHigh; /*   38: high 16 bits */
    CharStream *tableStream;  /*   40 */
    uint16_t memoBesideTable; /*   44: 1 when memoName is only to be looked for
                                         beside the table file */
    uint16_t hasMemo;         /*   46 */
    char memoName[PDX_MEMO_NAME_SIZE]; /* 48 */
    CharStream *memoStream;   /*  128: valid only while the memo file is open */
    uint16_t valueMode;       /*  132: PDX_VALUES_PREVIEW or PDX_VALUES_WHOLE, set
                                         by PDX_REQ_VALUES; VwLocalUp makes it preview */
    PdxField fields[PDX_MAX_FIELDS]; /* 134 */
    uint16_t version;         /* 1334: the table's version byte */
    uint32_t headerSize;      /* 1336 */
    uint32_t firstBlockPos;   /* 1340 */
    int16_t namesPos;         /* 1344 */
    uint16_t stopFlag;        /* 1346 */
    uint16_t sequential;      /* 1348 */
    uint16_t blobMemoName;    /* 1350: 1 when a table with BLOB fields and no memo
                                         field has a memoName (whole values read
                                         that memo file) */
    uint8_t memoBuf[PDX_MEMO_BUF_SIZE]; /* 1352 */
    uint16_t memoBufLen;      /* 1864 */
    uint8_t unused1866;       /* 1866 */
    uint8_t initData[PDX_INIT_SIZE]; /* 1867: the host's; never touched */
    PdxRoutine soRoutines[PDX_SO_COUNT]; /* 1924 */
    uintptr_t soUser1;        /* 2184 */
    uintptr_t soUser2;        /* 2188 */
    uint32_t tableFileSize;   /* 2192: the table file's size as VwStreamOpen
                                         found it; all bits set if unknown */
    /* Added with the requests of VwDoSpecial; VwAllocProc and VwLocalUp
     * clear them.  A host of the 2196 bytes above never meets them. */
    PdxRoutine damageRoutine; /* 2196: a PdxDamageFn (PDX_REQ_DAMAGE), or NULL */
    uint32_t memoFileSize;    /* 2200: the memo file's size as the run opened it;
                                         all bits set if unknown */
    uint32_t wholeLeft;       /* 2204: memo-file bytes this reading pass may still
                                         deliver as whole values */
    uint16_t firstBlock;      /* 2208: the block the chain starts at */
    uint16_t tableState;      /* 2210: PDX_STATE_ bits */
    uint32_t recordAt;        /* 2212: the file offset of the record being read */
    uint32_t passRecords;     /* 2216: recordsRead when the last run ended: a run
                                         that starts elsewhere starts a new pass */
    uint32_t passwordCheck;   /* 2220: the check value of the password of
                                         PDX_REQ_PASSWORD, 0 for none; the next
                                         VwStreamOpen clears it */
};

/* tableState. */
#define PDX_STATE_OPEN 1u     /* VwStreamOpen accepted the table */
#define PDX_STATE_BUSY 2u     /* a VwStreamRead or VwStreamReadRecord runs */
#define PDX_STATE_PASS 4u     /* a reading pass is under way: wholeLeft holds */

/* ----------------------------------------------------- routine table */

enum {
    PDX_RTN_STREAM_OPEN = 0,
    PDX_RTN_STREAM_SECTION = 1,
    PDX_RTN_STREAM_READ = 2,
    PDX_RTN_STREAM_TELL = 3,
    PDX_RTN_STREAM_SEEK = 4,
    PDX_RTN_GET_INFO = 5,
    PDX_RTN_GET_DATA = 6,
    PDX_RTN_SET_DATA = 7,
    PDX_RTN_LOCAL_UP = 8,
    PDX_RTN_LOCAL_DOWN = 9,
    PDX_RTN_ALLOC_PROC = 10,
    PDX_RTN_FREE_PROC = 11,
    PDX_RTN_SET_USER = 12,
    PDX_RTN_SET_SO_RTN = 13,
    PDX_RTN_STREAM_CLOSE = 14,
    PDX_RTN_STREAM_READ_RECORD = 17,
    PDX_RTN_DO_SPECIAL = 18,
    PDX_RTN_COUNT = 19
};

/* The interface level from which VwGetRtns fills slot 18. */
#define PDX_LEVEL_DO_SPECIAL 19

/* Entry points. */
/* VwStreamOpen's result: 0 when the table is open, else one of these two.
 * The names were added at request level 2 (PDX_REQ_LEVEL); the values are
 * those of every level. */
#define PDX_OPEN_NOT_A_TABLE (-2) /* not a table this library reads: a file id it
                                     does not know, a header no table has, a
                                     header that could not be read, or memo
                                     fields with no memo file name to derive */
#define PDX_OPEN_ENCRYPTED (-4)   /* encrypted (protected by a password), and
                                     no right password was handed over
                                     (PDX_REQ_PASSWORD): set up as fully as a
                                     plain table (its fields can be
                                     described), but its records are not read */
typedef int32_t (*VwStreamOpenFn)(CharStream *stream, int fileId,
                                  const char *fileName, PdxFileInfo *info,
                                  PdxData *data);
typedef int32_t (*VwStreamSectionFn)(CharStream *stream, PdxData *data);
typedef int32_t (*VwStreamReadFn)(CharStream *stream, PdxData *data);
/* The position argument is &data->streamPos. */
typedef int32_t (*VwStreamTellFn)(CharStream *stream, uint32_t *position);
typedef int32_t (*VwStreamSeekFn)(CharStream *stream, uint32_t *position);
typedef uint16_t (*VwGetInfoFn)(void *dest, uint32_t item, uintptr_t ignored);
typedef void (*VwGetDataFn)(void *dest, const PdxData *data);
typedef void (*VwSetDataFn)(const void *src, PdxData *data);
typedef void (*VwLocalUpFn)(BlockFile *file, CharStream **stream, PdxData *data);
typedef void (*VwLocalDownFn)(CharStream *stream, BlockFile **file, PdxData *ignored);
typedef PdxData *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(PdxData *data);
typedef void (*VwSetUserFn)(uintptr_t user1, uintptr_t user2, PdxData *data);
typedef void (*VwSetSoRtnFn)(int id, PdxRoutine routine, PdxData *data);
typedef void (*VwStreamCloseFn)(CharStream *stream, PdxData *data);
typedef CharStream *(*VwStreamReadRecordFn)(CharStream *stream, uint32_t offset,
                                            PdxData *data);
typedef void (*VwDoSpecialFn)(uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                              uintptr_t, uintptr_t);

/* The 19 slots that VwGetRtns fills, at the slot numbers above. */
typedef struct RoutineTable {
    VwStreamOpenFn VwStreamOpen;
    VwStreamSectionFn VwStreamSection;
    VwStreamReadFn VwStreamRead;
    VwStreamTellFn VwStreamTell;
    VwStreamSeekFn VwStreamSeek;
    VwGetInfoFn VwGetInfo;
    VwGetDataFn VwGetData;
    VwSetDataFn VwSetData;
    VwLocalUpFn VwLocalUp;
    VwLocalDownFn VwLocalDown;
    VwAllocProcFn VwAllocProc;
    VwFreeProcFn VwFreeProc;
    VwSetUserFn VwSetUser;
    VwSetSoRtnFn VwSetSoRtn;
    VwStreamCloseFn VwStreamClose;
    PdxRoutine unused15; /* always null */
    PdxRoutine unused16; /* always null */
    VwStreamReadRecordFn VwStreamReadRecord;
    VwDoSpecialFn VwDoSpecial; /* only for an interface level of 19 or more */
} RoutineTable;

typedef void (*VwGetRtnsFn)(RoutineTable *table, uint16_t level);

/* ---------------------------------------------------------- extensions */

/*
 * VwDoSpecial(PDX_SPECIAL_TAG, (uintptr_t)&request, 0, 0, 0, 0) is the one
 * road to what this library adds.  `request` is a PdxRequest whose `size`
 * the host sets to sizeof(PdxRequest) before anything else: a smaller size
 * is refused without a byte written.  The library writes only `status`,
 * `value`, `items` and `count` (PDX_REQ_PASSWORD only `status`).  Any other first argument, and every
 * VwGetInfo item outside 1 to 12, does nothing and writes nothing.
 *
 * status: PDX_REQ_DONE, or PDX_REQ_REFUSED for an unknown command, a bad
 * value, a missing record or a call at the wrong time.  A host learns that
 * the library has the requests by setting status to PDX_REQ_REFUSED and
 * asking PDX_REQ_LEVEL: a library without them leaves it so.
 *
 * Requests (added at level 1, but where they say otherwise):
 *   PDX_REQ_LEVEL     value := PDX_REQ_LEVEL_CURRENT.
 *   PDX_REQ_FILE_IDS  items := the uint16_t file ids beyond VwPdxId's three,
 *                     count := their number.
 *   PDX_REQ_TYPES     items := the PdxTypeInfo table, count := its entries.
 *   PDX_REQ_VALUES    data, value PDX_VALUES_PREVIEW or PDX_VALUES_WHOLE: how
 *                     memo and BLOB cells of this table arrive.  After
 *                     VwStreamOpen and before VwStreamSection, whose
 *                     descriptions then say so; refused while a VwStreamRead
 *                     or VwStreamReadRecord of the table runs (from an SO
 *                     routine).  VwLocalUp makes every table a preview one.
 *   PDX_REQ_DAMAGE    data, routine: a PdxDamageFn to call for damage met in
 *                     this table, or NULL for none.  After VwLocalUp, which
 *                     removes it, and best before VwStreamOpen.
 *   PDX_REQ_DAMAGE_KINDS  items := the PdxDamageInfo table, count := its
 *                     entries.  Added at level 2, which also named
 *                     VwStreamOpen's results (PDX_OPEN_); a level-1 library
 *                     refuses it as an unknown command.
 *   PDX_REQ_PASSWORD  data; in: items, the password's bytes, count, their
 *                     number (1 to PDX_PASSWORD_MAX; not NUL-terminated).
 *                     After VwLocalUp and before VwStreamOpen, which checks
 *                     it against the check value the table's header keeps:
 *                     the right one opens a protected table as a plain one
 *                     (0), and its data blocks and memo file are
 *                     descrambled as they are read; a wrong one changes
 *                     nothing (-4, as without the request).  The library
 *                     keeps only the password's check value, and the open
 *                     clears it; a table that is not protected opens as
 *                     ever.  Refused for a length out of range or while a
 *                     reading runs.  Added after level 2 without a new
 *                     level: a library without it refuses it as an unknown
 *                     command.
 *
 * Values:
 *   PDX_VALUES_PREVIEW: a viewer's preview, as without the request: memo
 *     text cut at 510 bytes with CR and LF as spaces, BLOBs as labels.
 *   PDX_VALUES_WHOLE: every stored byte of a memo (type 14: its text), as
 *     stored, and of a BLOB (graphic: the image, without the memo file's
 *     8-byte prefix), in pieces of PDX_WHOLE_PIECE_SIZE through SOTextStart
 *     and SOTextMore; an empty value is one piece of length 0.  BLOB fields
 *     are then described with cellKind PDX_CELL_PIECES and their type code
 *     as cellSubKind; memo fields keep cellSubKind PDX_SUB_NONE.  The bytes
 *     taken from the memo file in one reading pass (from VwStreamOpen or
 *     VwStreamSeek on, or one VwStreamReadRecord) never exceed the memo
 *     file's size: in a sound table no two records share a memo, so a value
 *     past that bound arrives empty and is reported as PDX_DAMAGE_MEMO_SHARED.
 */
#define PDX_SPECIAL_TAG 0x50445846u /* "PDXF" */

typedef struct PdxRequest {
    uint32_t size;       /* sizeof(PdxRequest), set by the host */
    uint32_t command;    /* a PDX_REQ_ command */
    PdxData *data;       /* the table of PDX_REQ_VALUES and PDX_REQ_DAMAGE */
    uint32_t value;      /* in or out, by command */
    int32_t status;      /* out: PDX_REQ_DONE or PDX_REQ_REFUSED */
    PdxRoutine routine;  /* in: PDX_REQ_DAMAGE */
    const void *items;   /* out: PDX_REQ_FILE_IDS, PDX_REQ_TYPES, PDX_REQ_DAMAGE_KINDS */
    uint32_t count;      /* out: the number of items */
} PdxRequest;

/* A request with its size set and its status PDX_REQ_REFUSED, and its
 * sending through the routine table's VwDoSpecial (NULL below level 19):
 *   PdxRequest r = pdx_request(PDX_REQ_VALUES, data, PDX_VALUES_WHOLE);
 *   if (pdx_send(table.VwDoSpecial, &r) == PDX_REQ_DONE) ...           */
static inline PdxRequest pdx_request(uint32_t command, PdxData *data, uint32_t value) {
    PdxRequest r = {sizeof(PdxRequest), command, data, value, -1, NULL, NULL, 0};
    return r;
}
static inline int32_t pdx_send(VwDoSpecialFn special, PdxRequest *r) {
    if (special == NULL) return r->status;
    special(PDX_SPECIAL_TAG, (uintptr_t)r, 0, 0, 0, 0);
    return r->status;
}

#define PDX_REQ_LEVEL 1
#define PDX_REQ_FILE_IDS 2
#define PDX_REQ_TYPES 3
#define PDX_REQ_VALUES 4
#define PDX_REQ_DAMAGE 5
#define PDX_REQ_DAMAGE_KINDS 6   /* items := the PdxDamageInfo table, count := its entries */
#define PDX_REQ_PASSWORD 7       /* items, count: a password for the next VwStreamOpen */
#define PDX_REQ_LEVEL_CURRENT 2
#define PDX_REQ_DONE 0
#define PDX_REQ_REFUSED (-1)

#define PDX_VALUES_PREVIEW 0
#define PDX_VALUES_WHOLE 1
#define PDX_WHOLE_PIECE_SIZE 512
#define PDX_PASSWORD_MAX 255

/*
 * One type code: what a host needs to know of it.  A field of code `type`
 * in a table whose version byte is at least `firstVersion` has this entry;
 * a code with no such entry has no decoder, and its cells arrive empty.
 */
typedef struct PdxTypeInfo {
    int16_t type;         /* the type code */
    uint8_t firstVersion; /* 0: every version; 10: Paradox 5 and 7 */
    uint8_t value;        /* a PDX_VALUE_ meaning */
    uint16_t storedSize;  /* bytes the field takes in a record; 0: its size byte */
    uint16_t cellKind;    /* how its cells arrive as a preview (PDX_CELL_) */
    const char *name;     /* "text", "date", "short", ... */
} PdxTypeInfo;

/* What a type's cells hold. */
#define PDX_VALUE_TEXT 1      /* bytes in the table's code page */
#define PDX_VALUE_DATE 2      /* int32_t day number from PDX_DATE_BASE */
#define PDX_VALUE_INTEGER 3   /* int32_t */
#define PDX_VALUE_MONEY 4     /* double */
#define PDX_VALUE_NUMBER 5    /* double */
#define PDX_VALUE_LOGICAL 6   /* int32_t 0 or 1 */
#define PDX_VALUE_TIME 7      /* int32_t milliseconds since midnight */
#define PDX_VALUE_TIMESTAMP 8 /* double milliseconds, as for dates */
#define PDX_VALUE_DECIMAL 9   /* an exact decimal in ASCII */
#define PDX_VALUE_MEMO 10     /* text in pieces */
#define PDX_VALUE_BLOB 11     /* a label, or with whole values bytes in pieces */
#define PDX_VALUE_BYTES 12    /* bytes in one piece */
#define PDX_VALUE_AUTOINC 13  /* int32_t */

/*
 * The damage routine: called once for each damaged thing the library meets,
 * before the value it affects, with the kind, the field's index (from 0;
 * -1 when no one field is meant) and the file offset of the record (of the
 * block, for the chain's kinds: the block it ends in, or the block it leads
 * to), then soUser1 and soUser2.  What follows
 * each kind:
 *   BCD_DIGITS    a BCD cell with a nibble above 9: the cell arrives empty.
 *   MEMO_CUT      the memo file ends inside the value: what it holds of it.
 *   MEMO_OUTSIDE  the value's block, pointer entry or data lies outside the
 *                 memo file: empty.
 *   MEMO_MISMATCH the memo file's entry gives another length or modification
 *                 number than the record's descriptor: empty (it is another
 *                 value, or none).
 *   MEMO_SHARED   a whole value past the pass's bound (see PDX_VALUES_WHOLE):
 *                 empty.
 *   MEMO_MISSING  the value lies in the memo file, which was not found: what
 *                 the record itself holds of it (its leader).
 *   MEMO_READ     a read or seek of the memo file failed: empty; a whole
 *                 value may have begun, and then ends at once, incomplete.
 *   RECORD_CUT    the table file ends inside the record: the record is not
 *                 delivered, and the walk is over.
 *   RECORD_PLACE  the block's records run past its end: the walk goes on
 *                 with the next block.
 *   CHAIN_END, CHAIN_LOOP, CHAIN_OUTSIDE
 *                 the chain of blocks ends, comes back, or leads out of the
 *                 file before the header's record count: the walk is over.
 *   TABLE_READ    a read or seek of the table file failed: the record is
 *                 not delivered, and the walk is over.  In VwStreamSection
 *                 (position: the offset of the field names) the named
 *                 field's name and those after it arrive cut short.
 * With the routine registered, MEMO_MISMATCH is looked for (the memo file's
 * entries are read whole) and a record cut short is withheld; without it
 * the library reads and delivers exactly as before.
 */
typedef void (*PdxDamageFn)(uintptr_t kind, intptr_t field, uintptr_t position,
                            uintptr_t user1, uintptr_t user2);

#define PDX_DAMAGE_BCD_DIGITS 1
#define PDX_DAMAGE_MEMO_CUT 2
#define PDX_DAMAGE_MEMO_OUTSIDE 3
#define PDX_DAMAGE_MEMO_MISMATCH 4
#define PDX_DAMAGE_MEMO_SHARED 5
#define PDX_DAMAGE_MEMO_MISSING 6
#define PDX_DAMAGE_MEMO_READ 7
#define PDX_DAMAGE_RECORD_CUT 8
#define PDX_DAMAGE_RECORD_PLACE 9
#define PDX_DAMAGE_CHAIN_END 10
#define PDX_DAMAGE_CHAIN_LOOP 11
#define PDX_DAMAGE_CHAIN_OUTSIDE 12
#define PDX_DAMAGE_TABLE_READ 13

/*
 * One kind of damage, as the table of PDX_REQ_DAMAGE_KINDS (level 2) gives
 * it: one entry per PDX_DAMAGE_ kind, kinds 1 to 13 in order, so that entry
 * k - 1 is kind k.  The words are the ones every host composes its lines
 * from (docs/host-guide.md, "Damage reports"), so that hosts say the same.
 * The pointers lie at 1, 2 and 3 times the pointer size, the record is 4
 * pointers long; the table and its strings are the library's, only read.
 */
typedef struct PdxDamageInfo {
    uint16_t kind;      /* a PDX_DAMAGE_ kind */
    uint8_t scope;      /* PDX_DAMAGE_SCOPE_CELL, _RECORD, _CHAIN or _READ */
    uint8_t endsWalk;   /* 1: no record of this reading follows it */
    const char *one;    /* what one report concerns: "value", "BCD cell", "record", "block" */
    const char *many;   /* the same for several: "values", ... */
    const char *words;  /* what happened and what the host receives */
} PdxDamageInfo;

/* What a report concerns: a cell of the named field; a record, or a block's
 * records; the chain of blocks; a read of the table or memo file. */
#define PDX_DAMAGE_SCOPE_CELL 1
#define PDX_DAMAGE_SCOPE_RECORD 2
#define PDX_DAMAGE_SCOPE_CHAIN 3
#define PDX_DAMAGE_SCOPE_READ 4

/* ---------------------------------------------------- exported names */

PDX_API void VwGetRtns(RoutineTable *table, uint16_t level);

PDX_API int32_t VwStreamOpen(CharStream *stream, int fileId, const char *fileName,
                             PdxFileInfo *info, PdxData *data);
PDX_API int32_t VwStreamSection(CharStream *stream, PdxData *data);
PDX_API int32_t VwStreamRead(CharStream *stream, PdxData *data);
PDX_API int32_t VwStreamTell(CharStream *stream, uint32_t *position);
PDX_API int32_t VwStreamSeek(CharStream *stream, uint32_t *position);
PDX_API CharStream *VwStreamReadRecord(CharStream *stream, uint32_t offset,
                                       PdxData *data);
PDX_API uint16_t VwGetInfo(void *dest, uint32_t item, uintptr_t ignored);
PDX_API void VwGetData(void *dest, const PdxData *data);
PDX_API void VwSetData(const void *src, PdxData *data);
PDX_API void VwLocalUp(BlockFile *file, CharStream **stream, PdxData *data);
PDX_API void VwLocalDown(CharStream *stream, BlockFile **file, PdxData *ignored);
PDX_API PdxData *VwAllocProc(void);
PDX_API void VwFreeProc(PdxData *data);
PDX_API void VwSetUser(uintptr_t user1, uintptr_t user2, PdxData *data);
PDX_API void VwSetSoRtn(int id, PdxRoutine routine, PdxData *data);
PDX_API void VwStreamClose(CharStream *stream, PdxData *data);
PDX_API void VwDoSpecial(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                         uintptr_t);
PDX_API void VwGetSectionData(uintptr_t, uintptr_t);
PDX_API void VwSetSectionData(uintptr_t, uintptr_t);
/* The routine of every unregistered SO slot; the library skips the call
 * (SOMark then answers 0, so reading goes on). */
PDX_API void SODummy(void);
/* size zero bytes, or NULL when no memory is left; free() releases them. */
PDX_API void *SUAlloc(uint32_t size, uintptr_t ignored);

/* Block files: results 0 or -1. */
PDX_API BlockFile *VwBlockOpen(BlockFile *reference, const char *name,
                               uint16_t flags);
PDX_API int VwBlockRead(BlockFile *file, void *buffer, uint16_t wanted,
                        uint16_t *delivered);
PDX_API int VwBlockSeek(BlockFile *file, uint32_t offset, uint16_t whence);
PDX_API uint32_t VwBlockTell(BlockFile *file);
PDX_API int VwBlockClose(BlockFile *file);

/* Character streams. */
PDX_API CharStream *VwBlockToChar(BlockFile *file);
PDX_API BlockFile *VwCharToBlock(CharStream *stream);
PDX_API int vxfilbuf(CharStream *stream);
PDX_API uint32_t VwCharTell(CharStream *stream);
/* whence 0 from the start, 1 from the current position, 2 from the end;
 * any other value counts as 0. */
PDX_API int VwCharSeek(CharStream *stream, uint32_t offset, int whence);
PDX_API CharStream *VwCharBlockOpen(CharStream *reference, const char *name,
                                    uint16_t flags);
PDX_API int VwCharBlockClose(CharStream *stream);
PDX_API uint16_t fget_short(PdxData *data);

/* Exported data, only read by the library. */
PDX_API extern const PdxIdEntry VwPdxId[10];
/* The BLOB labels of type codes 13, 15 and 16: 17 characters, two NULs. */
PDX_API extern const char PdxInit[3][19];
/* The offset of initData in PdxData. */
PDX_API extern const uint32_t InitDataOffset;

#ifdef __cplusplus
}
#endif

#endif /* PDXFILTER_H */
