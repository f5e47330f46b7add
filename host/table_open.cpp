#include "table_open.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/table_layout.h"
#include "code_page.h"
#include "table_input.h"

namespace pdxhost {

namespace {

// What the library is told of every table: a name that always fits it and
// always names a memo file, which the table's file then finds under the
// table's own name (TableFiles::memo_name).
constexpr char kStandIn[] = "table.db";

// The records whose text tells a table's code page without reading it all.
constexpr uint64_t kSampledRecords = 200;

// Whether the library can name a memo file after `path`: it turns the
// next-to-last character, D or d, into M.
bool names_memo_file(const std::string &name) {
    const char examined = name.size() >= 2 ? name[name.size() - 2] : name.empty() ? '\0' : name[0];
    return examined == 'd' || examined == 'D';
}

// Why the library refused a table the header check took for one.
std::string refusal_words(const TableFacts &facts, int32_t opened) {
    if (facts.field_count > PDX_MAX_FIELDS) {
        return "has " + std::to_string(facts.field_count) + " fields; the filter reads at most " +
               std::to_string(PDX_MAX_FIELDS);
    }
    return "the filter does not read this table (VwStreamOpen gave " + std::to_string(opened) + ")";
}

// Bytes in memory as a file.
class BytesFile final : public RawFile {
public:
    explicit BytesFile(std::string bytes) : bytes_(std::move(bytes)) {}
    int64_t read_at(void *out, size_t wanted, uint64_t offset) override {
        if (offset >= bytes_.size()) return 0;
        const auto n = static_cast<size_t>(std::min<uint64_t>(wanted, bytes_.size() - offset));
        std::memcpy(out, bytes_.data() + offset, n);
        return static_cast<int64_t>(n);
    }
    bool facts(platform::FileFacts &facts) override {
        facts = {};
        facts.regular = true;
        facts.size = bytes_.size();
        return true;
    }

private:
    std::string bytes_;
};

}  // namespace

std::string memo_shown(const MemoFile &memo) {
    switch (memo.state) {
    case MemoFile::State::Found: return memo.path;
    case MemoFile::State::Refused: return memo.path + " (not used)";
    case MemoFile::State::Unnamed: return "none: the table's name does not end in .db";
    default: return "none found";
    }
}

std::string memo_trouble(const MemoFile &memo) {
    switch (memo.state) {
    case MemoFile::State::Found: return "memo file " + memo.path + " could not be opened again";
    case MemoFile::State::Missing: return "no memo file " + memo.path;
    case MemoFile::State::Refused: return "memo file " + memo.path;
    case MemoFile::State::Unnamed: return "has memo fields, but its name does not end in .db, so it names no memo file";
    default: return {};
    }
}

OpenTable::OpenTable(const RoutineTable &routines, const std::string &path, const OpenRequest &request)
    : path_(path) {
    FileSystem &system = request.files != nullptr ? *request.files : local_files();
    std::unique_ptr<RawFile> raw;
    if (request.files == nullptr) {
        raw = open_local_input(path);
    } else if ((raw = system.open(path)) == nullptr) {
        const int error = errno;
        throw Error{Error::Kind::Io, path + ": " + std::strerror(error), error};
    }
    try {
        facts_ = recognise(*raw);
    } catch (Error &e) {
        const std::string sibling = e.kind == Error::Kind::NotATable ? sibling_words(path) : "";
        e.message = path + ": " + e.message + (sibling.empty() ? "" : ": it is " + sibling);
        throw;
    }
    decide_encoding(request.encoding);

    OwnedTableFile table = table_file(std::move(raw), path, system, request.window);
    const bool memo_named = !request.memo.empty() || names_memo_file(path);
    if (!request.memo.empty()) {
        table->table->memo_path = request.memo;
        table->table->memo_name = request.memo.substr(platform::name_start(request.memo));
    } else if (memo_named) {
        table->table->memo_name = memo_name_of(path.substr(platform::name_start(path)));
    }
    session_ = std::make_unique<Session>(routines, table.release());
    if (request.damage) session_->report_damage(request.damage);
    const bool password = request.password.has_value();
    if (password) session_->give_password(*request.password);
    const int32_t opened = session_->open(facts_.file_id, kStandIn);
    // A read that failed is the file's trouble, not the table's.
    if (!read_error().empty()) {
        refusal_ = Error{Error::Kind::Io, read_error(), session_->files().error_number};
    } else if (opened == PDX_OPEN_ENCRYPTED && password) {
        refusal_ = Error{Error::Kind::WrongPassword, path + ": wrong password", 0, path};
    } else if (opened == PDX_OPEN_ENCRYPTED) {
        refusal_ = Error{Error::Kind::Encrypted, path + ": is encrypted", 0, path};
    } else if (opened != 0) {
        refusal_ = Error{Error::Kind::NotATable, path + ": " + refusal_words(facts_, opened)};
    }
    if (refusal_) return;
    unlocked_ = password && facts_.password_protected;
    if (request.whole) session_->ask_whole_values();
    session_->describe();
    find_memo_file(memo_named);
}

void OpenTable::decide_encoding(const std::string &asked) {
    encoding_asked_ = !asked.empty();
    encoding_ = !asked.empty() ? asked : "CP" + std::to_string(facts_.code_page != 0 ? facts_.code_page : 437);
    try {
        decoder_.emplace(encoding_);
    } catch (const Error &) {
        if (!asked.empty()) throw;
        encoding_note_ = std::string(kCodePageConverter) + " does not know the table's code page " + encoding_ +
                         "; reading it as CP437";
        encoding_ = "CP437";
        decoder_.emplace(encoding_);
    }
}

void OpenTable::check_code_page() {
    if (encoding_asked_ || check_) return;
    check_.emplace(encoding_);
    decoder_->watch(&*check_);
}

void OpenTable::sample_text() {
    check_code_page();
    if (!check_ || refusal_) return;
    for (const Field &f : session_->fields()) {
        if (!check_->see(f.name)) return;
    }
    try {
        session_->read(kSampledRecords, [&](const Record &r) {
            for (const Cell &c : r.cells) {
                if ((c.kind == Cell::Kind::Text || c.kind == Cell::Kind::Memo) && !check_->see(c.bytes)) {
                    session_->stop();
                    return;
                }
            }
        });
    } catch (const Error &) {
        // A table that cannot be read this far is checked on what was read.
    }
}

bool OpenTable::memo_fields() const {
    const auto &fields = session_->fields();
    return std::any_of(fields.begin(), fields.end(), is_memo);
}

// A table needs its memo file for its memo fields, and for its BLOB fields
// when their bytes are read.  The library looks for it in its open when the
// table has memo fields, and at the first record when it has BLOB fields
// alone: then it is looked for here, and kept open for that record.
void OpenTable::find_memo_file(bool memo_named) {
    const auto &fields = session_->fields();
    const bool memos = memo_fields();
    const bool blobs = std::any_of(fields.begin(), fields.end(), is_blob);
    if (!memos && !(blobs && session_->whole_values())) return;
    TableFiles &files = session_->files();
    const bool found = memos ? session_->memo_open() : find_memo(session_->table_file());
    if (found) {
        memo_ = {MemoFile::State::Found, files.memo_opened};
    } else if (!memo_named) {
        memo_ = {MemoFile::State::Unnamed, {}};
    } else if (!files.memo_refused.empty()) {
        memo_ = {MemoFile::State::Refused, files.memo_refused};
    } else {
        memo_ = {MemoFile::State::Missing, !files.memo_path.empty() ? files.memo_path
                                                                    : path_.substr(0, platform::name_start(path_)) +
                                                                          files.memo_name};
    }
}

void OpenTable::check_reads(bool reported) const {
    if (!read_error().empty()) throw Error{Error::Kind::Io, read_error(), session_->files().error_number};
    if (reported) throw Error{Error::Kind::Io, path_ + ": a read of the table or its memo file failed"};
}

TableSchema OpenTable::read_siblings() {
    std::vector<std::string> names;
    for (const Field &field : session_->fields()) names.push_back(field.name);
    TableSchema schema = read_schema(session_->table_file(), facts_, names);
    if (schema.checks) decode_check_values(schema.checks->fields);
    return schema;
}

// The library decodes the checks' values as it decodes cells: they are
// the three records (minimums, maximums, defaults) of a table in memory
// with this table's header, one record a block.
void OpenTable::decode_check_values(std::vector<FieldCheck> &checks) {
    using namespace pdx::layout;
    constexpr uint32_t kRecords = 3;
    const auto &fields = session_->fields();
    std::vector<uint32_t> offsets, sizes;
    uint32_t at = 0;
    for (const Field &f : fields) {
        offsets.push_back(at);
        sizes.push_back(f.type == PDX_TYPE_BCD ? kBcdStoredSize : static_cast<uint16_t>(f.size));
        at += sizes.back();
    }
    if (at != facts_.record_size || facts_.block_size < kBlockHeaderSize + at) return;
    std::string image(facts_.header_size + kRecords * facts_.block_size, '\0');
    if (session_->table_file().raw->read_at(image.data(), facts_.header_size, 0) != facts_.header_size) return;
    const auto put16 = [&](size_t where, uint32_t v) {
        image[where] = static_cast<char>(v & 0xFF);
        image[where + 1] = static_cast<char>(v >> 8 & 0xFF);
    };
    put16(kRecordCount, kRecords);
    put16(kRecordCount + 2, 0);
    put16(kFileBlocks, kRecords);
    put16(kFirstBlock, 1);
    put16(kLastBlock, kRecords);
    const uint32_t encryption = facts_.version >= kFirstLongLayoutVersion ? kEncryptionLong : kEncryptionShort;
    for (uint32_t i = 0; i < kEncryptionSize; ++i) image[encryption + i] = 0;
    for (uint32_t b = 1; b <= kRecords; ++b) {
        const size_t block = facts_.header_size + (b - 1) * facts_.block_size;
        put16(block + kBlockNext, b < kRecords ? b + 1 : 0);
        put16(block + kBlockPrev, b - 1);
        put16(block + kBlockLastRecord, 0);
        for (const FieldCheck &c : checks) {
            const std::optional<std::string> &v = b == 1 ? c.minimum : b == 2 ? c.maximum : c.fallback;
            // A value of another size than the table's field is not its field's.
            if (v && c.field < fields.size() && v->size() == sizes[c.field]) {
                image.replace(block + kBlockHeaderSize + offsets[c.field], v->size(), *v);
            }
        }
    }
    OwnedTableFile file = table_file(std::make_unique<BytesFile>(std::move(image)), path_, local_files(), 0);
    Session values(session_->routines(), file.release());
    if (values.open(facts_.file_id, kStandIn) != 0) return;
    values.describe();
    CellText text(*decoder_, values.date_base());
    uint32_t record = 0;
    values.read(kRecords, [&](const Record &r) {
        for (FieldCheck &c : checks) {
            if (c.field >= r.cells.size()) continue;
            Value &v = record == 0 ? c.low : record == 1 ? c.high : c.initial;
            const std::optional<std::string> &stored = record == 0 ? c.minimum : record == 1 ? c.maximum : c.fallback;
            if (stored) v = text.value(r.cells[c.field]);
        }
        ++record;
    });
}

}  // namespace pdxhost
