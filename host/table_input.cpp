#include "table_input.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "error.h"
#include "platform.h"

namespace pdxhost {

namespace {

// The library's positions are 32-bit: a larger input cannot be a table it reads.
constexpr uint64_t kLargestTable = uint64_t{1} << 32;

[[noreturn]] void system_error(const std::string &file, int error) {
    throw Error{Error::Kind::Io, file + ": " + std::strerror(error)};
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
            const int error = errno;
            platform::close_descriptor(out);
            system_error(file, error);
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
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

int refuse_open(BlockFile **, uint32_t, const void *, uint32_t) { return -1; }

}  // namespace

PosixFile *open_table(const std::string &file, uint32_t window) {
    if (file == "-") return posix_file_of(copy_to_temporary(platform::standard_input(), file), file, window);
    PosixFile *table = open_posix_file(file, window);
    if (table == nullptr) system_error(file, errno);
    if (!platform::seekable(table->fd)) {
        int copy = -1;
        try {
            copy = copy_to_temporary(table->fd, file);
        } catch (const Error &) {
            close_posix_file(&table->slots);
            throw;
        }
        close_posix_file(&table->slots);
        table = posix_file_of(copy, file, window);
    }
    return table;
}

bool names_memo_file(const std::string &file) {
    const char examined = file.size() >= 2 ? file[file.size() - 2] : file.empty() ? '\0' : file[0];
    return examined == 'd' || examined == 'D';
}

namespace {

constexpr char kStandIn[] = "table.db";

std::string last_component(const std::string &file) { return file.substr(file.find_last_of('/') + 1); }

}  // namespace

const char *stand_in_name(PosixFile &table) {
    table.slots.open = refuse_open;
    return kStandIn;
}

bool fits_filter(const std::string &file) { return last_component(file).size() < PDX_MEMO_NAME_SIZE; }

const char *long_name_stand_in(PosixFile &table, const std::string &file) {
    // The filter turns the next-to-last character of the name into M.
    const auto memo_of = [](std::string name) {
        name[name.size() - 2] = 'M';
        return name;
    };
    table.stand_in_sibling = memo_of(kStandIn);
    table.own_sibling = memo_of(last_component(file));
    return kStandIn;
}

}  // namespace pdxhost
