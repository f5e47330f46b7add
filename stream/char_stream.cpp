// Buffered character streams over block files.
#include "stream/char_stream.h"

#include <cstdlib>
#include <cstring>

#include "base/pdx_data.h"
#include "stream/scramble.h"

namespace pdx {

CharStream *char_block_open(CharStream *reference, const char *name, OpenWay way) {
    BlockFile *file = block_open(reference->block, name, way);
    if (file == open_failed<BlockFile>()) return open_failed<CharStream>();
    CharStream *s = VwBlockToChar(file);
    if (s == nullptr) {
        // The file is ours until a stream holds it: close it, or it leaks.
        VwBlockClose(file);
        return open_failed<CharStream>();
    }
    return s;
}

uint32_t char_read_across(CharStream *s, uint8_t *dst, uint32_t n) {
    const uint32_t wanted = n;
    while (n > 0) {
        if (s->count <= 0) {
            const int c = vxfilbuf(s);
            if (c == kEndOfData) {
                std::memset(dst, 0xFF, n);
                return wanted - n;
            }
            *dst++ = static_cast<uint8_t>(c);
            --n;
            continue;
        }
        const uint32_t avail = static_cast<uint32_t>(s->count);
        const uint32_t run = n < avail ? n : avail;
        std::memcpy(dst, s->ptr, run);
        dst += run;
        s->ptr += run;
        s->count = static_cast<int16_t>(avail - run);
        n -= run;
    }
    return wanted;
}

}  // namespace pdx

extern "C" {

CharStream *VwBlockToChar(BlockFile *file) {
    auto *s = static_cast<CharStream *>(std::malloc(sizeof(CharStream)));
    if (s == nullptr) return nullptr;
    s->count = 0;
    s->bufLen = 0;
    s->bufPos = 0;
    s->ptr = s->buffer;
    s->block = file;
    s->key = 0;
    s->keyFrom = 0;
    s->keyBlockSize = 0;
    return s;
}

BlockFile *VwCharToBlock(CharStream *stream) {
    BlockFile *file = stream->block;
    std::free(stream);
    return file;
}

uint32_t VwCharTell(CharStream *s) { return pdx::char_tell(s); }

int vxfilbuf(CharStream *s) {
    // A failed read leaves the stream at its end until the next seek: read
    // again from the same place, the bytes would come out shifted against
    // what was already taken as missing.
    if (s->ptr == nullptr) {
        s->count = 0;
        return pdx::kEndOfData;
    }
    if (s->key != 0) return pdx::keyed_refill(s);
    s->bufPos += s->bufLen;
    // Something else may have moved the file since the last refill: the host,
    // or a seek from the end whose target was in the buffer.  A read from
    // elsewhere would deliver other bytes, so a failed seek counts as a
    // failed read.
    uint32_t at = 0;
    const bool placed = (s->block->tell(s->block, &at) == 0 && at == s->bufPos) ||
                        s->block->seek(s->block, 0, s->bufPos) == 0;
    uint32_t got = 0;
    if (!placed || s->block->read(s->block, s->buffer, PDX_STREAM_BUFFER_SIZE, &got) != 0) {
        s->bufLen = 0;
        s->count = 0;
        s->ptr = nullptr;
        return pdx::kEndOfData;
    }
    // A host that delivers more than it was asked for is held to the buffer.
    s->bufLen = got < PDX_STREAM_BUFFER_SIZE ? got : PDX_STREAM_BUFFER_SIZE;
    if (s->bufLen == 0) {
        s->count = 0;
        return pdx::kEndOfData;
    }
    s->count = static_cast<int16_t>(s->bufLen - 1);
    s->ptr = s->buffer + 1;
    return s->buffer[0];
}

int VwCharSeek(CharStream *s, uint32_t offset, int whence) {
    uint32_t target = offset;
    switch (static_cast<int16_t>(whence)) {
    case 1:
        target = offset + VwCharTell(s);
        break;
    case 2: {
        if (s->block->seek(s->block, 2, offset) != 0) return -1;
        if (s->block->tell(s->block, &target) != 0) return -1;
        break;
    }
    default:
        break;
    }
    if (target >= s->bufPos && target - s->bufPos < s->bufLen) {
        const uint32_t into = target - s->bufPos;
        s->count = static_cast<int16_t>(s->bufLen - into);
        s->ptr = s->buffer + into;
        return 0;
    }
    s->bufLen = 0;
    s->count = 0;
    s->ptr = s->buffer;  // a seek ends the state of a failed read
    const int status = s->block->seek(s->block, 0, target);
    s->bufPos = target;
    return status == 0 ? 0 : -1;
}

CharStream *VwCharBlockOpen(CharStream *reference, const char *name, uint16_t /*flags*/) {
    return pdx::char_block_open(reference, name, pdx::OpenWay::PathThenSibling);
}

int VwCharBlockClose(CharStream *stream) {
    VwBlockClose(VwCharToBlock(stream));
    return 0;
}

uint16_t fget_short(PdxData *data) {
    const int b0 = pdx::VwCharGetc(data->tableStream);
    const int b1 = pdx::VwCharGetc(data->tableStream);
    return static_cast<uint16_t>(b0 + 256 * b1);
}

}  // extern "C"
