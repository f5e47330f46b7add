#include "table_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pdxhost {

namespace {

TableFile *as_file(BlockFile *f) { return reinterpret_cast<TableFile *>(f); }

// The name the library is told for every table (see table_open.h): its
// memo file is then always asked for beside the table, with the table's
// file as the reference, never by a path that names no table.
constexpr char kStandInMemo[] = "table.Mb";

// Only the first failure is kept: later ones mostly follow from it.
void log_failure(const TableFile &file, const std::string &reason, int error_number = 0) {
    if (!file.table->error.empty()) return;
    file.table->error = file.path + ": " + reason;
    file.table->error_number = error_number;
}

// Reads go to the window unless they are too large for it; a read that lies
// in it costs no call.  A read that ends before the size the file had when
// it was opened means the file shrank: the library would take that for its
// end, so it is a failure.
int read_slot(BlockFile *f, void *buffer, uint32_t wanted, uint32_t *delivered) {
    TableFile &file = *as_file(f);
    auto *out = static_cast<uint8_t *>(buffer);
    const uint64_t at = file.position;
    const uint32_t window = file.table->window;
    const uint8_t *from = nullptr;  // the bytes in the window, when they go through it
    uint32_t got = 0;
    if (at >= file.window_start && at + wanted <= file.window_start + file.window_length) {
        from = file.window.get() + (at - file.window_start);
        got = wanted;
    } else {
        const bool direct = wanted >= window;
        const int64_t n = direct ? file.raw->read_at(out, wanted, at) : file.raw->read_at(file.window.get(), window, at);
        if (!direct) {
            file.window_start = at;
            file.window_length = n < 0 ? 0 : static_cast<uint32_t>(n);
            from = file.window.get();
        }
        if (n < 0) {
            log_failure(file, std::strerror(errno), errno);
            return -1;
        }
        got = static_cast<uint32_t>(std::min<uint64_t>(wanted, static_cast<uint64_t>(n)));
    }
    if (got < wanted && at + got < file.size) {
        log_failure(file, "the file ended at " + std::to_string(at + got) + " bytes while being read; it had " +
                              std::to_string(file.size));
        return -1;
    }
    if (from != nullptr && got > 0) std::memcpy(out, from, got);
    file.position = at + got;
    *delivered = got;
    return 0;
}

int seek_slot(BlockFile *f, uint32_t whence, uint32_t offset) {
    TableFile &file = *as_file(f);
    int64_t target = -1;
    if (whence == 0) target = offset;
    if (whence == 2) target = static_cast<int64_t>(file.size) + static_cast<int32_t>(offset);
    if (target < 0) {
        log_failure(file, "cannot seek with whence " + std::to_string(whence) + " to " +
                              std::to_string(static_cast<int32_t>(offset)));
        return -1;
    }
    file.position = static_cast<uint64_t>(target);
    return 0;
}

int tell_slot(BlockFile *f, uint32_t *position) {
    *position = static_cast<uint32_t>(as_file(f)->position);
    return 0;
}

// The library closes the memo file at the end of each page and opens it
// again for the next: a sibling is kept for that open.  The table's own
// file is closed by its host.
int close_slot(BlockFile *f) {
    TableFile *file = as_file(f);
    if (file->own != nullptr || file->table->window == 0) return close_table_file(f);
    file->table->parked.reset(file);
    return 0;
}

std::string directory_of(const std::string &path) { return path.substr(0, platform::name_start(path)); }

// Why a file that is there cannot serve as a memo file, or nullptr.
const char *unusable(RawFile &raw) {
    platform::FileFacts facts;
    if (!raw.facts(facts)) return std::strerror(errno);
    if (facts.directory) return std::strerror(EISDIR);
    if (!facts.regular) return "is not a regular file";
    if (facts.size == 0) return "is empty";
    return nullptr;
}

TableFile *new_file(std::unique_ptr<RawFile> raw, const std::string &path, TableFiles *table);

// Opens a memo file.  One that is there but cannot be read, or cannot
// serve, is refused and noted, with errno EEXIST: it is the file asked
// for, and no other is to be looked for in its place.
TableFile *open_memo(TableFiles &table, const std::string &path) {
    std::unique_ptr<RawFile> raw = table.system.open(path);
    const char *why = raw == nullptr ? (errno == ENOENT ? nullptr : std::strerror(errno)) : unusable(*raw);
    if (why == nullptr && raw != nullptr) {
        table.memo_opened = path;
        return new_file(std::move(raw), path, &table);
    }
    if (why == nullptr) return nullptr;
    if (table.memo_refused.empty()) table.memo_refused = path + ": " + why;
    errno = EEXIST;
    return nullptr;
}

// The sibling `name` of `reference`, beside it.  Its name is matched
// without regard to case when no file has it exactly: tables come from
// case-insensitive file systems, and the memo file of orders.db is asked
// for as orders.Mb.
TableFile *open_sibling(const TableFile &reference, std::string name) {
    TableFiles &table = *reference.table;
    if (platform::same_name_ignoring_case(name, kStandInMemo)) {
        if (table.memo_name.empty()) return nullptr;
        name = table.memo_name;
    }
    if (table.parked != nullptr && table.parked->asked == name) {
        TableFile *kept = table.parked.release();
        kept->position = 0;
        table.memo_opened = kept->path;
        return kept;
    }
    if (!table.memo_path.empty() && name == table.memo_name) {
        TableFile *given = open_memo(table, table.memo_path);
        if (given != nullptr) given->asked = name;
        return given;
    }
    const std::string dir = directory_of(reference.path);
    TableFile *opened = nullptr;
    // Where the file system ignores case, the file opened and named is the
    // one a case-sensitive system would pick.
    if (table.system.ignores_case()) {
        const std::string on_disk = matching_name(table.system, dir, name);
        opened = open_memo(table, dir + (on_disk.empty() ? name : on_disk));
    } else {
        opened = open_memo(table, dir + name);
        if (opened == nullptr && errno == ENOENT) {
            const std::string other = matching_name(table.system, dir, name);
            if (!other.empty()) opened = open_memo(table, dir + other);
        }
    }
    if (opened != nullptr) opened->asked = name;
    return opened;
}

// Only siblings are opened: a path would name a file where the host, not
// the table, stands.
int open_slot(BlockFile **result, uint32_t kind, const void *spec, uint32_t /*one*/) {
    if (kind != PDX_BLOCK_OPEN_SIBLING) return -1;
    const auto *sibling = static_cast<const SiblingSpec *>(spec);
    const size_t length = strnlen(sibling->name, sizeof sibling->name);
    const std::string name(sibling->name, length);
    if (length == 0 || length == sizeof sibling->name || platform::name_start(name) != 0) return -1;
    TableFile *opened = open_sibling(*as_file(sibling->reference), name);
    if (opened == nullptr) return -1;
    *result = &opened->slots;
    return 0;
}

TableFile *new_file(std::unique_ptr<RawFile> raw, const std::string &path, TableFiles *table) {
    platform::FileFacts facts;
    const uint64_t size = raw->facts(facts) ? facts.size : 0;
    auto *f = new TableFile{{close_slot, read_slot, nullptr, seek_slot, tell_slot, nullptr, open_slot},
                            std::move(raw), path, {}, nullptr, table, size, 0, 0, 0, nullptr};
    if (table->window > 0) f->window = std::make_unique<uint8_t[]>(table->window);
    return f;
}

class DescriptorFile final : public RawFile {
public:
    explicit DescriptorFile(int fd) : fd_(fd) {}
    ~DescriptorFile() override { platform::close_descriptor(fd_); }
    int64_t read_at(void *out, size_t wanted, uint64_t offset) override {
        return platform::read_at(fd_, out, wanted, offset);
    }
    bool facts(platform::FileFacts &facts) override { return platform::facts_of(fd_, facts); }

private:
    int fd_;
};

class LocalFiles final : public FileSystem {
public:
    std::unique_ptr<RawFile> open(const std::string &path) override {
        const int fd = platform::open_for_reading(path);
        if (fd < 0) return nullptr;
        return descriptor_file(fd);
    }
    bool entries(const std::string &dir, std::vector<std::string> &names) override {
        return platform::directory_entries(dir, names);
    }
    bool ignores_case() const override { return platform::kNamesIgnoreCase; }
};

}  // namespace

FileSystem &local_files() {
    static LocalFiles files;
    return files;
}

std::unique_ptr<RawFile> descriptor_file(int fd) { return std::make_unique<DescriptorFile>(fd); }

// Of several, the first in byte order, so that the choice does not depend on
// the order of the directory.
std::string matching_name(FileSystem &files, const std::string &dir, const std::string &name) {
    std::vector<std::string> names;
    if (!files.entries(dir, names)) return {};
    std::string found;
    for (const std::string &entry : names) {
        if (entry == name) return entry;
        if (platform::same_name_ignoring_case(entry, name) && (found.empty() || entry < found)) found = entry;
    }
    return found;
}

OwnedTableFile table_file(std::unique_ptr<RawFile> raw, const std::string &path, FileSystem &system,
                          uint32_t window) {
    auto shared = std::make_unique<TableFiles>(TableFiles{system, window, {}, {}, {}, 0, {}, {}, nullptr});
    TableFile *f = new_file(std::move(raw), path, shared.get());
    f->own = std::move(shared);
    return OwnedTableFile(f);
}

void CloseTableFile::operator()(TableFile *f) const { close_table_file(&f->slots); }

int close_table_file(BlockFile *file) {
    delete as_file(file);
    return 0;
}

bool find_memo(TableFile &table) {
    TableFile *memo = open_sibling(table, kStandInMemo);
    if (memo != nullptr) close_slot(&memo->slots);
    return memo != nullptr;
}

std::string memo_name_of(std::string told) {
    told[told.size() >= 2 ? told.size() - 2 : 0] = 'M';
    return told;
}

}  // namespace pdxhost
