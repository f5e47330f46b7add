// The checksum every reader of the benchmark folds its values into, so that
// no reader's work can be optimised away and two readers of one table can be
// compared.
#pragma once

#include <cstdint>
#include <cstring>

namespace pdxbench {

struct Fold {
    uint64_t h = 0;

    // A rotate and an xor: cheap enough not to hide the reader's own cost.
    void add(uint64_t v) { h = ((h << 7) | (h >> 57)) ^ v; }
    void null() { add(0x6E756C6Cu); }
    void integer(int32_t v) { add(static_cast<uint32_t>(v)); }
    void real(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        add(bits);
    }
    // Eight bytes at a time, the last eight overlapping the word before them,
    // as a host that copies the text would take them.
    void text(const char *s, size_t n) {
        uint64_t sum = n;
        if (n >= 8) {
            for (size_t i = 0; i + 8 < n; i += 8) sum += word(s + i);
            sum += word(s + n - 8);
        } else {
            for (size_t i = 0; i < n; ++i) sum += uint64_t{static_cast<uint8_t>(s[i])} << (8 * i);
        }
        add(sum);
    }

private:
    static uint64_t word(const char *p) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
};

}  // namespace pdxbench
