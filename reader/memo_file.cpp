// The memo file is held open as a stream in memoStream for one reading run.
#include "reader/reader.h"
#include "stream/char_stream.h"
#include "stream/scramble.h"

namespace pdx {

int pdx_open_up(const char *name, PdxData *d) {
    d->memoStream = char_block_open(d->tableStream, name,
                                    d->memoBesideTable != 0 ? OpenWay::SiblingOnly
                                                            : OpenWay::PathThenSibling);
    if (d->memoStream == open_failed<CharStream>()) return -1;
    // A protected table's memo file is scrambled from its first byte on.
    if (d->tableStream->key != 0) char_set_key(d->memoStream, d->tableStream->key, 0, 0);
    return 0;
}

int pdx_close_up(PdxData *d) {
    VwCharBlockClose(d->memoStream);
    return 0;
}

}  // namespace pdx
