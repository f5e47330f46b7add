#include "posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pdxcat {

namespace {

PosixFile *as_file(BlockFile *f) { return reinterpret_cast<PosixFile *>(f); }

// Only the first failure is kept: later ones mostly follow from it.
void log_failure(const PosixFile &file, const std::string &reason) {
    FileLog &log = file_log();
    if (log.error.empty()) log.error = file.path + ": " + reason;
}

// Reads up to `wanted` bytes at `offset`: fewer only at the end of the file.
// -1 with errno set on an I/O error.
ssize_t read_at(int fd, uint8_t *out, size_t wanted, uint64_t offset) {
    size_t done = 0;
    while (done < wanted) {
        const ssize_t n = pread(fd, out + done, wanted - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Reads go to the window unless they are too large for it; a read that lies
// in it costs no system call.  A read that ends before the size the file had
// when it was opened means the file shrank: the library would take that for
// its end, so it is a failure.
int read_slot(BlockFile *f, void *buffer, uint32_t wanted, uint32_t *delivered) {
    PosixFile &file = *as_file(f);
    auto *out = static_cast<uint8_t *>(buffer);
    const uint64_t at = file.position;
    const uint8_t *from = nullptr;  // the bytes in the window, when they go through it
    uint32_t got = 0;
    if (at >= file.window_start && at + wanted <= file.window_start + file.window_length) {
        from = file.window.get() + (at - file.window_start);
        got = wanted;
    } else {
        const bool direct = wanted >= kFileWindow;
        const ssize_t n = direct ? read_at(file.fd, out, wanted, at) : read_at(file.fd, file.window.get(), kFileWindow, at);
        if (!direct) {
            file.window_start = at;
            file.window_length = n < 0 ? 0 : static_cast<uint32_t>(n);
            from = file.window.get();
        }
        if (n < 0) {
            log_failure(file, std::strerror(errno));
            return -1;
        }
        got = static_cast<uint32_t>(std::min<uint64_t>(wanted, static_cast<uint64_t>(n)));
    }
    if (got < wanted && at + got < file.size) {
        log_failure(file, "the file ended at " + std::to_string(at + got) + " bytes while being read; it had " +
                              std::to_string(file.size));
        return -1;
    }
    if (from != nullptr && got > 0) std::memcpy(out, from, got);
    file.position = at + got;
    *delivered = got;
    return 0;
}

int seek_slot(BlockFile *f, uint32_t whence, uint32_t offset) {
    PosixFile &file = *as_file(f);
    int64_t target = -1;
    if (whence == 0) target = offset;
    if (whence == 2) target = static_cast<int64_t>(file.size) + static_cast<int32_t>(offset);
    if (target < 0) {
        log_failure(file, "cannot seek with whence " + std::to_string(whence) + " to " +
                              std::to_string(static_cast<int32_t>(offset)));
        return -1;
    }
    file.position = static_cast<uint64_t>(target);
    return 0;
}

int tell_slot(BlockFile *f, uint32_t *position) {
    *position = static_cast<uint32_t>(as_file(f)->position);
    return 0;
}

// The library closes the memo file at the end of each page and opens it
// again for the next: the file is kept for that open.
int close_slot(BlockFile *f) {
    if constexpr (kFileWindow == 0) return close_posix_file(f);
    file_log().parked.reset(as_file(f));
    return 0;
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The entry of `dir` whose name equals `name` without regard to case;
// of several, the first in byte order, so that the choice does not depend
// on the order of the directory.
std::string find_without_case(const std::string &dir, const char *name) {
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return {};
    std::string found;
    while (const dirent *e = readdir(d)) {
        if (same_without_case(e->d_name, name) && (found.empty() || std::strcmp(e->d_name, found.c_str()) < 0)) {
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

PosixFile *open_sibling(const SiblingSpec &sibling) {
    // The name is matched without regard to case when no file has it
    // exactly: tables come from case-insensitive file systems, and the memo
    // file of orders.db is asked for as orders.Mb.
    const size_t length = strnlen(sibling.name, sizeof sibling.name);
    if (length == 0 || length == sizeof sibling.name || std::memchr(sibling.name, '/', length) != nullptr) {
        return nullptr;
    }
    const PosixFile &reference = *as_file(sibling.reference);
    const std::string dir = directory_of(reference.path);
    const char *name = sibling.name;
    if (!reference.stand_in_sibling.empty() && same_without_case(name, reference.stand_in_sibling.c_str())) {
        name = reference.own_sibling.c_str();
    }
    PosixFile *opened = open_memo(dir + name);
    if (opened == nullptr && errno == ENOENT) {
        const std::string other = find_without_case(dir, name);
        if (!other.empty()) opened = open_memo(dir + other);
    }
    return opened;
}

int open_slot(BlockFile **result, uint32_t kind, const void *spec, uint32_t /*one*/) {
    std::string request = std::to_string(kind) + ':';
    if (kind == PDX_BLOCK_OPEN_PATH) {
        request += static_cast<const char *>(spec);
    } else if (kind == PDX_BLOCK_OPEN_SIBLING) {
        const auto *sibling = static_cast<const SiblingSpec *>(spec);
        request += as_file(sibling->reference)->path + '\0' +
                   std::string(sibling->name, strnlen(sibling->name, sizeof sibling->name));
    } else {
        return -1;
    }
    FileLog &log = file_log();
    PosixFile *opened = nullptr;
    if (log.parked != nullptr && log.parked->opened_as == request) {
        opened = log.parked.release();
        opened->position = 0;
        log.last_opened = opened->path;
    } else if (kind == PDX_BLOCK_OPEN_PATH) {
        opened = open_memo(static_cast<const char *>(spec));
    } else {
        opened = open_sibling(*static_cast<const SiblingSpec *>(spec));
    }
    if (opened == nullptr) return -1;
    opened->opened_as = std::move(request);
    *result = &opened->slots;
    return 0;
}

}  // namespace

void CloseFile::operator()(PosixFile *f) const { close_posix_file(&f->slots); }

namespace {

// The next character of UTF-8 text, or -1 when the bytes are not UTF-8.
int32_t next_character(const unsigned char *&s) {
    const unsigned char c = *s++;
    if (c < 0x80) return c;
    const int more = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (more < 0) return -1;
    int32_t code = c & (0x3F >> more);
    for (int i = 0; i < more; ++i, ++s) {
        if ((*s & 0xC0) != 0x80) return -1;
        code = code << 6 | (*s & 0x3F);
    }
    return code;
}

// Case folding of every script, whatever the process's own locale.
locale_t utf8_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return locale;
}

}  // namespace

bool same_without_case(const char *a, const char *b) {
    const locale_t locale = utf8_locale();
    if (locale == nullptr) return strcasecmp(a, b) == 0;
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    while (*x != 0 && *y != 0) {
        const int32_t cx = next_character(x), cy = next_character(y);
        if (cx < 0 || cy < 0) return strcasecmp(a, b) == 0;
        if (cx != cy && towlower_l(static_cast<wint_t>(cx), locale) != towlower_l(static_cast<wint_t>(cy), locale)) {
            return false;
        }
    }
    return *x == 0 && *y == 0;
}

FileLog &file_log() {
    static thread_local FileLog log;
    return log;
}

PosixFile *open_posix_file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    file_log().last_opened = path;
    return posix_file_of(fd, path);
}

PosixFile *posix_file_of(int fd, const std::string &path) {
    struct stat st {};
    const uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    auto *f = new PosixFile{{close_slot, read_slot, nullptr, seek_slot, tell_slot, nullptr, open_slot},
                            fd, path, {}, {}, {}, size, 0, 0, 0, nullptr};
    if constexpr (kFileWindow > 0) f->window = std::make_unique<uint8_t[]>(kFileWindow);
    return f;
}

int close_posix_file(BlockFile *file) {
    PosixFile *f = as_file(file);
    const int r = close(f->fd);
    delete f;
    return r == 0 ? 0 : -1;
}

}  // namespace pdxcat
