// VwDoSpecial: the requests of the extensions, each answered only to its
// tag and only through a record that says its own size.
#include <array>
#include <cstring>
#include <iterator>

#include "base/file_ids.h"
#include "base/pdx_data.h"
#include "cells/types.h"
#include "reader/reader.h"
#include "stream/scramble.h"

namespace {

using namespace pdx;

// Built at compile time from the id column of kMoreFileIds, so PDX_REQ_FILE_IDS can hand out a
// pointer that stays valid as long as the library is loaded.
constexpr auto kFileIds = [] {
    std::array<uint16_t, kMoreFileIdCount> ids{};
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = kMoreFileIds[i].fileId;
    return ids;
}();

// The damage kinds as hosts tell them: the one place their words are
// written.  A host composes its lines from them (docs/host-guide.md).
constexpr PdxDamageInfo kDamageKinds[] = {
    {PDX_DAMAGE_BCD_DIGITS, PDX_DAMAGE_SCOPE_CELL, 0, "BCD cell", "BCD cells", "with a digit above 9, read as empty"},
    {PDX_DAMAGE_MEMO_CUT, PDX_DAMAGE_SCOPE_CELL, 0, "value", "values",
     "cut short by the end of the memo file, read as far as it goes"},
    {PDX_DAMAGE_MEMO_OUTSIDE, PDX_DAMAGE_SCOPE_CELL, 0, "value", "values", "outside the memo file, read as empty"},
    {PDX_DAMAGE_MEMO_MISMATCH, PDX_DAMAGE_SCOPE_CELL, 0, "value", "values",
     "whose length or modification number the memo file's entry does not match, read as empty"},
    {PDX_DAMAGE_MEMO_SHARED, PDX_DAMAGE_SCOPE_CELL, 0, "value", "values",
     "that other records gave already, past what the memo file holds, read as empty"},
    {PDX_DAMAGE_MEMO_MISSING, PDX_DAMAGE_SCOPE_CELL, 0, "value", "values",
     "memo and BLOB cells hold only what the table keeps of them"},
    {PDX_DAMAGE_MEMO_READ, PDX_DAMAGE_SCOPE_READ, 0, "value", "values",
     "whose read of the memo file failed, read as empty or cut short"},
    {PDX_DAMAGE_RECORD_CUT, PDX_DAMAGE_SCOPE_RECORD, 1, "record", "records", "the table file ends inside"},
    {PDX_DAMAGE_RECORD_PLACE, PDX_DAMAGE_SCOPE_RECORD, 0, "block", "blocks",
     "with records past the block's end; the reading goes on with the next block"},
    {PDX_DAMAGE_CHAIN_END, PDX_DAMAGE_SCOPE_CHAIN, 1, "block", "blocks", "the chain of blocks ends in"},
    {PDX_DAMAGE_CHAIN_LOOP, PDX_DAMAGE_SCOPE_CHAIN, 1, "block", "blocks", "the chain of blocks comes back to"},
    {PDX_DAMAGE_CHAIN_OUTSIDE, PDX_DAMAGE_SCOPE_CHAIN, 1, "block", "blocks",
     "the chain of blocks leads out of the file, to"},
    {PDX_DAMAGE_TABLE_READ, PDX_DAMAGE_SCOPE_READ, 1, "record", "records", "a read of the table file failed"},
};
// Entry k - 1 is kind k: a host indexes the table by kind.
constexpr bool kinds_in_order() {
    // For example, PDX_DAMAGE_RECORD_CUT stands at index 7 and so must have the value 8.
    for (size_t i = 0; i < std::size(kDamageKinds); ++i) {
        if (kDamageKinds[i].kind != i + 1) return false;
    }
    // The loop alone would accept a table that lacks its last rows. Comparing the length with the
    // last kind catches that, and a kind added after PDX_DAMAGE_TABLE_READ has to be named here
    // instead.
    return std::size(kDamageKinds) == PDX_DAMAGE_TABLE_READ;
}
static_assert(kinds_in_order());

// The result becomes the record's status. A refused request changes neither the other fields of
// the request nor the stream data, since each case makes its checks before its first write.
int32_t answer(PdxRequest &r) {
    switch (r.command) {
    case PDX_REQ_LEVEL: r.value = PDX_REQ_LEVEL_CURRENT; return PDX_REQ_DONE;
    case PDX_REQ_FILE_IDS:
        // The host gets a pointer to the library's own constant array, not a copy, and must not
        // free it.
        r.items = kFileIds.data();
        r.count = kFileIds.size();
        return PDX_REQ_DONE;
    case PDX_REQ_TYPES: {
        // type_infos counts in a size_t while the record's count has 32 bits, hence the local
        // variable and the cast.
        size_t count = 0;
        r.items = type_infos(&count);
        r.count = static_cast<uint32_t>(count);
        return PDX_REQ_DONE;
    }
    case PDX_REQ_VALUES:
        if (r.data == nullptr || table_busy(r.data)) return PDX_REQ_REFUSED;
        // The value is compared before it is narrowed to 16 bits below; the other way round, a
        // value with higher bits set could pass for a valid mode.
        if (r.value != PDX_VALUES_PREVIEW && r.value != PDX_VALUES_WHOLE) return PDX_REQ_REFUSED;
        r.data->valueMode = static_cast<uint16_t>(r.value);
        // This comes after the new mode is stored, because the record is all it is given to decide
        // from.
        choose_memo_file_use(r.data);
        return PDX_REQ_DONE;
    case PDX_REQ_DAMAGE:
        if (r.data == nullptr || table_busy(r.data)) return PDX_REQ_REFUSED;
        // Stored as given, null included; unlike VwSetSoRtn, nothing puts SODummy in the place of
        // a null.
        r.data->damageRoutine = r.routine;
        return PDX_REQ_DONE;
    case PDX_REQ_DAMAGE_KINDS:
        r.items = kDamageKinds;
        r.count = std::size(kDamageKinds);
        return PDX_REQ_DONE;
    case PDX_REQ_PASSWORD:
        if (r.data == nullptr || table_busy(r.data) || r.items == nullptr) return PDX_REQ_REFUSED;
        // The password is counted bytes, not a NUL-terminated string, so its length must be from 1
        // to kLongestPassword. A refusal keeps the check value set earlier.
        if (r.count == 0 || r.count > kLongestPassword) return PDX_REQ_REFUSED;
        // Only the result of password_check goes into the record, not the password's bytes.
        r.data->passwordCheck = password_check(static_cast<const uint8_t *>(r.items), r.count);
        return PDX_REQ_DONE;
    default: return PDX_REQ_REFUSED;
    }
}

}  // namespace

extern "C" void VwDoSpecial(uintptr_t tag, uintptr_t request, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    // A wrong tag or a null request returns without writing anything, status included. A host that
    // sets status to a value of its own beforehand can tell that no answer came.
    if (tag != PDX_SPECIAL_TAG || request == 0) return;
    auto *r = reinterpret_cast<PdxRequest *>(request);
    // The size first: a smaller record than this library's has no room for
    // what it would write.
    uint32_t size = 0;
    std::memcpy(&size, &r->size, sizeof size);
    // A larger record is accepted, and what lies past this library's PdxRequest is left alone. A
    // smaller one gets no status either.
    if (size < sizeof(PdxRequest)) return;
    r->status = answer(*r);
}
