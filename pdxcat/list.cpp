#include "list.h"

#include <algorithm>
#include <cstdio>

#include "pdxcat.h"
#include "table_file.h"
#include "recognise.h"
#include "session.h"
#include "table_input.h"

namespace pdxcat {

namespace {

constexpr const char *kColumns[] = {"file", "type", "version", "records", "fields", "keys", "memo file", "state"};
constexpr size_t kColumnCount = std::size(kColumns);

Value text(std::string t) { return {Value::Form::Text, std::move(t)}; }
Value number(uint64_t n) { return {Value::Form::Number, std::to_string(n), static_cast<double>(n)}; }

// One table's line, and its status as a conversion would end.
std::vector<Value> describe(const TableJob &job, const FilterLibrary &filter, int &status) {
    std::vector<Value> row{text(job.file), {}, {}, {}, {}, {}, {}, {}};
    file_log() = FileLog{};
    TableFacts facts{};
    std::unique_ptr<Session> s;
    try {
        OwnedFile table(open_table(job.file, kReadWindow));
        facts = recognise(table->fd);
        row[2] = number(facts.version);
        row[3] = number(facts.record_count);
        row[4] = number(facts.field_count);
        row[5] = number(facts.key_fields);
        const bool memo_named = names_memo_file(job.file);
        const std::string name = memo_named ? job.file : stand_in_name(*table);
        s = std::make_unique<Session>(filter.routines(), table.release());
        const int32_t opened = s->open(facts.file_id, name);
        row[1] = text(s->info().typeName);
        if (opened == -4) {
            status = kExitEncrypted;
            row[7] = text("encrypted");
            return row;
        }
        if (opened != 0) {
            status = kExitNotATable;
            row[7] = text("refused by the filter");
            return row;
        }
        s->ask_whole_values();  // BLOB fields alone open the memo file for whole values only
        s->describe();
    } catch (const Error &e) {
        const Failure f = failure(e);
        status = f.status;
        const std::string prefix = job.file + ": ";
        row[7] = text(f.message.compare(0, prefix.size(), prefix) == 0 ? f.message.substr(prefix.size()) : f.message);
        return row;
    }
    const auto &fields = s->fields();
    const bool memo_fields = std::any_of(fields.begin(), fields.end(), is_memo);
    const bool blob_fields = std::any_of(fields.begin(), fields.end(), is_blob);
    // A table with BLOB fields alone opens its memo file at its first record.
    if (blob_fields && !memo_fields && !s->memo_open()) {
        try {
            s->read(1, [](const Record &) {});
        } catch (const Error &) {
        }
    }
    if (!memo_fields && !blob_fields) {
        row[6] = text("-");
    } else if (s->memo_open()) {
        row[6] = text("found");
    } else {
        row[6] = text("missing");
        status = kExitDamaged;
    }
    row[7] = text("readable");
    return row;
}

}  // namespace

int list_tables_of(const std::vector<TableJob> &tables, const FilterLibrary &filter, Format format) {
    std::vector<std::vector<Value>> rows;
    std::vector<int> statuses;
    for (const TableJob &job : tables) {
        int status = kExitOk;
        rows.push_back(describe(job, filter, status));
        statuses.push_back(status);
    }
    std::vector<Column> columns;
    for (size_t c = 0; c < kColumnCount; ++c) {
        columns.push_back({kColumns[c], c >= 2 && c <= 5, fitted_width(kColumns[c], rows, c)});
    }
    {
        auto writer = make_writer(format, stdout);
        writer->begin(columns);
        for (const auto &row : rows) writer->record(row);
    }
    if (tables.size() == 1) return statuses[0];
    return std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == kExitOk; }) ? kExitOk : kExitBatch;
}

}  // namespace pdxcat
