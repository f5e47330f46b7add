// The BlockFile that pdxcat hands the library: a POSIX file descriptor.
#pragma once

#include <string>

#include "pdxfilter.h"

namespace pdxcat {

// What the files of a run share: the first read error, which the library
// cannot report, the path of the file opened last (the memo file, once the
// table is open), and the first memo file that was found but refused.  A
// path open carries no reference file, so this is kept for the whole
// process.
struct FileLog {
    int read_errno = 0;
    std::string read_error_path;
    std::string last_opened;
    std::string memo_refused;  // "path: reason"
};
FileLog &file_log();

struct PosixFile {
    BlockFile slots;  // first: the library's BlockFile pointer is ours
    int fd;
    std::string path;
};

// Opens `path` for reading; nullptr with errno set when that fails.
PosixFile *open_posix_file(const std::string &path);
// The file over an open descriptor, which it takes over; `path` names it in
// messages and gives the directory of its siblings.
PosixFile *posix_file_of(int fd, const std::string &path);

// The slots' close: closes the descriptor and frees the file.
int close_posix_file(BlockFile *file);

}  // namespace pdxcat
