// The OGR driver PARADOX: a table is a dataset of one layer, a directory a
// dataset of one layer for each Paradox table in it.  Files are read
// through GDAL's virtual files.  GDAL loads it as the plugin gdal_PARADOX.so
// and calls GDALRegister_PARADOX.
#include <strings.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gdal_priv.h"
#include "ogrsf_frmts.h"

#include "paradox_layer.h"
#include "error.h"
#include "recognise.h"
#include "table_file.h"
#include "virtual_files.h"

namespace pdxogr {

namespace {

constexpr char kOpenOptions[] =
    "<OpenOptionList>"
    "  <Option name='ENCODING' type='string' description='Code page of the text and field names, any name iconv "
    "knows (default: the one the header names, else CP437)'/>"
    "  <Option name='MEMOS' type='string-select' default='WHOLE' description='Memos whole and BLOBs as their bytes, "
    "or what a viewer previews: memos cut at 510 bytes, BLOBs as labels'>"
    "    <Value>WHOLE</Value><Value>PREVIEW</Value>"
    "  </Option>"
    "  <Option name='STRICT' type='boolean' default='NO' description='Damage is an error that ends the reading "
    "instead of a warning'/>"
    "  <Option name='BCD' type='string-select' default='REAL' description='BCD fields as reals, or as strings of "
    "their exact digits'>"
    "    <Value>REAL</Value><Value>TEXT</Value>"
    "  </Option>"
    "  <Option name='PASSWORD' type='string' description='The password of protected tables, the same for every "
    "table of the dataset'/>"
    "</OpenOptionList>";

bool ends_in_db(const std::string &name) {
    // The length test keeps the pointer from starting before the string. It also leaves out a file
    // named just ".db", since 3 > 3 is false. Case is ignored, so "A.DB" counts.
    return name.size() > 3 && strcasecmp(name.c_str() + name.size() - 3, ".db") == 0;
}

// Whether the file at `path` is a table of a version the library reads: its
// header decides, not its name (an SQLite database ends in .db too).
bool is_paradox_table(VirtualFiles &files, const std::string &path) {
    const std::unique_ptr<pdxhost::RawFile> file = files.open(path);
    if (file == nullptr) return false;
    try {
        pdxhost::recognise(*file);
    } catch (const pdxhost::Error &) {
        return false;
    }
    return true;
}

std::string stem(const std::string &path) {
    std::string name = CPLGetFilename(path.c_str());
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// A table, or the tables of a directory.  Those of a directory are known
// by their headers from the open on, and become layers as GDAL asks for
// them, in name order; one that cannot be read is reported then and not
// listed.
class ParadoxDataset final : public GDALDataset {
public:
    ParadoxDataset(const TableOptions &options, VirtualFiles files) : options_(options), files_(std::move(files)) {}

    // A table that would be the layer `name`.
    void add(const std::string &path, const std::string &name) { tables_.push_back({path, name, nullptr, false}); }
    // The layer of table `i`, opened the first time; nullptr after a
    // CPLError of `level` when the table cannot be read.
    ParadoxLayer *layer_of(size_t i, CPLErr level);

    // Honest: every table is opened (and closed again past OpenTables' limit).
    int GetLayerCount() override {
        listed_through(tables_.size());
        return static_cast<int>(listed_.size());
    }
    OGRLayer *GetLayer(int i) override {
        if (i < 0) return nullptr;
        listed_through(static_cast<size_t>(i) + 1);
        return static_cast<size_t>(i) < listed_.size() ? listed_[static_cast<size_t>(i)] : nullptr;
    }
    // Opens that table alone; the name as it is, else without regard to case.
    OGRLayer *GetLayerByName(const char *name) override;
    int TestCapability(const char *) override { return FALSE; }
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 6, 0)
    // The references between its tables that their .VAL files state, as
    // one-to-many relationships from the parent (left) to the child.
    std::vector<std::string> GetRelationshipNames(CSLConstList options = nullptr) const override;
    const GDALRelationship *GetRelationship(const std::string &name) const override;
#endif

private:
    struct Table {
        std::string path, name;
        std::unique_ptr<ParadoxLayer> layer;
        bool tried = false;
    };
    TableOptions options_;
    // Before the layers, which leave them as they go.
    VirtualFiles files_;
    OpenTables open_;
    std::vector<Table> tables_;
    std::vector<ParadoxLayer *> listed_;  // the layers of tables_[0, through_) that can be read
    size_t through_ = 0;

    // Opens tables in order until `wanted` layers are listed or none is left.
    void listed_through(size_t wanted);
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 6, 0)
    // Made at the first question, over every table that can be read.
    mutable std::optional<std::map<std::string, std::unique_ptr<GDALRelationship>>> relationships_;
    void find_relationships() const;
#endif
};

ParadoxLayer *ParadoxDataset::layer_of(size_t i, CPLErr level) {
    Table &table = tables_[i];
    if (!table.tried) {
        table.tried = true;
        table.layer = ParadoxLayer::open(table.path, table.name, options_, files_, open_, level);
    }
    return table.layer.get();
}

void ParadoxDataset::listed_through(size_t wanted) {
    for (; listed_.size() < wanted && through_ < tables_.size(); ++through_) {
        if (ParadoxLayer *layer = layer_of(through_, CE_Warning)) listed_.push_back(layer);
    }
}

OGRLayer *ParadoxDataset::GetLayerByName(const char *name) {
    if (name == nullptr) return nullptr;
    auto found = std::find_if(tables_.begin(), tables_.end(), [&](const Table &t) { return t.name == name; });
    if (found == tables_.end()) {
        found = std::find_if(tables_.begin(), tables_.end(), [&](const Table &t) { return EQUAL(t.name.c_str(), name); });
    }
    return found == tables_.end() ? nullptr : layer_of(static_cast<size_t>(found - tables_.begin()), CE_Warning);
}

#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 6, 0)
void ParadoxDataset::find_relationships() const {
    if (relationships_) return;
    auto &self = const_cast<ParadoxDataset &>(*this);  // the layers are opened as GDAL asks for them
    self.listed_through(tables_.size());
    relationships_.emplace();
    const auto layer_named = [&](const std::string &file) -> ParadoxLayer * {
        for (ParadoxLayer *layer : listed_) {
            if (EQUAL(CPLGetFilename(layer->path().c_str()), CPLGetFilename(file.c_str()))) return layer;
        }
        return nullptr;
    };
    for (ParadoxLayer *child : listed_) {
        const pdxhost::TableSchema &s = child->siblings();
        if (!s.checks) continue;
        for (const pdxhost::Reference &r : s.checks->references) {
            // The parent's name as stored; a path of another machine ends in it.
            std::string parent_file = r.parent;
            std::replace(parent_file.begin(), parent_file.end(), '\\', '/');
            ParadoxLayer *parent = layer_named(parent_file);
            if (parent == nullptr) continue;
            OGRFeatureDefn *mine = child->GetLayerDefn();
            OGRFeatureDefn *theirs = parent->GetLayerDefn();
            std::vector<std::string> left, right;
            bool known = true;
            for (size_t k = 0; k < r.fields.size(); ++k) {
                known &= r.fields[k] < mine->GetFieldCount() && r.parent_fields[k] < theirs->GetFieldCount();
                if (!known) break;
                right.push_back(mine->GetFieldDefn(r.fields[k])->GetNameRef());
                left.push_back(theirs->GetFieldDefn(r.parent_fields[k])->GetNameRef());
            }
            if (!known) continue;
            const std::string wanted = std::string(child->GetName()) + "_" + (r.name.empty() ? "reference" : r.name);
            std::string name = wanted;
            for (int n = 2; relationships_->count(name) != 0; ++n) name = wanted + "_" + std::to_string(n);
            auto relationship = std::make_unique<GDALRelationship>(name, parent->GetName(), child->GetName(),
                                                                   GRC_ONE_TO_MANY);
            relationship->SetLeftTableFields(left);
            relationship->SetRightTableFields(right);
            relationship->SetType(GRT_ASSOCIATION);
            relationship->SetRelatedTableType("features");
            relationships_->emplace(name, std::move(relationship));
        }
    }
}

std::vector<std::string> ParadoxDataset::GetRelationshipNames(CSLConstList) const {
    find_relationships();
    std::vector<std::string> names;
    for (const auto &[name, relationship] : *relationships_) names.push_back(name);
    return names;
}

const GDALRelationship *ParadoxDataset::GetRelationship(const std::string &name) const {
    find_relationships();
    const auto found = relationships_->find(name);
    return found == relationships_->end() ? nullptr : found->second.get();
}
#endif

// The .db files of `dir` that are Paradox tables, in name order.
std::vector<std::string> tables_in(VirtualFiles &files, const std::string &dir) {
    std::vector<std::string> entries, names;
    if (!files.entries(dir, entries)) return names;
    for (const std::string &name : entries) {
        if (ends_in_db(name) && is_paradox_table(files, CPLFormFilename(dir.c_str(), name.c_str(), nullptr))) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the file is a Paradox table, by the header GDAL has read; for a
// directory unsure, so that Open decides without every table of every
// directory being examined here.
int identify(GDALOpenInfo *info) {
    if (info->bIsDirectory) return GDAL_IDENTIFY_UNKNOWN;
    if (info->fpL == nullptr || info->nHeaderBytes <= 0) return FALSE;
    // GDAL reads the first kGdalHeader bytes: fewer are the whole file.
    constexpr int kGdalHeader = 1024;
    const uint64_t size = info->nHeaderBytes < kGdalHeader ? static_cast<uint64_t>(info->nHeaderBytes) : UINT64_MAX;
    try {
        pdxhost::recognise_header(info->pabyHeader, static_cast<size_t>(info->nHeaderBytes), size);
    } catch (const pdxhost::Error &) {
        return FALSE;
    }
    return TRUE;
}

// The open options; nullopt after a CPLError.
std::optional<TableOptions> table_options(char **open_options) {
    const char *memos = CSLFetchNameValueDef(open_options, "MEMOS", "WHOLE");
    const char *bcd = CSLFetchNameValueDef(open_options, "BCD", "REAL");
    if (!EQUAL(memos, "WHOLE") && !EQUAL(memos, "PREVIEW")) {
        CPLError(CE_Failure, CPLE_IllegalArg, "PARADOX: MEMOS is WHOLE or PREVIEW, not %s", memos);
        return std::nullopt;
    }
    if (!EQUAL(bcd, "REAL") && !EQUAL(bcd, "TEXT")) {
        CPLError(CE_Failure, CPLE_IllegalArg, "PARADOX: BCD is REAL or TEXT, not %s", bcd);
        return std::nullopt;
    }
    TableOptions options;
    options.encoding = CSLFetchNameValueDef(open_options, "ENCODING", "");
    options.whole = EQUAL(memos, "WHOLE");
    options.strict = CPLFetchBool(open_options, "STRICT", false);
    options.bcd_text = EQUAL(bcd, "TEXT");
    if (const char *password = CSLFetchNameValue(open_options, "PASSWORD")) options.password = password;
    return options;
}

GDALDataset *open(GDALOpenInfo *info) {
    // A driver that only reads leaves update access to others, quietly: a
    // program that asks for it first (QGIS) then opens the table to read.
    if (info->eAccess == GA_Update || identify(info) == FALSE) return nullptr;
    const std::string path = info->pszFilename;
    VirtualFiles files;
    const std::vector<std::string> names = info->bIsDirectory ? tables_in(files, path) : std::vector<std::string>{};
    if (info->bIsDirectory && names.empty()) return nullptr;
    const std::optional<TableOptions> options = table_options(info->papszOpenOptions);
    if (!options) return nullptr;

    auto dataset = std::make_unique<ParadoxDataset>(*options, std::move(files));
    if (!info->bIsDirectory) {
        dataset->add(path, stem(path));
        if (dataset->layer_of(0, CE_Failure) == nullptr) return nullptr;
    } else {
        // A stem used twice (A.db and A.DB) becomes NAME_2.
        std::map<std::string, int> uses;
        for (const std::string &name : names) {
            std::string layer_name = stem(name);
            if (const int n = ++uses[layer_name]; n > 1) layer_name += '_' + std::to_string(n);
            dataset->add(CPLFormFilename(path.c_str(), name.c_str(), nullptr), layer_name);
        }
        // One table that cannot be read leaves the others.
        if (dataset->GetLayer(0) == nullptr) {
            CPLError(CE_Failure, CPLE_OpenFailed, "PARADOX: %s: no table in it can be read", path.c_str());
            return nullptr;
        }
    }
    dataset->SetDescription(path.c_str());
    return dataset.release();
}

}  // namespace

}  // namespace pdxogr

extern "C" __attribute__((visibility("default"))) void GDALRegister_PARADOX() {
    if (!GDAL_CHECK_VERSION("PARADOX") || GDALGetDriverByName("PARADOX") != nullptr) return;
    auto *driver = new GDALDriver();
    driver->SetDescription("PARADOX");
    driver->SetMetadataItem(GDAL_DCAP_VECTOR, "YES");
    driver->SetMetadataItem(GDAL_DCAP_NONSPATIAL, "YES");
    driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Paradox tables (pdxfilter)");
    driver->SetMetadataItem(GDAL_DMD_EXTENSION, "db");
    driver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST, pdxogr::kOpenOptions);
    driver->pfnIdentify = pdxogr::identify;
    driver->pfnOpen = pdxogr::open;
    GetGDALDriverManager()->RegisterDriver(driver);
}
