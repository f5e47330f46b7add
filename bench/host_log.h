// The benchmark's host file object: the host layer's (host/table_file.h),
// as pdxcat's plain host reads (a window of 0: every read of the library
// one pread, every close a close), with its slots wrapped to count the bytes
// the reads deliver and log the calls that the replay makes again.  A
// viewer's seek is a system call: the wrapped seek makes one, an lseek(), so
// that the library's seeks cost here what they cost there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdxfilter.h"

namespace pdxbench {

// One call the library made of a host file, as the replay makes it again.
struct HostCall {
    enum Op : uint8_t { Open, Close, Read, Seek } op;
    uint8_t file;  // the path's number, in the order the paths were first opened
    uint32_t arg;  // Read: bytes wanted; Seek: the offset (whence 0)
};

// What the slots of every file record while a HostLog is current: the bytes
// delivered, and with `record_calls` on, every open, close, read and seek.
struct HostLog {
    bool record_calls = false;
    uint64_t bytes_read = 0;
    std::vector<HostCall> calls;
    std::vector<std::string> paths;
};
// The log of the files opened from now on; nullptr for none.
void set_host_log(HostLog *log);

// Opens path for reading; nullptr when it cannot be opened.  The library
// opens the memo file through the open slot; the host closes what it opened.
BlockFile *posix_open(const std::string &path);
void posix_close(BlockFile *file);

}  // namespace pdxbench
