// The bytes a writer looks for in a value before it copies it: those it
// must quote or escape.
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

namespace pdxcat {

class ByteSet {
public:
    // These bytes, and those below `below` (0: none).
    constexpr ByteSet(std::initializer_list<char> bytes, unsigned char below = 0) {
        for (const char c : bytes) table_[static_cast<unsigned char>(c)] = true;
        for (unsigned c = 0; c < below; ++c) table_[c] = true;
    }

    bool has(char c) const { return table_[static_cast<unsigned char>(c)]; }

    // Whether `text` holds one of them: eight bytes looked up a step with
    // one branch, the last step over the last eight (some looked at twice).
    bool in(std::string_view text) const {
        const auto *b = reinterpret_cast<const unsigned char *>(text.data());
        const size_t n = text.size();
        if (n < 8) {
            bool hit = false;
            for (size_t i = 0; i < n; ++i) hit |= table_[b[i]];
            return hit;
        }
        for (size_t i = 0;; i += 8) {
            if (i + 8 > n) i = n - 8;
            if (any_of_eight(b + i)) return true;
            if (i + 8 == n) return false;
        }
    }

private:
    std::array<bool, 256> table_{};

    bool any_of_eight(const unsigned char *b) const {
        return (table_[b[0]] | table_[b[1]] | table_[b[2]] | table_[b[3]] | table_[b[4]] | table_[b[5]] |
                table_[b[6]] | table_[b[7]]) != 0;
    }
};

}  // namespace pdxcat
