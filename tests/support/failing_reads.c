/*
 * A preloaded library that makes the reads of one file fail, in whichever
 * host reads it and through whichever call (read, pread, fread): the file
 * whose name ends in $PDX_FAIL_READS_OF gives its first $PDX_FAIL_READS_AFTER
 * bytes, and every read that would go past them fails with EIO.  A host's
 * first look at the header then succeeds, and a later read of the table
 * fails, as a failing disk makes it fail.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { kWatched = 64 };

static int watched_fd[kWatched];
static long long given[kWatched];
static int watched_count;

static int watched(const char *path) {
    const char *name = getenv("PDX_FAIL_READS_OF");
    if (name == NULL || *name == '\0' || path == NULL) return 0;
    const size_t n = strlen(name), length = strlen(path);
    return length >= n && strcmp(path + length - n, name) == 0;
}

static void watch(int fd) {
    if (fd < 0) return;
    for (int i = 0; i < watched_count; ++i) {
        if (watched_fd[i] == fd) {
            given[i] = 0;
            return;
        }
    }
    if (watched_count < kWatched) {
        watched_fd[watched_count] = fd;
        given[watched_count++] = 0;
    }
}

static void forget(int fd) {
    for (int i = 0; i < watched_count; ++i) {
        if (watched_fd[i] == fd) watched_fd[i] = -1;
    }
}

/* Whether a read of `wanted` bytes from `fd` may go on: it may while it
 * stays within the bytes the file gives. */
static int may_read(int fd, size_t wanted) {
    for (int i = 0; i < watched_count; ++i) {
        if (watched_fd[i] != fd) continue;
        const char *after = getenv("PDX_FAIL_READS_AFTER");
        const long long budget = after != NULL ? atoll(after) : 0;
        if (given[i] + (long long)wanted > budget) {
            errno = EIO;
            return 0;
        }
        given[i] += (long long)wanted;
    }
    return 1;
}

/* The C library's own `name`, of result type `result` and arguments `args`. */
#define REAL(name, result, args)                                          \
    static result(*real_##name) args;                                    \
    if (real_##name == NULL) real_##name = (result(*) args)dlsym(RTLD_NEXT, #name)

static int opened(const char *path, int fd) {
    if (watched(path)) watch(fd);
    return fd;
}

static mode_t mode_of(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0; }

int open(const char *path, int flags, ...) {
    REAL(open, int, (const char *, int, ...));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return opened(path, real_open(path, flags, mode));
}

int open64(const char *path, int flags, ...) {
    REAL(open64, int, (const char *, int, ...));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return opened(path, real_open64(path, flags, mode));
}

int openat(int dir, const char *path, int flags, ...) {
    REAL(openat, int, (int, const char *, int, ...));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return opened(path, real_openat(dir, path, flags, mode));
}

int openat64(int dir, const char *path, int flags, ...) {
    REAL(openat64, int, (int, const char *, int, ...));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return opened(path, real_openat64(dir, path, flags, mode));
}

FILE *fopen(const char *path, const char *how) {
    REAL(fopen, FILE *, (const char *, const char *));
    FILE *f = real_fopen(path, how);
    if (f != NULL) opened(path, fileno(f));
    return f;
}

FILE *fopen64(const char *path, const char *how) {
    REAL(fopen64, FILE *, (const char *, const char *));
    FILE *f = real_fopen64(path, how);
    if (f != NULL) opened(path, fileno(f));
    return f;
}

int close(int fd) {
    REAL(close, int, (int));
    forget(fd);
    return real_close(fd);
}

int fclose(FILE *f) {
    REAL(fclose, int, (FILE *));
    forget(fileno(f));
    return real_fclose(f);
}

ssize_t read(int fd, void *out, size_t wanted) {
    REAL(read, ssize_t, (int, void *, size_t));
    return may_read(fd, wanted) ? real_read(fd, out, wanted) : -1;
}

ssize_t pread(int fd, void *out, size_t wanted, off_t at) {
    REAL(pread, ssize_t, (int, void *, size_t, off_t));
    return may_read(fd, wanted) ? real_pread(fd, out, wanted, at) : -1;
}

ssize_t pread64(int fd, void *out, size_t wanted, off64_t at) {
    REAL(pread64, ssize_t, (int, void *, size_t, off64_t));
    return may_read(fd, wanted) ? real_pread64(fd, out, wanted, at) : -1;
}

size_t fread(void *out, size_t size, size_t count, FILE *f) {
    REAL(fread, size_t, (void *, size_t, size_t, FILE *));
    if (!may_read(fileno(f), size * count)) return 0;
    return real_fread(out, size, count, f);
}
