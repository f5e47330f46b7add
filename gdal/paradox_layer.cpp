#include "paradox_layer.h"

#include <algorithm>

#include "cpl_error.h"

#include "pdxcat.h"
#include "posix_file.h"
#include "table_input.h"

namespace pdxogr {

namespace {

using pdxcat::Cell;
using pdxcat::Field;

constexpr int64_t kMsPerDay = 86400000;

// The routine table of the library this plugin is linked with.
const RoutineTable &library_routines() {
    static const RoutineTable routines = [] {
        RoutineTable r{};
        VwGetRtns(&r, PDX_LEVEL_DO_SPECIAL);
        return r;
    }();
    return routines;
}

// Whether the field's cells arrive as the exact digits of a BCD number.
bool is_bcd(const Field &f) { return f.def.cellKind == PDX_CELL_TEXT && f.def.cellSubKind == PDX_TYPE_BCD; }

// The OGR type of a field, from how its cells arrive.
OGRFieldType field_type(const Field &f, const TableOptions &o, OGRFieldSubType &sub) {
    sub = OFSTNone;
    switch (f.def.cellKind) {
    case PDX_CELL_INTEGER:
        switch (f.def.cellSubKind) {
        case PDX_SUB_DATE: return OFTDate;
        case PDX_TYPE_TIME: return OFTTime;
        case PDX_TYPE_LOGICAL: sub = OFSTBoolean; return OFTInteger;
        case PDX_TYPE_LONG:
        case PDX_TYPE_AUTOINC: return OFTInteger;
        default: sub = OFSTInt16; return OFTInteger;
        }
    case PDX_CELL_DOUBLE: return f.def.cellSubKind == PDX_TYPE_TIMESTAMP ? OFTDateTime : OFTReal;
    case PDX_CELL_PIECES: return pdxcat::is_memo(f) ? OFTString : OFTBinary;
    default: return is_bcd(f) && !o.bcd_text ? OFTReal : OFTString;  // text, BLOB labels, BCD digits
    }
}

void set_time_of_day(OGRFeature &feature, int index, int year, int month, int day, int64_t ms) {
    feature.SetField(index, year, month, day, static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                     static_cast<float>(ms % 60000) / 1000.0f);
}

}  // namespace

ParadoxLayer::ParadoxLayer(const std::string &path, const pdxcat::TableFacts &facts, const TableOptions &options)
    : path_(path), facts_(facts), options_(options) {}

ParadoxLayer::~ParadoxLayer() {
    session_.reset();
    // The memo file that the last table kept open for its next page.
    pdxcat::file_log().parked.reset();
    if (defn_ != nullptr) defn_->Release();
}

std::unique_ptr<ParadoxLayer> ParadoxLayer::open(const std::string &path, const std::string &name,
                                                 const TableOptions &options, CPLErr level) {
    pdxcat::FileLog &log = pdxcat::file_log();
    log.error.clear();
    log.memo_refused.clear();
    try {
        pdxcat::OwnedFile table(pdxcat::open_table(path));
        const pdxcat::TableFacts facts = pdxcat::recognise(table->fd);
        std::unique_ptr<ParadoxLayer> layer(new ParadoxLayer(path, facts, options));
        const bool memo_named = pdxcat::names_memo_file(path);
        const std::string told = memo_named ? path : pdxcat::stand_in_name(*table);
        layer->session_ = std::make_unique<pdxcat::Session>(library_routines(), table.release());
        const int32_t opened = layer->session_->open(facts.file_id, told);
        if (opened == -4) {
            CPLError(level, CPLE_OpenFailed, "PARADOX: %s: is encrypted; the library does not read encrypted tables",
                     path.c_str());
            return nullptr;
        }
        if (opened != 0 && facts.field_count > PDX_MAX_FIELDS) {
            CPLError(level, CPLE_OpenFailed, "PARADOX: %s: has %d fields; the library reads at most %d", path.c_str(),
                     static_cast<int>(facts.field_count), PDX_MAX_FIELDS);
            return nullptr;
        }
        if (opened != 0) {
            CPLError(level, CPLE_OpenFailed, "PARADOX: %s: the library does not read this table (VwStreamOpen gave %d)",
                     path.c_str(), static_cast<int>(opened));
            return nullptr;
        }
        layer->defn_ = new OGRFeatureDefn(name.c_str());
        layer->defn_->Reference();
        layer->defn_->SetGeomType(wkbNone);
        layer->SetDescription(name.c_str());
        if (!layer->describe(level)) return nullptr;
        return layer;
    } catch (const pdxcat::Failure &f) {
        CPLError(level, CPLE_OpenFailed, "PARADOX: %s", f.message.c_str());
        return nullptr;
    }
}

bool ParadoxLayer::describe(CPLErr level) {
    const std::string encoding =
        !options_.encoding.empty() ? options_.encoding
                                   : "CP" + std::to_string(facts_.code_page != 0 ? facts_.code_page : 437);
    try {
        decoder_.emplace(encoding);
    } catch (const pdxcat::Failure &) {
        if (!options_.encoding.empty()) {
            CPLError(level, CPLE_IllegalArg, "PARADOX: iconv does not know the ENCODING %s", encoding.c_str());
            return false;
        }
        CPLError(CE_Warning, CPLE_AppDefined, "PARADOX: %s: iconv does not know the table's code page %s; reading it as CP437",
                 path_.c_str(), encoding.c_str());
        decoder_.emplace("CP437");
    }
    if (options_.whole && !session_->ask_whole_values()) {
        CPLError(CE_Warning, CPLE_NotSupported,
                 "PARADOX: the pdxfilter library gives previews only: memos are cut and BLOBs are labels");
    }
    session_->describe();
    const std::vector<Field> &fields = session_->fields();
    uint64_t bytes = 0;
    for (const Field &f : fields) bytes += static_cast<uint16_t>(f.size);
    record_bytes_ = std::max<uint64_t>(facts_.record_size, bytes);
    add_fields();
    if (std::any_of(fields.begin(), fields.end(), pdxcat::is_memo) && !session_->memo_open()) {
        const std::string &refused = pdxcat::file_log().memo_refused;
        report_damage((refused.empty() ? "no memo file " + std::string(session_->memo_name())
                                       : "memo file " + refused) +
                      "; memo cells hold only the text kept in the table");
        if (options_.strict) return false;
    }
    checkpoints_.push_back(session_->tell());
    return true;
}

void ParadoxLayer::add_fields() {
    std::set<std::string> taken;
    int position = 0;
    for (const Field &f : session_->fields()) {
        ++position;
        std::string name = decoder_->to_utf8(f.name);
        if (name.empty()) name = "field" + std::to_string(position);
        // A repeated name would make attribute filters ambiguous.
        const std::string stem = name;
        for (int n = 2; !taken.insert(name).second; ++n) name = stem + "_" + std::to_string(n);
        OGRFieldSubType sub = OFSTNone;
        OGRFieldDefn column(name.c_str(), field_type(f, options_, sub));
        column.SetSubType(sub);
        if (f.type == PDX_TYPE_TEXT) column.SetWidth(f.size);
        defn_->AddFieldDefn(&column);
    }
}

void ParadoxLayer::report_damage(const std::string &what) {
    // Once a kind: a walk that starts again meets the same damage.
    if (!reported_.insert(what).second) return;
    CPLError(options_.strict ? CE_Failure : CE_Warning, CPLE_AppDefined, "PARADOX: %s: %s", path_.c_str(),
             what.c_str());
}

void ParadoxLayer::seek_to(size_t checkpoint) {
    session_->seek(checkpoints_[checkpoint]);
    next_fid_ = static_cast<GIntBig>(checkpoint) * kCheckpointStride + 1;
    at_end_ = false;
}

void ParadoxLayer::ResetReading() { seek_to(0); }

OGRFeature *ParadoxLayer::next_record() {
    while (!at_end_) {
        if ((next_fid_ - 1) % kCheckpointStride == 0 &&
            static_cast<size_t>((next_fid_ - 1) / kCheckpointStride) == checkpoints_.size()) {
            checkpoints_.push_back(session_->tell());
        }
        OGRFeature *feature = nullptr;
        bool delivered = false;
        try {
            session_->read(1, [&](const pdxcat::Record &r) {
                delivered = true;
                // A record that ends past the end of the file was read in part
                // from beyond it.
                if (r.offset + record_bytes_ <= facts_.file_size) feature = to_feature(r);
            });
        } catch (const pdxcat::Failure &f) {
            report_damage(f.message);
        }
        pdxcat::FileLog &log = pdxcat::file_log();
        if (!log.error.empty()) {
            // What a failed read delivered is not the table's.
            delete feature;
            CPLError(CE_Failure, CPLE_FileIO, "PARADOX: %s", log.error.c_str());
            log.error.clear();
            at_end_ = true;
            return nullptr;
        }
        if (feature != nullptr) {
            ++next_fid_;
            return feature;
        }
        if (!delivered) {
            at_end_ = true;
            if (static_cast<uint64_t>(next_fid_ - 1) < facts_.record_count) {
                report_damage("the header promises " + std::to_string(facts_.record_count) + " records; " +
                              std::to_string(next_fid_ - 1) + " were read");
            }
        }
        if (options_.strict && !reported_.empty()) at_end_ = true;
    }
    return nullptr;
}

OGRFeature *ParadoxLayer::GetNextFeature() {
    while (OGRFeature *feature = next_record()) {
        if (m_poAttrQuery == nullptr || m_poAttrQuery->Evaluate(feature)) return feature;
        delete feature;
    }
    return nullptr;
}

OGRFeature *ParadoxLayer::GetFeature(GIntBig fid) {
    if (fid < 1 || static_cast<uint64_t>(fid) > facts_.record_count) return nullptr;
    // The sequential reading goes on afterwards where it stood.
    const pdxcat::Session::Position resume = session_->tell();
    const GIntBig resume_fid = next_fid_;
    const bool resume_at_end = at_end_;

    const auto checkpoint = static_cast<size_t>((fid - 1) / kCheckpointStride);
    seek_to(std::min(checkpoint, checkpoints_.size() - 1));
    OGRFeature *found = nullptr;
    while (found == nullptr) {
        const GIntBig at = next_fid_;
        OGRFeature *feature = next_record();
        if (feature == nullptr) break;
        if (at == fid) {
            found = feature;
        } else {
            delete feature;
        }
    }

    session_->seek(resume);
    next_fid_ = resume_fid;
    at_end_ = resume_at_end;
    return found;
}

GIntBig ParadoxLayer::GetFeatureCount(int force) {
    if (m_poAttrQuery == nullptr) return static_cast<GIntBig>(facts_.record_count);
    return OGRLayer::GetFeatureCount(force);
}

int ParadoxLayer::TestCapability(const char *capability) {
    if (EQUAL(capability, OLCFastFeatureCount)) return m_poAttrQuery == nullptr;
    return EQUAL(capability, OLCRandomRead) || EQUAL(capability, OLCStringsAsUTF8);
}

OGRFeature *ParadoxLayer::to_feature(const pdxcat::Record &record) {
    auto *feature = new OGRFeature(defn_);
    feature->SetFID(next_fid_);
    const int count = std::min(static_cast<int>(record.cells.size()), defn_->GetFieldCount());
    for (int i = 0; i < count; ++i) set_cell(*feature, i, record.cells[static_cast<size_t>(i)]);
    return feature;
}

void ParadoxLayer::set_cell(OGRFeature &feature, int index, const Cell &cell) {
    const uintptr_t base = session_->date_base();
    switch (cell.kind) {
    case Cell::Kind::Empty: feature.SetFieldNull(index); return;
    case Cell::Kind::Short:
    case Cell::Kind::Long:
    case Cell::Kind::Logical: feature.SetField(index, cell.integer); return;
    case Cell::Kind::Number:
    case Cell::Kind::Money: feature.SetField(index, cell.number); return;
    case Cell::Kind::Bcd:
        if (options_.bcd_text) {
            feature.SetField(index, cell.bytes.c_str());
        } else {
            feature.SetField(index, CPLAtof(cell.bytes.c_str()));
        }
        return;
    case Cell::Kind::Date: {
        const pdxcat::CivilDate d = pdxcat::civil_date(cell.integer, base);
        feature.SetField(index, static_cast<int>(d.year), d.month, d.day);
        return;
    }
    case Cell::Kind::Time:
        if (cell.integer < 0 || cell.integer >= kMsPerDay) {
            feature.SetFieldNull(index);
            report_damage("a time cell outside the day (" + std::to_string(cell.integer) + " ms) is left empty");
        } else {
            set_time_of_day(feature, index, 0, 0, 0, cell.integer);
        }
        return;
    case Cell::Kind::Timestamp: {
        const std::optional<pdxcat::TimestampParts> parts = pdxcat::timestamp_parts(cell.number);
        if (!parts) {
            feature.SetFieldNull(index);
            report_damage("a timestamp cell out of every calendar's range is left empty");
            return;
        }
        const pdxcat::CivilDate d = pdxcat::civil_date(parts->day, base);
        set_time_of_day(feature, index, static_cast<int>(d.year), d.month, d.day, parts->ms_of_day);
        return;
    }
    case Cell::Kind::Text:
    case Cell::Kind::Label:
    case Cell::Kind::Memo:
        if (cell.bytes.empty()) {
            feature.SetFieldNull(index);
        } else {
            // pdxcat's text: decoded, a label without its padding.
            feature.SetField(index, pdxcat::to_value(cell, *decoder_, base).text.c_str());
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
