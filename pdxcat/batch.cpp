/*
 * Turns the command line's inputs into table jobs and runs a conversion for each of them.
 * list_tables settles each table's name before any conversion starts, so the converting threads
 * share no naming state. run_batch then sends the jobs to standard output one by one, to files on
 * several threads, or through feeds into one database. Each job's result lands in its own slot of
 * a status vector, which batch_status reduces to one exit status. A Failure thrown by the
 * conversion becomes that table's status, so the other tables still run.
 */
#include "batch.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "blobs.h"
#include "pdxcat.h"
#include "platform.h"
#include "system.h"
#include "sqlite_writer.h"
#include "unfinished.h"

namespace pdxcat {

namespace {

// The length test refuses a file called just ".db", which has no stem; "A.DB" passes.
bool ends_with_db(const std::string &name) {
    return name.size() > 3 && strcasecmp(name.c_str() + name.size() - 3, ".db") == 0;
}

// The file name without its directory and its last extension.
std::string stem(const std::string &path) {
    std::string name = path.substr(platform::name_start(path));
    // Only the last extension goes: "a.b.db" gives "a.b". A name such as ".db" ends up empty, and
    // list_tables then falls back to "table".
    if (const size_t dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
    return name;
}

bool same_name(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The same file: the run's own output read as a table would change under it.
bool same_file(const std::string &path, const platform::FileFacts &other) {
    platform::FileFacts facts;
    // Device and index together identify a file, so a different spelling of the output's path is
    // still recognised. A path whose facts cannot be had counts as another file.
    return platform::facts_of(path, facts) && facts.device == other.device && facts.index == other.index;
}

// The tables of `dir`, and with `visited` those of its directories, each
// directory once (a link may lead back to one above it).
void add_tables_in(const std::string &dir, const platform::FileFacts *output,
                   std::vector<platform::FileFacts> *visited, std::vector<std::string> &found) {
    std::vector<std::string> names;
    if (!platform::directory_entries(dir, names)) throw Failure{kExitFailure, dir + ": " + std::strerror(errno)};
    // The order decides which of two equal stems gets the _2, so it must not depend on how the
    // system lists the directory.
    std::sort(names.begin(), names.end());
    const std::string prefix = platform::name_start(dir) == dir.size() ? dir : dir + "/";
    for (const std::string &name : names) {
        platform::FileFacts facts;
        const std::string path = prefix + name;
        if (!platform::facts_of(path, facts)) continue;
        // Without `visited` the walk stays in this directory, and a directory named like a table
        // falls through to the test for a regular file.
        if (facts.directory && visited != nullptr) {
            const auto seen = [&](const platform::FileFacts &v) {
                return v.device == facts.device && v.index == facts.index;
            };
            if (std::any_of(visited->begin(), visited->end(), seen)) continue;
            // Noted before the descent, so that a link further down leading back here is already
            // seen.
            visited->push_back(facts);
            add_tables_in(path, output, visited, found);
        } else if (ends_with_db(name) && facts.regular && (output == nullptr || !same_file(path, *output))) {
            found.push_back(path);
        }
    }
}

std::vector<std::string> tables_in(const std::string &dir, const platform::FileFacts *output, bool recursive) {
    std::vector<std::string> found;
    std::vector<platform::FileFacts> visited;
    platform::FileFacts top;
    // The starting directory counts as visited too, or a link to it from below would list its
    // tables twice.
    if (recursive && platform::facts_of(dir, top)) visited.push_back(top);
    add_tables_in(dir, output, recursive ? &visited : nullptr, found);
    // Only the total matters: a subdirectory without tables is no error as long as another one has
    // some.
    if (found.empty()) throw Failure{kExitFailure, dir + ": holds no table (no file whose name ends in .db)"};
    return found;
}

// Runs convert and reports a failure on stderr; the table's exit status.
int reported(const ConvertTable &convert, const TableJob &job, Destination &dest) {
    try {
        return convert(job, dest);
    } catch (const Failure &f) {
        say(f.message);
        return f.status;
    }
}

// Calls work(i) for every i below n on up to `jobs` threads, each taking
// the next index in turn.
template <typename Work>
void in_parallel(size_t n, unsigned jobs, const Work &work) {
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        // The atomic increment gives each index to exactly one worker. Each worker stops on its
        // first index past the end, so 3 items and 2 workers leave `next` at 5.
        for (size_t i = next++; i < n; i = next++) work(i);
    };
    std::vector<std::thread> threads;
    // The calling thread is a worker as well, so one thread fewer is started: 4 jobs and 3 items
    // make two threads plus the caller. With `jobs` at 0 or 1 the caller does everything.
    for (unsigned t = 1; t < std::min<size_t>(jobs, n); ++t) threads.emplace_back(worker);
    worker();
    // The threads hold references to `next` and `work`, so they must end before this returns.
    for (std::thread &t : threads) t.join();
}

// The file of one table in the output directory: written under a name of
// its own and renamed when the table ended well, so that a failure leaves
// no file behind.
int to_file(const ConvertTable &convert, const TableJob &job, const BatchOptions &o) {
    const std::string path = o.output + "/" + job.name + o.extension;
    const std::string partial = path + ".partial";
    // Tested before anything is created. The refusal is returned as a status, not thrown, so the
    // other tables go on.
    if (!o.replace && platform::exists(path)) {
        say(job.file, path + " exists (--replace replaces it)");
        return kExitFailure;
    }
    FILE *out = nullptr;
    if (!create_unfinished(partial, [&] { return (out = system::open_output(partial)) != nullptr; })) {
        say(partial, std::strerror(errno));
        return kExitFailure;
    }
    Destination dest{out, nullptr};
    int status = reported(convert, job, dest);
    // The flush brings out an error that buffered data would otherwise hide until the close;
    // ferror tells of one from an earlier write.
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    // Saved now because fclose may change errno before the message is made.
    const int error = errno;
    std::fclose(out);
    // A damaged table's true records are kept, as on standard output.
    const auto kept = [&] { return status == kExitOk || (status == kExitDamaged && !o.strict); };
    // `kept` reads `status` afresh at each call, so a failure set here also skips the rename and
    // leads to the removal below. A table whose conversion already failed gets no second message
    // about writing.
    if (kept() && !written) {
        say(partial, std::strerror(error));
        status = kExitFailure;
    }
    if (kept() && !system::replace_file(partial, path)) {
        say(path, std::strerror(errno));
        status = kExitFailure;
    }
    // After a successful rename nothing is left under the partial name, so only a table that is
    // not kept needs the removal.
    if (!kept()) system::remove_file(partial);
    finished(partial);
    return status;
}

#ifdef PDXCAT_HAVE_SQLITE
// Tables are converted on up to `jobs` threads and inserted, in their
// order, on this one.
void to_sqlite(const std::vector<TableJob> &tables, const BatchOptions &o, const ConvertTable &convert,
               std::vector<int> &statuses) {
    SqliteOutput db(o.output, o.replace, o.strict);
    std::vector<std::unique_ptr<TableFeed>> feeds;
    // The feeds all exist before the first thread starts, so the vector does not change while the
    // threads use it.
    for (const TableJob &job : tables) feeds.push_back(std::make_unique<TableFeed>(job, db.longest()));
    // in_parallel occupies the thread that calls it, so it gets one of its own, leaving this one
    // free to take rows while tables are still being converted.
    std::thread converting([&] {
        in_parallel(tables.size(), o.jobs, [&](size_t i) {
            TableFeed &feed = *feeds[i];
            Destination dest{stdout, &feed};
            // An exception leaving a thread ends the process, so a Failure travels through the
            // feed to the writing side, with its status and message.
            try {
                feed.end(convert(feed.job(), dest), {});
            } catch (const Failure &f) {
                feed.end(f.status, f.message);
            }
        });
    });
    // Taken in list order, even when a later table is converted first. The status kept is the one
    // the database side returns, not the converter's.
    for (size_t i = 0; i < tables.size(); ++i) statuses[i] = db.write(*feeds[i]);
    converting.join();
    const int finished = db.finish();
    // A failure to finish the database belongs to no single table. It takes the last slot so that
    // the run cannot end with success.
    if (finished != kExitOk) statuses.back() = finished;
}
#endif

// A table's status as the batch counts it: with --strict a damaged table
// was not written, which is a failure of that table's load.
int counted(int status, bool strict) { return strict && status == kExitDamaged ? kExitFailure : status; }

// The line that ends a batch in which not every table was written whole.
void report_batch(const std::vector<int> &statuses, bool strict) {
    size_t written = 0, damaged = 0, refused = 0, failed = 0;
    for (const int table_status : statuses) {
        const int s = counted(table_status, strict);
        // Picks one counter by reference, so each table is counted once and the four numbers add
        // up to the total. With `strict`, one good and two damaged tables read as 1 written and 2
        // failed.
        size_t &count = s == kExitOk        ? written
                        : s == kExitDamaged ? damaged
                        : s == kExitNotATable || s == kExitEncrypted ? refused
                                                                     : failed;
        ++count;
    }
    say(std::to_string(statuses.size()) + " tables: " + std::to_string(written) + " written, " +
        std::to_string(damaged) + " written with damage, " + std::to_string(refused) + " refused, " +
        std::to_string(failed) + " failed");
}

}  // namespace

std::string unique_name(const std::string &wanted, const std::string &fallback, std::vector<std::string> &taken) {
    const std::string base = wanted.empty() ? fallback : wanted;
    std::string name = base;
    const auto is_taken = [&](const std::string &n) {
        return std::any_of(taken.begin(), taken.end(), [&](const std::string &t) { return same_name(t, n); });
    };
    // The number is added to the base and not to the last attempt: with "a" and "a_2" taken,
    // another "a" becomes "a_3". The comparison ignores case, so "orders" after "Orders" becomes
    // "orders_2".
    for (int k = 2; is_taken(name); ++k) name = base + "_" + std::to_string(k);
    taken.push_back(name);
    return name;
}

std::vector<TableJob> list_tables(const std::vector<std::string> &inputs, bool sql_names, const std::string &output,
                                  const TableSearch &search) {
    platform::FileFacts output_st;
    // An output that does not exist yet cannot be among the inputs, so the comparisons are then
    // left out.
    const bool output_exists = !output.empty() && platform::facts_of(output, output_st);
    std::vector<std::string> files;
    for (const std::string &input : inputs) {
        platform::FileFacts facts;
        // An input without facts, such as a missing path, is kept as a file, so that it does not
        // stop the whole listing.
        if (platform::facts_of(input, facts) && facts.directory) {
            for (std::string &f : tables_in(input, output_exists ? &output_st : nullptr, search.recursive)) {
                files.push_back(std::move(f));
            }
        } else if (output_exists && same_file(input, output_st)) {
            throw Failure{kExitFailure, input + ": is the database that --output writes"};
        } else {
            files.push_back(input);
        }
    }
    // SQLite keeps names that begin with sqlite_ for itself.
    std::vector<std::string> taken;
    // Taken from the start, so a file pdxcat_fields.db becomes the table pdxcat_fields_2.
    if (sql_names) taken = {"pdxcat_tables", "pdxcat_fields"};
    std::vector<TableJob> jobs;
    std::vector<std::string> blob_stems;
    for (std::string &f : files) {
        const bool from_stdin = f == "-";
        std::string name = from_stdin ? (search.stdin_name.empty() ? "stdin" : search.stdin_name) : stem(f);
        // Done before the name is made unique, so that a file whose stem already has the
        // underscore is seen as a clash.
        if (sql_names && strncasecmp(name.c_str(), "sqlite_", 7) == 0) name = "_" + name;
        name = unique_name(name, "table", taken);
        // Needs a list of its own, since names that differ can become equal here: "a b" and "a_b"
        // both turn into "a_b", and the second becomes "a_b_2".
        std::string blob_stem = unique_name(file_name_part(name), "table", blob_stems);
        jobs.push_back({std::move(f), std::move(name), std::move(blob_stem), from_stdin ? search.stdin_memo : ""});
    }
    return jobs;
}

int run_batch(const std::vector<TableJob> &tables, const BatchOptions &o, const ConvertTable &convert) {
    // Sized once for all tables; threads write different elements, so they need no lock.
    std::vector<int> statuses(tables.size(), kExitOk);
    switch (o.target) {
    case BatchOptions::Target::Stdout:
        for (size_t i = 0; i < tables.size(); ++i) {
            if (o.titles) std::printf("%s== %s ==\n", i > 0 ? "\n" : "", tables[i].file.c_str());
            Destination dest;
            statuses[i] = reported(convert, tables[i], dest);
        }
        break;
    case BatchOptions::Target::Directory:
        // A directory that is already there is fine, since to_file decides about each file in it.
        if (system::make_directory(o.output) != 0 && errno != EEXIST) {
            throw Failure{kExitFailure, o.output + ": " + std::strerror(errno)};
        }
        in_parallel(tables.size(), o.jobs, [&](size_t i) { statuses[i] = to_file(convert, tables[i], o); });
        break;
    case BatchOptions::Target::Sqlite:
#ifdef PDXCAT_HAVE_SQLITE
        to_sqlite(tables, o, convert, statuses);
#endif
        break;
    }
    // A lone table's status passes unchanged, so with `strict` a damaged one still returns
    // kExitDamaged and not the batch's status.
    if (tables.size() == 1) return statuses[0];
    const int status = batch_status(statuses, o.strict);
    if (status != kExitOk) report_batch(statuses, o.strict);
    return status;
}

int batch_status(const std::vector<int> &statuses, bool strict) {
    int worst = kExitOk;
    for (const int table_status : statuses) {
        const int s = counted(table_status, strict);
        if (s == kExitDamaged && worst == kExitOk) worst = kExitDamaged;
        // Overrides damage, and the line above sets damage only over success, so the order of the
        // tables does not matter. An empty list gives kExitOk.
        if (s != kExitOk && s != kExitDamaged) worst = kExitBatch;
    }
    return worst;
}

}  // namespace pdxcat
