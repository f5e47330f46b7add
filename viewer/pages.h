// The viewer's pages as HTML: the folder, a table's page of records, a
// memo's whole text, and the answers for what is not there.  Every value
// is escaped where it is put in (html.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog.h"
#include "values.h"
#include "viewer.h"

namespace pdxview {

// One cell as a page shows it.
struct ShownCell {
    enum class Kind { Empty, Value, Number, Memo, Image, Blob };
    Kind kind = Kind::Empty;
    std::string text;  // Value, Number: its text; Memo: its first lines
    bool cut = false;  // Memo: there is more than its first lines
    size_t size = 0;   // Image, Blob: the bytes stored
};

struct ShownRecord {
    uint64_t number;
    uint32_t offset;
    std::vector<ShownCell> cells;
};

// What a page keeps of a record, made while its cells are valid; `text`
// is over the walk's decoder.
ShownRecord shown(const WalkedRecord &walked, const Description &table, pdxhost::CellText &text);

// The bytes of a BMP file: a graphic shown as an image.
bool is_bitmap(std::string_view bytes);

struct FolderPage {
    std::string folder;
    const Listing &listing;
    size_t sort = 0;  // the column the tables are sorted by
    bool descending = false;
    std::string trouble;  // why the folder could not be listed again
};
std::string folder_page(const FolderPage &page);

struct TablePage {
    const ListedTable &table;
    const Description &description;
    uint64_t from;
    uint64_t size;   // records a page
    uint64_t count;  // the records there are, as far as is known
    const std::vector<ShownRecord> &records;
    const WalkResult &walk;
    const std::vector<SchemaSection> &schema;
    const std::vector<Download> &downloads;
};
std::string table_page(const TablePage &page);

// The whole text of memo field `field` of record `number`.
std::string memo_page(const ListedTable &table, const Description &description, uint64_t number, size_t field,
                      const std::string &text);

std::string message_page(const std::string &title, const std::string &words);

// The style sheet, and the script that pages with j, k and the arrow keys.
extern const char kStyleSheet[];
extern const char kKeysScript[];

// The link of a table's page, and of a page of it.
std::string table_link(const std::string &name);
std::string page_link(const std::string &name, uint64_t from, uint64_t size);

// Records a page: 100 unless asked for, 25 to 500.
inline constexpr uint64_t kPageSize = 100, kMinPageSize = 25, kMaxPageSize = 500;

}  // namespace pdxview
