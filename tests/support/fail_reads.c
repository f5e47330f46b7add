/*
 * A library to preload into a host that reads a table by its path (pdxcat,
 * python -m pdxfilter, GDAL's programs): every read of the file
 * PDX_FAIL_PATH (its real path) that reaches byte PDX_FAIL_FROM fails with
 * EIO, through read(), pread() and fread() alike, as a disk's bad sector
 * would.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int fails(int fd, off_t offset, size_t count) {
    const char *path = getenv("PDX_FAIL_PATH");
    const char *from = getenv("PDX_FAIL_FROM");
    if (path == NULL || from == NULL || offset < 0 || (unsigned long long)offset + count <= strtoull(from, NULL, 10)) {
        return 0;
    }
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) return 0;
    target[n] = '\0';
    return strcmp(target, path) == 0;
}

typedef ssize_t (*ReadFn)(int, void *, size_t);
typedef ssize_t (*PreadFn)(int, void *, size_t, off_t);

ssize_t read(int fd, void *buffer, size_t count) {
    static ReadFn real;
    if (real == NULL) real = (ReadFn)dlsym(RTLD_NEXT, "read");
    if (fails(fd, lseek(fd, 0, SEEK_CUR), count)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count);
}

static ssize_t failing_pread(const char *name, int fd, void *buffer, size_t count, off_t offset) {
    if (fails(fd, offset, count)) {
        errno = EIO;
        return -1;
    }
    const PreadFn real = (PreadFn)dlsym(RTLD_NEXT, name);
    return real(fd, buffer, count, offset);
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) { return failing_pread("pread", fd, buffer, count, offset); }
ssize_t pread64(int fd, void *buffer, size_t count, off_t offset) {
    return failing_pread("pread64", fd, buffer, count, offset);
}

/* GDAL reads local files through stdio. */
size_t fread(void *buffer, size_t size, size_t count, FILE *stream) {
    static size_t (*real)(void *, size_t, size_t, FILE *);
    if (real == NULL) real = (size_t (*)(void *, size_t, size_t, FILE *))dlsym(RTLD_NEXT, "fread");
    if (fails(fileno(stream), ftello(stream), size * count)) {
        errno = EIO;
        return 0;
    }
    return real(buffer, size, count, stream);
}
