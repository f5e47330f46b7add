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
#include "system.h"
#include "sql_writer.h"
#include "unfinished.h"

namespace pdxcat {
namespace {

// --output of --format sql: the script in place of standard output.
void open_script_output(const Options &o) {
    if (o.output.empty()) return;
    if (!o.replace && platform::exists(o.output)) {
        throw Failure{kExitFailure, o.output + " exists (--replace replaces it)"};
    }
    if (!system::reopen_output(stdout, o.output)) {
        throw Failure{kExitFailure, o.output + ": " + std::strerror(errno)};
    }
}

}  // namespace
}  // namespace pdxcat

int main(int argc, char **argv) {
    using namespace pdxcat;
    try {
        const std::optional<Options> options = parse(system::arguments(argc, argv));
        if (!options) {
            flush_output();
            return kExitOk;
        }
        const Options &o = *options;
        remove_unfinished_on_signals();
        const bool sqlite_names =
            o.format == Format::Sqlite || (o.format == Format::Sql && o.sql.dialect == Dialect::Sqlite);
        const std::vector<TableJob> tables = list_tables(o.files, sqlite_names, o.output);
        if (o.list) return list_tables_of(tables, FilterLibrary(o.filter), o.format, o.password);
        check_table_count(o, tables.size());
        BatchOptions batch;
        batch.replace = o.replace;
        batch.strict = o.strict;
        batch.jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
        if (o.format == Format::Sqlite) {
            batch.target = BatchOptions::Target::Sqlite;
            batch.output = o.output;
        } else if (!o.output_dir.empty()) {
            batch.target = BatchOptions::Target::Directory;
            batch.output = o.output_dir;
            batch.extension = o.format == Format::Jsonl ? ".jsonl" : ".csv";
        } else {
            batch.titles = tables.size() > 1 && o.format != Format::Sql;
        }
        const FilterLibrary filter(o.filter);
        if (o.format == Format::Sql) {
            open_script_output(o);
            SqlScript script(o.sql, stdout);
            return run_batch(tables, batch, [&](const TableJob &job, Destination &dest) {
                return script.table(job, dest, [&](Destination &d) { return convert(o, filter, job, d); });
            });
        }
        return run_batch(tables, batch, [&](const TableJob &job, Destination &dest) {
            return convert(o, filter, job, dest);
        });
    } catch (const Failure &f) {
        say(f.message);
        return f.status;
    }
}
