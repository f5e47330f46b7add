// What the host layer asks of the operating system, in its own terms: paths
// are UTF-8 everywhere, files are opened in binary mode, and failures set
// errno.  platform_posix.cpp and platform_windows.cpp implement it; the
// build compiles one of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pdxhost::platform {

// Whether the file system of the usual installation ignores the case of
// names: then a memo file is looked up by listing its directory (see
// table_file.h), so that the name printed is the one on disk.
extern const bool kNamesIgnoreCase;

// Descriptors: -1 with errno set on failure.
int open_for_reading(const std::string &path);
int standard_input();
int close_descriptor(int fd);
// Reads up to `wanted` bytes at `offset`, fewer only at the end of the file
// (retried after interrupts); -1 with errno set.
int64_t read_at(int fd, void *out, size_t wanted, uint64_t offset);
// Reads up to `wanted` bytes at the descriptor's own position; 0 at its end.
int64_t read_some(int fd, void *out, size_t wanted);
bool write_all(int fd, const char *bytes, size_t n);
// Whether the descriptor can be read at any offset (not a pipe).
bool seekable(int fd);
// An anonymous file that goes away when closed; `path` names where it
// lies, for messages.
int temporary_file(std::string &path);

struct FileFacts {
    bool directory = false;
    bool regular = false;
    uint64_t size = 0;
    // Together the file's identity: st_dev and st_ino, or on Windows the
    // volume's serial number and the file's index.
    uint64_t device = 0;
    uint64_t index = 0;
};
// false with errno set when the descriptor or path cannot be examined.
bool facts_of(int fd, FileFacts &facts);
bool facts_of(const std::string &path, FileFacts &facts);
bool exists(const std::string &path);

// The entries of `dir` (without . and ..); false with errno set.
bool directory_entries(const std::string &dir, std::vector<std::string> &names);
// The position after the last directory separator of `path`, or 0.
size_t name_start(const std::string &path);

// Whether two file names are the same without regard to case: of every
// letter in UTF-8 names (on Windows as its file systems fold them), of ASCII
// letters in others.
bool same_name_ignoring_case(const std::string &a, const std::string &b);

#ifdef _WIN32
// UTF-8 and Windows's UTF-16, and errno from the last Windows error, for
// the calls outside the C runtime.
std::wstring wide(const std::string &utf8);
std::string narrow(const wchar_t *utf16, size_t length);
std::string narrow(const std::wstring &utf16);
void set_errno_from_windows();
#endif

}  // namespace pdxhost::platform
