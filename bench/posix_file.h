// The benchmark's host file object: a POSIX file descriptor behind the
// BlockFile slots, as a real viewer would hand it over.  read() goes straight
// into the library's buffer; the file keeps its own position so that a tell
// costs no system call, and a seek is one lseek().
#pragma once

#include <cstdint>
#include <string>

#include "pdxfilter.h"

namespace pdxbench {

struct PosixFile {
    BlockFile slots;  // first, so the library's pointer is ours
    int fd;
    uint32_t position;
    std::string path;
};

// Opens path for reading; nullptr when it cannot be opened.  The library
// opens the memo file through the open slot; the host closes what it opened.
BlockFile *posix_open(const std::string &path);
void posix_close(BlockFile *file);

}  // namespace pdxbench
