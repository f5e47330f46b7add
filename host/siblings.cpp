#include "siblings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/table_layout.h"
#include "recognise.h"

namespace pdxhost {

namespace {

using namespace pdx::layout;

// Index file types (the header's byte at 04).
constexpr uint8_t kPrimaryIndex = 1;
constexpr uint8_t kSecondaryTree = 4;
constexpr uint8_t kSecondary = 5;
constexpr uint8_t kCompositeTree = 7;
constexpr uint8_t kComposite = 8;

constexpr uint32_t kRootBlock = kIndexRootBlock;
constexpr uint32_t kLevels = kIndexLevels;
constexpr uint32_t kIndexedKeys = 0x23;  // u16: the indexed fields and the table's key fields
constexpr uint32_t kIndexOptions = 0x55; // u8 of an .X file
constexpr uint8_t kCaseInsensitive = 0x01;
constexpr uint8_t kDescendingOption = 0x10;
constexpr uint8_t kUniqueOption = 0x20;
constexpr uint16_t kDescendingField = 0x8000;
constexpr uint32_t kEntryTail = kIndexEntryTail;
// The largest header read: a header names at most 255 fields of 27 bytes.
constexpr uint32_t kLargestIndexHeader = 16384;

// .VAL layout.
constexpr uint32_t kValChangeCount = 0x00;
constexpr uint32_t kValVersion = 0x01;
constexpr uint32_t kValCheckCount = 0x02;
constexpr uint32_t kValFooter = 0x09;      // u32
constexpr uint32_t kValReferences = 0x0D;  // u32
constexpr uint32_t kValChecks = 0x35;
constexpr uint8_t kValFirstVersion = 9;
constexpr uint8_t kValLastVersion = 12;
constexpr uint32_t kCheckHead = 28;
constexpr uint32_t kLookupName = 26;
constexpr uint32_t kLookupRest = 54;
constexpr uint32_t kReferenceSize = 0x1E0;
constexpr uint32_t kReferenceParent = 0xD4;
constexpr uint32_t kReferenceRule = 0x19A;
constexpr uint32_t kReferenceFieldCount = 0x19E;
constexpr uint32_t kReferenceFields = 0x1A0;
constexpr uint32_t kReferenceParentFields = 0x1C0;
constexpr uint32_t kReferenceMostFields = (kReferenceParentFields - kReferenceFields) / 2;
constexpr uint32_t kFooterUnknown = 4;
// The largest .VAL read whole: 255 checks of a few hundred bytes, and the
// rules of a table's references.
constexpr uint64_t kLargestChecks = 1u << 22;

uint16_t u16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint32_t u32(const uint8_t *b) { return u16(b) | static_cast<uint32_t>(u16(b + 2)) << 16; }
// A short integer as stored: big-endian, the sign bit flipped.
uint16_t stored_short(const uint8_t *b) { return static_cast<uint16_t>((b[0] << 8 | b[1]) ^ 0x8000); }

// The text up to its NUL within `room` bytes at `at` of `bytes`.
std::string text_at(std::string_view bytes, size_t at, size_t room) {
    if (at >= bytes.size()) return {};
    const std::string_view field = bytes.substr(at, room);
    return std::string(field.substr(0, field.find('\0')));
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
uint8_t hex_value(char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); }

// What an extension after the table's stem names: PX, VAL, Xnn, Ynn, XGn, YGn.
std::optional<SiblingFile> sibling_of(const std::string &extension) {
    std::string e = extension;
    std::transform(e.begin(), e.end(), e.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    if (e == "PX") return SiblingFile{SiblingKind::PrimaryIndex, {}, 0};
    if (e == "VAL") return SiblingFile{SiblingKind::Checks, {}, 0};
    if (e.size() == 3 && (e[0] == 'X' || e[0] == 'Y') && e[1] == 'G' && hex_digit(e[2])) {
        return SiblingFile{e[0] == 'X' ? SiblingKind::Composite : SiblingKind::CompositeTree, {}, hex_value(e[2])};
    }
    if (e.size() == 3 && (e[0] == 'X' || e[0] == 'Y') && hex_digit(e[1]) && hex_digit(e[2])) {
        return SiblingFile{e[0] == 'X' ? SiblingKind::Secondary : SiblingKind::SecondaryTree, {},
                           static_cast<uint8_t>(hex_value(e[1]) << 4 | hex_value(e[2]))};
    }
    return std::nullopt;
}

int kind_order(SiblingKind kind) {
    switch (kind) {
    case SiblingKind::PrimaryIndex: return 0;
    case SiblingKind::Secondary:
    case SiblingKind::SecondaryTree: return 1;
    case SiblingKind::Composite:
    case SiblingKind::CompositeTree: return 2;
    case SiblingKind::Checks: return 3;
    }
    return 4;
}

bool is_tree(uint8_t type) { return type == kPrimaryIndex || type == kSecondaryTree || type == kCompositeTree; }

// Reads all of `raw` when it is at most `limit` bytes: "" or why not.
std::string read_whole(RawFile &raw, uint64_t limit, std::string &bytes) {
    platform::FileFacts facts;
    if (!raw.facts(facts)) return std::strerror(errno);
    if (!facts.regular) return "is not a regular file";
    if (facts.size > limit) return "is larger than " + std::to_string(limit) + " bytes";
    bytes.resize(static_cast<size_t>(facts.size));
    const int64_t got = raw.read_at(bytes.data(), bytes.size(), 0);
    if (got < 0) return std::strerror(errno);
    if (static_cast<uint64_t>(got) != facts.size) return "ended while being read";
    return {};
}

// A bounded cursor over a file's bytes: a read past the end sets `past`
// and yields zeros.
struct Cursor {
    std::string_view bytes;
    size_t at;
    bool past = false;
    const uint8_t *take(size_t n) {
        static constexpr uint8_t kZeros[8] = {};
        if (past || n > bytes.size() || at > bytes.size() - n) {
            past = true;
            return kZeros;
        }
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data() + at);
        at += n;
        return p;
    }
    uint8_t byte() { return take(1)[0]; }
    uint16_t word() { return u16(take(2)); }
    std::string text() {
        const size_t end = past ? std::string_view::npos : bytes.find('\0', at);
        if (end == std::string_view::npos) {
            past = true;
            return {};
        }
        std::string t(bytes.substr(at, end - at));
        at = end + 1;
        return t;
    }
    std::string bytes_of(size_t n) {
        const uint8_t *p = take(n);
        return past ? std::string() : std::string(reinterpret_cast<const char *>(p), n);
    }
};

// The bytes a record gives a field of `type` and `size`: a BCD value takes
// 17 whatever its size says.
uint32_t stored_bytes(uint8_t type, uint8_t size) { return type == PDX_TYPE_BCD ? kBcdStoredSize : size; }

uint32_t name_room(uint8_t version) { return version >= kFirstVersion7 ? kTableNameRoom7 : kTableNameRoom5; }

bool same_field_name(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

std::string sibling_extension(const SiblingFile &file) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string two{kHex[file.number >> 4], kHex[file.number & 15]};
    switch (file.kind) {
    case SiblingKind::PrimaryIndex: return "PX";
    case SiblingKind::Secondary: return "X" + two;
    case SiblingKind::SecondaryTree: return "Y" + two;
    case SiblingKind::Composite: return std::string("XG") + kHex[file.number & 15];
    case SiblingKind::CompositeTree: return std::string("YG") + kHex[file.number & 15];
    case SiblingKind::Checks: return "VAL";
    }
    return {};
}

std::vector<SiblingFile> find_siblings(FileSystem &files, const std::string &table_path) {
    const size_t name_at = platform::name_start(table_path);
    const std::string dir = table_path.substr(0, name_at);
    const std::string name = table_path.substr(name_at);
    const size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot == std::string::npos ? name.size() : dot + 1);
    std::vector<std::string> entries;
    if (stem.empty() || dot == std::string::npos || !files.entries(dir.empty() ? "." : dir, entries)) return {};
    std::sort(entries.begin(), entries.end());
    // Kind and number to the first entry in byte order that names it.
    std::map<std::pair<int, int>, SiblingFile> found;
    for (const std::string &entry : entries) {
        if (entry.size() <= stem.size() || !platform::same_name_ignoring_case(entry.substr(0, stem.size()), stem)) {
            continue;
        }
        std::optional<SiblingFile> sibling = sibling_of(entry.substr(stem.size()));
        if (!sibling) continue;
        sibling->path = dir + entry;
        const int slot = static_cast<int>(sibling->kind) * 256 + sibling->number;
        found.emplace(std::pair{kind_order(sibling->kind), slot}, *sibling);
    }
    std::vector<SiblingFile> result;
    for (auto &[order, file] : found) result.push_back(std::move(file));
    return result;
}

IndexFile::IndexFile(std::unique_ptr<RawFile> raw, std::string path, uint16_t key_fields)
    : raw_(std::move(raw)), path_(std::move(path)) {
    read_header(key_fields);
}

void IndexFile::read_header(uint16_t key_fields) {
    platform::FileFacts facts;
    if (!raw_->facts(facts)) {
        error_ = std::strerror(errno);
        return;
    }
    size_ = facts.size;
    uint8_t head[kFieldInfoLong] = {};
    const int64_t got = raw_->read_at(head, sizeof head, 0);
    if (got < 0) {
        error_ = std::strerror(errno);
        return;
    }
    if (got < static_cast<int64_t>(kFieldInfoShort)) {
        error_ = "is too short for an index header";
        return;
    }
    IndexHeader &h = header_;
    h.file_type = head[kFileType];
    h.version = head[kVersion];
    h.record_count = u32(head + kRecordCount);
    h.header_size = u16(head + kHeaderSize);
    h.record_size = u16(head + kRecordSize);
    h.block_size = head[kBlockSizeKiB] * 1024u;
    h.root_block = u16(head + kRootBlock);
    h.levels = head[kLevels];
    const uint16_t field_count = u16(head + kFieldCount);
    if (h.file_type < kPrimaryIndex || h.file_type > kComposite || h.file_type == 2) {
        error_ = "has the file type " + std::to_string(h.file_type) + ", not an index's";
        return;
    }
    if (h.block_size == 0 || h.block_size > 32768 || field_count == 0 || field_count > 255 ||
        h.record_size <= (is_tree(h.file_type) ? kEntryTail : 0) || h.record_size > h.block_size - kBlockHeaderSize ||
        h.header_size < kFieldInfoShort || h.header_size > kLargestIndexHeader || h.header_size > size_) {
        error_ = "has a damaged header";
        return;
    }
    std::string bytes(h.header_size, '\0');
    if (raw_->read_at(bytes.data(), bytes.size(), 0) != static_cast<int64_t>(bytes.size())) {
        error_ = "ended in its header";
        return;
    }
    // The trees have the short layout and no field names; the .X files are
    // laid out as a table of their version.
    const bool tree = is_tree(h.file_type);
    Cursor c{bytes, tree || h.version < kFirstLongLayoutVersion ? kFieldInfoShort : kFieldInfoLong};
    for (uint16_t i = 0; i < field_count; ++i) {
        const uint8_t type = c.byte();
        h.fields.push_back({type, c.byte(), {}});
    }
    h.maintained = h.file_type == kPrimaryIndex || h.file_type == kSecondary || h.file_type == kComposite;
    if (h.file_type == kPrimaryIndex) {
        for (uint16_t i = 1; i <= key_fields; ++i) h.indexed.push_back(i);
    }
    if (!tree && field_count < 2) {
        error_ = "has a damaged header: an index of " + std::to_string(field_count) + " field";
        return;
    }
    if (!tree) {
        c.take(kNamePointerSize * (1u + field_count));
        c.take(name_room(h.version));
        for (auto &field : h.fields) field.name = c.text();
        std::vector<uint16_t> numbers;
        for (uint16_t i = 0; i < field_count; ++i) numbers.push_back(c.word());
        h.sort_order = c.text();
        h.name = c.text();
        // The indexed fields come first; the table's key and the block hint follow.
        const uint16_t stated = u16(head + kIndexedKeys);
        const int indexed = std::clamp(static_cast<int>(stated) - key_fields, 1, field_count - 1);
        const uint8_t options = head[kIndexOptions];
        h.case_insensitive = (options & kCaseInsensitive) != 0;
        h.unique = (options & kUniqueOption) != 0;
        h.descending = (options & kDescendingOption) != 0;
        for (int i = 0; i < indexed && !c.past; ++i) {
            const auto number = numbers[static_cast<size_t>(i)];
            h.descending |= (number & kDescendingField) != 0;
            h.indexed.push_back(number & ~kDescendingField);
        }
    }
    if (c.past) {
        error_ = "has a damaged header: its field names end past it";
        h.indexed.clear();
    }
}

bool IndexFile::read_block(uint16_t number, std::vector<IndexEntry> &entries) {
    entries.clear();
    if (!error_.empty()) return false;
    // Only a tree's entries end in the block number and count read below.
    if (!is_tree(header_.file_type)) {
        error_ = "has no tree blocks: its file type is " + std::to_string(header_.file_type);
        return false;
    }
    const uint64_t at = header_.header_size + static_cast<uint64_t>(header_.block_size) * (number - 1u);
    if (number == 0 || at + header_.block_size > size_) {
        error_ = "has no block " + std::to_string(number);
        return false;
    }
    block_.resize(header_.block_size);
    if (raw_->read_at(block_.data(), block_.size(), at) != static_cast<int64_t>(block_.size())) {
        error_ = "ended in block " + std::to_string(number);
        return false;
    }
    const auto last = static_cast<int16_t>(u16(block_.data() + kBlockLastRecord));
    if (last < 0) return true;  // an empty block
    const uint32_t size = header_.record_size;
    const uint32_t count = static_cast<uint32_t>(last) / size + 1;
    if (static_cast<uint32_t>(last) % size != 0 || kBlockHeaderSize + count * size > header_.block_size) {
        error_ = "has a damaged block " + std::to_string(number);
        return false;
    }
    const uint32_t key = size - kEntryTail;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *entry = block_.data() + kBlockHeaderSize + i * size;
        entries.push_back({{reinterpret_cast<const char *>(entry), key},
                           stored_short(entry + key),
                           stored_short(entry + key + 2)});
    }
    return true;
}

std::string read_checks(std::string_view bytes, const std::vector<std::string> &fields, Checks &checks) {
    Cursor head{bytes, 0};
    head.take(kValChecks);
    if (head.past) return "is too short for validity checks";
    checks.version = static_cast<uint8_t>(head.bytes[kValVersion]);
    if (checks.version < kValFirstVersion || checks.version > kValLastVersion) {
        return "has the version byte " + std::to_string(checks.version) +
               (checks.version < kValFirstVersion ? ", the layout of Paradox 3, which is not read"
                                                  : ", a layout not read");
    }
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
    const uint32_t footer = u32(b + kValFooter);
    const uint32_t references = u32(b + kValReferences);
    if (footer < kValChecks || footer >= bytes.size() || (references != 0 && (references < kValChecks ||
                                                                             references > footer))) {
        return "has a damaged header";
    }

    // The footer: the fields' types and sizes, and their names.
    Cursor f{bytes, footer};
    const uint16_t count = f.word();
    f.take(kFooterUnknown);
    f.take(2u * count);
    std::vector<std::pair<uint8_t, uint8_t>> types;
    for (uint16_t i = 0; i < count && !f.past; ++i) {
        const uint8_t type = f.byte();
        types.emplace_back(type, f.byte());
    }
    f.take(name_room(checks.version));
    std::vector<int> table_field;  // of each footer field; -1: the table has no field of its name
    for (uint16_t i = 0; i < count && !f.past; ++i) {
        const std::string name = f.text();
        const auto it = std::find_if(fields.begin(), fields.end(), [&](const auto &n) { return same_field_name(n, name); });
        table_field.push_back(it == fields.end() ? -1 : static_cast<int>(it - fields.begin()));
    }
    if (f.past) return "has a damaged field list";

    const size_t checks_end = references != 0 ? references : footer;
    Cursor c{bytes.substr(0, checks_end), kValChecks};
    for (uint8_t i = 0, n = b[kValCheckCount]; i < n; ++i) {
        const uint8_t *h = c.take(kCheckHead);
        if (c.past) return "has damaged checks: they run past their section";
        const uint8_t index = h[0];
        if (index >= types.size()) return "has a check of field " + std::to_string(index + 1) + " of " +
                                          std::to_string(types.size());
        const auto [type, size] = types[index];
        const uint32_t value = stored_bytes(type, size);
        FieldCheck check;
        check.required = h[2] != 0;
        check.lookup_all_fields = (h[3] & 1) != 0;
        check.lookup_help = (h[3] & 2) != 0;
        const auto marked = [&](int k) { return u32(h + 4 + 4 * k) != 0; };
        if (marked(0)) {
            check.lookup = text_at(c.bytes_of(kLookupName), 0, kLookupName);
            c.take(kLookupRest);
        }
        if (marked(2)) check.minimum = c.bytes_of(value);
        if (marked(3)) check.maximum = c.bytes_of(value);
        if (marked(4)) check.fallback = c.bytes_of(value);
        if (marked(5)) check.picture = text_at(c.bytes_of(h[1]), 0, h[1]);
        if (c.past) return "has damaged checks: they run past their section";
        if (table_field[index] < 0) continue;  // of a field the table no longer has
        check.field = static_cast<uint16_t>(table_field[index]);
        checks.fields.push_back(std::move(check));
    }

    if (references == 0) return {};
    Cursor r{bytes.substr(0, footer), references};
    const uint16_t rules = r.word();
    for (uint16_t i = 0; i < rules; ++i) {
        const size_t at = r.at;
        r.take(kReferenceSize);
        if (r.past) return "has damaged references: they run past their section";
        const auto *rule = b + at;
        Reference ref;
        ref.name = text_at(bytes, at, kReferenceParent);
        ref.parent = text_at(bytes, at + kReferenceParent, kReferenceRule - kReferenceParent);
        ref.cascade = rule[kReferenceRule] == 1;
        const uint16_t n = u16(rule + kReferenceFieldCount);
        if (n == 0 || n > kReferenceMostFields) return "has a reference of " + std::to_string(n) + " fields";
        bool known = true;
        for (uint16_t k = 0; k < n; ++k) {
            const uint16_t mine = u16(rule + kReferenceFields + 2 * k);
            const uint16_t theirs = u16(rule + kReferenceParentFields + 2 * k);
            if (mine == 0 || theirs == 0) return "has a reference to field 0";
            known &= mine <= fields.size();
            ref.fields.push_back(mine - 1);
            ref.parent_fields.push_back(theirs - 1);
        }
        if (known) checks.references.push_back(std::move(ref));
    }
    return {};
}

TableSchema read_schema(const TableFile &table, const TableFacts &facts, const std::vector<std::string> &fields) {
    TableSchema schema;
    FileSystem &system = table.table->system;
    schema.found = find_siblings(system, table.path);
    for (const SiblingFile &file : schema.found) {
        if (file.kind == SiblingKind::SecondaryTree || file.kind == SiblingKind::CompositeTree) continue;
        std::unique_ptr<RawFile> raw = system.open(file.path);
        if (raw == nullptr) {
            schema.left_out.push_back(file.path + ": " + std::strerror(errno));
            continue;
        }
        if (file.kind == SiblingKind::Checks) {
            std::string bytes;
            std::string why = read_whole(*raw, kLargestChecks, bytes);
            Checks checks;
            if (why.empty() && !bytes.empty() && static_cast<uint8_t>(bytes[kValChangeCount]) != facts.change_count) {
                why = "is stale: made for change " + std::to_string(static_cast<uint8_t>(bytes[kValChangeCount])) +
                      " of the table, which is at " + std::to_string(facts.change_count);
            }
            if (why.empty()) why = read_checks(bytes, fields, checks);
            if (why.empty()) {
                schema.checks = std::move(checks);
            } else {
                schema.left_out.push_back(file.path + ": " + why);
            }
            continue;
        }
        IndexFile index(std::move(raw), file.path, facts.key_fields);
        const IndexHeader &h = index.header();
        std::string why = index.error();
        const bool primary = file.kind == SiblingKind::PrimaryIndex;
        if (why.empty() && primary != (h.file_type == kPrimaryIndex)) {
            why = "holds an index of file type " + std::to_string(h.file_type) + ", not what its name says";
        } else if (why.empty() && primary && facts.key_fields == 0) {
            why = "is stale: the table has no key";
        } else if (why.empty() && !h.maintained && h.record_count != facts.record_count) {
            why = "is stale: it is not maintained and holds " + std::to_string(h.record_count) +
                  " records of the table's " + std::to_string(facts.record_count);
        } else if (why.empty() && !primary) {
            for (const uint16_t n : h.indexed) {
                if (n == 0 || n > fields.size()) why = "indexes field " + std::to_string(n) + ", which the table lacks";
            }
        }
        if (!why.empty()) {
            schema.left_out.push_back(file.path + ": " + why);
        } else if (primary) {
            schema.primary = h;
        } else {
            schema.indexes.push_back({file.path, h});
        }
    }
    return schema;
}

}  // namespace pdxhost
