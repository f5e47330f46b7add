// pdxcat's operating-system part on Windows: UTF-16 arguments and names, a
// console shown UTF-8, and the filter loaded with LoadLibraryW from beside
// the executable.
#include "system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>  // _S_IREAD, _S_IWRITE
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace pdxcat::system {

using pdxhost::platform::narrow;
using pdxhost::platform::name_start;
using pdxhost::platform::set_errno_from_windows;
using pdxhost::platform::wide;

namespace {

UINT console_code_page_before = 0;

void restore_console() { SetConsoleOutputCP(console_code_page_before); }

bool is_console(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

}  // namespace

const char *const kLibraryName = "pdxfilter.dll";

// Output goes out as UTF-8 bytes, unchanged (no \r before \n); a console
// is told to show them as UTF-8 for as long as pdxcat runs.
std::vector<std::string> arguments(int, char **) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (is_console(_fileno(stdout)) || is_console(_fileno(stderr))) {
        console_code_page_before = GetConsoleOutputCP();
        if (console_code_page_before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_console);
    }
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i], std::wcslen(argv[i])));
    LocalFree(argv);
    return args;
}

int create_for_writing(const std::string &path, bool replace) {
    return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | (replace ? _O_TRUNC : _O_EXCL) | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

FILE *open_output(const std::string &path) { return _wfopen(wide(path).c_str(), L"wb"); }

bool reopen_output(FILE *stream, const std::string &path) {
    return _wfreopen(wide(path).c_str(), L"wb", stream) != nullptr;
}

// A file just closed can stay held for a moment (a virus scanner, the search
// indexer, Wine's server): a move or a removal that meets that is tried
// again, for a second at most.
template <typename Attempt>
bool with_retries(Attempt attempt) {
    for (int tries = 0;; ++tries) {
        if (attempt()) return true;
        const DWORD error = GetLastError();
        if (tries == 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) break;
        Sleep(50);
    }
    set_errno_from_windows();
    return false;
}

bool replace_file(const std::string &from, const std::string &to) {
    const std::wstring f = wide(from), t = wide(to);
    return with_retries([&] { return MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; });
}

void remove_file(const std::string &path) {
    const std::wstring p = wide(path);
    with_retries([&] { return DeleteFileW(p.c_str()) != 0; });
}

int make_directory(const std::string &path) { return _wmkdir(wide(path).c_str()); }

namespace {

void (*ending)(const std::function<void()> &end) = nullptr;

// Windows calls this on a thread of its own.
BOOL WINAPI on_console_event(DWORD) {
    ending([] { ExitProcess(STATUS_CONTROL_C_EXIT); });
    return TRUE;
}

}  // namespace

void on_ending_signal(void (*remove_and_end)(const std::function<void()> &end)) {
    ending = remove_and_end;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool is_terminal(FILE *stream) { return is_console(_fileno(stream)); }

bool read_secret(const std::string &prompt, std::string &line) {
    // No echo before the prompt: what is typed after it is never shown.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    const bool quiet = GetConsoleMode(in, &saved) != 0;
    if (quiet) SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::fflush(stdout);
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::wstring typed;
    wchar_t c = 0;
    DWORD got = 0;
    bool ended = true;
    while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1) {
        if (c == L'\r') continue;
        if (c == L'\n') {
            ended = false;
            break;
        }
        typed += c;
    }
    if (quiet) SetConsoleMode(in, saved);
    std::fputc('\n', stderr);
    line = narrow(typed);
    return !ended || !line.empty();
}

FILE *open_input(const std::string &path) { return _wfopen(wide(path).c_str(), L"rb"); }

std::string environment(const char *name) {
    const std::wstring wide_name = wide(name);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
    value.resize(written);
    return narrow(value);
}

std::string executable_directory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return ".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::string exe = narrow(path);
    const size_t start = name_start(exe);
    return start == 0 ? "." : exe.substr(0, start - 1);
}

// Beside the executable, as a viewer keeps its filters; last, the name
// alone, which LoadLibraryW looks for on its search path (PATH among it).
std::vector<std::string> library_candidates() { return {executable_directory() + "\\pdxfilter.dll", "pdxfilter.dll"}; }

void *load_library(const std::string &path, std::string &error) {
    std::wstring name = wide(path);
    for (wchar_t &c : name) {
        if (c == L'/') c = L'\\';  // LoadLibraryW takes backslashes only
    }
    HMODULE module = LoadLibraryW(name.c_str());
    if (module == nullptr) {
        const DWORD code = GetLastError();
        wchar_t *text = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        std::string reason = text != nullptr ? narrow(text, std::wcslen(text)) : "error " + std::to_string(code);
        LocalFree(text);
        reason.erase(reason.find_last_not_of("\r\n .") + 1);
        error = path + ": " + reason;
    }
    return reinterpret_cast<void *>(module);
}

void *library_symbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace pdxcat::system
