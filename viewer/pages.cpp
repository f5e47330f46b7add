/*
 * Builds each HTML page as one string, from data the caller has already read. A table's page takes
 * two steps: while the table is walked, each record is turned into cells that own their text, and
 * afterwards the page is put together from those cells, the description and the walk's result.
 * Cells cut short or holding binary data carry links made of table name, record number and field
 * index, which the server's routes resolve again. Names and texts are escaped as they are
 * appended, while links come ready for an attribute and are appended as they are.
 */
#include "pages.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "html.h"
#include "output_buffer.h"

namespace pdxview {

namespace {

using pdxhost::Cell;

// A memo cell shows at most this many lines and bytes of its text.
constexpr size_t kMemoLines = 3;
constexpr size_t kMemoBytes = 240;

// `text` cut after kMemoLines lines or kMemoBytes bytes, at the start of a
// UTF-8 character; whether anything was cut.
bool first_lines(std::string &text) {
    // `end` stops just past the third line break, or at the end of the text, and is then capped at
    // kMemoBytes. The cap may fall inside a character, so it moves back to that character's first
    // byte.
    size_t end = 0;
    for (size_t lines = 0; end < text.size() && lines < kMemoLines; ++end) {
        if (text[end] == '\n') ++lines;
    }
    if (end > kMemoBytes) end = kMemoBytes;
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Text that fits exactly is left alone, final line break included: "a\nb\nc\n" is not cut,
    // while "a\nb\nc\nd" becomes "a\nb\nc".
    if (end >= text.size()) return false;
    text.resize(end);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return true;
}

std::string number(uint64_t n) { return std::to_string(n); }

// "1 record", "2 records".
std::string counted(uint64_t n, const char *one, const char *many) {
    return number(n) + " " + (n == 1 ? one : many);
}

// Opens a page that end_page must close. The script and the style sheet are linked, not written
// inline, because the server's Content-Security-Policy allows only what comes from its own
// address. `keys` is for pages that have next and previous links for the script to follow.
void begin_page(std::string &out, const std::string &title, bool keys) {
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    append_escaped(out, title);
    out += "</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n";
    if (keys) out += "<script src=\"/keys.js\" defer></script>\n";
    out += "</head>\n<body>\n";
}

void end_page(std::string &out) { out += "</body>\n</html>\n"; }

// The words must match the extensions in the server's kDownloads, which compares them with the
// last segment of the path.
const char *download_extension(Download d) {
    switch (d) {
    case Download::Csv: return "csv";
    case Download::Jsonl: return "jsonl";
    default: return "sqlite";
    }
}

const char *download_words(Download d) {
    switch (d) {
    case Download::Csv: return "CSV";
    case Download::Jsonl: return "JSON lines";
    default: return "SQLite";
    }
}

// The result is already escaped for an attribute (&amp;), so escaping it again would break it.
// `field` counts from 0 and `record` from 1, as in /t/a%20b/memo?record=7&amp;field=2.
std::string cell_link(const std::string &name, const char *what, uint64_t record, size_t field) {
    return table_link(name) + "/" + what + "?record=" + number(record) + "&amp;field=" + number(field);
}

// Appends one <td>. `name`, `record` and `field` serve only to build links; what is displayed
// comes from `c`.
void append_cell(std::string &out, const std::string &name, uint64_t record, size_t field, const ShownCell &c) {
    switch (c.kind) {
    case ShownCell::Kind::Empty: out += "<td class=\"empty\">empty</td>"; return;
    case ShownCell::Kind::Value:
    case ShownCell::Kind::Number:
        out += c.kind == ShownCell::Kind::Number ? "<td class=\"n\">" : "<td>";
        append_escaped(out, c.text);
        out += "</td>";
        return;
    case ShownCell::Kind::Memo:
        out += "<td class=\"memo\"><span class=\"lines\">";
        append_escaped(out, c.text);
        out += "</span>";
        if (c.cut) out += " <a class=\"whole\" href=\"" + cell_link(name, "memo", record, field) + "\">\xE2\x80\xA6 whole text</a>";
        out += "</td>";
        return;
    case ShownCell::Kind::Image:
        // The page holds only the address and size of the image; the browser fetches the bytes
        // with a request of its own, for which the table is read again.
        out += "<td class=\"graphic\"><img src=\"" + cell_link(name, "blob", record, field) + "\" alt=\"graphic of " +
               number(c.size) + " bytes\"><span class=\"size\">" + counted(c.size, "byte", "bytes") + "</span></td>";
        return;
    case ShownCell::Kind::Blob:
        out += "<td class=\"blob\"><a href=\"" + cell_link(name, "blob", record, field) + "\" download>";
        append_escaped(out, c.text);
        out += ", " + counted(c.size, "byte", "bytes") + "</a></td>";
        return;
    }
}

void append_navigation(std::string &out, const TablePage &p) {
    const std::string &name = p.table.name;
    // First record of the last page when pages are counted from record 1: 250 records at 100 a
    // page give 249 / 100 * 100 + 1 = 201, and 200 give 101, not 201. p.size must not be 0.
    const uint64_t last = p.count == 0 ? 1 : (p.count - 1) / p.size * p.size + 1;
    const uint64_t shown_to = p.records.empty() ? p.from : p.records.back().number;
    // A link that leads nowhere becomes a plain span without `rel`, so the key script finds
    // nothing to follow either.
    const auto link = [&](const char *rel, const char *words, uint64_t from, bool there) {
        if (!there) {
            out += "<span class=\"off\">" + std::string(words) + "</span> ";
            return;
        }
        out += "<a rel=\"" + std::string(rel) + "\" href=\"" + page_link(name, from, p.size) + "\">" + words + "</a> ";
    };
    out += "<nav class=\"pages\">";
    link("first", "first", 1, p.from > 1);
    // The numbers are unsigned, so the subtraction is made only when it stays above 0: at 100 a
    // page, 150 leads back to 50, and 50 leads back to 1.
    link("prev", "previous", p.from > p.size ? p.from - p.size : 1, p.from > 1);
    out += "<span class=\"at\">";
    if (p.records.empty()) {
        out += "no records from " + number(p.from);
    } else {
        out += "records " + number(p.records.front().number) + " to " + number(shown_to);
    }
    out += " of " + number(p.count) + "</span> ";
    // There is a next page only if its first record exists: from 101 at 100 a page, 200 records
    // give none and 201 give one.
    link("next", "next", p.from + p.size, p.from + p.size <= p.count);
    link("last", "last", last, p.from < last);
    // The form sends `from` and `size` as the query of the same address the links use. A page may
    // start at any record, not only at a multiple of the page size plus one.
    out += "<form method=\"get\" action=\"" + table_link(name) +
           "\"><label>go to record <input name=\"from\" type=\"number\" min=\"1\" value=\"" + number(p.from) +
           "\"></label> <label><select name=\"size\">";
    // Each choice must lie between kMinPageSize and kMaxPageSize, since the server clamps the size
    // it is given to that range.
    for (const uint64_t size : {uint64_t{25}, uint64_t{50}, uint64_t{100}, uint64_t{200}, uint64_t{500}}) {
        out += "<option" + std::string(size == p.size ? " selected" : "") + ">" + number(size) + "</option>";
    }
    out += "</select> a page</label> <button>go</button></form></nav>\n";
}

void append_schema(std::string &out, const std::vector<SchemaSection> &schema) {
    out += "<details class=\"schema\"><summary>indexes, checks and references</summary>";
    if (schema.empty()) out += "<p>None read for this table.</p>";
    for (const SchemaSection &section : schema) {
        out += "<h3>";
        append_escaped(out, section.title);
        out += "</h3><ul>";
        for (const std::string &line : section.lines) {
            out += "<li>";
            append_escaped(out, line);
            out += "</li>";
        }
        out += "</ul>";
    }
    out += "</details>\n";
}

}  // namespace

// The length is tested first, so that both bytes can be read. The server applies the same test
// when it answers for the bytes, so a cell shown as an image is also sent as one.
bool is_bitmap(std::string_view bytes) { return bytes.size() >= 26 && bytes[0] == 'B' && bytes[1] == 'M'; }

// Copies what the page needs out of the walked cells, so that the result stays usable after the
// walk has moved on. Cell i belongs to column i. `text` is passed in so that one formatter serves
// all the records of a page.
ShownRecord shown(const WalkedRecord &walked, const Description &table, pdxhost::CellText &text) {
    ShownRecord r{walked.number, walked.record.offset, {}};
    pdxhost::OutputBuffer out;
    for (size_t i = 0; i < walked.record.cells.size(); ++i) {
        const Cell &cell = walked.record.cells[i];
        ShownCell c;
        switch (cell.kind) {
        case Cell::Kind::Empty: break;
        case Cell::Kind::Blob:
            // An empty blob keeps the default kind, Empty, and so gets no link.
            if (cell.bytes.empty()) break;
            c.size = cell.bytes.size();
            // Image needs both a graphic column and bitmap bytes; a graphic in another format is
            // offered as a download, as the server also decides.
            c.kind = table.columns[i].type_code == PDX_TYPE_GRAPHIC && is_bitmap(cell.bytes) ? ShownCell::Kind::Image
                                                                                               : ShownCell::Kind::Blob;
            // The column's type stands as the words of the link; the bytes themselves are not
            // kept.
            c.text = table.columns[i].type;
            break;
        default: {
            // The buffer is shared by all cells of the record, so it is emptied before each one,
            // and its text is copied into the cell before the next use.
            out.clear();
            const pdxhost::Shown s = text.append(out, cell);
            c.text.assign(out.view());
            if (cell.kind == Cell::Kind::Memo) {
                c.kind = ShownCell::Kind::Memo;
                // A memo that opens with three line breaks and then has text is trimmed to nothing
                // but counts as cut. The check below leaves it a Memo, which keeps its link to the
                // whole text.
                c.cut = first_lines(c.text);
            } else {
                c.kind = s.form == pdxhost::Value::Form::Number ? ShownCell::Kind::Number : ShownCell::Kind::Value;
            }
            // An empty text shows as empty as an empty cell does.
            if (c.text.empty() && !c.cut) c.kind = ShownCell::Kind::Empty;
        }
        }
        r.cells.push_back(std::move(c));
    }
    return r;
}

std::string table_link(const std::string &name) { return "/t/" + url_encoded(name); }

// Ready for an href, with the ampersand already escaped; not meant for a header or for escaping
// again.
std::string page_link(const std::string &name, uint64_t from, uint64_t size) {
    return table_link(name) + "?from=" + number(from) + "&amp;size=" + number(size);
}

std::string folder_page(const FolderPage &p) {
    std::string out;
    begin_page(out, p.folder, false);
    out += "<header><h1>";
    append_escaped(out, p.folder);
    out += "</h1><p>" + counted(p.listing.tables.size(), "table", "tables") + "</p></header>\n";
    // Trouble does not end the page: the tables of the listing passed in are still shown below it.
    if (!p.trouble.empty()) {
        out += "<p class=\"damage\">";
        append_escaped(out, p.trouble);
        out += "</p>\n";
    }
    const Listing &l = p.listing;
    // Only pointers are sorted; they point into the caller's listing, which stays as it is.
    std::vector<const ListedTable *> rows;
    for (const ListedTable &t : l.tables) rows.push_back(&t);
    // A column number past the end, which a query can hold, falls back to the first column.
    const size_t c = p.sort < l.columns.size() ? p.sort : 0;
    const bool numeric = c < l.numeric.size() && l.numeric[c];
    // Returns a reference, so a row with too few cells needs an empty string that outlives the
    // call; hence the static one.
    const auto cell = [c](const ListedTable *t) -> const std::string & {
        static const std::string none;
        return c < t->cells.size() ? t->cells[c] : none;
    };
    // Descending order swaps the two rows instead of negating the result, so equal rows still
    // compare as equal, as a sort requires, and keep the order of the listing.
    std::stable_sort(rows.begin(), rows.end(), [&](const ListedTable *a, const ListedTable *b) {
        const std::string &x = cell(p.descending ? b : a), &y = cell(p.descending ? a : b);
        if (numeric) {
            // By value 9 comes before 10, where as text "10" would come before "9". An empty cell
            // counts as 0, and equal values are ordered by their text.
            const double dx = std::strtod(x.c_str(), nullptr), dy = std::strtod(y.c_str(), nullptr);
            if (dx != dy) return dx < dy;
        }
        return x < y;
    });
    out += "<div class=\"scroll\"><table class=\"folder\"><thead><tr>";
    for (size_t k = 0; k < l.columns.size(); ++k) {
        // Only the heading of the column now sorted upwards links to the descending order; any
        // other click sorts upwards. The server looks at whether `desc` is present, not at its
        // value.
        const bool down = k == c && !p.descending;
        out += std::string("<th") + (k < l.numeric.size() && l.numeric[k] ? " class=\"n\"" : "") +
               "><a href=\"/?sort=" + number(k) + (down ? "&amp;desc=1" : "") + "\">";
        append_escaped(out, l.columns[k]);
        out += k == c ? (p.descending ? " \xE2\x96\xBE" : " \xE2\x96\xB4") : "";
        out += "</a></th>";
    }
    out += "</tr></thead>\n<tbody>\n";
    for (const ListedTable *t : rows) {
        out += "<tr>";
        for (size_t k = 0; k < l.columns.size(); ++k) {
            // One arm is a temporary, so the expression makes a new string, which the reference
            // keeps alive until the end of this step.
            const std::string &v = k < t->cells.size() ? t->cells[k] : std::string();
            const bool num = k < l.numeric.size() && l.numeric[k];
            out += num ? "<td class=\"n\">" : "<td>";
            // The link is made from the table's name and not from the text of the cell, because
            // the name is what the server looks a table up by.
            if (k == 0) out += "<a href=\"" + table_link(t->name) + "\">";
            if (v.empty()) {
                out += "<span class=\"none\">-</span>";
            } else {
                append_escaped(out, v);
            }
            if (k == 0) out += "</a>";
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</tbody></table></div>\n";
    end_page(out);
    return out;
}

// Puts the page together from top to bottom: facts, downloads, troubles, schema, then the records
// between two navigation bars. A refused table ends after its troubles.
std::string table_page(const TablePage &p) {
    const Description &d = p.description;
    std::string out;
    begin_page(out, p.table.name, true);
    out += "<header><p><a href=\"/\">all tables</a></p><h1>";
    append_escaped(out, p.table.name);
    out += "</h1><p class=\"facts\">";
    append_escaped(out, d.type_name + ", " + counted(d.facts.record_count, "record", "records") + " in the header, " +
                            counted(d.facts.field_count, "field", "fields") + ", " + d.encoding);
    out += "</p>";
    if (!p.downloads.empty() && d.refusal.empty()) {
        out += "<p class=\"downloads\">download: ";
        for (const Download dl : p.downloads) {
            out += "<a href=\"" + table_link(p.table.name) + "/download." + download_extension(dl) + "\">" +
                   download_words(dl) + "</a> ";
        }
        out += "</p>";
    }
    out += "</header>\n";
    // Gathered into one list first, so that the section appears only when there is something to
    // tell. What concerns the whole table comes before the damage met in the walk.
    std::vector<std::string> troubles;
    if (!d.refusal.empty()) troubles.push_back(d.refusal);
    if (!d.encoding_note.empty()) troubles.push_back(d.encoding_note);
    if (!p.walk.stopped.empty()) troubles.push_back(p.walk.stopped);
    troubles.insert(troubles.end(), p.walk.damage.begin(), p.walk.damage.end());
    if (!troubles.empty()) {
        out += "<section class=\"damage\"><ul>";
        for (const std::string &t : troubles) {
            out += "<li>";
            append_escaped(out, t);
            out += "</li>";
        }
        out += "</ul></section>\n";
    }
    // This early return has to close the page itself.
    if (!d.refusal.empty()) {
        end_page(out);
        return out;
    }
    append_schema(out, p.schema);
    append_navigation(out, p);
    out += "<div class=\"scroll\"><table class=\"records\"><thead><tr><th class=\"rec\">record</th>"
           "<th class=\"rec\">offset</th>";
    for (const Description::Column &c : d.columns) {
        out += "<th data-type=\"";
        append_escaped(out, c.type);
        out += "\"><span class=\"name\">";
        append_escaped(out, c.name);
        out += "</span><span class=\"type\">";
        // A negative width is raised to 0 before the cast; -1 would otherwise be printed as
        // 18446744073709551615.
        append_escaped(out, c.type + " " + number(static_cast<uint64_t>(std::max(c.width, 0))));
        out += "</span></th>";
    }
    out += "</tr></thead>\n<tbody>\n";
    for (const ShownRecord &r : p.records) {
        out += "<tr><th class=\"rec\">" + number(r.number) + "</th><td class=\"rec\">" + number(r.offset) + "</td>";
        // The index i goes into the cell's links and comes back as `field`, which the server uses
        // to index both columns and cells; skipping or reordering cells here would make links open
        // the wrong field.
        for (size_t i = 0; i < r.cells.size(); ++i) append_cell(out, p.table.name, r.number, i, r.cells[i]);
        out += "</tr>\n";
    }
    out += "</tbody></table></div>\n";
    append_navigation(out, p);
    end_page(out);
    return out;
}

// `field` must be a valid index into the columns; it is not checked here, but the server checks it
// before calling.
std::string memo_page(const ListedTable &table, const Description &description, uint64_t number_, size_t field,
                      const std::string &text) {
    std::string out;
    const std::string &field_name = description.columns[field].name;
    begin_page(out, table.name + ": " + field_name, false);
    // The way back opens a page that starts at this very record, at the default page size.
    out += "<header><p><a href=\"/\">all tables</a> / <a href=\"" + page_link(table.name, number_, kPageSize) +
           "\">";
    append_escaped(out, table.name);
    out += "</a></p><h1>";
    append_escaped(out, field_name + " of record " + number(number_));
    out += "</h1></header>\n<pre class=\"memo\">";
    append_escaped(out, text);
    out += "</pre>\n";
    end_page(out);
    return out;
}

// Makes only the body; the caller sets the HTTP status.
std::string message_page(const std::string &title, const std::string &words) {
    std::string out;
    begin_page(out, title, false);
    out += "<header><p><a href=\"/\">all tables</a></p><h1>";
    append_escaped(out, title);
    out += "</h1></header>\n<p>";
    append_escaped(out, words);
    out += "</p>\n";
    end_page(out);
    return out;
}

// Sent unchanged as /style.css. The class names are those written by the functions above, so a
// class renamed in one place must be renamed in the other.
const char kStyleSheet[] = R"(body { font: 14px/1.4 system-ui, sans-serif; margin: 1em; max-width: 100%; color: #222; }
h1 { font-size: 1.4em; margin: 0.2em 0; word-break: break-all; }
header p { margin: 0.2em 0; }
.scroll { overflow: auto; max-width: 100%; max-height: 80vh; border: 1px solid #ccc; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ddd; padding: 2px 6px; vertical-align: top; text-align: left; }
thead th { position: sticky; top: 0; background: #f0f0f0; }
th .name { display: block; }
th .type { display: block; font-weight: normal; font-size: 0.8em; color: #666; }
td { white-space: pre; max-width: 40em; overflow: hidden; text-overflow: ellipsis; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
td.memo { white-space: pre-wrap; min-width: 20em; }
td.empty, .none { color: #aaa; font-style: italic; }
.rec { color: #666; font-weight: normal; text-align: right; }
td.graphic { max-width: none; overflow: visible; }
td.graphic img { display: block; }
.size { font-size: 0.8em; color: #666; }
.damage { background: #fff3e0; border-left: 4px solid #e65100; padding: 0.3em 0.8em; }
.pages { margin: 0.5em 0; }
.pages a, .pages .off, .pages .at { margin-right: 0.6em; }
.pages .off { color: #aaa; }
.pages form { display: inline; }
.pages input { width: 7em; }
pre.memo { white-space: pre-wrap; border: 1px solid #ddd; padding: 0.5em; }
)";

// Sent unchanged as /keys.js. It follows the first link whose `rel` is next or prev, which ties it
// to append_navigation. Keys typed into the form's fields are left alone, so that entering a
// record number or choosing a size does not turn the page.
const char kKeysScript[] = R"(// j or the right arrow: the next page; k or the left arrow: the previous one.
document.addEventListener("keydown", function (e) {
  if (e.altKey || e.ctrlKey || e.metaKey || /^(INPUT|SELECT|TEXTAREA)$/.test(e.target.tagName)) return;
  var rel = { j: "next", ArrowRight: "next", k: "prev", ArrowLeft: "prev" }[e.key];
  var link = rel && document.querySelector("a[rel=" + rel + "]");
  if (link) { e.preventDefault(); location.href = link.href; }
});
)";

}  // namespace pdxview
