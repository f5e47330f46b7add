/*
 * Presents a memo file as a stdio stream through fopencookie, with the position and the size kept
 * in a Blob. Closing the stream closes the descriptor and frees the Blob.
 */
#define _GNU_SOURCE
#include "pxlib_blob.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct {
    int fd;
    off64_t position;
    off64_t size;
} Blob;

static ssize_t blob_read(void *cookie, char *buffer, size_t wanted) {
    Blob *b = cookie;
    const ssize_t got = pread(b->fd, buffer, wanted, b->position);
    if (got > 0) b->position += got;
    return got;
}

static int blob_seek(void *cookie, off64_t *offset, int whence) {
    Blob *b = cookie;
    /* Only a seek from the end uses the extra byte: for a file of 4096 bytes it gives 4097. */
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->position : b->size + 1;
    if (base + *offset < 0) return -1;
    b->position = base + *offset;
    *offset = b->position;
    return 0;
}

static int blob_close(void *cookie) {
    Blob *b = cookie;
    close(b->fd);
    free(b);
    return 0;
}

int pxlib_set_blob(pxdoc_t *px, const char *path, FILE **stream) {
    *stream = NULL;
    Blob *b = calloc(1, sizeof *b);
    struct stat st;
    if (b == NULL) return -1;
    b->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (b->fd < 0 || fstat(b->fd, &st) != 0) {
        if (b->fd >= 0) close(b->fd);
        free(b);
        return -1;
    }
    b->size = st.st_size;
    const cookie_io_functions_t io = {blob_read, NULL, blob_seek, blob_close};
    *stream = fopencookie(b, "rb", io);
    if (*stream == NULL) {
        blob_close(b);
        return -1;
    }
    /* If pxlib refuses the stream, it stays open in *stream, so the caller passes it to
       pxlib_close_blob after a failure too. */
    return PX_set_blob_fp(px, *stream) == 0 ? 0 : -1;
}

void pxlib_close_blob(FILE *stream) {
    if (stream != NULL) fclose(stream);
}
