/*
 * Lists tables without converting them: by name alone, or as a row each of type, counts, memo
 * file, siblings and state. describe opens one table and turns a failed open into the state cell
 * and an exit status instead of throwing, so one bad table does not end a listing. list_row hands
 * a single such row to its caller, with the list_column functions giving the matching headings,
 * while list_tables_of collects the rows, prints them and combines the statuses.
 */
#include "list.h"

#include <cstdio>
#include <optional>

#include "convert.h"
#include "pdxcat.h"
#include "table_open.h"

namespace pdxcat {

namespace {

constexpr const char *kColumns[] = {"file", "type", "version", "records", "fields", "keys", "memo file", "siblings",
                                    "state"};
// Positions in kColumns; they and the literal indexes in describe must move with it when a column
// is added.
constexpr size_t kSiblings = 7;
constexpr size_t kState = 8;
constexpr size_t kColumnCount = std::size(kColumns);

Value text(std::string t) { return {Value::Form::Text, std::move(t)}; }
Value number(uint64_t n) { return {Value::Form::Number, std::to_string(n), static_cast<double>(n)}; }

// One table's line, and its status as a conversion would end; `note`, where
// given, takes what the text of the first records says of the code page
// (none when `encoding` is asked for).
std::vector<Value> describe(const TableJob &job, const FilterLibrary &filter,
                            const std::optional<std::string> &password, int &status, std::string *note = nullptr,
                            const std::string &encoding = {}) {
    std::vector<Value> row(kColumnCount);
    row[0] = text(job.file);
    // Returns the row as far as it is filled: an open that throws leaves the facts empty, while a
    // read failure found later keeps them. The state omits the file name that the first column
    // already shows, so "a.db: cannot read" becomes "cannot read".
    const auto failed = [&](const Error &e) {
        status = failure(e).status;
        const std::string prefix = job.file + ": ";
        row[kState] = text(e.message.compare(0, prefix.size(), prefix) == 0 ? e.message.substr(prefix.size()) : e.message);
        return row;
    };
    std::optional<OpenTable> table;
    try {
        // BLOB fields alone need the memo file for whole values only.
        table.emplace(filter.routines(), job.file, OpenRequest{encoding, true, kReadWindow, nullptr, {}, job.memo, password});
    } catch (const Error &e) {
        return failed(e);
    }
    const TableFacts &facts = table->facts();
    row[1] = text(table->type_name());
    row[2] = number(facts.version);
    row[3] = number(facts.record_count);
    row[4] = number(facts.field_count);
    row[5] = number(facts.key_fields);
    // The files beside it by their extensions, as found ("PX X02 VAL").
    std::string siblings;
    for (const SiblingFile &f : find_siblings(local_files(), job.file)) {
        siblings += (siblings.empty() ? "" : " ") + sibling_extension(f);
    }
    row[kSiblings] = text(siblings.empty() ? "-" : siblings);
    if (const Error *refusal = table->refusal()) {
        if (refusal->kind == Error::Kind::Io) return failed(*refusal);
        // A protected table is described as it is: the line is whole.
        const bool described = refusal->kind == Error::Kind::Encrypted || refusal->kind == Error::Kind::WrongPassword;
        // Encryption and a wrong password leave the status as the caller set it; other refusals
        // count as failures.
        if (!described) status = failure(*refusal).status;
        row[kState] = text(refusal->kind == Error::Kind::Encrypted       ? "protected"
                           : refusal->kind == Error::Kind::WrongPassword ? "wrong password"
                                                                         : "refused by the filter");
        return row;
    }
    switch (table->memo().state) {
    case MemoFile::State::NotNeeded: row[6] = text("-"); break;
    case MemoFile::State::Found: row[6] = text("found"); break;
    default: row[6] = text("missing"); break;
    }
    row[kState] = text(table->unlocked() ? "password accepted" : "readable");
    // The sample is read before the note is asked for, as the note rests on the text seen; without
    // a taker for the note the reading is spared.
    if (note != nullptr) {
        table->sample_text();
        *note = table->code_page_note();
    }
    return row;
}

}  // namespace

size_t list_column_count() { return kColumnCount; }
const char *list_column(size_t c) { return kColumns[c]; }
bool list_column_numeric(size_t c) { return c >= 2 && c <= 5; }

// The status is written only on failure, so the caller sets it to success first.
std::vector<Value> list_row(const TableJob &job, const FilterLibrary &filter,
                            const std::optional<std::string> &password, int &status) {
    return describe(job, filter, password, status);
}

int list_names(const std::vector<TableJob> &tables) {
    for (const TableJob &job : tables) std::printf("%s\n", job.file.c_str());
    flush_output();
    return kExitOk;
}

int list_tables_of(const std::vector<TableJob> &tables, const FilterLibrary &filter, Format format,
                   const std::optional<std::string> &password, const std::string &encoding) {
    std::vector<std::vector<Value>> rows;
    std::vector<int> statuses;
    // Each table is opened and described before the first row is printed, because the widths
    // depend on all the rows.
    for (const TableJob &job : tables) {
        int status = kExitOk;
        std::string note;
        rows.push_back(describe(job, filter, password, status, &note, encoding));
        if (!note.empty()) say(job.file, note);
        statuses.push_back(status);
    }
    std::vector<Column> columns;
    for (size_t c = 0; c < kColumnCount; ++c) {
        columns.push_back({kColumns[c], list_column_numeric(c), fitted_width(kColumns[c], rows, c)});
    }
    {
        auto writer = make_writer(format, stdout);
        writer->begin(columns);
        for (const auto &row : rows) writer->record(row);
    }
    // A single table's own status is returned as it is; batch_status combines those of none or
    // several.
    if (tables.size() == 1) return statuses[0];
    return batch_status(statuses, false);
}

}  // namespace pdxcat
