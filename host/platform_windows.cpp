// pdxcat's operating-system layer on Windows: every name goes through the
// wide-character API as UTF-16, files are read with 64-bit offsets, and the
// filter is loaded with LoadLibraryW from beside the executable.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>  // _S_IREAD, _S_IWRITE
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pdxcat::platform {

const char *const kLibraryName = "pdxfilter.dll";
const bool kNamesIgnoreCase = true;

namespace {

// The length is passed explicitly, so n counts no terminating NUL and out holds exactly the
// converted text. The empty string returns early because MultiByteToWideChar treats a length of 0
// as an error. With flags 0, malformed UTF-8 is replaced by U+FFFD instead of failing.
std::wstring wide(const std::string &utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t *utf16, size_t length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::string narrow(const std::wstring &utf16) { return narrow(utf16.data(), utf16.size()); }

// errno from the last Windows error, for the few calls outside the C runtime.
void set_errno_from_windows() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_HANDLE_EOF: errno = 0; break;
    default: errno = EIO; break;
    }
}

UINT console_code_page_before = 0;

void restore_console() { SetConsoleOutputCP(console_code_page_before); }

// GetConsoleMode succeeds for console handles alone, so NUL, which _isatty would count as a
// terminal, is told apart here.
bool is_console(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

}  // namespace

// Output goes out as UTF-8 bytes, unchanged (no \r before \n); a console
// is told to show them as UTF-8 for as long as pdxcat runs.
std::vector<std::string> arguments(int, char **) {
    // Binary mode has to be set before the first read or write, since text mode would turn \n into
    // \r\n and end input at a Ctrl-Z byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (is_console(_fileno(stdout)) || is_console(_fileno(stderr))) {
        console_code_page_before = GetConsoleOutputCP();
        // The code page belongs to the console and outlives the process, so it is put back at
        // exit, but only if it was really changed here.
        if (console_code_page_before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_console);
    }
    int argc = 0;
    // The parameters are ignored because main's argv is in the ANSI code page and loses characters
    // outside it; the command line is parsed again from its UTF-16 form. The array and its strings
    // are one block, freed by the single LocalFree once they are copied.
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i], std::wcslen(argv[i])));
    LocalFree(argv);
    return args;
}

int open_for_reading(const std::string &path) {
    return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// Without replace, _O_EXCL makes the open fail with EEXIST when the file is already there; test
// and creation are one step, so no other process can slip in between.
int create_for_writing(const std::string &path, bool replace) {
    return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | (replace ? _O_TRUNC : _O_EXCL) | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int standard_input() { return _fileno(stdin); }

int close_descriptor(int fd) { return _close(fd); }

// ReadFile at an offset, as pread: it moves the descriptor's own position
// too, which pdxcat never uses for the files it reads this way.
int64_t read_at(int fd, void *out, size_t wanted, uint64_t offset) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    auto *to = static_cast<char *>(out);
    size_t done = 0;
    while (done < wanted) {
        OVERLAPPED at{};
        // The offset is split into two 32-bit halves: 5 GiB, 0x140000000, gives Offset 0x40000000
        // and OffsetHigh 1.
        const uint64_t where = offset + done;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        // ReadFile takes a 32-bit count, so larger requests go in pieces of at most 1 GiB and the
        // loop goes on at offset + done.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wanted - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handle, to + done, chunk, &got, &at)) {
            // With an OVERLAPPED offset, a read starting at or past the end fails with this error
            // instead of giving 0 bytes. It is the normal end, and what was read so far is
            // returned.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            set_errno_from_windows();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

// One call, so it may deliver less than wanted before the end, as a pipe does; 0 is the end and -1
// an error with errno set. The 1 GiB cap keeps the count within _read's int result.
int64_t read_some(int fd, void *out, size_t wanted) {
    return _read(fd, out, static_cast<unsigned>(std::min<size_t>(wanted, 1u << 30)));
}

bool write_all(int fd, const char *bytes, size_t n) {
    while (n > 0) {
        const int w = _write(fd, bytes, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
        // _write may take only part of the bytes, hence the loop. A result of 0 counts as failure
        // too, or the loop would spin without progress.
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool seekable(int fd) { return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK; }

int temporary_file(std::string &path) {
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameW picks an unused name and creates the file, which is
    // why the open below truncates an existing file and does not use _O_EXCL.
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"pdx", 0, name) == 0) {
        path = "the temporary directory";
        set_errno_from_windows();
        return -1;
    }
    // Set before the open, so that a message about a failed open can name the file.
    path = narrow(name, std::wcslen(name));
    // _O_TEMPORARY: deleted when the last descriptor is closed.
    return _wopen(name, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

namespace {

// A pipe or a console is no regular file and has no size.
bool facts_of_handle(HANDLE handle, FileFacts &facts) {
    // Cleared first: a pipe or console returns true with these zeros, and a failure leaves no
    // values of an earlier file.
    facts = {};
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) return true;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        set_errno_from_windows();
        return false;
    }
    facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.regular = !facts.directory && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4 GiB.
    facts.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    facts.device = info.dwVolumeSerialNumber;
    facts.index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return true;
}

}  // namespace

bool facts_of(int fd, FileFacts &facts) { return facts_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), facts); }

// Opened for no access, only to be asked (a directory too, with backup
// semantics).
bool facts_of(const std::string &path, FileFacts &facts) {
    // Asking for no access and sharing everything lets this work while another process has the
    // file open for itself.
    const HANDLE handle = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_windows();
        return false;
    }
    const bool known = facts_of_handle(handle, facts);
    CloseHandle(handle);
    return known;
}

bool exists(const std::string &path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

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
        // Read straight after the attempt, before another call can change it. Errors other than
        // these two end the loop at once; tries 0 to 20 make 21 attempts with 20 sleeps of 50 ms
        // between them.
        const DWORD error = GetLastError();
        if (tries == 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) break;
        Sleep(50);
    }
    set_errno_from_windows();
    return false;
}

bool replace_file(const std::string &from, const std::string &to) {
    const std::wstring f = wide(from), t = wide(to);
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy,
    // which could leave a half-written target.
    return with_retries([&] { return MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; });
}

void remove_file(const std::string &path) {
    const std::wstring p = wide(path);
    // The result is dropped: a file that is already gone ends the attempts at the first one.
    with_retries([&] { return DeleteFileW(p.c_str()) != 0; });
}

int make_directory(const std::string &path) { return _wmkdir(wide(path).c_str()); }

// Appends to names without clearing it, in the order the file system gives; callers needing a
// fixed order must sort.
bool directory_entries(const std::string &dir, std::vector<std::string> &names) {
    std::wstring pattern = wide(dir.empty() ? "." : dir);
    // A bare drive such as C: gets no backslash, because C:* is the current directory of that
    // drive and C:\* its root.
    if (pattern.back() != L'/' && pattern.back() != L'\\' && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        set_errno_from_windows();
        return false;
    }
    do {
        if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0) {
            names.push_back(narrow(entry.cFileName, std::wcslen(entry.cFileName)));
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return true;
}

// The index where the last path component begins: 8 for C:\data\orders.db, 2 for C:orders.db, 0
// for a plain name, and the path's length when it ends in a separator.
size_t name_start(const std::string &path) {
    const size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? 0 : separator + 1;
}

bool same_name_ignoring_case(const std::string &a, const std::string &b) {
    const std::wstring x = wide(a), y = wide(b);
    // The ordinal comparison folds case by the system's own table, whatever the user's locale. It
    // returns 0 on failure and nonzero for unequal names too, so the result must be compared with
    // CSTR_EQUAL.
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

namespace {

void (*ending)(const std::function<void()> &end) = nullptr;

// Windows calls this on a thread of its own.
BOOL WINAPI on_console_event(DWORD) {
    // The exit is passed as a callback, so the registered function decides when the process ends.
    // The status is the one Windows gives a process ended by Ctrl+C.
    ending([] { ExitProcess(STATUS_CONTROL_C_EXIT); });
    return TRUE;
}

}  // namespace

void on_ending_signal(void (*remove_and_end)(const std::function<void()> &end)) {
    // Stored before the handler is registered, since an event may arrive at once on another thread
    // and would call a null pointer.
    ending = remove_and_end;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool is_terminal(FILE *stream) { return is_console(_fileno(stream)); }

std::string environment(const char *name) {
    const std::wstring wide_name = wide(name);
    // This size counts the terminating NUL, while the second call's result does not: for abc, n is
    // 4 and written 3, and the resize drops the NUL. Unset and empty variables both give an empty
    // string.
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
        // A path that does not fit is cut and n equals the buffer size, so only a smaller n proves
        // it whole; otherwise the buffer doubles and the call is repeated.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::string exe = narrow(path);
    const size_t start = name_start(exe);
    // The separator is dropped: C:\tools\pdxcat.exe has its name at 9, and the first 8 characters
    // are C:\tools.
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
        // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the function store a pointer through its buffer
        // argument, hence the cast of &text. Inserts are ignored because system messages may hold
        // %1 and no arguments are given.
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
        std::string reason = text != nullptr ? narrow(text, std::wcslen(text)) : "error " + std::to_string(code);
        LocalFree(text);
        // System messages end in a full stop and a line break, which would break up the caller's
        // message. If nothing else is left, npos + 1 is 0 and the whole text goes.
        reason.erase(reason.find_last_not_of("\r\n .") + 1);
        error = path + ": " + reason;
    }
    return reinterpret_cast<void *>(module);
}

void *library_symbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Pointers obtained from library_symbol are invalid after this.
void unload_library(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace pdxcat::platform
