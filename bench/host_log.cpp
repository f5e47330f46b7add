/*
 * Wraps the slots of host files so that delivered bytes, and on request the sequence of calls, go
 * to the current log. posix_open builds a file over a plain descriptor and passes it to logged,
 * which saves the host layer's slots and installs the wrappers; a file opened through the open
 * slot takes the same step. The log pointer and the saved slots are plain globals shared by the
 * open files, so use them from one thread.
 */
#include "host_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "table_file.h"

namespace pdxbench {

namespace {

HostLog *g_log = nullptr;
// The host layer's slots, which the wrapped ones call on: the same for
// every file.
BlockFile g_host{};

// Relies on slots lying at the start of TableFile, since logged hands out the address of that
// member.
pdxhost::TableFile *as_file(BlockFile *f) { return reinterpret_cast<pdxhost::TableFile *>(f); }

// A local file whose descriptor the wrapped seek moves too.
class SeekedFile final : public pdxhost::RawFile {
public:
    explicit SeekedFile(int descriptor) : fd(descriptor) {}
    ~SeekedFile() override { ::close(fd); }
    int64_t read_at(void *out, size_t wanted, uint64_t offset) override {
        return pdxhost::platform::read_at(fd, out, wanted, offset);
    }
    bool facts(pdxhost::platform::FileFacts &facts) override { return pdxhost::platform::facts_of(fd, facts); }
    const int fd;
};

class SeekedFiles final : public pdxhost::FileSystem {
public:
    std::unique_ptr<pdxhost::RawFile> open(const std::string &path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? nullptr : std::make_unique<SeekedFile>(fd);
    }
    bool entries(const std::string &dir, std::vector<std::string> &names) override {
        return pdxhost::local_files().entries(dir, names);
    }
    bool ignores_case() const override { return false; }
};
SeekedFiles g_files;

void record(HostCall::Op op, const std::string &path, uint32_t arg) {
    if (g_log == nullptr || !g_log->record_calls) return;
    auto &paths = g_log->paths;
    const auto at = std::find(paths.begin(), paths.end(), path);
    // Taken before the path is added, so a new path gets the index it is about to fill: the third
    // one gets 2.
    const auto number = static_cast<uint8_t>(at - paths.begin());
    if (at == paths.end()) paths.push_back(path);
    g_log->calls.push_back({op, number, arg});
}

BlockFile *logged(pdxhost::TableFile *file);

int logged_close(BlockFile *f) {
    posix_close(f);
    return 0;
}

int logged_read(BlockFile *f, void *buffer, uint32_t wanted, uint32_t *delivered) {
    // Logged before the call, so a failed read still appears, with the bytes wanted; bytes_read
    // grows only on success.
    record(HostCall::Read, as_file(f)->path, wanted);
    if (g_host.read(f, buffer, wanted, delivered) != 0) return -1;
    if (g_log != nullptr) g_log->bytes_read += *delivered;
    return 0;
}

int logged_seek(BlockFile *f, uint32_t whence, uint32_t offset) {
    if (g_host.seek(f, whence, offset) != 0) return -1;
    const pdxhost::TableFile &file = *as_file(f);
    // The cast is unchecked: raw must come from SeekedFiles, which is why posix_open passes
    // g_files on to table_file.
    if (::lseek(static_cast<const SeekedFile &>(*file.raw).fd, static_cast<off_t>(file.position), SEEK_SET) < 0) {
        return -1;
    }
    // The resolved position is logged, not the caller's offset, so a replay can seek from the
    // start whatever whence was.
    record(HostCall::Seek, file.path, static_cast<uint32_t>(file.position));
    return 0;
}

int logged_open(BlockFile **result, uint32_t kind, const void *spec, uint32_t one) {
    if (g_host.open(result, kind, spec, one) != 0) return -1;
    *result = logged(as_file(*result));
    return 0;
}

BlockFile *logged(pdxhost::TableFile *file) {
    if (file == nullptr) return nullptr;
    // Must come before the slots are replaced, or the wrappers would call themselves without end.
    g_host = file->slots;
    file->slots.close = logged_close;
    file->slots.read = logged_read;
    file->slots.seek = logged_seek;
    file->slots.open = logged_open;
    record(HostCall::Open, file->path, 0);
    return &file->slots;
}

}  // namespace

void set_host_log(HostLog *log) { g_log = log; }

BlockFile *posix_open(const std::string &path) {
    std::unique_ptr<pdxhost::RawFile> raw = g_files.open(path);
    if (raw == nullptr) return nullptr;
    // Ownership passes to the caller, who gives the file back through posix_close.
    return logged(pdxhost::table_file(std::move(raw), path, g_files, 0).release());
}

void posix_close(BlockFile *f) {
    // Logged first, while the file that holds the path still exists.
    record(HostCall::Close, as_file(f)->path, 0);
    pdxhost::close_table_file(f);
}

}  // namespace pdxbench
