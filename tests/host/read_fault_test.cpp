// The host layer's reading of a table whose file fails: a file that goes
// bad at its Nth read, for that read or for good, read through the host
// layer's window and without it (every read of the library one read of the
// file).  At every N the records handed over are the clean reading's first
// ones, and the table ends as an I/O error with the system's reason, never
// as damage or as a table the filter does not read.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "damage.h"
#include "filter_library.h"
#include "table_open.h"

namespace {

using pdxhost::Error;

// A record kept past its hand-over, when its cells' bytes are gone: those
// bytes copied.
struct KeptRecord {
    uint32_t offset;
    std::vector<pdxhost::Cell> cells;
    std::vector<std::string> bytes;
};

struct Reading {
    std::vector<KeptRecord> records;
    std::optional<Error> error;  // how the table ends
    unsigned reads = 0;          // of the files
};

// The local files, each of whose reads counts, and whose read number
// `bad_from` fails (0: none), with it those after it unless `once`.
class FailingFiles final : public pdxhost::FileSystem {
public:
    FailingFiles(unsigned bad_from, bool once) : bad_from_(bad_from), once_(once) {}
    std::unique_ptr<pdxhost::RawFile> open(const std::string &path) override {
        std::unique_ptr<pdxhost::RawFile> file = pdxhost::local_files().open(path);
        if (file == nullptr) return nullptr;
        return std::make_unique<Failing>(std::move(file), *this);
    }
    bool entries(const std::string &dir, std::vector<std::string> &names) override {
        return pdxhost::local_files().entries(dir, names);
    }
    bool ignores_case() const override { return false; }
    unsigned reads = 0;

private:
    struct Failing final : pdxhost::RawFile {
        Failing(std::unique_ptr<pdxhost::RawFile> raw, FailingFiles &owner) : file(std::move(raw)), files(owner) {}
        int64_t read_at(void *out, size_t wanted, uint64_t offset) override {
            const unsigned n = ++files.reads;
            if (files.bad_from_ != 0 && (n == files.bad_from_ || (n > files.bad_from_ && !files.once_))) {
                errno = EIO;
                return -1;
            }
            return file->read_at(out, wanted, offset);
        }
        bool facts(pdxhost::platform::FileFacts &facts) override { return file->facts(facts); }
        std::unique_ptr<pdxhost::RawFile> file;
        FailingFiles &files;
    };
    unsigned bad_from_;
    bool once_;
};

Reading read_table(const pdxcat::FilterLibrary &filter, const std::string &path, uint32_t window, unsigned fail_at,
                   bool once) {
    FailingFiles files(fail_at, once);
    pdxhost::DamageLog damage;
    Reading r;
    try {
        pdxhost::OpenTable table(filter.routines(), path,
                                 {{}, true, window, &files, [&](uintptr_t kind, intptr_t field, uintptr_t position) {
                                      damage.add(kind, field, static_cast<uint32_t>(position), 0);
                                  }});
        if (const Error *refusal = table.refusal()) throw *refusal;
        table.session().read(UINT64_MAX, [&](const pdxhost::Record &record) {
            KeptRecord kept{record.offset, record.cells, {}};
            for (const pdxhost::Cell &c : record.cells) kept.bytes.emplace_back(c.bytes);
            r.records.push_back(std::move(kept));
        });
        table.check_reads(damage.read_failed());
    } catch (const Error &e) {
        r.error = e;
    }
    r.reads = files.reads;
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
    for (const uint32_t window : {pdxhost::kFileWindow, 0u}) {
        for (const std::string &path : tables) {
            const Reading clean = read_table(filter, path, window, 0, false);
            ASSERT_FALSE(clean.error) << path << ": " << clean.error->message;
            ASSERT_FALSE(clean.records.empty()) << path;
            // The header check's read, and one at least for the table.
            EXPECT_GE(clean.reads, 2u) << path;
            for (unsigned n = 1; n <= clean.reads; ++n) {
                for (const bool once : {false, true}) {
                    const Reading r = read_table(filter, path, window, n, once);
                    const std::string at = path + ", window " + std::to_string(window) +
                                           (once ? ", read " : ", bad from read ") + std::to_string(n);
                    ASSERT_TRUE(r.error) << at;
                    EXPECT_EQ(r.error->kind, Error::Kind::Io) << at << ": " << r.error->message;
                    EXPECT_EQ(r.error->message.substr(r.error->message.rfind(": ")), ": Input/output error") << at;
                    ASSERT_LE(r.records.size(), clean.records.size()) << at;
                    for (size_t i = 0; i < r.records.size(); ++i) {
                        EXPECT_TRUE(same(r.records[i], clean.records[i])) << at << ": record " << i + 1 << " differs";
                    }
                }
            }
        }
    }
}

}  // namespace
