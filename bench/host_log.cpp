#include "host_log.h"

#include <algorithm>
#include <unistd.h>

#include "table_file.h"

namespace pdxbench {

namespace {

HostLog *g_log = nullptr;
// pdxcat's slots, which the wrapped ones call on: the same for every file.
BlockFile g_host{};

pdxhost::PosixFile *as_file(BlockFile *f) { return reinterpret_cast<pdxhost::PosixFile *>(f); }

void record(HostCall::Op op, const std::string &path, uint32_t arg) {
    if (g_log == nullptr || !g_log->record_calls) return;
    auto &paths = g_log->paths;
    const auto at = std::find(paths.begin(), paths.end(), path);
    const auto number = static_cast<uint8_t>(at - paths.begin());
    if (at == paths.end()) paths.push_back(path);
    g_log->calls.push_back({op, number, arg});
}

BlockFile *logged(pdxhost::PosixFile *file);

int logged_close(BlockFile *f) {
    posix_close(f);
    return 0;
}

int logged_read(BlockFile *f, void *buffer, uint32_t wanted, uint32_t *delivered) {
    record(HostCall::Read, as_file(f)->path, wanted);
    if (g_host.read(f, buffer, wanted, delivered) != 0) return -1;
    if (g_log != nullptr) g_log->bytes_read += *delivered;
    return 0;
}

int logged_seek(BlockFile *f, uint32_t whence, uint32_t offset) {
    if (g_host.seek(f, whence, offset) != 0) return -1;
    const pdxhost::PosixFile &file = *as_file(f);
    if (::lseek(file.fd, static_cast<off_t>(file.position), SEEK_SET) < 0) return -1;
    record(HostCall::Seek, file.path, static_cast<uint32_t>(file.position));
    return 0;
}

int logged_open(BlockFile **result, uint32_t kind, const void *spec, uint32_t one) {
    if (g_host.open(result, kind, spec, one) != 0) return -1;
    *result = logged(as_file(*result));
    return 0;
}

BlockFile *logged(pdxhost::PosixFile *file) {
    if (file == nullptr) return nullptr;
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

BlockFile *posix_open(const std::string &path) { return logged(pdxhost::open_posix_file(path, 0)); }

void posix_close(BlockFile *f) {
    record(HostCall::Close, as_file(f)->path, 0);
    pdxhost::close_posix_file(f);
}

}  // namespace pdxbench
