// The file ids a host may pass to VwStreamOpen beyond the three of VwPdxId,
// which stays as it is for hosts that know only those.
#pragma once

#include <iterator>

#include "pdxfilter.h"

namespace pdx {

inline constexpr PdxIdEntry kMoreFileIds[] = {
    {PDX_FILE_ID_V5, 122, "Paradox Version 5"},
    {PDX_FILE_ID_V7, 122, "Paradox Version 7"},
};
inline constexpr uint16_t kMoreFileIdCount = std::size(kMoreFileIds);

}  // namespace pdx
