/*
 * Turns one Paradox table into an OGR layer whose feature ids are record numbers starting at 1.
 * Opening a table builds the feature definition once. After that, every read goes through
 * read_record, which streams a single record from the session into a FeatureCells sink, and the
 * sink fills the feature cell by cell. Layers share an OpenTables list that closes the least
 * recently used table, so session_ may be used only after use_table has brought the table back to
 * its saved position. Damage met on the way sets flags that read_record checks after each record,
 * and STRICT turns those flags into the end of the reading.
 */
#include "paradox_layer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "cpl_error.h"

#include "error.h"
#include "damage.h"
#include "dates.h"
#include "linked_routines.h"

namespace pdxogr {

namespace {

using pdxhost::Cell;
using pdxhost::Field;

// The exclusive upper bound of a time cell: 86399999 is 23:59:59.999, and 86400000 is already
// refused by set_cell.
constexpr int64_t kMsPerDay = 86400000;

// The routine table of the library this plugin is linked with.
const RoutineTable &library_routines() { return pdxhost::linked_routines(); }

// The OGR type of a field, from what the library's type table says its
// cells hold.
OGRFieldType field_type(const Field &f, const PdxTypeInfo *info, bool whole, const TableOptions &o,
                        OGRFieldSubType &sub) {
    sub = OFSTNone;
    switch (info != nullptr ? info->value : 0) {
    case PDX_VALUE_DATE: return OFTDate;
    case PDX_VALUE_INTEGER:
        // Both integer sizes share OFTInteger; the subtype alone tells a 16-bit column from a
        // wider one.
        if (f.type == PDX_TYPE_SHORT) sub = OFSTInt16;
        return OFTInteger;
    case PDX_VALUE_AUTOINC: return OFTInteger;
    case PDX_VALUE_LOGICAL: sub = OFSTBoolean; return OFTInteger;
    case PDX_VALUE_MONEY:
    case PDX_VALUE_NUMBER: return OFTReal;
    case PDX_VALUE_TIME: return OFTTime;
    case PDX_VALUE_TIMESTAMP: return OFTDateTime;
    case PDX_VALUE_DECIMAL: return o.bcd_text ? OFTString : OFTReal;
    case PDX_VALUE_BLOB: return whole ? OFTBinary : OFTString;  // a preview gives labels
    case PDX_VALUE_BYTES: return OFTBinary;
    default: return OFTString;  // text, memos, and codes without a decoder (every cell empty)
    }
}

// Splits milliseconds since midnight: 45296789 gives hour 12, minute 754 % 60 = 34 and second
// 56.789. The hour is not wrapped, so the caller has to pass a value within one day. Plain times
// pass zeros for the date.
void set_time_of_day(OGRFeature &feature, int index, int year, int month, int day, int64_t ms) {
    feature.SetField(index, year, month, day, static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                     static_cast<float>(ms % 60000) / 1000.0f);
}

}  // namespace

// Keeps recent_ ordered from the latest used to the oldest. The common case, the same layer read
// again, returns at once because this runs for every record.
void OpenTables::use(ParadoxLayer &layer) {
    if (!recent_.empty() && recent_.front() == &layer) return;
    const auto at = std::find(recent_.begin(), recent_.end(), &layer);
    if (at != recent_.end()) {
        // Moves the layer to the front and keeps the order of the others: with A, B, C in the
        // list, using C gives C, A, B.
        std::rotate(recent_.begin(), at, at + 1);
        return;
    }
    recent_.insert(recent_.begin(), &layer);
    // One insertion exceeds the limit by at most one, so closing a single table is enough. The
    // closed layer stays usable, as its next use_table opens the table again.
    if (recent_.size() > kLimit) {
        ParadoxLayer *oldest = recent_.back();
        recent_.pop_back();
        oldest->close_table();
    }
}

// Called as a layer is destroyed, so that the list keeps no pointer to it. A layer that is not
// listed, because its table is closed or never opened, changes nothing.
void OpenTables::drop(const ParadoxLayer &layer) {
    recent_.erase(std::remove(recent_.begin(), recent_.end(), &layer), recent_.end());
}

ParadoxLayer::ParadoxLayer(const std::string &path, const std::string &name, const TableOptions &options,
                           pdxhost::FileSystem &files, OpenTables &open)
    : path_(path), options_(options), files_(files), open_tables_(open), defn_(new OGRFeatureDefn(name.c_str())) {
    // The definition is counted by reference: this one is the layer's own, given back by Release
    // in the destructor. Features hold references too, so the definition can outlive the layer.
    defn_->Reference();
    defn_->SetGeomType(wkbNone);
    SetDescription(name.c_str());
}

ParadoxLayer::~ParadoxLayer() {
    open_tables_.drop(*this);
    table_.reset();
    defn_->Release();
}

std::unique_ptr<ParadoxLayer> ParadoxLayer::open(const std::string &path, const std::string &name,
                                                 const TableOptions &options, pdxhost::FileSystem &files,
                                                 OpenTables &open, CPLErr level) {
    std::unique_ptr<ParadoxLayer> layer(new ParadoxLayer(path, name, options, files, open));
    if (!layer->open_table(level)) return nullptr;
    return layer;
}

// Serves both the first open and each later reopening. The table is built in a local variable, so
// a failure leaves table_ null and the layer closed. Damage reported during construction finds
// table_ still null and is queued in opening_damage_; both failure paths empty that queue so
// nothing stale is reported by a later attempt.
bool ParadoxLayer::open_table(CPLErr level) {
    pdxhost::OpenRequest request{options_.encoding, options_.whole, pdxhost::kFileWindow, &files_,
                                 [this](uintptr_t kind, intptr_t field, uintptr_t position) {
                                     // The callback holds a bare pointer to this layer, so the
                                     // layer must stay at its address for as long as the table is
                                     // open.
                                     on_damage(kind, field, position);
                                 },
                                 {}, options_.password};
    std::unique_ptr<pdxhost::OpenTable> table;
    try {
        table = std::make_unique<pdxhost::OpenTable>(library_routines(), path_, request);
    } catch (const pdxhost::Error &e) {
        const bool encoding = e.kind == pdxhost::Error::Kind::Encoding;
        CPLError(level, encoding ? CPLE_IllegalArg : CPLE_OpenFailed, "PARADOX: %s",
                 encoding ? ("the ENCODING " + options_.encoding + ": " + e.message).c_str() : e.message.c_str());
        opening_damage_.clear();
        return false;
    }
    if (const pdxhost::Error *refusal = table->refusal()) {
        CPLError(level, CPLE_OpenFailed, "PARADOX: %s", refusal->message.c_str());
        opening_damage_.clear();
        return false;
    }
    // From here on_damage reports directly instead of queueing, and it needs session_ and facts_,
    // so they are set before anything below can raise a report.
    table_ = std::move(table);
    session_ = &table_->session();
    facts_ = table_->facts();
    cell_text_.emplace(table_->decoder(), session_->date_base());
    // Said and described at the first open; a table opened again is the same.
    if (checkpoints_.empty()) {
        if (!table_->encoding_note().empty()) {
            CPLError(CE_Warning, CPLE_AppDefined, "PARADOX: %s: %s", path_.c_str(), table_->encoding_note().c_str());
        }
        if (options_.whole && !session_->whole_values()) {
            CPLError(CE_Warning, CPLE_NotSupported,
                     "PARADOX: the pdxfilter library gives previews only: memos are cut and BLOBs are labels");
        }
        add_fields();
        // Checkpoint 0, the position before record 1. It also marks the first open as done, so the
        // fields are not added twice, and it lets seek_to(0) and GetFeature count on a list that
        // is not empty.
        checkpoints_.push_back(session_->tell());
    }
    // Replayed now that the decoder and the field names are available. As table_ is set, on_damage
    // does not append to the list being walked, and after a reopening reported_ suppresses what
    // was already said.
    for (const auto &[kind, field, position] : opening_damage_) on_damage(kind, field, position);
    opening_damage_.clear();
    open_tables_.use(*this);
    return true;
}

// Must succeed before session_ or cell_text_ is touched. A reopened table starts at its beginning,
// so the position, record number and end flag are put back; a seek made while the table was closed
// has already replaced resume_ and is honoured here.
bool ParadoxLayer::use_table() {
    if (table_ != nullptr) {
        open_tables_.use(*this);
        return true;
    }
    if (!open_table(CE_Failure)) return false;
    seek(resume_, next_fid_, at_end_);
    return true;
}

void ParadoxLayer::close_table() {
    // The position has to be taken while the session is alive, since session_ points into table_.
    // next_fid_ and at_end_ stay in the layer and need no saving.
    resume_ = session_->tell();
    cell_text_.reset();
    session_ = nullptr;
    table_.reset();
}

namespace {

// A check's value as OGR's default: text quoted, a date or timestamp as
// 'YYYY/MM/DD[ HH:MM:SS[.sss]]', numbers as they are.
std::string ogr_default(const pdxhost::Value &v, OGRFieldType type) {
    if (v.form == pdxhost::Value::Form::Number) return v.text;
    if (v.form == pdxhost::Value::Form::Boolean) return v.text == "true" ? "1" : "0";
    std::string text = v.text;
    // Only the date part changes, 2024-01-31 to 2024/01/31, so a minus sign further on is left
    // alone; the min keeps a text shorter than ten characters within bounds.
    if (type == OFTDate || type == OFTDateTime) std::replace(text.begin(), text.begin() + std::min<size_t>(10, text.size()), '-', '/');
    std::string quoted = "'";
    // A quote inside the text is doubled, so O'Neil becomes 'O''Neil'.
    for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// Adds one column for each session field, in the same order and without skipping any. The sink
// relies on this, as it uses the session's field number directly as the OGR field index.
void ParadoxLayer::add_fields() {
    siblings_ = table_->read_siblings();
    for (const std::string &line : siblings_.left_out) {
        CPLError(CE_Warning, CPLE_AppDefined, "PARADOX: %s; not used", line.c_str());
    }
    std::set<std::string> taken;
    int position = 0;
    for (const Field &f : session_->fields()) {
        ++position;
        std::string name = table_->decoder().to_utf8(f.name);
        if (name.empty()) name = "field" + std::to_string(position);
        // A repeated name would make attribute filters ambiguous.
        const std::string stem = name;
        // Tries suffixes until the name is unused: three fields called NAME become NAME, NAME_2
        // and NAME_3. A suffixed name is itself entered in the set, so a later field really called
        // NAME_2 gets a suffix of its own.
        for (int n = 2; !taken.insert(name).second; ++n) name = stem + "_" + std::to_string(n);
        OGRFieldSubType sub = OFSTNone;
        const PdxTypeInfo *info = pdxhost::type_info(library_routines(), f.type, facts_.version);
        OGRFieldDefn column(name.c_str(), field_type(f, info, session_->whole_values(), options_, sub));
        column.SetSubType(sub);
        if (f.type == PDX_TYPE_TEXT) column.SetWidth(f.size);
        // What its .VAL states: required, and a default value.
        if (siblings_.checks) {
            for (const pdxhost::FieldCheck &c : siblings_.checks->fields) {
                // The checks count fields from 0, while position has already moved on to the
                // 1-based number.
                if (c.field != position - 1) continue;
                if (c.required) column.SetNullable(FALSE);
                if (c.initial.form != pdxhost::Value::Form::Empty) {
                    column.SetDefault(ogr_default(c.initial, column.GetType()).c_str());
                }
            }
        }
        defn_->AddFieldDefn(&column);
    }
}

// The flags are set before the check for repeats, so a damaged record met on a second pass still
// counts as damaged although no message appears again. damaged_ concerns the record being read,
// walk_damaged_ the records that follow.
void ParadoxLayer::on_damage(uintptr_t kind, intptr_t field, uintptr_t position) {
    if (table_ == nullptr) {
        opening_damage_.emplace_back(kind, field, position);
        return;
    }
    // The value after the report is damaged; a broken chain or block, or a
    // failed read of the table, ends the walk.
    const bool walk_ends = kind >= PDX_DAMAGE_RECORD_CUT;
    (walk_ends ? walk_damaged_ : damaged_) = true;
    // Once for each kind and field: a walk that starts again meets the same
    // damage, and one bad field may spoil every record.
    if (!reported_.insert({kind, field}).second) return;
    // pdxcat's line for it, as if this were its one report; a failed read
    // is the file's own error.
    std::vector<std::string> names;
    for (const pdxhost::Field &f : session_->fields()) names.push_back(table_->decoder().to_utf8(f.name));
    const PdxDamageInfo *kinds = pdxhost::damage_kinds(library_routines());
    // next_fid_ is still the number of the record being read, because read_record advances it only
    // after delivery; record - 1 is therefore the number of records before it.
    const auto record = static_cast<uint64_t>(next_fid_);
    std::string what = pdxhost::damage_line({kind, field, 1, static_cast<uint32_t>(position), record},
                                            {kinds, names, facts_.record_count, record - 1,
                                             pdxhost::memo_trouble(table_->memo())});
    // Without a line from the library's wording, the file's own read error comes first, then the
    // general words for the kind, whose numbers start at 1 while the array starts at 0.
    if (what.empty()) {
        what = !table_->read_error().empty() ? table_->read_error()
               : kinds != nullptr             ? path_ + ": " + kinds[kind - 1].words
                                              : path_ + ": a read failed";
    } else {
        what = path_ + ": " + what;
    }
    // A failed read of the table ends the reading whatever STRICT says.
    const CPLErr level = options_.strict || kind == PDX_DAMAGE_TABLE_READ ? CE_Failure : CE_Warning;
    CPLError(level, kind == PDX_DAMAGE_TABLE_READ ? CPLE_FileIO : CPLE_AppDefined, "PARADOX: %s", what.c_str());
}

// For trouble that spoils one record without breaking the walk. Messages are told apart by their
// full text, so each different one appears once per layer, while damaged_ is set every time.
void ParadoxLayer::report_trouble(const std::string &what) {
    damaged_ = true;
    if (!troubles_.insert(what).second) return;
    CPLError(options_.strict ? CE_Failure : CE_Warning, CPLE_AppDefined, "PARADOX: %s: %s", path_.c_str(),
             what.c_str());
}

// Position and record number must describe the same record, or the features that follow get wrong
// ids. With the table closed the position is only stored, which avoids opening a file just to
// rewind it.
void ParadoxLayer::seek(const pdxhost::Session::Position &position, GIntBig fid, bool at_end) {
    next_fid_ = fid;
    at_end_ = at_end;
    if (table_ == nullptr) {
        resume_ = position;
        return;
    }
    try {
        session_->seek(position);
    } catch (const pdxhost::Error &f) {
        report_trouble(f.message);
        // The session's position is unknown after a failed seek, so reading stops until another
        // seek succeeds.
        at_end_ = true;
    }
}

// Checkpoint n lies before record n * kCheckpointStride + 1, and n must already be in the list.
void ParadoxLayer::seek_to(size_t checkpoint) {
    seek(checkpoints_[checkpoint], static_cast<GIntBig>(checkpoint) * kCheckpointStride + 1, false);
}

void ParadoxLayer::ResetReading() { seek_to(0); }

// The cells of one record into a feature as they arrive, a memo's text
// and a BLOB's bytes a piece at a time into the buffer the feature then
// owns, so that a value is held once.
class ParadoxLayer::FeatureCells final : public pdxhost::CellSink {
public:
    // `keep`: the record becomes a feature (else it is passed over).
    FeatureCells(ParadoxLayer &layer, bool keep) : layer_(layer), keep_(keep) { fresh(); }
    // Still holds a buffer when a value was begun but not finished, for instance when the stream
    // threw in the middle of a memo.
    ~FeatureCells() override { CPLFree(value_); }
    bool delivered() const { return delivered_; }
    OGRFeature *release() { return feature_.release(); }

    // One function serves every kind, as set_cell chooses by the cell's kind. It captures nothing
    // and finds its state through the sink; a record that is passed over has no feature, so its
    // cells are dropped.
    Write writer(Cell::Kind) override {
        return [](CellSink &sink, size_t field, const Cell &cell) {
            auto &s = static_cast<FeatureCells &>(sink);
            if (s.feature_ && field < static_cast<size_t>(s.layer_.defn_->GetFieldCount())) {
                s.layer_.set_cell(*s.feature_, static_cast<int>(field), cell);
            }
        };
    }
    // A memo whose encoding cannot be decoded in pieces arrives as one whole cell instead and is
    // handled by set_cell.
    bool takes_pieces(Cell::Kind kind) override {
        return kind == Cell::Kind::Blob || (kind == Cell::Kind::Memo && layer_.cell_text_->memo_in_pieces());
    }
    void begin_value(size_t, Cell::Kind kind) override {
        text_ = kind == Cell::Kind::Memo;
        size_ = 0;
    }
    void piece(size_t, std::string_view bytes) override {
        if (!feature_) return;
        if (text_) {
            utf8_.clear();
            layer_.cell_text_->append_memo_piece(utf8_, bytes);
            bytes = utf8_.view();
        }
        if (bytes.empty()) return;
        // Growing also when the piece would fit exactly keeps a byte free for the terminator: with
        // capacity 100 and size 90, a piece of 10 grows the buffer to 200. Doubling keeps the
        // number of reallocations low for long values.
        if (capacity_ - size_ <= bytes.size()) {
            capacity_ = std::max(2 * capacity_, size_ + bytes.size() + 1);
            value_ = static_cast<char *>(CPLRealloc(value_, capacity_));
        }
        std::memcpy(value_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void end_value(size_t field) override {
        if (!feature_ || field >= static_cast<size_t>(layer_.defn_->GetFieldCount())) return;
        const int i = static_cast<int>(field);
        if (size_ == 0) return feature_->SetFieldNull(i);
        // OGR counts the bytes of a field in an int. The value becomes null, and report_trouble
        // marks the record as damaged, so STRICT withholds it.
        if (size_ > static_cast<size_t>(INT_MAX)) {
            layer_.report_trouble("a value of " + std::to_string(size_) + " bytes, more than GDAL holds, is left empty");
            return feature_->SetFieldNull(i);
        }
        value_[size_] = '\0';
        if (text_) {
            // Hands over the pointer without copying. It also does not free an earlier value, so
            // the field must still be unset, as it is in a fresh feature.
            feature_->SetFieldSameTypeUnsafe(i, value_);
        } else {
            // Written directly because SetField would copy the bytes and hold the value twice.
            OGRField *raw = feature_->GetRawFieldRef(i);
            raw->Binary.nCount = static_cast<int>(size_);
            raw->Binary.paData = reinterpret_cast<GByte *>(value_);
        }
        // Without this the destructor would free memory the feature owns, and the next value would
        // overwrite it.
        value_ = nullptr;  // the feature's now
        capacity_ = size_ = 0;
    }
    void record(uint32_t) override { delivered_ = true; }
    // The cells so far belong to no record.
    void cut() override { fresh(); }

private:
    ParadoxLayer &layer_;
    bool keep_;
    std::unique_ptr<OGRFeature> feature_;
    bool delivered_ = false;
    bool text_ = false;
    char *value_ = nullptr;  // CPLMalloc's, as the feature frees it
    size_t size_ = 0, capacity_ = 0;
    pdxhost::OutputBuffer utf8_;

    // Replaces a partly filled feature with one whose fields are all unset. When the record is not
    // kept, feature_ stays null, which is what the other methods test.
    void fresh() {
        if (keep_) feature_ = std::make_unique<OGRFeature>(layer_.defn_);
    }
};

// Reads the record next_fid_ and returns whether it was delivered. A null `feature` passes over
// the record without building it. On false, `*feature` is left untouched and at_end_ is set, so
// further calls fail until a seek.
bool ParadoxLayer::read_record(OGRFeature **feature) {
    if (!at_end_ && !use_table()) at_end_ = true;
    if (at_end_) return false;
    // Notes the position before the record, and only when it is the next checkpoint in order, so
    // the list has no gaps. A second pass over the same records adds nothing.
    if ((next_fid_ - 1) % kCheckpointStride == 0 &&
        static_cast<size_t>((next_fid_ - 1) / kCheckpointStride) == checkpoints_.size()) {
        checkpoints_.push_back(session_->tell());
    }
    // Cleared after use_table, since reopening may replay damage that does not belong to this
    // record.
    damaged_ = walk_damaged_ = false;
    FeatureCells cells(*this, feature != nullptr);
    try {
        session_->stream(1, cells);
    } catch (const pdxhost::Error &f) {
        report_trouble(f.message);
    }
    bool delivered = cells.delivered();
    // What STRICT delivers is whole: the reading ends before the damage.
    if (options_.strict && damaged_) delivered = false;
    if (delivered && feature != nullptr) {
        *feature = cells.release();
        (*feature)->SetFID(next_fid_);
    }
    // Damage to the walk lets the current record through but ends a STRICT reading after it.
    // Otherwise reading goes on until the session delivers no record.
    if (!delivered || (options_.strict && walk_damaged_)) at_end_ = true;
    if (delivered) ++next_fid_;
    return delivered;
}

OGRFeature *ParadoxLayer::next_record() {
    OGRFeature *feature = nullptr;
    read_record(&feature);
    return feature;
}

// Records the filter rejects still advance next_fid_, so an id is the record's place in the table
// whatever filter is set.
OGRFeature *ParadoxLayer::GetNextFeature() {
    while (OGRFeature *feature = next_record()) {
        if (m_poAttrQuery == nullptr || m_poAttrQuery->Evaluate(feature)) return feature;
        delete feature;
    }
    return nullptr;
}

OGRFeature *ParadoxLayer::GetFeature(GIntBig fid) {
    if (fid < 1 || static_cast<uint64_t>(fid) > facts_.record_count || !use_table()) return nullptr;
    // The sequential reading goes on afterwards where it stood.
    const pdxhost::Session::Position resume = session_->tell();
    const GIntBig resume_fid = next_fid_;
    const bool resume_at_end = at_end_;

    const auto checkpoint = static_cast<size_t>((fid - 1) / kCheckpointStride);
    // Starts from the last known checkpoint when the wanted one is not reached yet. If the stride
    // were 1000, fid 3500 would want checkpoint 3; with only 0 and 1 known, the walk starts at
    // record 1001, passes over 2499 records and adds checkpoints 2 and 3.
    seek_to(std::min(checkpoint, checkpoints_.size() - 1));
    // The records before it are passed over, not made into features.
    while (next_fid_ < fid && read_record(nullptr)) {
    }
    // A walk that ended early leaves next_fid_ short of fid, and the result is null. next_record
    // is used because the attribute filter does not apply to a lookup by id.
    OGRFeature *found = next_fid_ == fid ? next_record() : nullptr;

    // Also restores the end flag, which the walk above may have changed.
    seek(resume, resume_fid, resume_at_end);
    return found;
}

GIntBig ParadoxLayer::GetFeatureCount(int force) {
    // Without a filter the header's count is given and no record is read, so damage may make the
    // features actually delivered fewer. With a filter the base class has to walk the layer.
    if (m_poAttrQuery == nullptr) return static_cast<GIntBig>(facts_.record_count);
    return OGRLayer::GetFeatureCount(force);
}

int ParadoxLayer::TestCapability(const char *capability) {
    if (EQUAL(capability, OLCFastFeatureCount)) return m_poAttrQuery == nullptr;
    return EQUAL(capability, OLCRandomRead) || EQUAL(capability, OLCStringsAsUTF8);
}

void ParadoxLayer::set_cell(OGRFeature &feature, int index, const Cell &cell) {
    const uintptr_t base = session_->date_base();
    switch (cell.kind) {
    case Cell::Kind::Empty: feature.SetFieldNull(index); return;
    case Cell::Kind::Integer:
    case Cell::Kind::Logical: feature.SetField(index, cell.integer); return;
    case Cell::Kind::Number:
    case Cell::Kind::Money: feature.SetField(index, cell.number); return;
    case Cell::Kind::Bcd:
        if (options_.bcd_text) {
            feature.SetField(index, std::string(cell.bytes).c_str());
        } else {
            // The cell's bytes are a view, so they are copied to get a terminated string. CPLAtof
            // reads a decimal point whatever the locale is.
            feature.SetField(index, CPLAtof(std::string(cell.bytes).c_str()));
        }
        return;
    case Cell::Kind::Date: {
        const pdxhost::CivilDate d = pdxhost::civil_date(cell.integer, base);
        feature.SetField(index, static_cast<int>(d.year), d.month, d.day);
        return;
    }
    case Cell::Kind::Time:
        if (cell.integer < 0 || cell.integer >= kMsPerDay) {
            feature.SetFieldNull(index);
            report_trouble("a time cell outside the day (" + std::to_string(cell.integer) + " ms) is left empty");
        } else {
            set_time_of_day(feature, index, 0, 0, 0, cell.integer);
        }
        return;
    case Cell::Kind::Timestamp: {
        const std::optional<pdxhost::TimestampParts> parts = pdxhost::timestamp_parts(cell.number);
        if (!parts) {
            feature.SetFieldNull(index);
            report_trouble("a timestamp cell out of every calendar's range is left empty");
            return;
        }
        const pdxhost::CivilDate d = pdxhost::civil_date(parts->day, base);
        set_time_of_day(feature, index, static_cast<int>(d.year), d.month, d.day, parts->ms_of_day);
        return;
    }
    case Cell::Kind::Text:
    case Cell::Kind::Label:
    case Cell::Kind::Memo:
        // An empty text becomes null, not an empty string, in line with how end_value treats a
        // memo without bytes.
        if (cell.bytes.empty()) {
            feature.SetFieldNull(index);
        } else {
            // The host layer's text: decoded, a label without its padding.
            feature.SetField(index, cell_text_->value(cell).text.c_str());
        }
        return;
    case Cell::Kind::Blob:
    case Cell::Kind::Bytes:
        if (cell.bytes.empty()) {
            feature.SetFieldNull(index);
        } else {
            feature.SetField(index, static_cast<int>(cell.bytes.size()), cell.bytes.data());
        }
        return;
    }
}

}  // namespace pdxogr
