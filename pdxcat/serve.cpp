/*
 * Backs the browser viewer with pdxcat's own listing, schema and export code. serve turns the
 * options into the viewer's settings and hands it a host object, which answers for the folder's
 * tables, a table's schema and its downloads. A csv or jsonl download runs through a FILE into the
 * viewer's write callback as it is converted, while an SQLite one is built in a temporary folder
 * and sent afterwards. The host opens one filter library and uses it for all of these.
 */
#include "serve.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "batch.h"
#include "convert.h"
#include "info.h"
#include "list.h"
#include "options.h"
#include "system.h"
#include "viewer.h"

namespace pdxcat {

namespace {

using Write = std::function<bool(const char *, size_t)>;

// A FILE whose bytes go to `write`: the writers of pdxcat write to one.
FILE *stream_to(const Write &write) {
    // The cookie is the address of `write`, not a copy, so the callable has to outlive the stream,
    // including the flush inside fclose. A cookie's write function reports an error by returning
    // 0; a negative value is not allowed.
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *bytes, size_t n) -> ssize_t {
        return (*static_cast<const Write *>(cookie))(bytes, n) ? static_cast<ssize_t>(n) : 0;
    };
    return fopencookie(const_cast<Write *>(&write), "w", io);
}

// The options of the command line that exports a table as `format`.
Options export_options(pdxview::Download format, const std::string &file, const std::string &database) {
    // Going through parse gives an export the defaults and checks of a run from the shell. parse
    // returns nothing only for --help and --version, which are not passed here, so the result can
    // be dereferenced. The "--" keeps a file name that begins with a dash from being taken for an
    // option.
    if (format == pdxview::Download::Sqlite) {
        return *parse({"pdxcat", "--format", "sqlite", "--output", database, "--", file});
    }
    return *parse({"pdxcat", "--format", format == pdxview::Download::Csv ? "csv" : "jsonl", "--", file});
}

class PdxcatHost final : public pdxview::Host {
public:
    PdxcatHost(const std::string &folder, const std::string &filter) : folder_(folder), filter_(filter) {}

    const RoutineTable &routines() const override { return filter_.routines(); }

    pdxview::Listing list() override {
        pdxview::Listing l;
        for (size_t c = 0; c < list_column_count(); ++c) {
            l.columns.push_back(list_column(c));
            l.numeric.push_back(list_column_numeric(c));
        }
        std::vector<TableJob> jobs;
        try {
            jobs = list_tables({folder_}, false);
        } catch (const Failure &f) {
            // Callers of the host see the host layer's Error; one that comes out of the viewer is
            // made a Failure again in serve.
            throw Error{Error::Kind::Io, f.message};
        }
        for (const TableJob &job : jobs) {
            int status = kExitOk;
            std::vector<std::string> cells;
            for (const Value &v : list_row(job, filter_, std::nullopt, status)) cells.push_back(v.text);
            l.tables.push_back({job.file, job.name, std::move(cells)});
        }
        return l;
    }

    std::vector<pdxview::SchemaSection> schema(const pdxview::ListedTable &listed) override {
        std::vector<pdxview::SchemaSection> sections;
        try {
            OpenTable table(filter_.routines(), listed.file, OpenRequest{{}, false, kReadWindow, nullptr, {}});
            // A refused table gives an empty panel, just as an Error does.
            if (table.refusal() != nullptr) return sections;
            for (SiblingSection &s : describe_siblings(table)) sections.push_back({s.title, std::move(s.lines)});
        } catch (const Error &) {
            // The page says what the table's reading met; the panel stays empty.
        }
        return sections;
    }

    bool can_download(pdxview::Download format) const override {
        return format != pdxview::Download::Sqlite || kHaveSqlite;
    }

    bool download(const pdxview::ListedTable &table, pdxview::Download format, const Write &write) override {
        const TableJob job{table.file, table.name, table.name, {}};
        try {
            if (format == pdxview::Download::Sqlite) return sqlite_download(job, write);
            const Options o = export_options(format, table.file, {});
            const std::unique_ptr<FILE, int (*)(FILE *)> out(stream_to(write), std::fclose);
            if (out == nullptr) return false;
            Destination dest{out.get(), nullptr};
            const int status = convert(o, filter_, job, dest);
            // Flushed here because the deleter's fclose drops its result, and a failed write of
            // the last buffered bytes would go unnoticed. A damaged table still counts as
            // downloaded: what could be read has been written.
            return (status == kExitOk || status == kExitDamaged) && std::fflush(out.get()) == 0;
        } catch (const Failure &f) {
            say(f.message);
            return false;
        }
    }

private:
    std::string folder_;
    FilterLibrary filter_;

    // The database is made in a folder of its own and sent once it is whole.
    bool sqlite_download(const TableJob &job, const Write &write) {
        const std::string under = !system::environment("TMPDIR").empty() ? system::environment("TMPDIR") : "/tmp";
        // mkdtemp replaces the X's in place, so `dir` then names the new folder.
        std::string dir = under + "/pdxcat-serve-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) {
            say(std::string("a folder for the database: ") + std::strerror(errno));
            return false;
        }
        const std::string database = dir + "/table.sqlite";
        BatchOptions batch;
        batch.target = BatchOptions::Target::Sqlite;
        batch.output = database;
        const Options o = export_options(pdxview::Download::Sqlite, job.file, database);
        const int status = run_batch({job}, batch, [&](const TableJob &j, Destination &dest) {
            return convert(o, filter_, j, dest);
        });
        bool sent = status == kExitOk || status == kExitDamaged;
        if (FILE *in = sent ? std::fopen(database.c_str(), "rb") : nullptr) {
            char buffer[65536];
            size_t n;
            while (sent && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) sent = write(buffer, n);
            sent = sent && !std::ferror(in);
            std::fclose(in);
        } else {
            sent = false;
        }
        // rmdir takes only an empty folder, so the database goes first.
        std::remove(database.c_str());
        rmdir(dir.c_str());
        return sent;
    }
};

}  // namespace

int serve(const Options &o) {
    PdxcatHost host(o.serve, o.filter);
    pdxview::ServeOptions serving;
    serving.open = o.open_browser;
    if (!o.listen.empty()) {
        // Split at the last colon, as an IPv6 address has colons of its own: "[::1]:8080" gives
        // "[::1]", stripped to "::1" below, and port 8080.
        const size_t colon = o.listen.rfind(':');
        std::string address = o.listen.substr(0, colon);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        }
        serving.address = address;
        serving.port = std::stoi(o.listen.substr(colon + 1));
    }
    try {
        return pdxview::serve(host, o.serve, serving);
    } catch (const Error &e) {
        throw Failure{kExitFailure, e.message};
    }
}

}  // namespace pdxcat
