// The bytes a writer looks for in a value before it copies it: those it
// must quote or escape.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace pdxcat {

class ByteSet {
public:
    // Up to eight bytes, and those below `below` (at most 0x80; 0: none).
    constexpr ByteSet(std::initializer_list<char> bytes, unsigned char below = 0) : below_(kOnes * below) {
        for (const char c : bytes) {
            table_[static_cast<unsigned char>(c)] = true;
            if (count_ < words_.size()) words_[count_++] = kOnes * static_cast<unsigned char>(c);
        }
        for (unsigned c = 0; c < below; ++c) table_[c] = true;
    }

    bool has(char c) const { return table_[static_cast<unsigned char>(c)]; }

    // Whether `text` holds one of them: eight bytes a step, exact (a word
    // has a zero byte exactly when (w - 0x01..01) & ~w & 0x80..80 is not
    // zero), the last few by the table.
    bool in(std::string_view text) const {
        size_t i = 0;
        for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
            uint64_t w;
            std::memcpy(&w, text.data() + i, sizeof w);
            uint64_t hit = below_ != 0 ? (w - below_) & ~w & kHighs : 0;
            for (size_t b = 0; b < count_; ++b) {
                const uint64_t x = w ^ words_[b];
                hit |= (x - kOnes) & ~x & kHighs;
            }
            if (hit != 0) return true;
        }
        for (; i < text.size(); ++i) {
            if (has(text[i])) return true;
        }
        return false;
    }

private:
    static constexpr uint64_t kOnes = 0x0101010101010101u;
    static constexpr uint64_t kHighs = 0x8080808080808080u;

    std::array<bool, 256> table_{};
    std::array<uint64_t, 8> words_{};  // each byte in every lane
    size_t count_ = 0;
    uint64_t below_;
};

}  // namespace pdxcat
