// The files beside a table that say more of it than its records: its
// primary index (.PX), its secondary indexes and their trees (.Xnn/.Ynn,
// .XGn/.YGn) and its validity checks (.VAL).  They are found as its memo
// file is, through the table's file system, their names matched without
// regard to case.  A sibling is used only when it belongs to the table; one
// that is stale or damaged is named with its reason and left out, and never
// makes the table refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table_file.h"
#include "values.h"

namespace pdxhost {

struct TableFacts;

enum class SiblingKind : uint8_t {
    PrimaryIndex,   // .PX
    Secondary,      // .Xnn: one field, nn its number in hex
    SecondaryTree,  // .Ynn
    Composite,      // .XGn: several fields, or a named index
    CompositeTree,  // .YGn
    Checks,         // .VAL
};

struct SiblingFile {
    SiblingKind kind;
    std::string path;    // the directory and the entry's name as it is there
    uint8_t number = 0;  // .Xnn/.Ynn: nn; .XGn/.YGn: n
};

// The extension of a kind ("PX", "X03", "YG0", "VAL").
std::string sibling_extension(const SiblingFile &file);

// The siblings of the table at `table_path` in `files`, one per kind and
// number (of names that differ only in case, the first in byte order):
// .PX, then .Xnn/.Ynn and .XGn/.YGn by number, then .VAL.
std::vector<SiblingFile> find_siblings(FileSystem &files, const std::string &table_path);

// The header of an index file, laid out as a table's.
struct IndexHeader {
    // 1 .PX, 3 .Xnn not maintained, 4 .Ynn, 5 .Xnn maintained, 6 .XGn not
    // maintained, 7 .YGn, 8 .XGn maintained.
    uint8_t file_type = 0;
    uint8_t version = 0;
    uint32_t record_count = 0;
    uint16_t header_size = 0;
    uint16_t record_size = 0;
    uint32_t block_size = 0;
    uint16_t root_block = 0;  // of a tree (.PX, .Ynn, .YGn)
    uint8_t levels = 0;       // of a tree; 0 when it is empty
    struct Field {
        uint8_t type, size;
        std::string name;  // .Xnn/.XGn only, as stored
    };
    std::vector<Field> fields;
    // .Xnn/.XGn: the table's field numbers (1-based) of the indexed fields,
    // in order.
    std::vector<uint16_t> indexed;
    bool descending = false;
    bool case_insensitive = false;
    bool unique = false;
    bool maintained = false;  // kept up to date by every change of the table (.PX always)
    std::string sort_order;   // .Xnn/.XGn: "ascii", "ANSII850", ...
    std::string name;         // .XGn: the index's name, as stored
};

// One entry of a tree block: the first key of the block it points at (a
// tree block above level 1, a block of the table or the .X file at level 1),
// and the records below it.
struct IndexEntry {
    std::string_view key;  // stored bytes, valid until the next read_block
    uint16_t block;
    uint16_t count;
};

// An index file, read through its own RawFile.
class IndexFile {
public:
    // Reads the header of `raw`; `key_fields` are the table's (the
    // secondary indexes' indexed fields are counted from them).  error()
    // says why the file cannot serve.
    IndexFile(std::unique_ptr<RawFile> raw, std::string path, uint16_t key_fields);

    const std::string &path() const { return path_; }
    const IndexHeader &header() const { return header_; }
    // "" while the file serves; else why not (the header or a block is damaged).
    const std::string &error() const { return error_; }

    // The entries of tree block `number` (1-based): false, with error()
    // set, when the file is no tree (.PX, .Ynn, .YGn) or the block is not
    // in it or is damaged.
    bool read_block(uint16_t number, std::vector<IndexEntry> &entries);

private:
    std::unique_ptr<RawFile> raw_;
    std::string path_;
    IndexHeader header_;
    std::string error_;
    uint64_t size_ = 0;
    std::vector<uint8_t> block_;

    void read_header(uint16_t key_fields);
};

// A field's checks as its .VAL stores them.  Values are the stored bytes
// of a record field of the field's type.
struct FieldCheck {
    uint16_t field = 0;  // into the table's fields, 0-based
    bool required = false;
    std::optional<std::string> minimum, maximum, fallback;  // fallback: the default value
    // The same as the library decodes a cell of the field, in the forms
    // of kIsoForms (OpenTable::read_siblings); Empty where none is stored
    // or the library gives none.
    Value low, high, initial;
    std::string picture;       // as stored, in the table's code page
    std::string lookup;        // the lookup table's name, as stored
    bool lookup_all_fields = false;  // the lookup fills every corresponding field
    bool lookup_help = false;
};

// Referential integrity: this table's fields refer to the key of `parent`.
struct Reference {
    std::string name;    // the rule's name, as stored
    std::string parent;  // the parent table's file name, as stored
    bool cascade = false;  // an update of the parent's key: cascade, else prohibited
    std::vector<uint16_t> fields;         // this table's, 0-based
    std::vector<uint16_t> parent_fields;  // the parent's, 0-based
};

struct Checks {
    uint8_t version = 0;  // the .VAL's version byte
    std::vector<FieldCheck> fields;
    std::vector<Reference> references;
};

// Reads the checks of `bytes`, a whole .VAL, for a table with `fields`
// (names as stored): "" or why they cannot be read.  The field checks are
// matched to the table's fields by name.
std::string read_checks(std::string_view bytes, const std::vector<std::string> &fields, Checks &checks);

// Everything the siblings of a table say that can be trusted.
struct TableSchema {
    std::vector<SiblingFile> found;
    std::optional<IndexHeader> primary;
    struct Index {
        std::string path;
        IndexHeader header;
    };
    std::vector<Index> indexes;  // .Xnn and .XGn, in the order found
    std::optional<Checks> checks;
    // A sibling not used: "path: why" (stale, damaged, a layout not read).
    std::vector<std::string> left_out;
};

// Reads the siblings of `table`, through its file system, for a table
// whose header says `facts`, with fields named `fields` (as stored).
TableSchema read_schema(const TableFile &table, const TableFacts &facts, const std::vector<std::string> &fields);

}  // namespace pdxhost
