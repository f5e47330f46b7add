#include "table_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace pdxhost {

namespace {

PosixFile *as_file(BlockFile *f) { return reinterpret_cast<PosixFile *>(f); }

// Only the first failure is kept: later ones mostly follow from it.
void log_failure(const PosixFile &file, const std::string &reason) {
    FileLog &log = file_log();
    if (log.error.empty()) log.error = file.path + ": " + reason;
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
        const bool direct = wanted >= file.window_size;
        const int64_t n = direct ? platform::read_at(file.fd, out, wanted, at)
                                 : platform::read_at(file.fd, file.window.get(), file.window_size, at);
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
    if (as_file(f)->window_size == 0) return close_posix_file(f);
    file_log().parked.reset(as_file(f));
    return 0;
}

std::string directory_of(const std::string &path) { return path.substr(0, platform::name_start(path)); }

// Why a file that is there cannot serve as a memo file, or nullptr.
const char *unusable(int fd) {
    platform::FileFacts facts;
    if (!platform::facts_of(fd, facts)) return std::strerror(errno);
    if (facts.directory) return std::strerror(EISDIR);
    if (!facts.regular) return "is not a regular file";
    if (facts.size == 0) return "is empty";
    return nullptr;
}

// A path as the file system has its name.  Where it ignores case, the file
// opened and named is the one a case-sensitive system would pick.
std::string on_disk(const std::string &path) {
    if (!platform::kNamesIgnoreCase) return path;
    const std::string dir = directory_of(path);
    const std::string name = platform::matching_name(dir, path.substr(dir.size()));
    return name.empty() ? path : dir + name;
}

// Opens a memo file the library asked for.  One that is there but cannot be
// read, or cannot serve, is refused and noted, with errno EEXIST: it is the
// file asked for, and no other is to be looked for in its place.
PosixFile *open_memo(const std::string &path, uint32_t window) {
    PosixFile *f = open_posix_file(path, window);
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
    if (length == 0 || length == sizeof sibling.name || platform::name_start(std::string(sibling.name, length)) != 0) {
        return nullptr;
    }
    const PosixFile &reference = *as_file(sibling.reference);
    const std::string dir = directory_of(reference.path);
    const char *name = sibling.name;
    if (!reference.stand_in_sibling.empty() && same_without_case(name, reference.stand_in_sibling.c_str())) {
        name = reference.own_sibling.c_str();
    }
    PosixFile *opened = open_memo(on_disk(dir + name), reference.window_size);
    if (opened == nullptr && errno == ENOENT && !platform::kNamesIgnoreCase) {
        const std::string other = platform::matching_name(dir, name);
        if (!other.empty()) opened = open_memo(dir + other, reference.window_size);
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
        opened = open_memo(on_disk(static_cast<const char *>(spec)), kFileWindow);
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

bool same_without_case(const char *a, const char *b) { return platform::same_name_ignoring_case(a, b); }

FileLog &file_log() {
    static thread_local FileLog log;
    return log;
}

PosixFile *open_posix_file(const std::string &path, uint32_t window) {
    const int fd = platform::open_for_reading(path);
    if (fd < 0) return nullptr;
    file_log().last_opened = path;
    return posix_file_of(fd, path, window);
}

PosixFile *posix_file_of(int fd, const std::string &path, uint32_t window) {
    platform::FileFacts facts;
    const uint64_t size = platform::facts_of(fd, facts) ? facts.size : 0;
    auto *f = new PosixFile{{close_slot, read_slot, nullptr, seek_slot, tell_slot, nullptr, open_slot},
                            fd, path, {}, {}, {}, size, window, 0, 0, 0, nullptr};
    if (window > 0) f->window = std::make_unique<uint8_t[]>(window);
    return f;
}

int close_posix_file(BlockFile *file) {
    PosixFile *f = as_file(file);
    const int r = platform::close_descriptor(f->fd);
    delete f;
    return r == 0 ? 0 : -1;
}

}  // namespace pdxhost
