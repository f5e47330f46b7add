// pdxcat's reading of a table whose file fails: its own file object over a
// descriptor that goes bad at the Nth read of the library, for that read or
// for good (the descriptor is replaced by a directory's, so that pread fails
// as a failing disk makes it fail, with a system error), built with
// pdxcat's read window and without it (every read of the library one
// pread).  At every N the records handed over are the clean reading's first
// ones, and pdxcat ends the table as an I/O error (status 1 and the
// system's reason), never as damage or as a table the filter does not read.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "damage.h"
#include "filter_library.h"
#include "pdxcat.h"
#include "table_file.h"
#include "recognise.h"
#include "session.h"

namespace {

using pdxhost::Session;

// A record kept past its hand-over, when its cells' bytes are gone: those
// bytes copied.
struct KeptRecord {
    uint32_t offset;
    std::vector<pdxhost::Cell> cells;
    std::vector<std::string> bytes;
};

struct Reading {
    int32_t opened = 0;
    std::vector<KeptRecord> records;
    std::optional<pdxcat::Failure> failure;  // how pdxcat ends the table
};

// The read slot of pdxcat's file object, the read at which the file goes
// bad (0: never), and whether it is good again after that one read.
int (*real_read)(BlockFile *, void *, uint32_t, uint32_t *) = nullptr;
unsigned reads = 0, bad_from = 0;
bool once = false;

int failing_read(BlockFile *f, void *buffer, uint32_t wanted, uint32_t *delivered) {
    auto *file = reinterpret_cast<pdxhost::PosixFile *>(f);
    if (++reads != bad_from) return real_read(f, buffer, wanted, delivered);
    const int good = dup(file->fd);
    const int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dup2(dir, file->fd);
    close(dir);
    file->window_length = 0;  // what the window held was read before
    const int result = real_read(f, buffer, wanted, delivered);
    if (once) dup2(good, file->fd);
    close(good);
    return result;
}

Reading read_table(const pdxcat::FilterLibrary &filter, const std::string &path, unsigned fail_at) {
    pdxhost::file_log() = pdxhost::FileLog{};
    pdxhost::PosixFile *table = pdxhost::open_posix_file(path, PDXCAT_FILE_WINDOW);
    EXPECT_NE(table, nullptr) << path;
    const pdxhost::TableFacts facts = pdxhost::recognise(table->fd);
    real_read = table->slots.read;
    table->slots.read = failing_read;
    reads = 0;
    bad_from = fail_at;
    Reading r;
    try {
        Session s(filter.routines(), table);
        pdxhost::DamageLog damage;
        s.report_damage([&](uintptr_t kind, intptr_t field, uintptr_t position) {
            damage.add(kind, field, static_cast<uint32_t>(position), 0);
        });
        r.opened = s.open(facts.file_id, path);
        if (r.opened != 0) throw pdxhost::refused(r.opened, path, "not read");
        s.ask_whole_values();
        s.describe();
        s.read(UINT64_MAX, [&](const pdxhost::Record &record) {
            KeptRecord kept{record.offset, record.cells, {}};
            for (const pdxhost::Cell &c : record.cells) kept.bytes.emplace_back(c.bytes);
            r.records.push_back(std::move(kept));
        });
        pdxhost::check_reads(damage, path);
    } catch (const pdxhost::Error &e) {
        r.failure = pdxcat::failure(e);
    }
    return r;
}

bool same(const KeptRecord &a, const KeptRecord &b) {
    if (a.offset != b.offset || a.cells.size() != b.cells.size()) return false;
    for (size_t i = 0; i < a.cells.size(); ++i) {
        const pdxhost::Cell &x = a.cells[i], &y = b.cells[i];
        if (x.kind != y.kind || x.integer != y.integer || a.bytes[i] != b.bytes[i] ||
            std::memcmp(&x.number, &y.number, sizeof x.number) != 0) {
            return false;
        }
    }
    return true;
}

TEST(ReadFault, EveryReadFailedInTurnGivesTheTrueRecordsAndTheSystemsReason) {
    const pdxcat::FilterLibrary filter(PDXFILTER_PATH);
    std::vector<std::string> tables = {SAMPLES_DIR "/parts.db"};
    for (const char *name : {"v57/p50-wdpl-a_Venue.DB", "v57/p70-pdxdriver-geog-tblsttes.DB"}) {
        const std::string path = std::string(REALDB_DIR "/") + name;
        if (access(path.c_str(), R_OK) == 0) tables.push_back(path);
    }
    for (const std::string &path : tables) {
        const Reading clean = read_table(filter, path, 0);
        ASSERT_FALSE(clean.failure) << path << ": " << clean.failure->message;
        ASSERT_FALSE(clean.records.empty()) << path;
        const unsigned total = reads;
        // The open's reads, and one at least for the records.
        EXPECT_GE(total, 2u) << path;
        for (unsigned n = 1; n <= total; ++n) {
            for (const bool fails_once : {false, true}) {
                once = fails_once;
                const Reading r = read_table(filter, path, n);
                const std::string at = path + (once ? ", read " : ", bad from read ") + std::to_string(n);
                ASSERT_TRUE(r.failure) << at;
                EXPECT_EQ(r.failure->status, pdxcat::kExitFailure) << at << ": " << r.failure->message;
                EXPECT_EQ(r.failure->message, path + ": Is a directory") << at;
                ASSERT_LE(r.records.size(), clean.records.size()) << at;
                for (size_t i = 0; i < r.records.size(); ++i) {
                    EXPECT_TRUE(same(r.records[i], clean.records[i])) << at << ": record " << i + 1 << " differs";
                }
            }
        }
    }
}

}  // namespace
