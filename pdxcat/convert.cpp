#include "convert.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blobs.h"
#include "damage.h"
#include "info.h"
#include "password.h"
#include "pdxcat.h"
#include "session.h"
#include "sqlite_writer.h"
#include "table_open.h"
#include "values.h"
#include "writers.h"

namespace pdxcat {
namespace {

constexpr int kMaxColumnWidth = 40;

// Trouble that leaves what is printed true but incomplete: one line on
// stderr each, and the run ends with kExitDamaged.
class Damage {
public:
    explicit Damage(const std::string &file) : file_(file) {}
    void report(const std::string &what) {
        say(file_, what);
        lines_.push_back(what);
    }
    int status() const { return lines_.empty() ? kExitOk : kExitDamaged; }
    const std::vector<std::string> &lines() const { return lines_; }

private:
    const std::string &file_;
    std::vector<std::string> lines_;
};

std::vector<Column> record_columns(const Session &s, const Options &o, const TableFacts &facts,
                                   TextDecoder &decoder) {
    std::vector<Column> columns;
    if (o.offsets) {
        columns.push_back({"offset", true, std::max(6, static_cast<int>(std::to_string(facts.file_size).size()))});
    }
    for (const Field &f : s.fields()) {
        std::string name = decoder.to_utf8(f.name);
        int width = std::max(f.def.width, display_width(name));
        // A BLOB field's width is that of its leader; its cells are labels,
        // as wide as its description's cell parameter.
        if (is_blob(f)) width = std::max(width, int{f.def.cellParam});
        // Bytes print as two hex digits each.
        if (is_bytes(f)) width = std::max(width, 2 * (f.size & 0xFF));
        columns.push_back({std::move(name), f.def.cellFlag == 1, std::clamp(width, 1, kMaxColumnWidth)});
    }
    return columns;
}

// The damage the library reports in the open and in the reading that
// converts, not in one that measures or looks for --record's offset.
class DamageCount {
public:
    explicit DamageCount(bool numbered) : numbered_(numbered) {}
    // The damage routine of the table's open, whose session reads() then
    // counts the records of.
    Session::DamageFn routine() {
        return [this](uintptr_t kind, intptr_t field, uintptr_t position) {
            const uint64_t record = !numbered_ ? 0 : s_ != nullptr ? s_->records_handed() + 1 : 1;
            if (counting_) log_.add(kind, field, static_cast<uint32_t>(position), record);
        };
    }
    void reads(const Session &s) { s_ = &s; }
    void count(bool on) { counting_ = on; }
    const DamageLog &log() const { return log_; }

private:
    const Session *s_ = nullptr;
    bool numbered_;
    bool counting_ = true;
    DamageLog log_;
};

// The records to convert: every one the walk delivers, at most --limit, or
// the one --record names.
class RecordWalk {
public:
    // Throws Failure when no record starts where --record says.
    RecordWalk(Session &s, const Options &o, const std::string &file, DamageCount &damage)
        : s_(s), o_(o), damage_(damage) {
        if (!o.record) return;
        // Only an offset the walk arrives at starts a record.
        bool delivered = false;
        s.read(UINT64_MAX, [&](const Record &r) {
            if (r.offset == *o.record) {
                delivered = true;
                s.stop();
            }
        });
        if (!delivered) throw Failure{kExitFailure, file + ": no record starts at offset " + std::to_string(*o.record)};
    }

    // Hands each record to `use`; the number handed.  Damage counts in the
    // reading that converts (`audited`).
    uint64_t read(const std::function<void(const Record &)> &use, bool audited) {
        damage_.count(audited);
        if (o_.record) {
            s_.read_record(*o_.record, use);
        } else {
            s_.read(o_.limit.value_or(UINT64_MAX), use);
        }
        damage_.count(false);
        return s_.records_handed();
    }
    // The same, each cell handed to `sink` as it arrives (not with --record).
    uint64_t stream(CellSink &sink) {
        damage_.count(true);
        s_.stream(o_.limit.value_or(UINT64_MAX), sink);
        damage_.count(false);
        return s_.records_handed();
    }

private:
    Session &s_;
    const Options &o_;
    DamageCount &damage_;
};

// A record's values as they are printed: the offset column, then the cells.
class RecordRow final : public Row {
public:
    RecordRow(CellText &text, BlobFormat &blobs, bool offsets) : text_(text), blobs_(blobs), first_(offsets ? 1 : 0) {}

    void set(const Record &r) { record_ = &r; }
    size_t size() const override { return first_ + record_->cells.size(); }
    Shown append(size_t i, OutputBuffer &out) const override {
        if (i >= first_) return append_cell(out, record_->cells[i - first_], i - first_, text_, blobs_);
        constexpr size_t kDigits = 10;  // 4294967295
        char *p = out.room(kDigits);
        out.set_end(std::to_chars(p, p + kDigits, record_->offset).ptr);
        return {Value::Form::Number, false, true, static_cast<double>(record_->offset)};
    }

private:
    CellText &text_;
    BlobFormat &blobs_;
    size_t first_;
    const Record *record_ = nullptr;
};

// Prints the records to `out`; the number printed.  CSV and JSON lines
// take each cell as it comes.  Whole records where that cannot be: the
// table format, which reads twice, a first time to measure, takes no cells
// alone; an offset column comes first but is known at the record's mark;
// --record reads one record by its offset.
uint64_t print_records(Session &s, const Options &o, RecordWalk &walk, const TableFacts &facts, TextDecoder &decoder,
                       BlobOutput &blobs, FILE *out) {
    CellText cell_text(decoder, s.date_base(), o.csv);
    RecordRow row(cell_text, blobs, o.offsets);
    const auto read = [&](const std::function<void(const Row &)> &use, bool audited) {
        return walk.read(
            [&](const Record &r) {
                row.set(r);
                use(row);
            },
            audited);
    };

    std::vector<Column> columns = record_columns(s, o, facts, decoder);
    if (o.format == Format::Table) {
        // Columns as wide as what they will print: a first reading measures.
        const Session::Position start = s.tell();
        read([&](const Row &r) { widen(columns, r); }, false);
        s.seek(start);
    }
    auto writer = make_writer(o.format, out, o.csv);
    writer->begin(columns);
    uint64_t records = 0;
    try {
        const std::unique_ptr<CellSink> sink =
            o.offsets || o.record ? nullptr : writer->lines_of_cells(cell_text, blobs);
        records = sink ? walk.stream(*sink) : read([&](const Row &r) { writer->record(r); }, true);
    } catch (...) {
        writer->cut_line();  // what a failure cut short is not printed
        throw;
    }
    writer.reset();  // its last lines out before a report
    return records;
}

}  // namespace

void flush_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        throw Failure{kExitFailure, std::string("cannot write the output: ") + std::strerror(errno)};
    }
}

namespace {

int convert_table(const Options &o, const FilterLibrary &filter, const TableJob &job, Destination &dest) {
    const std::string &file = job.file;
    DamageCount damage_count(!o.record);
    const auto open = [&](std::optional<OpenTable> &t, const std::optional<std::string> &password) {
        t.emplace(filter.routines(), file,
                  OpenRequest{o.encoding, o.whole, kReadWindow, nullptr, damage_count.routine(), job.memo, password});
    };
    std::optional<OpenTable> opened;
    open(opened, o.password);
    if (o.ask_password && opened->refusal() != nullptr && opened->refusal()->kind == Error::Kind::Encrypted) {
        if (const std::optional<std::string> typed = typed_password(file)) {
            opened.reset();
            open(opened, typed);
        }
    }
    OpenTable &table = *opened;
    if (!table.encoding_note().empty()) say(file, table.encoding_note());
    if (const Error *refusal = table.refusal()) throw *refusal;
    if (!o.info) table.check_code_page();
    Session &s = table.session();
    damage_count.reads(s);
    damage_count.count(false);
    if (o.whole && !s.whole_values()) {
        throw Failure{kExitFailure, "the filter library gives previews only; use --memos preview"};
    }
    const TableFacts &facts = table.facts();
    const std::string &encoding = table.encoding();
    TextDecoder &decoder = table.decoder();

    Damage damage(file);
    std::optional<BlobOutput> blobs;  // its files go again unless the table ends well
    std::vector<std::string> names;
    uint64_t records = 0;
    if (o.info) {
        print_info(table);
    } else {
        for (const Field &f : s.fields()) names.push_back(decoder.to_utf8(f.name));
        RecordWalk walk(s, o, file, damage_count);
        if (dest.rows != nullptr) {
            std::optional<TableSchema> siblings;
            if (o.constraints) siblings = table.read_siblings();
            if (siblings) {
                for (const std::string &line : siblings->left_out) say(line + "; not used");
            }
            dest.rows->begin({facts, s, encoding, decoder, o.offsets, siblings ? &*siblings : nullptr});
            CellSink *cells = o.record ? nullptr : dest.rows->cells();
            records = cells != nullptr ? walk.stream(*cells)
                                       : walk.read([&](const Record &r) { dest.rows->record(r); }, true);
        } else {
            blobs.emplace(o.blobs, job.blob_stem, names, filter.blob_labels(), o.replace, s, o.record);
            records = print_records(s, o, walk, facts, decoder, *blobs, dest.out);
        }
    }
    // A failed read is the file's trouble, told before any damage.
    table.check_reads(damage_count.log().read_failed());
    if (!o.info) {
        if (const std::string note = table.code_page_note(); !note.empty()) say(file, note);
        // BLOB cells shown as labels lose nothing to a memo file's damage;
        // every output that holds their bytes reports it.
        std::vector<bool> unshown;
        for (const Field &f : s.fields()) unshown.push_back(o.blob_labels && is_blob(f));
        const DamageContext read{damage_kinds(filter.routines()), names, facts.record_count, records,
                                 memo_trouble(table.memo())};
        for (const std::string &line : damage_count.log().lines(read, unshown)) damage.report(line);
    }
    flush_output();
    if (blobs && (damage.status() == kExitOk || !o.strict)) blobs->keep();
    if (dest.rows != nullptr) dest.rows->problems(damage.lines());
    return damage.status();
}

}  // namespace

int convert(const Options &o, const FilterLibrary &filter, const TableJob &job, Destination &dest) {
    try {
        return convert_table(o, filter, job, dest);
    } catch (const Error &e) {
        throw failure(e);
    }
}

}  // namespace pdxcat
