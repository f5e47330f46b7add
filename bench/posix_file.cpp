/*
 * Implements the library's file slots directly on POSIX descriptors, one system call for a read or
 * seek unless a signal interrupts the read. posix_open allocates the object and hands out its
 * slots; the slots cast back to reach the descriptor, position and path, and posix_close frees it
 * all. Calls and delivered bytes go to the current log, if one is set.
 */
#include "posix_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pdxbench {

namespace {

HostLog *g_log = nullptr;

// Valid only while slots is the first member of PosixFile, so that both share one address.
PosixFile *as_file(BlockFile *f) { return reinterpret_cast<PosixFile *>(f); }

void record(HostCall::Op op, const std::string &path, uint32_t arg) {
    if (g_log == nullptr || !g_log->record_calls) return;
    auto &paths = g_log->paths;
    const auto at = std::find(paths.begin(), paths.end(), path);
    const auto number = static_cast<uint8_t>(at - paths.begin());
    if (at == paths.end()) paths.push_back(path);
    g_log->calls.push_back({op, number, arg});
}

int slot_close(BlockFile *f) {
    posix_close(f);
    return 0;
}

int slot_read(BlockFile *f, void *buffer, uint32_t wanted, uint32_t *delivered) {
    PosixFile *file = as_file(f);
    record(HostCall::Read, file->path, wanted);
    ssize_t got;
    do {
        // A signal before any byte arrived is no failure, so the read is tried again. A short
        // count, or 0 at the end of the file, is returned as success through delivered.
        got = ::read(file->fd, buffer, wanted);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        *delivered = 0;
        return -1;
    }
    *delivered = static_cast<uint32_t>(got);
    file->position += static_cast<uint32_t>(got);
    if (g_log != nullptr) g_log->bytes_read += static_cast<uint64_t>(got);
    return 0;
}

int slot_seek(BlockFile *f, uint32_t whence, uint32_t offset) {
    PosixFile *file = as_file(f);
    // From the end the offset is signed: 0xFFFFFFFF becomes -1, the last byte. Any other whence
    // counts from the start.
    const off_t at = whence == 2 ? ::lseek(file->fd, static_cast<int32_t>(offset), SEEK_END)
                                 : ::lseek(file->fd, offset, SEEK_SET);
    if (at < 0) return -1;
    file->position = static_cast<uint32_t>(at);
    record(HostCall::Seek, file->path, file->position);
    return 0;
}

int slot_tell(BlockFile *f, uint32_t *position) {
    *position = as_file(f)->position;
    return 0;
}

int slot_open(BlockFile **result, uint32_t kind, const void *target, uint32_t /*one*/) {
    std::string path;
    if (kind == PDX_BLOCK_OPEN_PATH) {
        path = static_cast<const char *>(target);
    } else if (kind == PDX_BLOCK_OPEN_SIBLING) {
        const auto *sibling = static_cast<const SiblingSpec *>(target);
        const std::string &reference = as_file(sibling->reference)->path;
        // The slash is kept: beside "/data/A.DB" the name "A.MB" gives "/data/A.MB". Without a
        // slash the name stands alone, relative to the working directory.
        const size_t slash = reference.find_last_of('/');
        path = (slash == std::string::npos ? std::string() : reference.substr(0, slash + 1)) +
               sibling->name;
    } else {
        return -1;
    }
    *result = posix_open(path);
    return *result != nullptr ? 0 : -1;
}

}  // namespace

void set_host_log(HostLog *log) { g_log = log; }

BlockFile *posix_open(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto *file = new PosixFile{{slot_close, slot_read, nullptr, slot_seek, slot_tell, nullptr, slot_open},
                               fd, 0, path};
    record(HostCall::Open, path, 0);
    return &file->slots;
}

void posix_close(BlockFile *f) {
    PosixFile *file = as_file(f);
    // Recorded before the delete, which frees the path; f is invalid afterwards.
    record(HostCall::Close, file->path, 0);
    ::close(file->fd);
    delete file;
}

}  // namespace pdxbench
