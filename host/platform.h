// What pdxcat asks of the operating system, in its own terms: paths are
// UTF-8 everywhere, files are opened in binary mode, and failures set errno.
// platform_posix.cpp and platform_windows.cpp implement it; the build
// compiles one of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pdxcat::platform {

// The library's file name in messages, and the shared-library form.
extern const char *const kLibraryName;
// Whether the file system of the usual installation ignores the case of
// names: then a memo file is looked up by listing its directory (see
// matching_name), so that the name printed is the one on disk.
extern const bool kNamesIgnoreCase;

// The command line as UTF-8 strings (on Windows read again as UTF-16), and
// the standard streams made ready: binary, and UTF-8 on a console.
std::vector<std::string> arguments(int argc, char **argv);

// Descriptors: -1 with errno set on failure.
int open_for_reading(const std::string &path);
// A file there is truncated when `replace`, else the creation fails (EEXIST).
int create_for_writing(const std::string &path, bool replace);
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

// fopen(path, "wb") for a UTF-8 path.
FILE *open_output(const std::string &path);
// freopen(path, "wb", stream): false with errno set.
bool reopen_output(FILE *stream, const std::string &path);
// Moves `from` to `to`, replacing a file there.  false with errno set.
bool replace_file(const std::string &from, const std::string &to);
void remove_file(const std::string &path);
// 0, or -1 with errno set (EEXIST when something is there).
int make_directory(const std::string &path);
// The entries of `dir` (without . and ..); false with errno set.
bool directory_entries(const std::string &dir, std::vector<std::string> &names);
// The position after the last directory separator of `path`, or 0.
size_t name_start(const std::string &path);

// Whether two file names are the same without regard to case: of every
// letter in UTF-8 names (on Windows as its file systems fold them), of ASCII
// letters in others.
bool same_name_ignoring_case(const std::string &a, const std::string &b);
// The entry of `dir` named `name`: that name itself when an entry has it,
// else the first in byte order of the entries that equal it without regard
// to case; empty when none does (names.cpp).
std::string matching_name(const std::string &dir, const std::string &name);

// When a signal or the user ends pdxcat (SIGINT, SIGTERM, SIGHUP; on
// Windows Ctrl+C, Ctrl+Break, a closed console), `remove_and_end` is called
// on a thread of its own (not in a handler: it may take locks), with the
// function that ends the process as the signal would.  Called before any
// other thread starts.
void on_ending_signal(void (*remove_and_end)(const std::function<void()> &end));

bool is_terminal(FILE *stream);
// The variable's value; empty when it is not set.
std::string environment(const char *name);

// The directory of the running executable, without a trailing separator.
std::string executable_directory();
// Where the library is looked for when no path names it, in order; the
// last is handed to the system's loader as it is (its own search).
std::vector<std::string> library_candidates();
// Loads a shared library; nullptr with `error` set.
void *load_library(const std::string &path, std::string &error);
void *library_symbol(void *library, const char *name);
void unload_library(void *library);

}  // namespace pdxcat::platform
