/*
 * Turns a path or standard input into a source readable at any offset, and separately reads the
 * first line of a small file. A seekable file is used through its own descriptor; other input is
 * drained into a temporary file first, so that open returns only once the input has ended.
 * Descriptors are plain ints here: a failing path closes those it opened before it throws, until
 * descriptor_file takes one over.
 */
#include "table_input.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "error.h"
#include "platform.h"

namespace pdxhost {

namespace {

// The library's positions are 32-bit: a larger input cannot be a table it reads.
constexpr uint64_t kLargestTable = uint64_t{1} << 32;

[[noreturn]] void system_error(const std::string &file, int error) {
    throw Error{Error::Kind::Io, file + ": " + std::strerror(error), error};
}

// The rest of `in` in an unlinked temporary file, read from its start.
int copy_to_temporary(int in, const std::string &file) {
    std::string path;
    const int out = platform::temporary_file(path);
    if (out < 0) system_error(path, errno);
    char buf[65536];
    uint64_t total = 0;
    for (;;) {
        const int64_t n = platform::read_some(in, buf, sizeof buf);
        if (n < 0) {
            // Kept before the close, which may itself change errno.
            const int error = errno;
            platform::close_descriptor(out);
            system_error(file, error);
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        // Tested before the write, so the copy never outgrows the limit: exactly 4 GiB passes, one
        // byte more throws.
        if (total > kLargestTable) {
            platform::close_descriptor(out);
            throw Error{Error::Kind::NotATable, file + ": holds more than 4 GiB, more than a Paradox table can"};
        }
        if (!platform::write_all(out, buf, static_cast<size_t>(n))) {
            const int error = errno;
            platform::close_descriptor(out);
            system_error(path, error);
        }
    }
    return out;
}

}  // namespace

std::unique_ptr<RawFile> open_local_input(const std::string &path) {
    // Standard input was not opened here, so it is left open.
    if (path == "-") return descriptor_file(copy_to_temporary(platform::standard_input(), path));
    const int fd = platform::open_for_reading(path);
    if (fd < 0) system_error(path, errno);
    if (platform::seekable(fd)) return descriptor_file(fd);
    int copy = -1;
    try {
        copy = copy_to_temporary(fd, path);
    } catch (const Error &) {
        platform::close_descriptor(fd);
        throw;
    }
    platform::close_descriptor(fd);
    return descriptor_file(copy);
}

std::string first_line_of(const std::string &path) {
    const int fd = platform::open_for_reading(path);
    if (fd < 0) system_error(path, errno);
    std::string line;
    char chunk[256];
    for (;;) {
        const int64_t n = platform::read_some(fd, chunk, sizeof chunk);
        if (n < 0) {
            const int error = errno;
            platform::close_descriptor(fd);
            system_error(path, error);
        }
        const std::string_view got(chunk, static_cast<size_t>(n));
        const size_t end = got.find('\n');
        // Without a newline `end` is npos and the whole chunk is taken; at the end of the file the
        // chunk is empty.
        line.append(got.substr(0, end));
        // Checked per chunk, so the line holds at most 4096 + 256 bytes. A carriage return still
        // counts here.
        if (line.size() > kLongestFirstLine) {
            platform::close_descriptor(fd);
            throw Error{Error::Kind::Io, path + ": its first line is longer than " +
                                             std::to_string(kLongestFirstLine) + " bytes"};
        }
        if (n == 0 || end != std::string_view::npos) break;
    }
    platform::close_descriptor(fd);
    // Drops one carriage return: "ab\r\n" gives "ab".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace pdxhost
