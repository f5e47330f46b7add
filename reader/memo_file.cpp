// The memo file is held open as a stream in memoStream for one reading run.
#include "reader/reader.h"
#include "stream/char_stream.h"

namespace pdx {

int pdx_open_up(const char *name, PdxData *d) {
    d->memoStream = VwCharBlockOpen(d->tableStream, name, 0);
    return d->memoStream == open_failed<CharStream>() ? -1 : 0;
}

int pdx_close_up(PdxData *d) {
    VwCharBlockClose(d->memoStream);
    return 0;
}

}  // namespace pdx
