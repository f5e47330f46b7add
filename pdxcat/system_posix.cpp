// pdxcat's operating-system part on Linux and other POSIX systems.
#include "system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <thread>

namespace pdxcat::system {

// Thin wrappers over POSIX calls for files, the terminal, signals and shared libraries, most of
// which pass the call's own result and errno back to the caller. Two parts hold more logic. Ending
// signals are blocked and then taken by one detached thread, so cleanup runs as ordinary code. The
// library search starts from the executable's directory, and its paths are in the form that
// load_library hands to dlopen.
const char *const kLibraryName = "libpdxfilter.so";

std::vector<std::string> arguments(int argc, char **argv) { return {argv, argv + argc}; }

int create_for_writing(const std::string &path, bool replace) {
    // O_CLOEXEC closes the descriptor when run_instead replaces the process; the umask narrows
    // 0666.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0666);
}

FILE *open_output(const std::string &path) { return std::fopen(path.c_str(), "wb"); }

bool reopen_output(FILE *stream, const std::string &path) { return std::freopen(path.c_str(), "wb", stream) != nullptr; }

bool replace_file(const std::string &from, const std::string &to) { return std::rename(from.c_str(), to.c_str()) == 0; }

void remove_file(const std::string &path) { unlink(path.c_str()); }

int make_directory(const std::string &path) { return mkdir(path.c_str(), 0777); }

void on_ending_signal(void (*remove_and_end)(const std::function<void()> &end)) {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    // Threads inherit the mask of the thread that starts them, so blocking here, before any other
    // exists, leaves sigwait as the one taker. If blocking fails, the signals keep their present
    // action.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([set, remove_and_end] {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        remove_and_end([sig] {
            // The default action is restored and the signal unblocked in this thread, which
            // inherited the mask; otherwise raise would only leave it pending. The parent process
            // then sees a death by that signal.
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

bool read_secret(const std::string &prompt, std::string &line) {
    // No echo before the prompt: what is typed after it is never shown.
    termios saved{};
    const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed but not yet read.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::fflush(stdout);
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    // An empty line still counts as read, and so does a last line without a newline; only end of
    // input with nothing in `line` gives false.
    return c != EOF || !line.empty();
}

FILE *open_input(const std::string &path) { return std::fopen(path.c_str(), "rb"); }

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

void run_instead(const std::string &program, char **argv) { execv(program.c_str(), argv); }

std::string executable_directory() {
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    const std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.find_last_of('/');
    // "/usr/bin/pdxcat" has its last slash at 8 and gives "/usr/bin".
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

// Beside the executable when installed side by side, in the build tree's
// top (pdxcat lives in pdxcat/), or in the library directory of the prefix
// pdxcat is installed in; last, the soname, which the dynamic loader finds.
std::vector<std::string> library_candidates() {
    const std::string dir = executable_directory();
    return {dir + "/libpdxfilter.so", dir + "/../libpdxfilter.so",
            dir + "/" PDXCAT_BIN_TO_LIB "/libpdxfilter.so.0", "libpdxfilter.so.0"};
}

void *load_library(const std::string &path, std::string &error) {
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not at a later call.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = dlerror();
    return handle;
}

void *library_symbol(void *library, const char *name) { return dlsym(library, name); }

void unload_library(void *library) { dlclose(library); }

}  // namespace pdxcat::system
