#include "info.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "writers.h"

namespace pdxcat {
namespace {

constexpr size_t kFieldInfoColumns = 10;

}  // namespace

void print_info(OpenTable &table) {
    const Session &s = table.session();
    const TableFacts &facts = table.facts();
    TextDecoder &decoder = table.decoder();
    std::printf("type: %s\n", table.type_name());
    std::printf("records: %u\n", facts.record_count);
    std::printf("code page: %s\n", table.encoding().c_str());
    if (table.memo_fields()) std::printf("memo file: %s\n", memo_shown(table.memo()).c_str());
    std::printf("whole values: %s\n", has_whole_values(s.routines()) ? "yes" : "no (this filter library gives previews only)");
    // The header's key: its leading fields.
    std::string key;
    for (size_t i = 0; i < facts.key_fields && i < s.fields().size(); ++i) {
        key += (i > 0 ? ", " : "") + decoder.to_utf8(s.fields()[i].name);
    }
    if (facts.key_fields > s.fields().size()) key = std::to_string(facts.key_fields) + " fields, more than the table has";
    std::printf("key: %s\n", key.empty() ? "none" : key.c_str());
    std::printf("fields: %zu\n", s.fields().size());

    std::vector<std::vector<Value>> rows;
    const auto text = [](std::string t) { return Value{Value::Form::Text, std::move(t)}; };
    const auto number = [](int64_t n) { return Value{Value::Form::Number, std::to_string(n)}; };
    int i = 0;
    for (const Field &f : s.fields()) {
        // The library's name; the 5.x/7.x types have one only in tables of those versions.
        const char *type = f.info != nullptr ? f.info->name : nullptr;
        const PdxFieldDef &d = f.def;
        rows.push_back({number(++i), text(decoder.to_utf8(f.name)),
                        text(type != nullptr ? type : "code " + std::to_string(f.type)), number(f.size),
                        number(d.width), number(d.cellKind), number(d.cellSubKind), number(d.cellFormat),
                        number(d.cellParam), number(d.cellFlag)});
    }
    const char *names[kFieldInfoColumns] = {"#",    "name", "type",   "size",  "width",
                                            "kind", "sub",  "format", "param", "flag"};
    std::vector<Column> columns;
    for (size_t c = 0; c < kFieldInfoColumns; ++c) {
        columns.push_back({names[c], c != 1 && c != 2, fitted_width(names[c], rows, c)});
    }
    auto writer = make_writer(Format::Table, stdout);
    writer->begin(columns);
    for (const auto &row : rows) writer->record(row);
}

}  // namespace pdxcat
