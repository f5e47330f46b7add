// The host of the fuzz targets: files held in memory behind the BlockFile
// slots, and a reader that drives a table through every entry point a viewer
// uses while checking what the viewer relies on.  Any breach aborts, so that
// libFuzzer (or the corpus replay) reports it as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdxfilter.h"

namespace pdxfuzz {

// Prints what broke and aborts.
[[noreturn]] void fail(const char *what);
inline void require(bool ok, const char *what) {
    if (!ok) fail(what);
}

// Files in memory, opened through the BlockFile slots.  A file object lives
// until the disk goes, so a call after its close is seen and fails.
class MemoryDisk {
public:
    MemoryDisk();
    ~MemoryDisk();
    MemoryDisk(const MemoryDisk &) = delete;
    MemoryDisk &operator=(const MemoryDisk &) = delete;

    // The bytes are not copied: they must outlive the disk.
    void put(std::string name, const uint8_t *bytes, size_t size);
    BlockFile *open(const std::string &name);  // nullptr when absent
    int open_files() const;
    size_t size_of(const std::string &name) const;  // 0 when absent
    size_t largest() const;  // the size of the largest file
    uint32_t max_read = 0;  // deliver at most this many bytes a read; 0: no limit
    uint64_t calls = 0;     // calls of the slots of every file so far

    struct File;

private:
    friend struct Slots;
    struct Content {
        std::string name;
        const uint8_t *bytes;
        size_t size;
    };
    const Content *find(const std::string &name) const;
    std::vector<Content> contents_;
    std::vector<std::unique_ptr<File>> files_;
};

// How the reader treats a table.
struct Plan {
    std::string table_name = "dir/TABLE.DB";  // the name handed to VwStreamOpen
    int file_id = PDX_FILE_ID_V4;
    unsigned stop_every = 0;     // answer every nth record mark with a stop; 0: never
    bool stop_at_end = false;    // answer the end mark with a nonzero value
    bool fresh_restore = false;  // restore the saved position into a new PdxData
    bool move_file = false;      // move the table file behind the library's back at each mark
    std::optional<uint32_t> stray_offset;  // also read one record at this offset
    bool whole = false;          // ask for whole memo and BLOB values after the open
    bool damage = false;         // register a damage routine, which checks its calls
    std::string password;        // handed over before every open, unless empty
};

// The header check value of `password`, as the library makes it.
uint32_t password_check(const std::string &password);

// The file id a viewer picks from the table's version byte.
int file_id_for(const uint8_t *table, size_t size);

// Opens the table "dir/TABLE.DB" on the disk and reads it as a viewer does:
// open, field descriptions, the walk with stops, a saved position restored
// and walked again, records re-read by the offsets of their marks; as a
// preview and again with whole values.  After a refused open it calls the
// reading entry points anyway: they give the end mark and nothing else.
void read_table(MemoryDisk &disk, Plan plan);

}  // namespace pdxfuzz
