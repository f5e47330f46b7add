// The data objects a host may read: the file ids, the BLOB labels and the
// offset of initData.
#include <cstddef>

#include "base/pdx_data.h"

extern "C" {

const PdxIdEntry VwPdxId[10] = {
    {PDX_FILE_ID_V3, 122, "Paradox Version 2/3"},
    {PDX_FILE_ID_V35, 122, "Paradox Version 3.5"},
    {PDX_FILE_ID_V4, 122, "Paradox Version 4"},
};

const char PdxInit[3][19] = {
    "<BLOB Binary>    ",
    "<BLOB OLE Object>",
    "<BLOB Graphic>   ",
};

const uint32_t InitDataOffset = offsetof(PdxData, initData);

}  // extern "C"

static_assert(sizeof(VwPdxId) == 440);
static_assert(sizeof(PdxInit) == PDX_INIT_SIZE);
