// The benchmark: the library against the cost of reading the bytes alone
// (once in order, and on a memo table also with exactly the filter's own
// seeks and reads), against the least walk this host allows (the floor: the
// filter's reads and SO calls with the fields decoded by hand) and against
// pxlib, on the same tables in the same run, and the values formatted by a
// plain loop (the formatting floor); then pdxcat against its plain-host
// build, ogr2ogr -f CSV through the PARADOX driver and a pxlib CSV export
// as whole processes, its PostgreSQL script against its CSV, pdxcat
// --format sqlite against its CSV piped into sqlite3's .import, and a batch
// of 50 tables with -j against -j 1.  A summary with the ratios and
// pdxcat's peak memory follows Google Benchmark's own report.
//
//   pdx_bench [benchmark flags] [--tables=DIR] [--keep-tables]
//
// PDXCAT_REFERENCE=PATH adds another pdxcat (an earlier build, with its
// library beside it) to the same interleaved run, against this one.
//
// The tables are made in a fresh directory under /tmp and removed after the
// run; --tables=DIR makes them in DIR, or uses those already there, and
// keeps them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "readers.h"
#include "tables.h"

namespace {

using namespace pdxbench;

constexpr uint32_t kFixedRecords = 1000000;
constexpr uint32_t kSmallFixedRecords = 100000;
constexpr uint32_t kMemoRecords = 100000;
constexpr uint32_t kFixedFields = 5, kMemoFields = 2, kTypesFields = 7;
constexpr uint32_t kBlobRecords = 64;
constexpr uint32_t kBlobBytes = 1u << 20;
constexpr uint32_t kHugeMemoBytes = 1u << 30;
// A memo SQLite holds: its zero bytes are written as "\x00", 800 MiB of text.
constexpr uint32_t kLongMemoBytes = 200u << 20;
constexpr uint32_t kLargeFactor = 10;
// Ten million records need more than 65,535 blocks of 4 KiB.
constexpr uint8_t kLargeBlockKib = 16;
// The batch: 50 tables of 20,000 records, a million in all.
constexpr int kBatchTables = 50;
constexpr uint32_t kBatchRecords = 20000;

struct Table {
    std::string key;   // name in the report
    std::string path;
    std::string blob;     // memo file; empty: none
    uint32_t fields = 0;  // for the cost of a cell
    bool peer = true;     // pxlib reads it (it has no reader for BCD fields or graphics)
    bool processes = true;  // pdxcat and the export run on it too
    bool floor = false;     // fixed1m's fields: the hand-written walk reads it
    std::vector<Form> forms = {};  // its fields' forms, for the formatting floor; empty: none
};

struct Process {
    double seconds = 0;
    long max_rss_kib = 0;
    int status = -1;
};

// Runs argv with stdout on /dev/null through pdx_launch, freshly executed,
// so that the peak resident memory is the program's own and not this
// process's at the fork; the wall time from its fork to its end.
Process run_process(const std::vector<std::string> &argv) {
    std::vector<char *> args{const_cast<char *>(PDX_BENCH_LAUNCH)};
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int report[2];
    Process p;
    if (pipe(report) != 0) return p;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(report[1], STDOUT_FILENO);
        close(report[0]);
        close(report[1]);
        execv(args[0], args.data());
        _exit(127);
    }
    close(report[1]);
    char text[128] = {};
    size_t got = 0;
    for (ssize_t n; got < sizeof text - 1 && (n = read(report[0], text + got, sizeof text - 1 - got)) > 0;) {
        got += static_cast<size_t>(n);
    }
    close(report[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return p;
    if (std::sscanf(text, "%lf %ld %d", &p.seconds, &p.max_rss_kib, &p.status) != 3) p.status = -1;
    return p;
}

// Runs fn in a forked child; true when it returned true and the child was
// not killed.
template <typename Fn>
bool in_child(Fn fn) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(fn() ? 0 : 1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void set_rates(benchmark::State &state, const ReadResult &r) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.bytes));
    if (r.records != 0) {
        state.counters["records/s"] =
            benchmark::Counter(static_cast<double>(r.records), benchmark::Counter::kIsIterationInvariantRate);
    }
}

template <typename Read>
void bench_reader(benchmark::State &state, Read read) {
    ReadResult r;
    for (auto _ : state) {
        r = read();
        benchmark::DoNotOptimize(r.checksum);
        if (!r.ok) {
            state.SkipWithError("the read failed");
            return;
        }
    }
    set_rates(state, r);
}

// `fresh`, when given, is removed before each run (the database a run
// writes); `expected`: the exit status of a run that went as it should.
void bench_process(benchmark::State &state, const std::vector<std::string> &argv, const std::string &fresh,
                   int expected) {
    long rss = 0;
    for (auto _ : state) {
        if (!fresh.empty()) std::filesystem::remove_all(fresh);
        const Process p = run_process(argv);
        if (p.status != expected) {
            state.SkipWithError(("exit status " + std::to_string(p.status)).c_str());
            return;
        }
        state.SetIterationTime(p.seconds);
        rss = std::max(rss, p.max_rss_kib);
    }
    state.counters["maxrss_KiB"] = static_cast<double>(rss);
}

// Keeps every run's time per iteration (the median when repeated) and
// counters for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    struct Figure {
        double seconds = 0;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Figure> figures;

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!single && run.aggregate_name != "median") continue;
            Figure &f = figures[run.run_name.function_name];
            f.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto &[name, c] : run.counters) f.counters[name] = c.value;
        }
    }
    const Figure *find(const std::string &name) const {
        const auto it = figures.find(name);
        return it == figures.end() ? nullptr : &it->second;
    }
};

std::string executable(const char *env, const char *built) {
    const char *p = std::getenv(env);
    std::string path = p != nullptr ? p : built;
    return !path.empty() && access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// "a/b 1.23" and a note, when both were measured.
std::string ratio(const char *name, const SummaryReporter::Figure *a, const SummaryReporter::Figure *b,
                  const std::string &note) {
    if (a == nullptr || b == nullptr) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %.2f", name, a->seconds / b->seconds);
    return buf + note;
}

void print_summary(const SummaryReporter &rep, const std::vector<Table> &tables, const std::string &pdxcat) {
    std::printf("\nSummary (%ld cores)\n", sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("MB/s counts the bytes the host's reads delivered (pxlib: the table file and its\n"
                "memo file).  limit reads both files once in order; replay makes exactly the\n"
                "filter's opens, seeks and reads of them and touches every byte; calls makes the\n"
                "filter's SO calls, with their values, of the same host and nothing else; floor is\n"
                "the filter's seeks and reads, fixed1m's five fields decoded by hand and the same\n"
                "SO calls: the least a walk can take with this host; format is the formatting\n"
                "floor: the same values, already read, written as CSV by a plain loop with the\n"
                "quickest formatters at hand into a buffer written to /dev/null; whole is the\n"
                "filter asked for every byte of each memo and BLOB.\n");
    std::printf("%-10s %-8s %10s %12s %10s   %s\n", "table", "reader", "ms", "records/s", "MB/s", "ratio");
    for (const Table &t : tables) {
        const auto *limit = rep.find("limit/" + t.key);
        const auto *replay = rep.find("replay/" + t.key);
        const auto *filter = rep.find("filter/" + t.key);
        const auto *calls = rep.find("calls/" + t.key);
        const auto *floor = rep.find("floor/" + t.key);
        const auto *peer = rep.find("pxlib/" + t.key);
        auto row = [&](const char *reader, const SummaryReporter::Figure *f, const std::string &compared) {
            if (f == nullptr) return;
            const auto rec = f->counters.find("records/s");
            const auto mb = f->counters.find("bytes_per_second");
            const std::string records =
                rec == f->counters.end() ? "-" : std::to_string(static_cast<long>(rec->second));
            // Under a millisecond (blob1m's preview) with three decimals.
            const double ms = f->seconds * 1e3;
            std::printf("%-10s %-8s %10.*f %12s %10.0f   %s\n", t.key.c_str(), reader, ms < 1 ? 3 : 1, ms,
                        records.c_str(), mb == f->counters.end() ? 0.0 : mb->second / 1e6, compared.c_str());
        };
        row("limit", limit, "");
        std::string per_cell;
        if (filter != nullptr && filter->counters.count("records/s") != 0 && t.fields != 0) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "; %.1f ns a cell",
                          1e9 / (filter->counters.at("records/s") * t.fields));
            per_cell = buf;
        }
        row("replay", replay, "");
        row("calls", calls, "");
        row("floor", floor, ratio("floor/limit", floor, limit, ""));
        // What is left of the walk's time once the reading and the host's
        // own calls are taken away is the library's decoding and stepping.
        std::string own;
        if (filter != nullptr && calls != nullptr && (replay != nullptr || limit != nullptr)) {
            const double rest = filter->seconds - calls->seconds - (replay != nullptr ? replay : limit)->seconds;
            char buf[64];
            std::snprintf(buf, sizeof buf, "; the library's own %.1f ms", rest * 1e3);
            own = buf;
        }
        row("filter", filter, ratio("filter/limit", filter, limit, "") +
                                  (replay != nullptr ? ratio(", filter/replay", filter, replay, "") : "") +
                                  ratio(", filter/floor", filter, floor, "") + per_cell + own);
        // pdxcat's whole run against the least its formatting can take.
        const auto *format = rep.find("format/" + t.key);
        row("format", format, ratio("pdxcat/format", rep.find("csv/pdxcat/" + t.key), format, ""));
        const auto *whole = rep.find("whole/" + t.key);
        row("whole", whole, ratio("whole/limit", whole, limit, ""));
        row("pxlib", peer, ratio("pxlib/filter", peer, filter, ""));
    }
    if (pdxcat.empty()) {
        std::printf("pdxcat not found: no end-to-end figures\n");
        return;
    }
    std::printf("\nWhole processes, output to /dev/null, each started by pdx_launch: its peak memory\n"
                "is its own\n");
    std::printf("%-10s %-18s %10s %12s   %s\n", "table", "process", "ms", "maxrss KiB", "ratio");
    std::vector<Table> runs = tables;
    runs.push_back({"fixed10m", "", ""});
    for (const Table &t : runs) {
        const auto *cat = rep.find("csv/pdxcat/" + t.key);
        const auto row = [&](const char *process, const std::string &name, const char *compared) {
            const auto *f = rep.find(name + t.key);
            if (f == nullptr) return;
            std::printf("%-10s %-18s %10.1f %12.0f   %s\n", t.key.c_str(), process, f->seconds * 1e3,
                        f->counters.at("maxrss_KiB"), *compared ? ratio(compared, f, cat, "").c_str() : "");
        };
        row("pdxcat --csv", "csv/pdxcat/", "");
        row("pdxcat --sql", "sql/pdxcat/", "sql/csv");
        row("pdxcat, plain host", "csv/pdxcat-plain/", "plain/pdxcat");
        row("reference pdxcat", "csv/pdxcat-reference/", "reference/pdxcat");
        row("ogr2ogr -f CSV", "csv/ogr2ogr/", "ogr2ogr/pdxcat");
        row("pxlib export", "csv/pxlib/", "pxlib/pdxcat");
    }
    std::printf("\nInto SQLite and batches (whole processes)\n");
    std::printf("%-34s %10s %12s   %s\n", "process", "ms", "records/s", "ratio");
    const auto line = [&](const char *what, const std::string &name, double records, const std::string &compared) {
        const auto *f = rep.find(name);
        if (f == nullptr) return;
        std::printf("%-34s %10.1f %12.0f   %s\n", what, f->seconds * 1e3, records / f->seconds, compared.c_str());
    };
    const auto *direct = rep.find("sqlite/pdxcat/fixed1m");
    line("fixed1m pdxcat --format sqlite", "sqlite/pdxcat/fixed1m", kFixedRecords, "");
    line("fixed1m csv | sqlite3 .import", "sqlite/import/fixed1m", kFixedRecords,
         ratio("import/direct", rep.find("sqlite/import/fixed1m"), direct, ""));
    const double batch_records = double{kBatchRecords} * kBatchTables;
    for (const char *format : {"csv", "sqlite"}) {
        const std::string base = std::string("batch/") + format + "/";
        line((std::string("50 tables ") + format + " -j cores").c_str(), base + "jN", batch_records, "");
        line((std::string("50 tables ") + format + " -j 1").c_str(), base + "j1", batch_records,
             ratio("j1/jN", rep.find(base + "j1"), rep.find(base + "jN"), ""));
    }
    for (const char *process : {"pdxcat", "ogr2ogr"}) {
        const auto *small = rep.find(std::string("csv/") + process + "/fixed1m");
        const auto *large = rep.find(std::string("csv/") + process + "/fixed10m");
        if (small != nullptr && large != nullptr) {
            std::printf("%s's peak memory, ten times the records: %.0f KiB against %.0f KiB\n", process,
                        large->counters.at("maxrss_KiB"), small->counters.at("maxrss_KiB"));
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::string dir;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tables=", 9) == 0) {
            dir = argv[i] + 9;
            keep = true;
        } else if (std::strcmp(argv[i], "--keep-tables") == 0) {
            keep = true;
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    if (dir.empty()) {
        char tmpl[] = "/tmp/pdx_bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return 1;
        dir = tmpl;
    }
    std::filesystem::create_directories(dir);
    const std::string pdxcat = executable("PDXCAT", PDX_BENCH_PDXCAT);
    const std::string pdxcat_plain = executable("PDXCAT_PLAIN", PDX_BENCH_PDXCAT_PLAIN);
    const std::string pdxcat_reference = executable("PDXCAT_REFERENCE", "");
    const std::string pxcsv = have_pxlib() ? executable("PXCSV", PDX_BENCH_PXCSV) : std::string();

    // Made in a child, so that this process holds little memory when it
    // forks the children whose peak memory is measured.
    const std::string small = dir + "/FIXED100K.DB";
    const std::string fixed = dir + "/FIXED1M.DB";
    const std::string memo = dir + "/MEMO100K.DB";
    const std::string types = dir + "/TYPES1M.DB";
    const std::string blobs = dir + "/BLOB1M.DB";
    const std::string huge_memo = dir + "/MEMO1G.DB";
    const std::string long_memo = dir + "/MEMO200M.DB";
    const std::string large = pdxcat.empty() ? std::string() : dir + "/FIXED10M.DB";
    const std::string batch = dir + "/batch";
    const std::string sqlite3 = executable("SQLITE3", "/usr/bin/sqlite3");
    // ogr2ogr loads the driver of this build: its children inherit the path.
    const std::string ogr2ogr = *PDX_BENCH_GDAL_PLUGIN_DIR != '\0' ? executable("OGR2OGR", "/usr/bin/ogr2ogr") : "";
    if (!ogr2ogr.empty()) setenv("GDAL_DRIVER_PATH", PDX_BENCH_GDAL_PLUGIN_DIR, 1);
    std::fprintf(stderr, "making the tables in %s\n", dir.c_str());
    const bool made = in_child([&] {
        if (file_size(small) == 0) write_fixed_table(dir, "FIXED100K.DB", kSmallFixedRecords);
        if (file_size(fixed) == 0) write_fixed_table(dir, "FIXED1M.DB", kFixedRecords);
        if (file_size(memo) == 0) write_memo_table(dir, "MEMO100K.DB", kMemoRecords);
        if (file_size(types) == 0) write_v7_types_table(dir, "TYPES1M.DB", kFixedRecords);
        if (file_size(blobs) == 0) write_blob_table(dir, "BLOB1M.DB", kBlobRecords, kBlobBytes);
        if (file_size(huge_memo) == 0) write_huge_memo_table(dir, "MEMO1G.DB", kHugeMemoBytes);
        if (file_size(long_memo) == 0) write_huge_memo_table(dir, "MEMO200M.DB", kLongMemoBytes);
        if (!large.empty() && file_size(large) == 0) {
            write_fixed_table(dir, "FIXED10M.DB", kFixedRecords * kLargeFactor, kLargeBlockKib);
        }
        std::filesystem::create_directories(batch);
        for (int i = 0; i < kBatchTables; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "T%d.DB", i);
            if (file_size(batch + "/" + name) == 0) write_fixed_table(batch, name, kBatchRecords);
        }
        return true;
    });
    if (!made) {
        std::fprintf(stderr, "cannot make the tables in %s\n", dir.c_str());
        return 1;
    }
    const std::vector<Form> fixed_forms = {Form::Text, Form::Integer, Form::Number, Form::Number, Form::Date};
    const std::vector<Form> types_forms = {Form::Integer, Form::Integer, Form::Logical, Form::Time,
                                           Form::Timestamp, Form::Text, Form::Text};
    std::vector<Table> tables = {{"fixed100k", small, "", kFixedFields, true, false, true},
                                       {"fixed1m", fixed, "", kFixedFields, true, true, true, fixed_forms},
                                       {"memo100k", memo, memo_path(memo), kMemoFields},
                                       {"v7types1m", types, "", kTypesFields, false, true, false, types_forms}};
    // pxlib 0.6.8 crashes on some memo files: it is tried in a child first.
    if (have_pxlib() && !in_child([&] { return read_pxlib(tables[2].path, tables[2].blob).ok; })) {
        std::fprintf(stderr, "pxlib crashed reading %s\n", tables[2].blob.c_str());
        return 1;
    }
    // Only the filter reads whole BLOBs: pxlib's fold has no graphic fields.
    tables.push_back({"blob1m", blobs, memo_path(blobs), 2, false});

    for (const Table &t : tables) {
        const ReadResult f = read_filter(t.path);
        std::printf("%s: %llu records, %llu bytes of table, %llu of memo file; checksum filter %016llx",
                    t.key.c_str(), static_cast<unsigned long long>(f.records),
                    static_cast<unsigned long long>(file_size(t.path)),
                    static_cast<unsigned long long>(file_size(memo_path(t.path))),
                    static_cast<unsigned long long>(f.checksum));
        if (have_pxlib() && t.peer) {
            const ReadResult p = read_pxlib(t.path, t.blob);
            std::printf(", pxlib %016llx (%s)", static_cast<unsigned long long>(p.checksum),
                        p.checksum == f.checksum ? "the same values" : "values differ");
        }
        if (t.floor) {
            const ReadResult h = read_floor(t.path);
            std::printf(", floor %016llx (%s)", static_cast<unsigned long long>(h.checksum),
                        h.ok && h.checksum == f.checksum ? "the same values" : "values differ");
            benchmark::RegisterBenchmark(("floor/" + t.key).c_str(), [t](benchmark::State &s) {
                bench_reader(s, [&] { return read_floor(t.path); });
            })->Unit(benchmark::kMillisecond);
        }
        std::printf("\n");
        benchmark::RegisterBenchmark(("limit/" + t.key).c_str(), [t](benchmark::State &s) {
            bench_reader(s, [&] { return read_limit(t.path); });
        })->Unit(benchmark::kMillisecond);
        if (!t.blob.empty()) {
            // The calls are recorded here and freed after, so that this
            // process is small again when it forks the measured processes.
            benchmark::RegisterBenchmark(("replay/" + t.key).c_str(), [t](benchmark::State &s) {
                const HostLog calls = filter_calls(t.path);
                bench_reader(s, [&] { return read_replay(calls); });
            })->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("calls/" + t.key).c_str(), [t](benchmark::State &s) {
            const SoCalls calls = filter_so_calls(t.path);
            bench_reader(s, [&] { return read_so_calls(calls); });
        })->Unit(benchmark::kMillisecond);
        if (!t.forms.empty()) {
            benchmark::RegisterBenchmark(("format/" + t.key).c_str(), [t](benchmark::State &s) {
                const SoCalls calls = filter_so_calls(t.path);
                bench_reader(s, [&] { return format_floor(calls, t.forms); });
            })->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("filter/" + t.key).c_str(), [t](benchmark::State &s) {
            bench_reader(s, [&] { return read_filter(t.path); });
        })->Unit(benchmark::kMillisecond);
        if (!t.blob.empty()) {
            benchmark::RegisterBenchmark(("whole/" + t.key).c_str(), [t](benchmark::State &s) {
                bench_reader(s, [&] { return read_filter(t.path, true); });
            })->Unit(benchmark::kMillisecond);
        }
        if (have_pxlib() && t.peer) {
            benchmark::RegisterBenchmark(("pxlib/" + t.key).c_str(), [t](benchmark::State &s) {
                bench_reader(s, [&] { return read_pxlib(t.path, t.blob); });
            })->Unit(benchmark::kMillisecond);
        }
    }
    const auto add_process = [](const std::string &name, const std::vector<std::string> &args,
                                const std::string &fresh = {}, int expected = 0) {
        return benchmark::RegisterBenchmark(name.c_str(),
                                            [args, fresh, expected](benchmark::State &s) { bench_process(s, args, fresh, expected); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    if (!pdxcat.empty()) {
        for (const Table &t : tables) {
            if (!t.processes) continue;
            add_process("csv/pdxcat/" + t.key, {pdxcat, "--format", "csv", t.path});
            add_process("sql/pdxcat/" + t.key, {pdxcat, "--format", "sql", "--dialect", "postgres", t.path});
            if (!pdxcat_plain.empty()) add_process("csv/pdxcat-plain/" + t.key, {pdxcat_plain, "--format", "csv", t.path});
            if (!pdxcat_reference.empty()) {
                add_process("csv/pdxcat-reference/" + t.key, {pdxcat_reference, "--format", "csv", t.path});
            }
            if (!ogr2ogr.empty() && t.key.ends_with("1m")) {
                add_process("csv/ogr2ogr/" + t.key, {ogr2ogr, "-f", "CSV", "/vsistdout/", t.path});
            }
            if (pxcsv.empty() || !t.peer) continue;
            std::vector<std::string> export_argv = {pxcsv, t.path};
            if (!t.blob.empty()) export_argv.push_back(t.blob);
            add_process("csv/pxlib/" + t.key, export_argv);
        }
        // Only for the peak memory: once is enough.
        add_process("csv/pdxcat/fixed10m", {pdxcat, "--format", "csv", large})->Iterations(1)->Repetitions(1);
        if (!ogr2ogr.empty()) {
            add_process("csv/ogr2ogr/fixed10m", {ogr2ogr, "-f", "CSV", "/vsistdout/", large})
                ->Iterations(1)
                ->Repetitions(1);
        }

        // One value of 1 GiB: what each form holds of it at its peak.
        for (const std::string format : {"csv", "jsonl", "sql", "sqlite"}) {
            const std::string db = dir + "/memo1g.sqlite";
            std::vector<std::string> args = {pdxcat, "--format", format, huge_memo};
            if (format == "sqlite") args.insert(args.end() - 1, {"--output", db});
            if (format == "sql") args.insert(args.end() - 1, {"--dialect", "postgres"});
            // SQLite holds no value of 1 GiB: it is named, written as NULL, status 4.
            const bool sqlite = format == "sqlite";
            add_process(format + "/pdxcat/memo1g", args, sqlite ? db : "", sqlite ? 4 : 0)->Iterations(1)->Repetitions(1);
        }
        // One SQLite holds, written into its row a piece at a time.
        const std::string long_db = dir + "/memo200m.sqlite";
        add_process("sqlite/pdxcat/memo200m", {pdxcat, "--format", "sqlite", "--output", long_db, long_memo}, long_db)
            ->Iterations(1)
            ->Repetitions(1);

        // Into SQLite: directly, and as CSV through the sqlite3 shell (whose
        // columns are then all TEXT).
        const std::string db = dir + "/out.sqlite";
        add_process("sqlite/pdxcat/fixed1m", {pdxcat, "--format", "sqlite", "--output", db, fixed}, db);
        if (!sqlite3.empty()) {
            add_process("sqlite/import/fixed1m",
                        {"/bin/sh", "-c", "\"$0\" --format csv \"$1\" | \"$2\" \"$3\" '.import --csv /dev/stdin t'",
                         pdxcat, fixed, sqlite3, db},
                        db);
        }
        const std::string jobs = std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
        const std::string csv_dir = dir + "/csv";
        for (const std::string &j : {jobs, std::string("1")}) {
            const std::string key = j == "1" ? "j1" : "jN";
            add_process("batch/csv/" + key, {pdxcat, "-j", j, "--output-dir", csv_dir, batch}, csv_dir);
            add_process("batch/sqlite/" + key, {pdxcat, "-j", j, "--format", "sqlite", "--output", db, batch}, db);
        }
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter, tables, pdxcat);
    benchmark::Shutdown();
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
