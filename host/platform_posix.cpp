// The host layer's operating-system part on Linux and other POSIX systems.
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pdxhost::platform {

// Wraps POSIX calls behind plain results, leaving errno as the failing call set it. Descriptors
// from open_for_reading(), standard_input() or temporary_file() pass through the read, write and
// facts functions and end in close_descriptor(). Names are compared by decoding UTF-8 here and
// folding each character through one locale, made at first use and kept.
const bool kNamesIgnoreCase = false;


int open_for_reading(const std::string &path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int standard_input() { return STDIN_FILENO; }

int close_descriptor(int fd) { return close(fd); }

// A short pread is continued, not returned: of 100 bytes wanted, 60 got means a second call for 40
// at offset + 60. An error after some bytes still gives -1, and their count is lost.
int64_t read_at(int fd, void *out, size_t wanted, uint64_t offset) {
    auto *to = static_cast<char *>(out);
    size_t done = 0;
    while (done < wanted) {
        const ssize_t n = pread(fd, to + done, wanted - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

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
        // Zero counts as failure too: n would not shrink, and the loop could spin forever.
        if (w <= 0) return false;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Moving by 0 from the current position changes nothing and only asks. ESPIPE is the one error
// that answers no.
bool seekable(int fd) { return lseek(fd, 0, SEEK_CUR) >= 0 || errno != ESPIPE; }

int temporary_file(std::string &path) {
    const char *tmpdir = std::getenv("TMPDIR");
    path = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/pdxcat-XXXXXX";
    // mkstemp writes the chosen name over the X's, so path must be its writable buffer.
    const int fd = mkstemp(path.data());
    // The open descriptor keeps the file alive without a name; its space is freed at the last
    // close, even after a crash.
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

bool facts_of(const std::string &path, FileFacts &facts) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    take(st, facts);
    return true;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

bool directory_entries(const std::string &dir, std::vector<std::string> &names) {
    // An empty directory means the current one, which fits name_start() returning 0 for a bare
    // name.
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
    // Keeps the lead byte's own bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 more bytes. C3 A9 gives 3,
    // then 3 << 6 | 0x29 = 0xE9.
    int32_t code = c & (0x3F >> more);
    for (int i = 0; i < more; ++i, ++s) {
        // The terminating zero fails this test as well, so a sequence cut short never reads past
        // the string.
        if ((*s & 0xC0) != 0x80) return -1;
        code = code << 6 | (*s & 0x3F);
    }
    return code;
}

// Case folding of every script, whatever the process's own locale.  Freed
// with the module: a host that loads the layer as a plugin (the SQLite
// extension) may unload it.
locale_t utf8_locale() {
    static const struct Held {
        locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        ~Held() {
            if (locale != nullptr) freelocale(locale);
        }
    } held;
    return held.locale;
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
        // Starts over on the whole names: a and b still point at their beginnings, while x and y
        // have moved.
        if (cx < 0 || cy < 0) return strcasecmp(a, b) == 0;
        if (cx != cy && towlower_l(static_cast<wint_t>(cx), locale) != towlower_l(static_cast<wint_t>(cy), locale)) {
            return false;
        }
    }
    // Both must have ended: "ab" against "abc" leaves the loop with y at 'c'.
    return *x == 0 && *y == 0;
}

}  // namespace pdxhost::platform
