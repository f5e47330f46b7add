// pdxcat: prints a Paradox table through libpdxfilter, loaded as a viewer
// loads it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filter_library.h"
#include "pdxcat.h"
#include "posix_file.h"
#include "recognise.h"
#include "session.h"
#include "values.h"
#include "writers.h"

namespace pdxcat {
namespace {

constexpr char kUsage[] = "Usage: pdxcat [OPTION]... FILE\n";

constexpr char kHelp[] = R"(Print a Paradox table (versions 3.0, 3.5 and 4.x) through libpdxfilter.
The memo file of a table with memo fields lies beside it (FILE.mb for FILE.db;
its name is matched without regard to case).

Output:
  --format FORMAT  table, csv or jsonl.  The default is table when standard
                   output is a terminal and csv otherwise.
                     table  aligned columns under the field names, as wide as
                            the field descriptions say (at most 40); a longer
                            text or memo ends in an ellipsis; money with two
                            decimals; empty cells blank
                     csv    RFC 4180: a header line of field names, fields
                            quoted only when they hold a comma, a double quote,
                            CR or LF (a quote inside doubled), lines ending
                            with LF; empty cells are empty fields
                     jsonl  one JSON object per record, field names as keys;
                            short integers, numbers and money as JSON numbers,
                            everything else as strings; null for an empty cell
  --offsets        add each record's file offset, as a first column "offset"
  --limit N        stop after N records
  --record OFFSET  print only the record at file offset OFFSET (decimal, or hex
                   with 0x), as --offsets shows it
  --info           print the table's type, record count, code page, memo file
                   and one line per field (name, type, stored size, width and
                   the codes of its description) instead of the records
  --encoding NAME  the code page of the table's text, any name iconv knows;
                   the default is the code page in a 4.x header, else CP437

Values: dates as YYYY-MM-DD; short integers in decimal; numbers and money as
the shortest of 15, 16 or 17 significant digits that reads back as the same
number; memos as the filter delivers them (at most 510 bytes, line breaks as
spaces); BLOB, OLE and graphic fields as their label.  Text is converted to
UTF-8; a text ends at its first zero byte; a byte that the code page cannot
convert, and a zero byte in a memo, show as \xNN.  An empty text is an empty
string.

Library:
  --filter PATH    the libpdxfilter.so to load (also the environment variable
                   PDXFILTER); by default the one beside pdxcat, in the
                   directory above it (a build tree), or in ../lib.

  --help           show this text
  --version        show the version

Exit status: 0 success; 1 a file that cannot be read, a bad option or no
filter library; 2 FILE is not a Paradox table of a version the filter reads;
3 the table is encrypted.
)";

constexpr int kMaxColumnWidth = 40;
constexpr size_t kFieldInfoColumns = 10;

struct Options {
    std::optional<Format> format;
    bool info = false;
    bool offsets = false;
    std::optional<uint64_t> limit;
    std::optional<uint32_t> record;
    std::string encoding;
    std::string filter;
    std::string file;
};

[[noreturn]] void usage_error(const std::string &what) {
    throw Failure{kExitFailure, what + " (see pdxcat --help)"};
}

uint64_t parse_number(const std::string &option, const std::string &text, uint64_t max) {
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || v > max) {
        usage_error(option + " takes a number from 0 to " + std::to_string(max) + ", not '" + text + "'");
    }
    return v;
}

// Returns nothing when the run ends here (--help, --version).
std::optional<Options> parse(int argc, char **argv) {
    Options o;
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::optional<std::string> inline_value;
        if (const size_t eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        const auto value = [&]() -> std::string {
            if (inline_value) return *inline_value;
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            return argv[++i];
        };
        const auto no_value = [&] {
            if (inline_value) usage_error(arg + " takes no value");
        };
        if (arg == "--help" || arg == "-h") {
            no_value();
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return std::nullopt;
        } else if (arg == "--version") {
            no_value();
            std::printf("pdxcat %s\n", PDXCAT_VERSION);
            return std::nullopt;
        } else if (arg == "--format") {
            const std::string f = value();
            if (f == "table") {
                o.format = Format::Table;
            } else if (f == "csv") {
                o.format = Format::Csv;
            } else if (f == "jsonl") {
                o.format = Format::Jsonl;
            } else {
                usage_error("unknown format '" + f + "': use table, csv or jsonl");
            }
        } else if (arg == "--info") {
            no_value();
            o.info = true;
        } else if (arg == "--offsets") {
            no_value();
            o.offsets = true;
        } else if (arg == "--limit") {
            o.limit = parse_number(arg, value(), UINT64_MAX);
        } else if (arg == "--record") {
            o.record = static_cast<uint32_t>(parse_number(arg, value(), UINT32_MAX));
        } else if (arg == "--encoding") {
            o.encoding = value();
            if (o.encoding.empty()) usage_error("--encoding needs a name");
        } else if (arg == "--filter") {
            o.filter = value();
            if (o.filter.empty()) usage_error("--filter needs a path");
        } else {
            usage_error("unknown option " + arg);
        }
    }
    if (files.size() != 1) usage_error(files.empty() ? "no FILE given" : "only one FILE at a time");
    o.file = files[0];
    if (o.filter.empty()) {
        if (const char *env = std::getenv("PDXFILTER"); env != nullptr) o.filter = env;
    }
    return o;
}

const char *type_name(int16_t type) {
    switch (type) {
    case PDX_TYPE_TEXT: return "text";
    case PDX_TYPE_DATE: return "date";
    case PDX_TYPE_SHORT: return "short";
    case PDX_TYPE_MONEY: return "money";
    case PDX_TYPE_NUMBER: return "number";
    case PDX_TYPE_MEMO: return "memo";
    case PDX_TYPE_BLOB: return "binary";
    case PDX_TYPE_FMT_MEMO: return "formatted memo";
    case PDX_TYPE_OLE: return "OLE";
    case PDX_TYPE_GRAPHIC: return "graphic";
    default: return nullptr;
    }
}

// The encoding of the table's text: the option, else the header's code page.
std::string table_encoding(const Options &o, const TableFacts &facts) {
    if (!o.encoding.empty()) return o.encoding;
    return "CP" + std::to_string(facts.code_page != 0 ? facts.code_page : 437);
}

// A record starts behind a block header, at a whole number of records.
bool is_record_offset(uint32_t offset, const TableFacts &f) {
    if (offset < f.header_size || uint64_t{offset} + f.record_size > f.file_size) return false;
    const uint32_t in_block = (offset - f.header_size) % f.block_size;
    return in_block >= 6 && (in_block - 6) % f.record_size == 0;
}

// Why VwStreamOpen refused a table that pdxcat recognised: too many fields,
// or memo fields in a table whose name gives no memo file name (the
// next-to-last character turned from D into M).
std::string refusal(const std::string &file, const TableFacts &facts, int32_t result) {
    if (facts.field_count > PDX_MAX_FIELDS) {
        return "has " + std::to_string(facts.field_count) + " fields; the filter reads at most " +
               std::to_string(PDX_MAX_FIELDS);
    }
    const char examined = file.size() >= 2 ? file[file.size() - 2] : file.empty() ? '\0' : file[0];
    if (examined != 'd' && examined != 'D') {
        return "has memo fields, but its name does not end in .db, so the filter cannot name its memo file";
    }
    return "the filter does not read this table (VwStreamOpen gave " + std::to_string(result) + ")";
}

void print_info(const Session &s, const TableFacts &facts, bool memo_fields, const std::string &encoding,
                TextDecoder &decoder) {
    std::printf("type: %s\n", s.info().typeName);
    std::printf("records: %u\n", facts.record_count);
    std::printf("code page: %s\n", encoding.c_str());
    if (memo_fields) {
        std::printf("memo file: %s\n", s.memo_open() ? file_log().last_opened.c_str() : "none found");
    }
    std::printf("fields: %zu\n", s.fields().size());

    std::vector<std::vector<Value>> rows;
    const auto text = [](std::string t) { return Value{Value::Form::Text, std::move(t)}; };
    const auto number = [](int64_t n) { return Value{Value::Form::Number, std::to_string(n)}; };
    int i = 0;
    for (const Field &f : s.fields()) {
        const char *type = type_name(f.type);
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
        int width = display_width(names[c]);
        for (const auto &row : rows) width = std::max(width, display_width(row[c].text));
        columns.push_back({names[c], c != 1 && c != 2, width});
    }
    auto writer = make_writer(Format::Table, stdout);
    writer->begin(columns);
    for (const auto &row : rows) writer->record(row);
}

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
        columns.push_back({std::move(name), f.def.cellFlag == 1, std::clamp(width, 1, kMaxColumnWidth)});
    }
    return columns;
}

void flush_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        throw Failure{kExitFailure, std::string("cannot write the output: ") + std::strerror(errno)};
    }
}

int run(const Options &o) {
    OwnedFile table(open_posix_file(o.file));
    if (table == nullptr) throw Failure{kExitFailure, o.file + ": " + std::strerror(errno)};
    TableFacts facts{};
    try {
        facts = recognise(table->fd);
    } catch (Failure &f) {
        f.message = o.file + ": " + f.message;
        throw;
    }
    if (o.record && !is_record_offset(*o.record, facts)) {
        throw Failure{kExitFailure, o.file + ": no record starts at offset " + std::to_string(*o.record)};
    }

    std::string encoding = table_encoding(o, facts);
    std::optional<TextDecoder> decoder;
    try {
        decoder.emplace(encoding);
    } catch (const Failure &) {
        if (!o.encoding.empty()) throw;
        std::fprintf(stderr, "pdxcat: %s: iconv does not know the table's code page %s; reading it as CP437\n",
                     o.file.c_str(), encoding.c_str());
        encoding = "CP437";
        decoder.emplace(encoding);
    }

    const FilterLibrary filter(o.filter);
    Session s(filter.routines(), table.release());
    const int32_t opened = s.open(facts.file_id, o.file);
    if (opened == -4) throw Failure{kExitEncrypted, o.file + ": is encrypted"};
    if (opened != 0) throw Failure{kExitNotATable, o.file + ": " + refusal(o.file, facts, opened)};
    s.describe();
    const bool memo_fields = std::any_of(s.fields().begin(), s.fields().end(), is_memo);
    if (memo_fields && !s.memo_open() && !o.info) {
        std::fprintf(stderr, "pdxcat: %s: no memo file %s; memo cells show only the text kept in the table\n",
                     o.file.c_str(), s.memo_name());
    }

    if (o.info) {
        print_info(s, facts, memo_fields, encoding, *decoder);
    } else {
        const Format format = o.format.value_or(isatty(STDOUT_FILENO) ? Format::Table : Format::Csv);
        auto writer = make_writer(format, stdout);
        writer->begin(record_columns(s, o, facts, *decoder));
        std::vector<Value> values;
        const auto each = [&](const Record &r) {
            values.clear();
            if (o.offsets) {
                values.push_back({Value::Form::Number, std::to_string(r.offset), static_cast<double>(r.offset)});
            }
            for (const Cell &c : r.cells) values.push_back(to_value(c, *decoder, s.date_base()));
            writer->record(values);
        };
        if (o.record) {
            s.read_record(*o.record, each);
        } else {
            s.read(o.limit.value_or(UINT64_MAX), each);
        }
    }

    const FileLog &log = file_log();
    if (!log.error.empty()) throw Failure{kExitFailure, log.error};
    flush_output();
    return kExitOk;
}

}  // namespace
}  // namespace pdxcat

int main(int argc, char **argv) {
    using namespace pdxcat;
    try {
        const std::optional<Options> options = parse(argc, argv);
        if (!options) {
            flush_output();
            return kExitOk;
        }
        return run(*options);
    } catch (const Failure &f) {
        std::fflush(stdout);
        std::fprintf(stderr, "pdxcat: %s\n", f.message.c_str());
        return f.status;
    }
}
