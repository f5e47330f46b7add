// GDAL's virtual files (/vsizip/, /vsimem/, /vsicurl/, and the local files
// through them) as the host layer's FileSystem: a table and its memo file
// are read wherever GDAL reads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "table_file.h"

namespace pdxogr {

// One for each dataset: it lists a directory once, so that the memo files
// of a directory's tables are matched to them without a listing each (the
// library asks for orders.Mb beside orders.db).
class VirtualFiles final : public pdxhost::FileSystem {
public:
    std::unique_ptr<pdxhost::RawFile> open(const std::string &path) override;
    bool entries(const std::string &dir, std::vector<std::string> &names) override;
    // A name not found as it is is looked for in its directory's listing.
    bool ignores_case() const override { return false; }

private:
    std::map<std::string, std::vector<std::string>> listed_;
};

}  // namespace pdxogr
