// The benchmark's host file object: a POSIX file descriptor behind the
// BlockFile slots, as a real viewer would hand it over.  read() goes straight
// into the library's buffer; the file keeps its own position so that a tell
// costs no system call, and a seek is one lseek().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdxfilter.h"

namespace pdxbench {

struct PosixFile {
    BlockFile slots;  // first, so the library's pointer is ours
    int fd;
    uint32_t position;
    std::string path;
};

// One call the library made of a host file, as the limit replays it.
struct HostCall {
    enum Op : uint8_t { Open, Close, Read, Seek } op;
    uint8_t file;  // the path's number, in the order the paths were first opened
    uint32_t arg;  // Read: bytes wanted; Seek: the offset (whence 0)
};

// What the slots of every file record while a HostLog is current: the bytes
// delivered, and with `calls` on, every open, close, read and seek.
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
