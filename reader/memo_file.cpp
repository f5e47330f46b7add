// The memo file is held open as a stream in memoStream for one reading run.
#include "reader/reader.h"
#include "stream/char_stream.h"

namespace pdx {

int pdx_open_up(const char *name, PdxData *d) {
    d->memoStream = char_block_open(d->tableStream, name,
                                    d->memoBesideTable != 0 ? OpenWay::SiblingOnly
                                                            : OpenWay::PathThenSibling);
    return d->memoStream == open_failed<CharStream>() ? -1 : 0;
}

int pdx_close_up(PdxData *d) {
    VwCharBlockClose(d->memoStream);
    return 0;
}

}  // namespace pdx
