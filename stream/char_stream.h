// Block files over the host's file object, and buffered character streams
// over block files.
#pragma once

#include <cstdint>
#include <cstring>

#include "pdxfilter.h"

namespace pdx {

inline constexpr int kEndOfData = -1;

// The getc step, expanded at each use: a decrement, a sign test and a
// pointer step; the host is called only when the buffer runs empty.
inline int VwCharGetc(CharStream *s) {
    s->count = static_cast<int16_t>(s->count - 1);
    if (s->count >= 0) return *s->ptr++;
    return vxfilbuf(s);
}

// The stream position: the offset of the next byte to be read.
inline uint32_t char_tell(const CharStream *s) {
    return s->bufPos + s->bufLen - static_cast<uint32_t>(static_cast<int32_t>(s->count));
}

// True when no byte is left at the stream's position.  Costs nothing while
// the buffer holds bytes; otherwise it refills, and keeps the byte it got.
inline bool VwCharAtEnd(CharStream *s) {
    if (s->count > 0) return false;
    if (vxfilbuf(s) == kEndOfData) return true;
    ++s->count;
    --s->ptr;
    return false;
}

// True after a failed read of the file, until the next seek: the stream
// then stands at its end.
inline bool char_failed(const CharStream *s) { return s->ptr == nullptr; }

// Discards n bytes, in runs from the buffer.
inline void VwCharSkip(CharStream *s, uint32_t n) {
    while (n > 0) {
        if (s->count <= 0) {
            if (vxfilbuf(s) == kEndOfData) return;  // every further byte is -1
            --n;
            continue;
        }
        const uint32_t run = n < static_cast<uint32_t>(s->count) ? n : static_cast<uint32_t>(s->count);
        s->ptr += run;
        s->count = static_cast<int16_t>(s->count - static_cast<int16_t>(run));
        n -= run;
    }
}

// The characters after the last '\\', '/' or ':', or the whole name.
inline const char *last_component(const char *name) {
    const char *start = name;
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
    }
    return start;
}

// How a further file is looked for: by its name and then beside the
// reference file, or beside the reference file only.
enum class OpenWay { PathThenSibling, SiblingOnly };
BlockFile *block_open(BlockFile *reference, const char *name, OpenWay way);
CharStream *char_block_open(CharStream *reference, const char *name, OpenWay way);

// The failure value of the opens: all bits set, not null.
template <typename T>
inline T *open_failed() {
    return reinterpret_cast<T *>(~uintptr_t{0});
}

// Takes n bytes into dst, in runs from the buffer, exactly as n getc steps
// would; a byte past the end of the data is stored as 0xFF.
void char_read_across(CharStream *s, uint8_t *dst, uint32_t n);

// Nearly every read lies wholly in the buffer: one copy, a few moves when n
// is a constant.  A read across the end of the buffer goes out of line.
inline void VwCharRead(CharStream *s, uint8_t *dst, uint32_t n) {
    if (s->count > 0 && n <= static_cast<uint32_t>(s->count)) {
        std::memcpy(dst, s->ptr, n);
        s->ptr += n;
        s->count = static_cast<int16_t>(s->count - static_cast<int16_t>(n));
        return;
    }
    char_read_across(s, dst, n);
}

}  // namespace pdx
