// The OGR driver PARADOX: a table is a dataset of one layer, a directory a
// dataset of one layer for each Paradox table in it.  GDAL loads it as the
// plugin gdal_PARADOX.so and calls GDALRegister_PARADOX.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gdal_priv.h"
#include "ogrsf_frmts.h"

#include "paradox_layer.h"
#include "error.h"
#include "recognise.h"
#include "table_file.h"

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
    "</OpenOptionList>";

bool ends_in_db(const std::string &name) {
    return name.size() > 3 && strcasecmp(name.c_str() + name.size() - 3, ".db") == 0;
}

// Whether the file at `path` is a table of a version the library reads: its
// header decides, not its name (an SQLite database ends in .db too).
bool is_paradox_table(const std::string &path) {
    const std::unique_ptr<pdxhost::RawFile> file = pdxhost::local_files().open(path);
    if (file == nullptr) return false;
    try {
        pdxhost::recognise(*file);
    } catch (const pdxhost::Error &) {
        return false;
    }
    return true;
}

// The .db files of `dir` that are Paradox tables, in name order.
std::vector<std::string> tables_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (ends_in_db(name) && is_paradox_table(dir + "/" + name)) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string stem(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

class ParadoxDataset final : public GDALDataset {
public:
    int GetLayerCount() override { return static_cast<int>(layers_.size()); }
    OGRLayer *GetLayer(int i) override {
        return i >= 0 && i < GetLayerCount() ? layers_[static_cast<size_t>(i)].get() : nullptr;
    }
    int TestCapability(const char *) override { return FALSE; }

    std::vector<std::unique_ptr<ParadoxLayer>> layers_;
};

bool is_local(const GDALOpenInfo *info) { return !STARTS_WITH(info->pszFilename, "/vsi"); }

int identify(GDALOpenInfo *info) {
    if (!is_local(info)) return FALSE;
    if (info->bIsDirectory) return !tables_in(info->pszFilename).empty();
    return info->fpL != nullptr && info->nHeaderBytes > 0 && is_paradox_table(info->pszFilename);
}

GDALDataset *open(GDALOpenInfo *info) {
    // A driver that only reads leaves update access to others, quietly: a
    // program that asks for it first (QGIS) then opens the table to read.
    if (info->eAccess == GA_Update || !identify(info)) return nullptr;
    const char *memos = CSLFetchNameValueDef(info->papszOpenOptions, "MEMOS", "WHOLE");
    const char *bcd = CSLFetchNameValueDef(info->papszOpenOptions, "BCD", "REAL");
    if (!EQUAL(memos, "WHOLE") && !EQUAL(memos, "PREVIEW")) {
        CPLError(CE_Failure, CPLE_IllegalArg, "PARADOX: MEMOS is WHOLE or PREVIEW, not %s", memos);
        return nullptr;
    }
    if (!EQUAL(bcd, "REAL") && !EQUAL(bcd, "TEXT")) {
        CPLError(CE_Failure, CPLE_IllegalArg, "PARADOX: BCD is REAL or TEXT, not %s", bcd);
        return nullptr;
    }
    TableOptions options;
    options.encoding = CSLFetchNameValueDef(info->papszOpenOptions, "ENCODING", "");
    options.whole = EQUAL(memos, "WHOLE");
    options.strict = CPLFetchBool(info->papszOpenOptions, "STRICT", false);
    options.bcd_text = EQUAL(bcd, "TEXT");

    auto dataset = std::make_unique<ParadoxDataset>();
    const std::string path = info->pszFilename;
    if (!info->bIsDirectory) {
        auto layer = ParadoxLayer::open(path, stem(path), options, CE_Failure);
        if (layer == nullptr) return nullptr;
        dataset->layers_.push_back(std::move(layer));
    } else {
        // One table that cannot be read leaves the others; a stem used twice
        // (A.db and a.DB) becomes NAME_2.
        std::map<std::string, int> uses;
        for (const std::string &name : tables_in(path)) {
            std::string layer_name = stem(name);
            if (const int n = ++uses[layer_name]; n > 1) layer_name += '_' + std::to_string(n);
            auto layer = ParadoxLayer::open(path + "/" + name, layer_name, options, CE_Warning);
            if (layer != nullptr) dataset->layers_.push_back(std::move(layer));
        }
        if (dataset->layers_.empty()) {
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
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "Paradox tables (pdxfilter)");
    driver->SetMetadataItem(GDAL_DMD_EXTENSION, "db");
    driver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST, pdxogr::kOpenOptions);
    driver->pfnIdentify = pdxogr::identify;
    driver->pfnOpen = pdxogr::open;
    GetGDALDriverManager()->RegisterDriver(driver);
}
