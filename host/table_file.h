// The BlockFile a host hands the library for a table, and the files it
// opens beside it: read through a window of its own, the position kept
// here, so that the library's seeks and tells cost no call and a read that
// lies in the window costs a copy.  What the files of one table share (the
// first failure of a read, the memo file found or refused, the memo file
// kept open between pages) lives on the table's file, never in a thread's
// or the process's state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdxfilter.h"
#include "platform.h"

namespace pdxhost {

// Bytes read at a time.  A window of 0 makes every read of the library one
// read of what it asked for, and every close a close: the plain host the
// benchmark compares against.
inline constexpr uint32_t kFileWindow = 65536;

// One open file as a source of bytes.
class RawFile {
public:
    virtual ~RawFile() = default;
    // Up to `wanted` bytes at `offset`, fewer only at the end of the file;
    // -1 with errno set.
    virtual int64_t read_at(void *out, size_t wanted, uint64_t offset) = 0;
    // false with errno set.
    virtual bool facts(platform::FileFacts &facts) = 0;
};

// Where a table's files are found: the operating system's files, or
// another file system's (GDAL's virtual files).  Paths are UTF-8.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // nullptr with errno set.
    virtual std::unique_ptr<RawFile> open(const std::string &path) = 0;
    // The entries of `dir` (without . and ..); false with errno set.
    virtual bool entries(const std::string &dir, std::vector<std::string> &names) = 0;
    // Whether it finds a name whatever its case (then a sibling is looked
    // up in its directory first, so that the name shown is the one there).
    virtual bool ignores_case() const = 0;
};

// The operating system's files.
FileSystem &local_files();

// The entry of `dir` named `name`: that name itself when an entry has it,
// else the first in byte order of the entries that equal it without regard
// to case; empty when none does.
std::string matching_name(FileSystem &files, const std::string &dir, const std::string &name);

struct TableFile;

// The slots' close: closes the file and frees it (a table's file frees
// what it shares with its siblings).
int close_table_file(BlockFile *file);

struct CloseTableFile {
    void operator()(TableFile *f) const;
};
using OwnedTableFile = std::unique_ptr<TableFile, CloseTableFile>;

// What the files of one table share.
struct TableFiles {
    FileSystem &system;
    uint32_t window;
    // The memo file's name beside the table, which the library is told
    // under a stand-in name; empty when the table's name gives none.
    std::string memo_name;
    std::string memo_path;     // the memo file given by its path, in place of one beside the table
    std::string error;         // "path: reason" of the first failed read or seek; empty while none failed
    int error_number;          // its errno; 0 where the system gave none
    std::string memo_opened;   // the path of the memo file opened last
    std::string memo_refused;  // "path: reason" of a memo file there but unusable
    // The memo file the library closed last, kept open for its next open:
    // it is opened and closed once a page.
    OwnedTableFile parked;
};

struct TableFile {
    BlockFile slots;  // first: the library's BlockFile pointer is ours
    std::unique_ptr<RawFile> raw;
    std::string path;
    // A sibling's name as the library asked for it, which may differ from
    // the name it was found under in case.
    std::string asked;
    // The table's shared state: owned by the table's own file, pointed to
    // by its siblings.
    std::unique_ptr<TableFiles> own;
    TableFiles *table;
    uint64_t size;  // at the open: a read that ends short of it failed
    uint64_t position = 0;
    uint64_t window_start = 0;
    uint32_t window_length = 0;
    std::unique_ptr<uint8_t[]> window;
};

// A table's file over `raw`, which it takes over; `path` names it in
// messages and gives the directory of its siblings, found in `system`.
OwnedTableFile table_file(std::unique_ptr<RawFile> raw, const std::string &path, FileSystem &system,
                          uint32_t window = kFileWindow);

// The local file over an open descriptor, which it takes over.
std::unique_ptr<RawFile> descriptor_file(int fd);

// Looks for the memo file beside `table` as the library's open of it will,
// and keeps it for that open: whether it is there and can serve (else
// TableFiles says why not).
bool find_memo(TableFile &table);

// The name of the memo file that the library asks for beside a table told
// to it under `told`: its next-to-last character turned into M.
std::string memo_name_of(std::string told);

}  // namespace pdxhost
