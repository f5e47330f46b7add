#include "posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pdxcat {

namespace {

PosixFile *as_file(BlockFile *f) { return reinterpret_cast<PosixFile *>(f); }

int read_slot(BlockFile *f, void *buffer, uint32_t wanted, uint32_t *delivered) {
    PosixFile *file = as_file(f);
    auto *out = static_cast<char *>(buffer);
    uint32_t done = 0;
    // A short read from read() is not the end of the file; 0 is.
    while (done < wanted) {
        const ssize_t n = read(file->fd, out + done, wanted - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            FileLog &log = file_log();
            if (log.read_errno == 0) {
                log.read_errno = errno;
                log.read_error_path = file->path;
            }
            *delivered = done;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    *delivered = done;
    return 0;
}

int seek_slot(BlockFile *f, uint32_t whence, uint32_t offset) {
    const int fd = as_file(f)->fd;
    off_t r = -1;
    if (whence == 0) r = lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    if (whence == 2) r = lseek(fd, static_cast<off_t>(static_cast<int32_t>(offset)), SEEK_END);
    return r < 0 ? -1 : 0;
}

int tell_slot(BlockFile *f, uint32_t *position) {
    const off_t at = lseek(as_file(f)->fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    *position = static_cast<uint32_t>(at);
    return 0;
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The entry of `dir` whose name equals `name` without regard to ASCII case;
// of several, the first in byte order, so that the choice does not depend
// on the order of the directory.
std::string find_without_case(const std::string &dir, const char *name) {
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return {};
    std::string found;
    while (const dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, name) == 0 && (found.empty() || std::strcmp(e->d_name, found.c_str()) < 0)) {
            found = e->d_name;
        }
    }
    closedir(d);
    return found;
}

// Why a file that is there cannot serve as a memo file, or nullptr.
const char *unusable(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_size == 0) return "is empty";
    return nullptr;
}

// Opens a memo file the library asked for.  One that is there but cannot be
// read, or cannot serve, is refused and noted, with errno EEXIST: it is the
// file asked for, and no other is to be looked for in its place.
PosixFile *open_memo(const std::string &path) {
    PosixFile *f = open_posix_file(path);
    const char *why = f == nullptr ? (errno == ENOENT ? nullptr : std::strerror(errno)) : unusable(f->fd);
    if (why == nullptr) return f;
    if (f != nullptr) close_posix_file(&f->slots);
    if (file_log().memo_refused.empty()) file_log().memo_refused = path + ": " + why;
    errno = EEXIST;
    return nullptr;
}

int open_slot(BlockFile **result, uint32_t kind, const void *spec, uint32_t /*one*/) {
    PosixFile *opened = nullptr;
    if (kind == PDX_BLOCK_OPEN_PATH) {
        opened = open_memo(static_cast<const char *>(spec));
    } else if (kind == PDX_BLOCK_OPEN_SIBLING) {
        // The name is matched without regard to case when no file has it
        // exactly: tables come from case-insensitive file systems, and the
        // memo file of orders.db is asked for as orders.Mb.
        const auto *sibling = static_cast<const SiblingSpec *>(spec);
        const size_t length = strnlen(sibling->name, sizeof sibling->name);
        if (length == 0 || length == sizeof sibling->name ||
            std::memchr(sibling->name, '/', length) != nullptr) {
            return -1;
        }
        const std::string dir = directory_of(as_file(sibling->reference)->path);
        opened = open_memo(dir + sibling->name);
        if (opened == nullptr && errno == ENOENT) {
            const std::string other = find_without_case(dir, sibling->name);
            if (!other.empty()) opened = open_memo(dir + other);
        }
    }
    if (opened == nullptr) return -1;
    *result = &opened->slots;
    return 0;
}

}  // namespace

FileLog &file_log() {
    static FileLog log;
    return log;
}

PosixFile *open_posix_file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    file_log().last_opened = path;
    return posix_file_of(fd, path);
}

PosixFile *posix_file_of(int fd, const std::string &path) {
    return new PosixFile{{close_posix_file, read_slot, nullptr, seek_slot, tell_slot, nullptr, open_slot}, fd, path};
}

int close_posix_file(BlockFile *file) {
    PosixFile *f = as_file(file);
    const int r = close(f->fd);
    delete f;
    return r == 0 ? 0 : -1;
}

}  // namespace pdxcat
