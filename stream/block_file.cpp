// The block layer: calls of the host's file object, results turned into 0 or -1.
#include <cstring>

#include "stream/char_stream.h"

namespace {

constexpr uint32_t kOpenArgument = 1;

}  // namespace

namespace pdx {

uint32_t block_file_size(BlockFile *file) {
    if (VwBlockSeek(file, 0, 2) != 0) return kUnknownFileSize;
    return VwBlockTell(file);  // all bits set when the tell fails
}

BlockFile *block_open(BlockFile *reference, const char *name, OpenWay way) {
    if (name[0] == '\0') return open_failed<BlockFile>();
    BlockFile *opened = nullptr;
    // A host that answers success without a file has opened nothing.
    if (way == OpenWay::PathThenSibling &&
        reference->open(&opened, PDX_BLOCK_OPEN_PATH, name, kOpenArgument) == 0 && opened != nullptr) {
        return opened;
    }
    const char *base = last_component(name);
    const size_t length = std::strlen(base);
    SiblingSpec sibling{};
    if (length >= sizeof sibling.name) return open_failed<BlockFile>();
    sibling.reference = reference;
    std::memcpy(sibling.name, base, length + 1);
    opened = nullptr;
    if (reference->open(&opened, PDX_BLOCK_OPEN_SIBLING, &sibling, kOpenArgument) == 0 && opened != nullptr) {
        return opened;
    }
    return open_failed<BlockFile>();
}

uint32_t block_read_on(BlockFile *file, uint8_t *dst, uint32_t wanted, bool *failed) {
    uint32_t total = 0;
    *failed = false;
    while (total < wanted) {
        uint16_t got = 0;
        if (VwBlockRead(file, dst + total, static_cast<uint16_t>(wanted - total), &got) != 0) {
            *failed = true;
            return total;
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

}  // namespace pdx

extern "C" {

BlockFile *VwBlockOpen(BlockFile *reference, const char *name, uint16_t /*flags*/) {
    return pdx::block_open(reference, name, pdx::OpenWay::PathThenSibling);
}

int VwBlockRead(BlockFile *file, void *buffer, uint16_t wanted, uint16_t *delivered) {
    uint32_t count = 0;
    const int status = file->read(file, buffer, wanted, &count);
    // A host that claims more than it was asked for is held to what was asked.
    *delivered = static_cast<uint16_t>(count < wanted ? count : wanted);
    return status == 0 ? 0 : -1;
}

int VwBlockSeek(BlockFile *file, uint32_t offset, uint16_t whence) {
    return file->seek(file, whence, offset) == 0 ? 0 : -1;
}

uint32_t VwBlockTell(BlockFile *file) {
    uint32_t position = 0;
    if (file->tell(file, &position) != 0) return ~uint32_t{0};
    return position;
}

int VwBlockClose(BlockFile *file) {
    file->close(file);
    return 0;
}

}  // extern "C"
