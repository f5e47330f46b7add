#include "posix_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pdxbench {

namespace {

PosixFile *as_file(BlockFile *f) { return reinterpret_cast<PosixFile *>(f); }

int slot_close(BlockFile *f) {
    posix_close(f);
    return 0;
}

int slot_read(BlockFile *f, void *buffer, uint32_t wanted, uint32_t *delivered) {
    PosixFile *file = as_file(f);
    ssize_t got;
    do {
        got = ::read(file->fd, buffer, wanted);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        *delivered = 0;
        return -1;
    }
    *delivered = static_cast<uint32_t>(got);
    file->position += static_cast<uint32_t>(got);
    return 0;
}

int slot_seek(BlockFile *f, uint32_t whence, uint32_t offset) {
    PosixFile *file = as_file(f);
    const off_t at = whence == 2 ? ::lseek(file->fd, static_cast<int32_t>(offset), SEEK_END)
                                 : ::lseek(file->fd, offset, SEEK_SET);
    if (at < 0) return -1;
    file->position = static_cast<uint32_t>(at);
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

BlockFile *posix_open(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto *file = new PosixFile{{slot_close, slot_read, nullptr, slot_seek, slot_tell, nullptr, slot_open},
                               fd, 0, path};
    return &file->slots;
}

void posix_close(BlockFile *f) {
    PosixFile *file = as_file(f);
    ::close(file->fd);
    delete file;
}

}  // namespace pdxbench
