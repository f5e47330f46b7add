/*
 * Prints a description of an open table to standard output: facts as labelled lines, then a grid
 * with a row per field, then what the sibling files say. describe_siblings reads those files and
 * builds titled groups of lines without printing, leaving the display to its caller; print_info
 * drops the titles and prints the lines in order. Both turn stored names into UTF-8 through the
 * table's own decoder.
 */
#include "info.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "writers.h"

namespace pdxcat {
namespace {

// Sizes the headings, and must match the cells pushed for each field in print_info, since a
// heading is paired with the cell at its own index.
constexpr size_t kFieldInfoColumns = 10;

// What the files beside the table say, a line each; nothing without them.
void print_siblings(OpenTable &table) {
    for (const SiblingSection &section : describe_siblings(table)) {
        for (const std::string &line : section.lines) std::printf("%s\n", line.c_str());
    }
}

}  // namespace

std::vector<SiblingSection> describe_siblings(OpenTable &table) {
    const TableSchema schema = table.read_siblings();
    if (schema.found.empty()) return {};
    SiblingSection files{"Files", {}}, indexes{"Indexes", {}}, checks{"Checks", {}},
        references{"References", {}}, not_used{"Not used", {}};
    TextDecoder &decoder = table.decoder();
    const auto &fields = table.session().fields();
    // Takes a 0-based index. One past the table's fields is shown by its 1-based number instead of
    // being looked up: index 7 in a table of 5 fields gives "field 8".
    const auto field = [&](size_t i) { return i < fields.size() ? decoder.to_utf8(fields[i].name) : "field " + std::to_string(i + 1); };
    std::string found;
    for (const SiblingFile &f : schema.found) found += (found.empty() ? "" : ", ") + f.path.substr(platform::name_start(f.path));
    files.lines.push_back("sibling files: " + found);
    if (schema.primary) {
        files.lines.push_back("primary index: levels " + std::to_string(schema.primary->levels) + ", entries " +
                              std::to_string(schema.primary->record_count));
    }
    for (const TableSchema::Index &index : schema.indexes) {
        const IndexHeader &h = index.header;
        std::string line;
        // Index headers number fields from 1, so a stored 3 is looked up as index 2; the field
        // numbers of checks and references below already count from 0.
        for (const uint16_t n : h.indexed) line += (line.empty() ? "" : ", ") + field(n - 1u);
        std::string traits = h.maintained ? "maintained" : "not maintained";
        if (h.unique) traits += ", unique";
        if (h.descending) traits += ", descending";
        traits += h.case_insensitive ? ", case-insensitive" : ", case-sensitive";
        const std::string name = h.name.empty() ? "" : " " + decoder.to_utf8(h.name);
        indexes.lines.push_back("index" + name + " (" + index.path.substr(platform::name_start(index.path)) + "): " + line +
                                " (" + traits + ")");
    }
    if (schema.checks) {
        for (const FieldCheck &c : schema.checks->fields) {
            std::string line;
            const auto add = [&](const std::string &part) { line += (line.empty() ? "" : ", ") + part; };
            if (c.required) add("required");
            if (c.minimum) add("minimum " + c.low.text);
            if (c.maximum) add("maximum " + c.high.text);
            if (c.fallback) add("default " + c.initial.text);
            if (!c.picture.empty()) add("picture " + decoder.to_utf8(c.picture));
            if (!c.lookup.empty()) add("lookup " + decoder.to_utf8(c.lookup));
            checks.lines.push_back("check " + field(c.field) + ": " + line);
        }
        for (const Reference &r : schema.checks->references) {
            std::string mine, theirs;
            for (const uint16_t f : r.fields) mine += (mine.empty() ? "" : ", ") + field(f);
            // The parent table is not open here, so its fields are given by number, counted from
            // 1: a stored 0 prints as 1.
            for (const uint16_t f : r.parent_fields) theirs += (theirs.empty() ? "" : ", ") + std::to_string(f + 1u);
            references.lines.push_back("reference " + decoder.to_utf8(r.name) + ": " + mine + " -> " +
                                       decoder.to_utf8(r.parent) + " (its field " + theirs + "), on update " +
                                       (r.cascade ? "cascade" : "restrict"));
        }
    }
    for (const std::string &line : schema.left_out) not_used.lines.push_back("not used: " + line);
    std::vector<SiblingSection> sections;
    // This is the order of display. A group is moved from only once it is known to have lines, so
    // no empty one is returned.
    for (SiblingSection *s : {&files, &indexes, &checks, &references, &not_used}) {
        if (!s->lines.empty()) sections.push_back(std::move(*s));
    }
    return sections;
}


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
    // Replaces the names gathered above when the header's count cannot be right: 9 key fields in a
    // table of 5 print as "9 fields, more than the table has".
    if (facts.key_fields > s.fields().size()) key = std::to_string(facts.key_fields) + " fields, more than the table has";
    std::printf("key: %s\n", key.empty() ? "none" : key.c_str());
    std::printf("fields: %zu\n", s.fields().size());

    // The cells are built as values before any is printed, because the column widths are fitted to
    // all the rows.
    std::vector<std::vector<Value>> rows;
    const auto text = [](std::string t) { return Value{Value::Form::Text, std::move(t)}; };
    const auto number = [](int64_t n) { return Value{Value::Form::Number, std::to_string(n)}; };
    int i = 0;
    for (const Field &f : s.fields()) {
        // The library's name; the 5.x/7.x types have one only in tables of those versions.
        const char *type = f.info != nullptr ? f.info->name : nullptr;
        const PdxFieldDef &d = f.def;
        // The order must follow the headings in names; a type the library has no name for is shown
        // as "code" and its number.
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
    {
        // The inner block ends the writer before the sibling lines are printed, so its last lines
        // come out first.
        auto writer = make_writer(Format::Table, stdout);
        writer->begin(columns);
        for (const auto &row : rows) writer->record(row);
    }
    print_siblings(table);
}

}  // namespace pdxcat
