// The host layer's operating-system part on Windows: every name goes through
// the wide-character API as UTF-16, and files are read with 64-bit offsets.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>  // _S_IREAD, _S_IWRITE
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pdxhost::platform {

// Meets the host layer's needs with the Windows API and the C runtime. Paths enter through wide()
// and names come back through narrow(). Descriptors belong to the C runtime; where a Windows call
// is needed, _get_osfhandle() lends the handle beneath, which the descriptor still owns. Runtime
// calls set errno themselves, while failures of Windows calls are translated by
// set_errno_from_windows(), which has to run before another call replaces the last error.
const bool kNamesIgnoreCase = true;

// Converts in two calls: the first, without a buffer, returns the length, the second fills a
// string of that size. Empty text returns early because the API treats a length of 0 as an error.
std::wstring wide(const std::string &utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The same two steps the other way; `length` counts UTF-16 units, without a terminator.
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
    // The end of a file is no failure, so errno is cleared.
    case ERROR_HANDLE_EOF: errno = 0; break;
    default: errno = EIO; break;
    }
}

int open_for_reading(const std::string &path) {
    // Without _O_BINARY the runtime would turn CR LF into LF and take byte 0x1A for the end of the
    // file.
    return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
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
        // On a handle opened for synchronous use this only supplies the offset; ReadFile still
        // waits for the bytes.
        OVERLAPPED at{};
        const uint64_t where = offset + done;
        // The 64-bit offset goes in as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh
        // 1.
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        // ReadFile counts in 32 bits, so a larger size_t would be cut off; 3 GiB takes at least
        // three rounds.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wanted - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handle, to + done, chunk, &got, &at)) {
            // Reading at or past the end with an explicit offset can fail with this error instead
            // of succeeding with 0 bytes. Both end the loop and return what was read so far.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            set_errno_from_windows();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

int64_t read_some(int fd, void *out, size_t wanted) {
    // The cap of 1 GiB keeps the count within the int that _read returns; a caller wanting more
    // has to call again.
    return _read(fd, out, static_cast<unsigned>(std::min<size_t>(wanted, 1u << 30)));
}

bool write_all(int fd, const char *bytes, size_t n) {
    while (n > 0) {
        const int w = _write(fd, bytes, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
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
    // With 0 as its number, GetTempFileNameW picks an unused name and creates the empty file,
    // which reserves it; the open below then reuses that file.
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"pdx", 0, name) == 0) {
        path = "the temporary directory";
        set_errno_from_windows();
        return -1;
    }
    path = narrow(name, std::wcslen(name));
    // _O_TEMPORARY: deleted when the last descriptor is closed.
    return _wopen(name, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

namespace {

// A pipe or a console is no regular file and has no size.
bool facts_of_handle(HANDLE handle, FileFacts &facts) {
    facts = {};
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    // The cleared facts are the answer here: success, neither directory nor regular, size 0.
    if (GetFileType(handle) != FILE_TYPE_DISK) return true;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        set_errno_from_windows();
        return false;
    }
    facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.regular = !facts.directory && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    // Widened before the shift, since a 32-bit value cannot be shifted by 32. A high half of 1 and
    // a low half of 0 make 4 GiB.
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
    // All three sharing modes let others go on reading, writing or deleting the file while this
    // handle is open.
    const HANDLE handle = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from_windows();
        return false;
    }
    // Kept in a variable so that the handle is closed on failure too.
    const bool known = facts_of_handle(handle, facts);
    CloseHandle(handle);
    return known;
}

bool exists(const std::string &path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool directory_entries(const std::string &dir, std::vector<std::string> &names) {
    std::wstring pattern = wide(dir.empty() ? "." : dir);
    // A drive alone stays "C:*", its current directory; a backslash there would list the root
    // instead. "C:\data" becomes "C:\data\*". The pattern is not empty here, as an empty `dir`
    // became ".", so back() has a character to look at.
    if (pattern.back() != L'/' && pattern.back() != L'\\' && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        set_errno_from_windows();
        return false;
    }
    // FindFirstFileW has already filled in the first entry, so it is handled before the next is
    // asked for.
    do {
        if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0) {
            names.push_back(narrow(entry.cFileName, std::wcslen(entry.cFileName)));
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return true;
}

size_t name_start(const std::string &path) {
    // The colon counts as a separator, so "C:t.db" gives 2.
    const size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? 0 : separator + 1;
}

bool same_name_ignoring_case(const std::string &a, const std::string &b) {
    const std::wstring x = wide(a), y = wide(b);
    // An ordinal comparison folds case by the system's own table, not the user's language, so the
    // result is the same under every locale.
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace pdxhost::platform
