// VwDoSpecial: the requests of the extensions, each answered only to its
// tag and only through a record that says its own size.
#include <array>
#include <cstring>

#include "base/file_ids.h"
#include "base/pdx_data.h"
#include "cells/types.h"
#include "reader/reader.h"

namespace {

using namespace pdx;

constexpr auto kFileIds = [] {
    std::array<uint16_t, kMoreFileIdCount> ids{};
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = kMoreFileIds[i].fileId;
    return ids;
}();

int32_t answer(PdxRequest &r) {
    switch (r.command) {
    case PDX_REQ_LEVEL: r.value = PDX_REQ_LEVEL_CURRENT; return PDX_REQ_DONE;
    case PDX_REQ_FILE_IDS:
        r.items = kFileIds.data();
        r.count = kFileIds.size();
        return PDX_REQ_DONE;
    case PDX_REQ_TYPES: {
        size_t count = 0;
        r.items = type_infos(&count);
        r.count = static_cast<uint32_t>(count);
        return PDX_REQ_DONE;
    }
    case PDX_REQ_VALUES:
        if (r.data == nullptr || table_busy(r.data)) return PDX_REQ_REFUSED;
        if (r.value != PDX_VALUES_PREVIEW && r.value != PDX_VALUES_WHOLE) return PDX_REQ_REFUSED;
        r.data->valueMode = static_cast<uint16_t>(r.value);
        choose_memo_file_use(r.data);
        return PDX_REQ_DONE;
    case PDX_REQ_DAMAGE:
        if (r.data == nullptr || table_busy(r.data)) return PDX_REQ_REFUSED;
        r.data->damageRoutine = r.routine;
        return PDX_REQ_DONE;
    default: return PDX_REQ_REFUSED;
    }
}

}  // namespace

extern "C" void VwDoSpecial(uintptr_t tag, uintptr_t request, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    if (tag != PDX_SPECIAL_TAG || request == 0) return;
    auto *r = reinterpret_cast<PdxRequest *>(request);
    // The size first: a smaller record than this library's has no room for
    // what it would write.
    uint32_t size = 0;
    std::memcpy(&size, &r->size, sizeof size);
    if (size < sizeof(PdxRequest)) return;
    r->status = answer(*r);
}
