/* minimal_host: the smallest complete host of libpdxfilter.  It loads the
 * library with dlopen (LoadLibraryA on Windows), hands it a BlockFile over stdio and prints a table's
 * field names and records as tab-separated text (text as stored, without
 * code-page conversion), 100 records a call as a viewer reads page by page.
 * With an OFFSET (from an earlier record mark) it prints that record first.
 *   usage: minimal_host TABLE [OFFSET]      PDXFILTER=path picks the library */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pdxfilter.h"

#ifdef _WIN32
#include <windows.h> /* Windows's names for the same three calls */
#define dlopen(name, flags) ((void *)LoadLibraryA(name))
#define dlsym(so, name) ((void *)(uintptr_t)GetProcAddress((HMODULE)(so), name))
#define dlclose(so) FreeLibrary((HMODULE)(so))
#define dlerror() "cannot load the library"
#ifndef PDXFILTER_LIBRARY
#define PDXFILTER_LIBRARY "pdxfilter.dll"
#endif
#else
#include <dlfcn.h>
#endif

#ifndef PDXFILTER_LIBRARY
#define PDXFILTER_LIBRARY "libpdxfilter.so.0"
#endif

/* The host's file: the seven slots first, then its own data. */
typedef struct StdioFile {
    BlockFile slots;
    FILE *fp;
    char path[1024];
} StdioFile;
#define FP(f) (((StdioFile *)(f))->fp)

static int f_close(BlockFile *f) {
    int r = fclose(FP(f));
    return free(f), r;
}
static int f_read(BlockFile *f, void *buf, uint32_t wanted, uint32_t *got) {
    *got = (uint32_t)fread(buf, 1, wanted, FP(f));
    return ferror(FP(f));
}
static int f_seek(BlockFile *f, uint32_t whence, uint32_t offset) { /* whence 0 or 2 */
    return whence == 2 ? fseek(FP(f), (long)(int32_t)offset, SEEK_END) : fseek(FP(f), (long)offset, SEEK_SET);
}
static int f_tell(BlockFile *f, uint32_t *pos) { /* ftell fails with -1 */
    return (*pos = (uint32_t)ftell(FP(f))) == UINT32_MAX;
}
static int f_open(BlockFile **result, uint32_t kind, const void *spec, uint32_t one);

static StdioFile *open_file(const char *path) {
    StdioFile *s = strlen(path) < sizeof s->path ? malloc(sizeof *s) : NULL;
    if (s == NULL || (s->fp = fopen(path, "rb")) == NULL) return free(s), NULL;
    s->slots = (BlockFile){f_close, f_read, NULL, f_seek, f_tell, NULL, f_open};
    strcpy(s->path, path);
    return s;
}

/* Kind 1: a path.  Kind 9: a name in the reference file's directory, as
 * given, else in lower case (tables come from systems that ignore case: the
 * memo file of parts.db is asked for as parts.Mb). */
static int f_open(BlockFile **result, uint32_t kind, const void *spec, uint32_t one) {
    StdioFile *s = kind == PDX_BLOCK_OPEN_PATH ? open_file(spec) : NULL;
    if (kind == PDX_BLOCK_OPEN_SIBLING) {
        const SiblingSpec *sib = spec;
        const char *ref = ((StdioFile *)sib->reference)->path, *slash = strrchr(ref, '/');
        int dir = slash != NULL ? (int)(slash - ref + 1) : 0;
        char path[sizeof s->path + PDX_SIBLING_NAME_SIZE], *c;
        snprintf(path, sizeof path, "%.*s%s", dir, ref, sib->name);
        if ((s = open_file(path)) == NULL) {
            for (c = path + dir; *c != '\0'; ++c) *c = (char)tolower((unsigned char)*c);
            s = open_file(path);
        }
    }
    if (s != NULL) *result = &s->slots;
    return s != NULL ? 0 : -1;
}

/* The host's context, handed to every SO routine as the first user word. */
typedef struct Host {
    char form[PDX_MAX_FIELDS]; /* per field, from its description: i d f t */
    int fields, column, done;
    long dateBase, records;
} Host;
#define HOST(user1) ((Host *)(user1))

static void on_field_def(const PdxFieldDef *def, uintptr_t user1, uintptr_t user2) {
    Host *h = HOST(user1);
    h->form[h->fields] = def->cellKind == 4 ? 'f' : def->cellKind != 0 ? 't' : def->cellSubKind == 6 ? 'd' : 'i';
    printf("%s%s", h->fields++ > 0 ? "\t" : "", def->name);
}
static void on_fields_end(uintptr_t user1, uintptr_t user2) { putchar('\n'); }
static void on_date_base(uintptr_t base, uintptr_t zero, uintptr_t user1, uintptr_t user2) {
    HOST(user1)->dateBase = (long)base; /* with a date cell's day: a Julian day number */
}
static void next_cell(Host *h) { if (h->column++ > 0) putchar('\t'); }
static void on_cell(const void *value, uintptr_t user1, uintptr_t user2) {
    Host *h = HOST(user1);
    const unsigned char *b = value;
    char form = h->column < h->fields ? h->form[h->column] : 't';
    next_cell(h);
    if (value != NULL && form == 'f') { /* a double, least significant byte first */
        uint64_t bits = 0;
        double v;
        int i;
        for (i = 7; i >= 0; --i) bits = bits << 8 | b[i];
        memcpy(&v, &bits, sizeof v);
        printf("%.15g", v);
    } else if (value != NULL && form == 'd') { /* Julian day number to year, month, day */
        int64_t j = h->dateBase + *(const int32_t *)value;
        int64_t e = 4 * (j + 1401 + (4 * j + 274277) / 146097 * 3 / 4 - 38) + 3;
        int64_t d = 5 * (e % 1461 / 4) + 2, m = (d / 153 + 2) % 12 + 1;
        printf("%04d-%02d-%02d", (int)(e / 1461 - 4716 + (14 - m) / 12), (int)m, (int)(d % 153 / 5 + 1));
    } else if (value != NULL && form == 'i') {
        printf("%ld", (long)*(const int32_t *)value);
    } else if (value != NULL) {
        fputs(value, stdout); /* text, or a BLOB label */
    }
}
static void on_text_more(const char *text, intptr_t length, uintptr_t more, uintptr_t user1, uintptr_t user2) {
    fwrite(text, 1, (size_t)length, stdout); /* a piece of a memo, not NUL-terminated */
}
static void on_text_start(const char *text, intptr_t length, uintptr_t more, uintptr_t user1, uintptr_t user2) {
    next_cell(HOST(user1));
    on_text_more(text, length, more, user1, user2);
}
/* After every record; a nonzero answer ends this VwStreamRead call. */
static intptr_t on_mark(uintptr_t kind, uintptr_t position, uintptr_t user1, uintptr_t user2) {
    Host *h = HOST(user1);
    if (kind == PDX_MARK_END) return h->done = 1;
    putchar('\n');
    h->column = 0;
    return ++h->records % 100 == 0;
}

int main(int argc, char **argv) {
    const char *library = getenv("PDXFILTER") != NULL ? getenv("PDXFILTER") : PDXFILTER_LIBRARY;
    StdioFile *table = argc == 2 || argc == 3 ? open_file(argv[1]) : NULL;
    void *so = table != NULL ? dlopen(library, RTLD_NOW) : NULL;
    VwGetRtnsFn get_rtns = so != NULL ? (VwGetRtnsFn)dlsym(so, "VwGetRtns") : NULL;
    static Host host;
    RoutineTable rt;
    PdxFileInfo info;
    PdxData *data;
    CharStream *cs;
    BlockFile *file;
    unsigned char saved[PDX_SAVE_AREA_SIZE];
    int version, status;

    if (get_rtns == NULL) {
        fprintf(stderr, argc < 2 || argc > 3 ? "usage: minimal_host TABLE [OFFSET]\n" : "%s: %s\n",
                table == NULL ? argv[1] : library, table == NULL ? "cannot open" : dlerror());
        return 1;
    }
    fseek(table->fp, 57, SEEK_SET); /* the version byte chooses the file id */
    version = fgetc(table->fp);
    get_rtns(&rt, PDX_LEVEL_DO_SPECIAL);
    if ((data = rt.VwAllocProc()) == NULL) return 1; /* no memory */
    rt.VwLocalUp(&table->slots, &cs, data); /* resets every SO slot: register after it */
    if (cs == NULL) return 1;
    rt.VwSetSoRtn(PDX_SO_MARK, (PdxRoutine)on_mark, data);
    rt.VwSetSoRtn(PDX_SO_CELL, (PdxRoutine)on_cell, data);
    rt.VwSetSoRtn(PDX_SO_TEXT_START, (PdxRoutine)on_text_start, data);
    rt.VwSetSoRtn(PDX_SO_TEXT_MORE, (PdxRoutine)on_text_more, data);
    rt.VwSetSoRtn(PDX_SO_FIELD_DEF, (PdxRoutine)on_field_def, data);
    rt.VwSetSoRtn(PDX_SO_FIELDS_END, (PdxRoutine)on_fields_end, data);
    rt.VwSetSoRtn(PDX_SO_DATE_BASE, (PdxRoutine)on_date_base, data);
    rt.VwSetUser((uintptr_t)&host, 0, data);
    status = version < 3 || version > 12 ? -2 : rt.VwStreamOpen(cs, version == 3 ? PDX_FILE_ID_V3
        : version == 4 ? PDX_FILE_ID_V35 : version < 10 ? PDX_FILE_ID_V4 : version < 12 ? PDX_FILE_ID_V5
        : PDX_FILE_ID_V7, argv[1], &info, data);
    if (status == 0) {
        rt.VwStreamSection(cs, data);
        if (argc == 3) { /* the re-read moves the stream and counts: save the position around it */
            rt.VwStreamTell(cs, &data->streamPos);
            rt.VwGetData(saved, data);
            rt.VwStreamReadRecord(cs, (uint32_t)strtoul(argv[2], NULL, 0), data);
            rt.VwSetData(saved, data);
            rt.VwStreamSeek(cs, &data->streamPos);
        }
        while (!host.done) rt.VwStreamRead(cs, data); /* 100 records a call */
    } else {
        fprintf(stderr, "%s: %s\n", argv[1], status == -4 ? "is encrypted" : "is not a Paradox 3 or 4 table");
    }
    rt.VwStreamClose(cs, data);
    rt.VwLocalDown(cs, &file, data); /* the file is the host's again */
    file->close(file);
    rt.VwFreeProc(data);
    dlclose(so);
    return status == 0 ? 0 : 2;
}
