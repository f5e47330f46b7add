// The files beside a table, read by the host layer: the input is read as
// a .VAL of a table of three fields, and as an index file whose tree is
// walked from its root, every level, as a keyed lookup walks it.  Nothing
// read may reach past the input; a damaged file ends with a reason.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/siblings.h"

namespace {

constexpr size_t kMaxInput = 1u << 16;
constexpr int kMostBlocks = 64;  // of one walk: bounded as a lookup is by the levels

class InputFile final : public pdxhost::RawFile {
public:
    InputFile(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    int64_t read_at(void *out, size_t wanted, uint64_t offset) override {
        if (offset >= size_) return 0;
        const auto n = static_cast<size_t>(std::min<uint64_t>(wanted, size_ - offset));
        std::memcpy(out, data_ + offset, n);
        return static_cast<int64_t>(n);
    }
    bool facts(pdxhost::platform::FileFacts &facts) override {
        facts = {};
        facts.regular = true;
        facts.size = size_;
        return true;
    }

private:
    const uint8_t *data_;
    size_t size_;
};

void require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    pdxhost::Checks checks;
    pdxhost::read_checks({reinterpret_cast<const char *>(data), size}, {"OrderNo", "CustNo", "Qty"}, checks);
    for (const auto &c : checks.fields) require(c.field < 3 && (!c.minimum || c.minimum->size() <= 255));
    for (const auto &r : checks.references) {
        require(!r.fields.empty() && r.fields.size() == r.parent_fields.size());
        for (const uint16_t f : r.fields) require(f < 3);
    }

    pdxhost::IndexFile index(std::make_unique<InputFile>(data, size), "input", 1);
    std::vector<pdxhost::IndexEntry> entries;
    uint16_t block = index.header().root_block;
    for (int walked = 0; walked < kMostBlocks && index.read_block(block, entries) && !entries.empty(); ++walked) {
        for (const auto &e : entries) require(e.key.size() + 6 == index.header().record_size);
        block = entries[static_cast<size_t>(walked) % entries.size()].block;
    }
    return 0;
}
