// The table fuzz target's inputs through the SQLite extension: the table
// (and its memo file) written to a directory of the process's own, read
// with SELECT *, counted, looked up by rowid and by its first field, and
// its problems asked for.  The input is table_fuzzer.cpp's:
//
//   byte 0    bit 4: the memo file exists; bit 5: strict=1; bit 6:
//             memos=preview; bit 7: the memo file's bytes are the table's
//             primary index (.PX) too
//   byte 1    not used here
//   bytes 2-3 the table file's length, little-endian
//   then      the table file, then the memo file
//
// What the extension gives must hold together: SELECT * and count(*)
// agree, and a lookup by rowid finds the row the scan numbered so.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "table_input.h"

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "sqlite_ext_fuzzer: %s\n", what.c_str());
    std::abort();
}

// The directory the inputs are written to, removed at exit (held in an
// array, which outlives the exit handlers).
const char *scratch() {
    static char dir[] = "/tmp/pdx-sqlite-ext-fuzz-XXXXXX";
    static const bool made = [] {
        if (mkdtemp(dir) == nullptr) fail("mkdtemp");
        std::atexit([] {
            for (const char *f : {"/TABLE.DB", "/TABLE.MB", "/TABLE.PX"}) std::remove((std::string(dir) + f).c_str());
            rmdir(dir);
        });
        return true;
    }();
    (void)made;
    return dir;
}

void put(const std::string &name, const uint8_t *bytes, size_t size, bool present) {
    const std::string path = std::string(scratch()) + "/" + name;
    std::remove(path.c_str());
    if (!present) return;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes, 1, size, f) != size || std::fclose(f) != 0) fail("cannot write " + path);
}

sqlite3 *database() {
    static sqlite3 *db = [] {
        sqlite3 *d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK) fail("sqlite3_open");
        sqlite3_enable_load_extension(d, 1);
        char *why = nullptr;
        if (sqlite3_load_extension(d, PDX_SQLITE_EXTENSION, nullptr, &why) != SQLITE_OK) {
            fail(std::string("cannot load the extension: ") + (why != nullptr ? why : "?"));
        }
        return d;
    }();
    return db;
}

// Every row of `sql` with every value fetched; SQLite's result code.
int each_row(sqlite3 *db, const std::string &sql, std::vector<int64_t> *rowids = nullptr, int64_t *first = nullptr) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return sqlite3_errcode(db);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            if (sqlite3_column_type(s, c) == SQLITE_BLOB) {
                const auto *b = static_cast<const volatile uint8_t *>(sqlite3_column_blob(s, c));
                const int n = sqlite3_column_bytes(s, c);
                if (n > 0) (void)b[n - 1];
            } else {
                (void)sqlite3_column_text(s, c);
            }
        }
        if (rowids != nullptr) rowids->push_back(sqlite3_column_int64(s, 0));
        if (first != nullptr) *first = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pdxfuzz::TableInput in;
    if (!pdxfuzz::split_table_input(data, size, in)) return 0;
    const uint8_t control = in.control;
    put("TABLE.DB", in.table, in.table_size, true);
    put("TABLE.MB", in.memo, in.memo_size, (control & 0x10) != 0);
    put("TABLE.PX", in.memo, in.memo_size, (control & 0x80) != 0);

    sqlite3 *db = database();
    std::string options;
    if ((control & 0x20) != 0) options += ", strict=1";
    if ((control & 0x40) != 0) options += ", memos=preview";
    const std::string create =
        "CREATE VIRTUAL TABLE t USING paradox('" + std::string(scratch()) + "/TABLE.DB'" + options + ")";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 0;

    std::vector<int64_t> rowids;
    const int scan = each_row(db, "SELECT rowid, * FROM t", &rowids);
    if (scan != SQLITE_DONE && scan != SQLITE_ERROR) fail("SELECT *: result " + std::to_string(scan));
    int64_t count = -1;
    if (each_row(db, "SELECT count(*) FROM t", nullptr, &count) == SQLITE_DONE && scan == SQLITE_DONE &&
        count != static_cast<int64_t>(rowids.size())) {
        fail("count(*) is " + std::to_string(count) + ", SELECT * gave " + std::to_string(rowids.size()));
    }
    for (size_t i = 0; i < rowids.size(); ++i) {
        if (rowids[i] != static_cast<int64_t>(i) + 1) fail("the scan's rowids are not 1, 2, 3, ...");
    }
    // Lookups by rowid: the last row, one of the middle, and beyond.
    for (const int64_t rowid : {int64_t{1}, static_cast<int64_t>(rowids.size() / 2 + 1),
                                static_cast<int64_t>(rowids.size()), static_cast<int64_t>(rowids.size()) + 1}) {
        int64_t found = INT64_MIN;
        const int rc = each_row(db, "SELECT rowid, * FROM t WHERE rowid = " + std::to_string(rowid), nullptr, &found);
        const bool listed = rowid >= 1 && static_cast<size_t>(rowid) <= rowids.size();
        if (rc == SQLITE_DONE && scan == SQLITE_DONE && (found == rowid) != listed) {
            fail("the lookup of rowid " + std::to_string(rowid) + " disagrees with the scan");
        }
    }
    // The first field's comparisons, which a keyed table with an index
    // answers through it.
    sqlite3_stmt *s = nullptr;
    std::string first;
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('t') WHERE cid = 0", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        first = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    if (!first.empty()) {
        char *q = sqlite3_mprintf("\"%w\"", first.c_str());
        const std::string column = q;
        sqlite3_free(q);
        for (const char *c : {" = 1", " > 0", " <= 100", " BETWEEN -5 AND 5.5"}) {
            each_row(db, "SELECT * FROM t WHERE " + column + c);
        }
    }
    each_row(db, "SELECT paradox_problems('t')");
    if (sqlite3_exec(db, "DROP TABLE t", nullptr, nullptr, nullptr) != SQLITE_OK) fail("DROP TABLE t");
    return 0;
}
