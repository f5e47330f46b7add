// A host for tests: an in-memory file system behind the BlockFile slots that
// logs every slot call, can be unpleasant (short reads, the Nth call
// failing), and an SO recorder that logs every SO call with its arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdxfilter.h"
#include "support/fixture.h"

namespace pdxtest {

class MemoryDisk;

// One open file.  BlockFile comes first so the library's pointer is ours.
struct MemoryFile {
    BlockFile slots;
    MemoryDisk *disk;
    std::string name;
    uint32_t position = 0;
    bool closed = false;
    int id;  // order of opening, from 0
};

struct BlockCall {
    enum Op { Close, Read, Seek, Tell, Open } op;
    int file;       // id of the file the call went to (-1 for a failed open's result)
    uint32_t a = 0; // read: wanted; seek: whence; open: kind
    uint32_t b = 0; // read: delivered; seek: offset; tell: position
    std::string name;  // open: path, or the sibling's name
    int result = 0;
};

class MemoryDisk {
public:
    MemoryDisk() = default;
    ~MemoryDisk();
    MemoryDisk(const MemoryDisk &) = delete;
    MemoryDisk &operator=(const MemoryDisk &) = delete;

    void put(const std::string &name, Bytes bytes) { files_[name] = std::move(bytes); }
    bool has(const std::string &name) const { return files_.count(name) != 0; }

    // Opens a file as the host would before handing it over; nullptr if absent.
    // The disk becomes the one that kind-1 opens look in.
    BlockFile *open(const std::string &name);

    // Unpleasantness.
    uint32_t max_read = 0;  // deliver at most this many bytes a read (0: no limit)
    // The Nth counted call (1-based) fails; counted are the ops in fail_ops
    // on the file named fail_only (any file when it is empty).  With
    // fail_for_good every counted call from the Nth on fails.
    uint64_t fail_at = 0;
    std::vector<BlockCall::Op> fail_ops = {BlockCall::Read, BlockCall::Seek, BlockCall::Tell,
                                           BlockCall::Open};
    std::string fail_only;
    bool fail_for_good = false;
    bool fail_at_end = false;  // a read at the end of a file fails instead of giving 0 bytes
    // A read that delivers all it was asked for claims to have delivered
    // twice as much.
    bool over_report = false;

    std::vector<BlockCall> log;
    uint64_t counted_calls = 0;  // calls of the ops in fail_ops so far
    bool call_on_closed = false; // a call reached a file after its close
    int open_count() const;      // files opened and not yet closed
    size_t calls(BlockCall::Op op) const;
    void clear_log() { log.clear(); }

    // Slot implementations.
    static int slot_close(BlockFile *f);
    static int slot_read(BlockFile *f, void *buffer, uint32_t wanted, uint32_t *delivered);
    static int slot_seek(BlockFile *f, uint32_t whence, uint32_t offset);
    static int slot_tell(BlockFile *f, uint32_t *position);
    static int slot_open(BlockFile **result, uint32_t kind, const void *spec, uint32_t one);

private:
    bool should_fail(BlockCall::Op op, const std::string &name);
    MemoryFile *make(const std::string &name);
    std::map<std::string, Bytes> files_;
    std::vector<std::unique_ptr<MemoryFile>> opened_;
};

// A call of the damage routine.
struct DamageCall {
    uintptr_t kind;
    intptr_t field;
    uintptr_t position;
    bool operator==(const DamageCall &) const = default;
};
// The id under which a damage call stands among the SO calls.
inline constexpr int kDamageId = 0;

// What the host sees, one entry per SO call.
struct SoCall {
    int id;
    std::vector<uintptr_t> args;  // the library's arguments, user words excluded
    std::string value;            // text, label, memo piece; or a value's bytes
    bool null = false;            // SOCell with NULL
    PdxFieldDef def{};            // SOFieldDef
    // SOCell: the value's bytes as handed over: 4 for dates and short
    // integers, 8 for doubles, a text field's size bytes and the NUL after
    // them, a label up to and with its NUL.
    Bytes raw;
};

class Recorder {
public:
    static constexpr uintptr_t kUser2 = 0x5EC0DD;

    // Registers all nine routines, with this recorder as the first user word.
    void attach(const RoutineTable &rt, PdxData *d);
    // Registers the damage routine too: its calls land in `damage`, and
    // among `calls` as kDamageId with the kind, field and position as args.
    void take_damage(const RoutineTable &rt, PdxData *d);
    std::vector<DamageCall> damage;

    PdxData *data = nullptr;  // whose curField says what a cell holds
    std::vector<SoCall> calls;
    bool user_words_ok = true;  // every call carried this and kUser2
    // The answer to a mark: kind, position, index of the mark (from 0).
    std::function<intptr_t(uintptr_t, uintptr_t, size_t)> on_mark;
    size_t marks = 0;

    // Cells of the records seen, as text: "ABC" for text and labels, "300"
    // for integers, "1.5" for doubles (%.17g), "-" for an empty cell, memo
    // pieces joined.  One vector per record mark.
    std::vector<std::vector<std::string>> records() const;
    std::vector<uint32_t> mark_offsets() const;  // positions of the record marks
    size_t count(int id) const;
    std::vector<int> ids() const;  // the SO id of every call, in order
};

// A library session: routine table, record, stream, recorder.
struct Session {
    RoutineTable rt{};
    PdxData *data = nullptr;
    CharStream *stream = nullptr;
    BlockFile *file = nullptr;
    Recorder rec;
    PdxFileInfo info{};

    // Opens `name` on the disk, wraps it and registers the recorder.
    Session(MemoryDisk &disk, const std::string &name);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int32_t open(int file_id = PDX_FILE_ID_V4);
    void section() { rt.VwStreamSection(stream, data); }
    void read() { rt.VwStreamRead(stream, data); }
    // Asks for whole memo and BLOB values (after open, before section).
    void whole() { values(PDX_VALUES_WHOLE); }
    // The status of a PDX_REQ_VALUES request.
    int32_t values(uint32_t mode) {
        PdxRequest r = pdx_request(PDX_REQ_VALUES, data, mode);
        return pdx_send(rt.VwDoSpecial, &r);
    }
    std::string name;
};

// Decodes a double handed to the host (least significant byte first).
double host_double(const void *value);

// A table of the real-table folder beside the clone (PDX_REALDB_DIR), and
// its memo file when one lies beside it (.mb, or .MB for a table named .DB).
struct RealTable {
    Bytes table;
    std::optional<Bytes> memo;
};
// `file` is a name under the folder ("v57/x.db"); nullopt when it is absent.
std::optional<RealTable> real_table(const std::string &file);
// Every table file of the folder and of its v57 folder, by name under it.
std::vector<std::string> real_table_files();

}  // namespace pdxtest
