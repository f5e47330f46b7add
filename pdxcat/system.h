// What pdxcat asks of the operating system beyond reading tables: its
// command line and standard streams, the files it writes, the signals that
// end it and the filter library it loads.  system_posix.cpp and
// system_windows.cpp implement it; the build compiles one of them.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace pdxcat::system {

// The library's file name in messages, and the shared-library form.
extern const char *const kLibraryName;

// The command line as UTF-8 strings (on Windows read again as UTF-16), and
// the standard streams made ready: binary, and UTF-8 on a console.
std::vector<std::string> arguments(int argc, char **argv);

// A file there is truncated when `replace`, else the creation fails (EEXIST).
int create_for_writing(const std::string &path, bool replace);
// fopen(path, "wb") for a UTF-8 path.
FILE *open_output(const std::string &path);
// freopen(path, "wb", stream): false with errno set.
bool reopen_output(FILE *stream, const std::string &path);
// Moves `from` to `to`, replacing a file there.  false with errno set.
bool replace_file(const std::string &from, const std::string &to);
void remove_file(const std::string &path);
// 0, or -1 with errno set (EEXIST when something is there).
int make_directory(const std::string &path);

// When a signal or the user ends pdxcat (SIGINT, SIGTERM, SIGHUP; on
// Windows Ctrl+C, Ctrl+Break, a closed console), `remove_and_end` is called
// on a thread of its own (not in a handler: it may take locks), with the
// function that ends the process as the signal would.  Called before any
// other thread starts.
void on_ending_signal(void (*remove_and_end)(const std::function<void()> &end));

bool is_terminal(FILE *stream);
// Shows `prompt` on standard error and reads a line from standard input, a
// terminal, without echoing it; false at the end of the input.
bool read_secret(const std::string &prompt, std::string &line);
// fopen(path, "rb") for a UTF-8 path.
FILE *open_input(const std::string &path);
// The variable's value; empty when it is not set.
std::string environment(const char *name);

// The directory of the running executable, without a trailing separator.
std::string executable_directory();
// Runs `program` with these arguments in place of this process; returns
// only when it cannot (errno says why).  POSIX only: the one caller is the
// viewer's, which no Windows build has.
void run_instead(const std::string &program, char **argv);
// Where the library is looked for when no path names it, in order; the
// last is handed to the system's loader as it is (its own search).
std::vector<std::string> library_candidates();
// Loads a shared library; nullptr with `error` set.
void *load_library(const std::string &path, std::string &error);
void *library_symbol(void *library, const char *name);
void unload_library(void *library);

}  // namespace pdxcat::system
