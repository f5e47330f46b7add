// The BlockFile that pdxcat hands the library: a POSIX file descriptor read
// through a window of its own.  The position lives here, so that the
// library's seeks and tells cost no system call, and a read that lies in the
// window costs a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pdxfilter.h"

namespace pdxhost {

// Bytes read at a time.  A window of 0 makes every read of the library one
// pread of what it asked for, and every close a close: the plain host the
// benchmark compares against, and, under its call log (bench/host_log.h),
// the benchmark's host file object.
inline constexpr uint32_t kFileWindow = 65536;

struct PosixFile {
    BlockFile slots;  // first: the library's BlockFile pointer is ours
    int fd;
    std::string path;
    std::string opened_as;  // the open slot's request that made it
    // A table told to the filter under a stand-in name: the sibling that
    // name gives (its memo file), and the one of its own name instead.
    std::string stand_in_sibling, own_sibling;
    uint64_t size;          // at the open: a read that ends short of it failed
    uint32_t window_size;   // its siblings' too
    uint64_t position = 0;
    uint64_t window_start = 0;
    uint32_t window_length = 0;
    std::unique_ptr<uint8_t[]> window;
};

struct CloseFile {
    void operator()(PosixFile *f) const;
};
using OwnedFile = std::unique_ptr<PosixFile, CloseFile>;

// What the files of a run share: the first failure of a read or seek, which
// the library cannot report, the path of the file opened last (the memo
// file, once the table is open), and the first memo file that was found but
// refused.  A path open carries no reference file, so this is kept for each
// thread, which reads one table at a time.
struct FileLog {
    std::string error;  // "path: reason", empty while nothing failed
    std::string last_opened;
    std::string memo_refused;  // "path: reason"
    // The file the library closed last, kept open for its next open of the
    // same file: the memo file is opened and closed once a page.
    OwnedFile parked;
};
FileLog &file_log();

// Opens `path` for reading through a window of `window` bytes; nullptr with
// errno set when that fails.
PosixFile *open_posix_file(const std::string &path, uint32_t window = kFileWindow);
// The file over an open descriptor, which it takes over; `path` names it in
// messages and gives the directory of its siblings.
PosixFile *posix_file_of(int fd, const std::string &path, uint32_t window = kFileWindow);

// Whether two file names are the same without regard to case: of every
// letter in UTF-8 names, of ASCII letters in others.
bool same_without_case(const char *a, const char *b);

// The slots' close: closes the descriptor and frees the file.
int close_posix_file(BlockFile *file);

}  // namespace pdxhost
