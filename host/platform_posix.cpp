// pdxcat's operating-system layer on Linux and other POSIX systems.
#include "platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace pdxcat::platform {

const char *const kLibraryName = "libpdxfilter.so";
const bool kNamesIgnoreCase = false;

std::vector<std::string> arguments(int argc, char **argv) { return {argv, argv + argc}; }

int open_for_reading(const std::string &path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// Without `replace`, O_EXCL makes the check and the creation one step, so a file that another
// process creates at the same moment is not overwritten. The mode 0666 is narrowed by the
// process's umask.
int create_for_writing(const std::string &path, bool replace) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0666);
}

int standard_input() { return STDIN_FILENO; }

int close_descriptor(int fd) { return close(fd); }

// pread takes the offset with each call and leaves the descriptor's own position alone, so threads
// can read one descriptor at once. An error after some bytes have arrived still gives -1, and the
// count read so far is dropped.
int64_t read_at(int fd, void *out, size_t wanted, uint64_t offset) {
    auto *to = static_cast<char *>(out);
    size_t done = 0;
    while (done < wanted) {
        // One pread may return less than asked: if 4096 bytes are wanted at offset 100 and 1000
        // come, the next call asks for 3096 at offset 1100.
        const ssize_t n = pread(fd, to + done, wanted - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// One successful read ends the call, so a pipe may give fewer bytes than wanted before its end;
// only 0 means the end.
int64_t read_some(int fd, void *out, size_t wanted) {
    for (;;) {
        const ssize_t n = read(fd, out, wanted);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool write_all(int fd, const char *bytes, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        // A write that takes 0 bytes counts as a failure, since retrying it could loop for ever.
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Moving by 0 from the current position changes nothing; pipes and sockets answer it with ESPIPE.
bool seekable(int fd) { return lseek(fd, 0, SEEK_CUR) >= 0 || errno != ESPIPE; }

int temporary_file(std::string &path) {
    const char *tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    path = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/pdxcat-XXXXXX";
    // mkstemp replaces the X's inside `path` itself, so the caller gets the name really used.
    const int fd = mkstemp(path.data());
    // The name goes at once, but the file lives on until its last descriptor is closed, so nothing
    // is left behind even if the process is killed.
    if (fd >= 0) unlink(path.c_str());
    return fd;
}

namespace {

void take(const struct stat &st, FileFacts &facts) {
    facts.directory = S_ISDIR(st.st_mode);
    facts.regular = S_ISREG(st.st_mode);
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.device = static_cast<uint64_t>(st.st_dev);
    facts.index = static_cast<uint64_t>(st.st_ino);
}

}  // namespace

bool facts_of(int fd, FileFacts &facts) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    take(st, facts);
    return true;
}

// stat follows symbolic links, so two links to one file give the same device and index.
bool facts_of(const std::string &path, FileFacts &facts) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    take(st, facts);
    return true;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

FILE *open_output(const std::string &path) { return std::fopen(path.c_str(), "wb"); }

bool reopen_output(FILE *stream, const std::string &path) { return std::freopen(path.c_str(), "wb", stream) != nullptr; }

// rename swaps the name in one step, so `to` is either the old file or the new one; it fails when
// the two lie on different file systems.
bool replace_file(const std::string &from, const std::string &to) { return std::rename(from.c_str(), to.c_str()) == 0; }

void remove_file(const std::string &path) { unlink(path.c_str()); }

int make_directory(const std::string &path) { return mkdir(path.c_str(), 0777); }

bool directory_entries(const std::string &dir, std::vector<std::string> &names) {
    // An empty `dir` is the current directory, which fits the directory part of a path with no
    // slash. Entries are added after those already in `names`, in the order the system gives them.
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    return true;
}

size_t name_start(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

namespace {

// The next character of UTF-8 text, or -1 when the bytes are not UTF-8.
int32_t next_character(const unsigned char *&s) {
    const unsigned char c = *s++;
    if (c < 0x80) return c;
    const int more = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (more < 0) return -1;
    // The mask keeps the payload bits of the lead byte. For C3 A9, `more` is 1 and the mask 0x1F,
    // leaving 3; the loop then makes 3 << 6 | 0x29 = 0xE9.
    int32_t code = c & (0x3F >> more);
    for (int i = 0; i < more; ++i, ++s) {
        // The terminating zero is no continuation byte, so a name cut off in mid-character stops
        // here and is not read past its end.
        if ((*s & 0xC0) != 0x80) return -1;
        code = code << 6 | (*s & 0x3F);
    }
    return code;
}

// Case folding of every script, whatever the process's own locale.
locale_t utf8_locale() {
    // Made once, on first use, and kept for the life of the process; it is null where the system
    // has no such locale.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return locale;
}

}  // namespace

bool same_name_ignoring_case(const std::string &a_name, const std::string &b_name) {
    const char *a = a_name.c_str(), *b = b_name.c_str();
    const locale_t locale = utf8_locale();
    if (locale == nullptr) return strcasecmp(a, b) == 0;
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    while (*x != 0 && *y != 0) {
        const int32_t cx = next_character(x), cy = next_character(y);
        // `a` and `b` still point at the starts, so the fallback compares the whole names again.
        if (cx < 0 || cy < 0) return strcasecmp(a, b) == 0;
        if (cx != cy && towlower_l(static_cast<wint_t>(cx), locale) != towlower_l(static_cast<wint_t>(cy), locale)) {
            return false;
        }
    }
    // Names match only if both end together; otherwise one is merely the beginning of the other.
    return *x == 0 && *y == 0;
}

void on_ending_signal(void (*remove_and_end)(const std::function<void()> &end)) {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    // Threads inherit the mask of the thread that creates them, so blocking here, before others
    // start, leaves these signals for sigwait alone.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([set, remove_and_end] {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        remove_and_end([sig] {
            // The default action and the unblocking must both come before raise: while blocked,
            // the signal would only stay pending. Ending this way lets the parent process see
            // which signal ended the run.
            signal(sig, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            raise(sig);
        });
    }).detach();
}

bool is_terminal(FILE *stream) { return isatty(fileno(stream)) != 0; }

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string executable_directory() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink writes no terminating zero, so the length comes from `n`.
    const std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// Beside the executable when installed side by side, in the build tree's
// top (pdxcat lives in host/), or in the library directory of the prefix
// pdxcat is installed in; last, the soname, which the dynamic loader finds.
std::vector<std::string> library_candidates() {
    const std::string dir = executable_directory();
    return {dir + "/libpdxfilter.so", dir + "/../libpdxfilter.so",
            dir + "/" PDXCAT_BIN_TO_LIB "/libpdxfilter.so.0", "libpdxfilter.so.0"};
}

void *load_library(const std::string &path, std::string &error) {
    // RTLD_NOW makes a library with unresolved functions fail here rather than at a later call.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = dlerror();
    return handle;
}

void *library_symbol(void *library, const char *name) { return dlsym(library, name); }

void unload_library(void *library) { dlclose(library); }

}  // namespace pdxcat::platform
