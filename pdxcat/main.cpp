// pdxcat: prints a Paradox table through libpdxfilter, loaded as a viewer
// loads it.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "convert.h"
#include "filter_library.h"
#include "list.h"
#include "options.h"
#include "pdxcat.h"
#include "platform.h"
#ifdef PDXCAT_HAVE_VIEWER
#include "serve.h"
#endif
#include "system.h"
#include "sql_writer.h"
#ifdef PDXCAT_HAVE_SQLITE
#include "sqlite_writer.h"
#endif
#include "unfinished.h"

namespace pdxcat {
namespace {

// --output of --format sql: the script's file, written under a name of
// its own and renamed once whole, so that a script cut short never stands
// under the name it was asked for (a device or a pipe is written as it is).
class ScriptFile {
public:
    explicit ScriptFile(const Options &o) : output_(o.output) {
        platform::FileFacts facts;
        const bool exists = platform::facts_of(output_, facts);
        if (!o.replace && exists) throw Failure{kExitFailure, output_ + " exists (--replace replaces it)"};
        // A path that exists but is no regular file is opened directly, and path_ == output_ then
        // marks that nothing is to be renamed or removed. Otherwise out.sql is written as
        // out.sql.partial.
        path_ = exists && !facts.regular ? output_ : output_ + ".partial";
        // The callback keeps the stream in file_ and reports whether it opened. If this fails the
        // constructor throws, so the destructor does not run and has no null stream to deal with.
        if (!create_unfinished(path_, [&] { return (file_ = system::open_output(path_)) != nullptr; })) {
            throw Failure{kExitFailure, path_ + ": " + std::strerror(errno)};
        }
    }
    ScriptFile(const ScriptFile &) = delete;
    ScriptFile &operator=(const ScriptFile &) = delete;
    // A script that did not end well leaves no file.
    ~ScriptFile() {
        // close() leaves file_ null even when it throws, so the file is neither closed nor removed
        // twice.
        if (file_ == nullptr) return;
        std::fclose(file_);
        if (path_ != output_) system::remove_file(path_);
        finished(path_);
    }

    FILE *file() const { return file_; }

    // The whole script under its name.
    void close() {
        // fclose writes out what is still buffered, so a full disk may show only here; a failed
        // close therefore prevents the rename.
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        const bool renamed = closed && (path_ == output_ || system::replace_file(path_, output_));
        // Kept at once, because the removal and finished() may change errno before the message is
        // built.
        const int error = errno;
        if (!renamed && path_ != output_) system::remove_file(path_);
        finished(path_);
        if (!renamed) throw Failure{kExitFailure, output_ + ": " + std::strerror(error)};
    }

private:
    std::string output_, path_;
    FILE *file_ = nullptr;
};

}  // namespace
}  // namespace pdxcat

int main(int argc, char **argv) {
    using namespace pdxcat;
    try {
        const std::optional<Options> options = parse(system::arguments(argc, argv));
        if (!options) {
            // --help and --version have answered inside parse(), and their text may still be
            // buffered.
            flush_output();
            return kExitOk;
        }
        const Options &o = *options;
#if defined(PDXCAT_HAVE_VIEWER)
        if (!o.serve.empty()) return serve(o);
#elif defined(PDXCAT_VIEWER_PROGRAM)
        // The viewer is a program of its own, so that the HTTP server's
        // libraries (and their start-up) stay out of every conversion.
        if (!o.serve.empty()) {
            const std::string viewer = system::executable_directory() + "/" PDXCAT_VIEWER_PROGRAM;
            // Control comes back only when the viewer could not be started, so the throw below
            // needs no condition.
            system::run_instead(viewer, argv);
            throw Failure{kExitFailure, viewer + ": " + std::strerror(errno)};
        }
#endif
        // Comes before any output is created, and after --serve, which has already left.
        remove_unfinished_on_signals();
        const bool sqlite_names =
            o.format == Format::Sqlite || (o.format == Format::Sql && o.sql.dialect == Dialect::Sqlite);
        const std::vector<TableJob> tables =
            list_tables(o.files, sqlite_names, o.output, {o.recursive, o.stdin_name, o.stdin_memo});
        // Returns before a FilterLibrary is built, so listing names needs no library.
        if (o.list && o.names_only) return list_names(tables);
        if (o.list) return list_tables_of(tables, FilterLibrary(o.filter), o.format, o.password, o.encoding);
        check_table_count(o, tables.size());
        BatchOptions batch;
        batch.replace = o.replace;
        batch.strict = o.strict;
        // hardware_concurrency() may return 0 when the number is unknown; max makes that one job.
        batch.jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
        if (o.format == Format::Sqlite) {
            batch.target = BatchOptions::Target::Sqlite;
            batch.output = o.output;
        } else if (!o.output_dir.empty()) {
            batch.target = BatchOptions::Target::Directory;
            batch.output = o.output_dir;
            batch.extension = o.format == Format::Jsonl ? ".jsonl" : ".csv";
        } else {
            // A single table gets no title, and a script none at all, since a title line is not
            // SQL.
            batch.titles = tables.size() > 1 && o.format != Format::Sql;
        }
        const FilterLibrary filter(o.filter);
#ifdef PDXCAT_HAVE_SQLITE
        if (o.live) {
            LiveDatabase live(o.output, o.replace);
            std::string arguments;
            // With --encoding CP437 and --strict the text becomes ", encoding=CP437, strict=1";
            // memos are mentioned only when they are not whole.
            if (!o.encoding.empty()) arguments += ", encoding=" + o.encoding;
            if (!o.whole) arguments += ", memos=preview";
            if (o.strict) arguments += ", strict=1";
            BatchOptions tables_one_by_one;
            return run_batch(tables, tables_one_by_one, [&](const TableJob &job, Destination &) {
                try {
                    const OpenTable table(filter.routines(), job.file,
                                          {o.encoding, o.whole, kReadWindow, nullptr, {}});
                    // Thrown as an Error so that the handler below turns a refusal into a Failure
                    // just as it does an error from opening.
                    if (const Error *refusal = table.refusal()) throw *refusal;
                    live.add(job, table, arguments);
                    return kExitOk;
                } catch (const Error &e) {
                    throw failure(e);
                }
            });
        }
#endif
        if (o.format == Format::Sql) {
            // Declared before the script that writes to its stream, so it outlives it; an
            // exception on the way drops the partial file through the destructor.
            std::optional<ScriptFile> file;
            if (!o.output.empty()) file.emplace(o);
            SqlScript script(o.sql, file ? file->file() : stdout);
            const int status = run_batch(tables, batch, [&](const TableJob &job, Destination &dest) {
                return script.table(job, dest, [&](Destination &d) { return convert(o, filter, job, d); });
            });
            // Must precede close(), which ends the stream the script was given. The file gets its
            // name whatever the status, so a script with some failed tables is kept.
            script.finish();
            if (file) file->close();
            return status;
        }
        return run_batch(tables, batch, [&](const TableJob &job, Destination &dest) {
            return convert(o, filter, job, dest);
        });
    } catch (const Failure &f) {
        say(f.message);
        return f.status;
    }
}
