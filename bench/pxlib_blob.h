/*
 * pxlib 0.6.8 overruns a stack buffer while it indexes a memo file whose
 * size is a multiple of 4 KiB.  It takes the size from a seek to the end,
 * so the memo file is handed to it as a stream that reports one byte more
 * (a read there gives nothing).  Shared by the benchmark and pxcsv.
 */
#ifndef PDX_BENCH_PXLIB_BLOB_H
#define PDX_BENCH_PXLIB_BLOB_H

#include <paradox.h>

#ifdef __cplusplus
extern "C" {
#endif

/* PX_set_blob_fp with the memo file at `path`: 0 on success.  The stream
 * is closed by pxlib_close_blob after PX_delete. */
int pxlib_set_blob(pxdoc_t *px, const char *path, FILE **stream);
void pxlib_close_blob(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
