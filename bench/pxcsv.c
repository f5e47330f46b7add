/*
 * pxcsv: a small CSV export of a Paradox table with pxlib, the peer of
 * `pdxcat --format csv` in the benchmark.  A header line of field names,
 * then one line per record; empty values are empty fields, dates
 * YYYY-MM-DD, numbers and money in the fewest digits that read back the
 * same, text in UTF-8 and quoted when it holds a comma, a quote or a line
 * break; memos whole, as stored.
 *
 *   pxcsv TABLE.db [MEMO.mb]
 */
#include <paradox.h>
#include <stdint.h>

#include "pxlib_blob.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void quiet(pxdoc_t *p, int level, const char *msg, void *data) {
    (void)p;
    (void)level;
    (void)msg;
    (void)data;
}

static void put_text(const char *s, size_t n) {
    size_t plain = 0;
    while (plain < n && s[plain] != ',' && s[plain] != '"' && s[plain] != '\r' && s[plain] != '\n') ++plain;
    if (plain == n) {
        fwrite(s, 1, n, stdout);
        return;
    }
    putchar('"');
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '"') putchar('"');
        putchar(s[i]);
    }
    putchar('"');
}

/* The shortest of 15 to 17 significant digits that reads back as v. */
static void put_number(double v) {
    char buf[32];
    for (int digits = 15; digits <= 17; ++digits) {
        snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (strtod(buf, NULL) == v) break;
    }
    fputs(buf, stdout);
}

static void put_value(pxdoc_t *px, const pxfield_t *f, char *at, int blobs) {
    switch (f->px_ftype) {
    case pxfAlpha: {
        char *s = NULL;
        if (PX_get_data_alpha(px, at, f->px_flen, &s) > 0 && s != NULL) {
            put_text(s, strlen(s));
            px->free(px, s);
        }
        break;
    }
    case pxfShort: {
        short v;
        if (PX_get_data_short(px, at, f->px_flen, &v) > 0) printf("%d", v);
        break;
    }
    case pxfDate: {
        long v;
        int y, m, d;
        /* With a 64-bit long, pxlib 0.6.8 reports an empty date as present,
         * with the value INT32_MIN. */
        if (PX_get_data_long(px, at, f->px_flen, &v) > 0 && v != INT32_MIN) {
            PX_SdnToGregorian(v + 1721425, &y, &m, &d);
            printf("%04d-%02d-%02d", y, m, d);
        }
        break;
    }
    case pxfNumber:
    case pxfCurrency: {
        double v;
        if (PX_get_data_double(px, at, f->px_flen, &v) > 0) put_number(v);
        break;
    }
    case pxfMemoBLOb:
    case pxfFmtMemoBLOb: {
        char *s = NULL;
        int mod, size;
        if (blobs) {
            if (PX_get_data_blob(px, at, f->px_flen, &mod, &size, &s) > 0 && s != NULL) {
                put_text(s, (size_t)size);
                px->free(px, s);
            }
        } else if (PX_get_data_alpha(px, at, f->px_flen - 10, &s) > 0 && s != NULL) {
            put_text(s, strlen(s));
            px->free(px, s);
        }
        break;
    }
    default: break;
    }
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: pxcsv TABLE.db [MEMO.mb]\n");
        return 2;
    }
    PX_boot();
    pxdoc_t *px = PX_new2(quiet, NULL, NULL, NULL);
    if (px == NULL || PX_open_file(px, argv[1]) < 0) {
        fprintf(stderr, "pxcsv: cannot open %s\n", argv[1]);
        return 1;
    }
    PX_set_targetencoding(px, "UTF-8");
    FILE *blob_stream = NULL;
    const int blobs = argc > 2 && pxlib_set_blob(px, argv[2], &blob_stream) == 0;
    const int nfields = PX_get_num_fields(px);
    const int nrecords = PX_get_num_records(px);
    pxfield_t *fields = PX_get_fields(px);
    char *rec = malloc((size_t)PX_get_recordsize(px));
    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);

    for (int k = 0; k < nfields; ++k) {
        if (k > 0) putchar(',');
        put_text(fields[k].px_fname, strlen(fields[k].px_fname));
    }
    putchar('\n');
    for (int i = 0; i < nrecords; ++i) {
        if (PX_get_record(px, i, rec) == NULL) break;
        char *at = rec;
        for (int k = 0; k < nfields; ++k) {
            if (k > 0) putchar(',');
            put_value(px, &fields[k], at, blobs);
            at += fields[k].px_flen;
        }
        putchar('\n');
    }
    free(rec);
    PX_close(px);
    PX_delete(px);
    pxlib_close_blob(blob_stream);
    PX_shutdown();
    return fflush(stdout) == 0 ? 0 : 1;
}
