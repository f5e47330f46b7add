// Block files over the host's file object, and buffered character streams
// over block files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdxfilter.h"

namespace pdx {

static_assert(offsetof(CharStream, key) == offsetof(CharStream, block) + sizeof(BlockFile *));
static_assert(offsetof(CharStream, keyFrom) == offsetof(CharStream, key) + 4);
static_assert(offsetof(CharStream, keyBlockSize) == offsetof(CharStream, key) + 8);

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
inline bool char_at_end(CharStream *s) {
    if (s->count > 0) return false;
    if (vxfilbuf(s) == kEndOfData) return true;
    ++s->count;
    --s->ptr;
    return false;
}

// True after a failed read of the file, until the next seek: the stream
// then stands at its end.
inline bool char_failed(const CharStream *s) { return s->ptr == nullptr; }

// The characters after the last '\\', '/' or ':', or the whole name.
inline const char *last_component(const char *name) {
    const char *start = name;
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
    }
    return start;
}

// A file's size, found by a seek to its end and a tell; kUnknownFileSize
// when the host cannot tell.  The file's position is left at its end.
inline constexpr uint32_t kUnknownFileSize = ~uint32_t{0};
uint32_t block_file_size(BlockFile *file);

// How a further file is looked for: by its name and then beside the
// reference file, or beside the reference file only.
enum class OpenWay { PathThenSibling, SiblingOnly };
BlockFile *block_open(BlockFile *reference, const char *name, OpenWay way);
CharStream *char_block_open(CharStream *reference, const char *name, OpenWay way);

// Reads up to `wanted` bytes (at most 65535) from the file's position,
// reading on after a short read.  What came before the end of the file or a
// failed read is kept; *failed says which ended it.
uint32_t block_read_on(BlockFile *file, uint8_t *dst, uint32_t wanted, bool *failed);

// The failure value of the opens: all bits set, not null.
template <typename T>
inline T *open_failed() {
    return reinterpret_cast<T *>(~uintptr_t{0});
}

// Takes n bytes into dst, in runs from the buffer, exactly as n getc steps
// would; a byte past the end of the data is stored as 0xFF.  The bytes
// that came from the file: fewer than n at its end or after a failed read.
uint32_t char_read_across(CharStream *s, uint8_t *dst, uint32_t n);

// True when the next n bytes lie wholly in the buffer.
inline bool char_in_buffer(const CharStream *s, uint32_t n) {
    return s->count > 0 && n <= static_cast<uint32_t>(s->count);
}

// Steps over n bytes of the buffer and gives where they lie; only when
// char_in_buffer(s, n).
inline const uint8_t *char_take(CharStream *s, uint32_t n) {
    const uint8_t *at = s->ptr;
    s->ptr += n;
    s->count = static_cast<int16_t>(s->count - static_cast<int16_t>(n));
    return at;
}

}  // namespace pdx
