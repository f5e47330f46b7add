#include "code_page_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "code_page.h"

namespace pdxhost {

namespace {

// Enough text to tell, and a bound on the work of a table of ASCII text.
constexpr size_t kSampleBytes = 64 * 1024;
constexpr size_t kSeenBytes = 8 * 1024 * 1024;
// Fewer words past ASCII than this tell nothing.
constexpr size_t kFewestWords = 12;
// The code pages a table's text is tried in, the likelier first.
constexpr const char *kCandidates[] = {"CP1252", "CP1251", "CP866", "CP850", "CP437", "CP1250", "CP1253"};

enum class Script : uint8_t { None, Latin, Cyrillic, Greek };

struct Letter {
    Script script = Script::None;
    bool upper = false;
};

Letter letter_of(uint32_t c) {
    if (c >= 'a' && c <= 'z') return {Script::Latin, false};
    if (c >= 'A' && c <= 'Z') return {Script::Latin, true};
    if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) return {Script::Latin, c <= 0xDE};
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs its letters upper first, from an even code
        // point but between U+0139 and U+0148 and past U+0178.
        if (c == 0x138 || c == 0x149 || c == 0x17F) return {Script::Latin, false};
        const bool odd_first = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        return {Script::Latin, c == 0x178 || (c % 2 == 1) == odd_first};
    }
    if (c == 0x386 || (c >= 0x388 && c <= 0x3AB)) return {Script::Greek, true};
    if (c >= 0x3AC && c <= 0x3CE) return {Script::Greek, false};
    if (c >= 0x400 && c <= 0x42F) return {Script::Cyrillic, true};
    if (c >= 0x430 && c <= 0x45F) return {Script::Cyrillic, false};
    if (c == 0x490 || c == 0x491) return {Script::Cyrillic, c == 0x490};
    return {};
}

bool word_byte(unsigned char b) { return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// Whether one word, as `table` decodes it, is a word: letters of one
// script, in one case or capitalised; and, in Latin script, not mostly
// letters past ASCII, as no Western language writes.
bool plausible(const Letter *letters, size_t n, size_t past_ascii) {
    size_t upper = 0;
    for (size_t i = 0; i < n; ++i) {
        if (letters[i].script == Script::None || letters[i].script != letters[0].script) return false;
        upper += letters[i].upper;
    }
    if (upper != 0 && upper != n && !(upper == 1 && letters[0].upper)) return false;
    return letters[0].script != Script::Latin || n < 4 || past_ascii * 2 <= n;
}

struct Score {
    size_t words = 0;  // words of three letters or more, one past ASCII
    size_t implausible = 0;
};

Score score(const std::string &sample, const SingleByteTable &table) {
    Score s;
    Letter letters[256];
    bool high[256];
    size_t i = 0;
    while (i < sample.size()) {
        const auto at = [&](size_t k) { return static_cast<unsigned char>(sample[k]); };
        if (!word_byte(at(i))) {
            ++i;
            continue;
        }
        size_t n = 0;
        for (; i < sample.size() && word_byte(at(i)); ++i) {
            if (n == std::size(letters)) continue;  // a longer run is judged by its start
            letters[n] = letter_of(at(i) < 0x80 ? at(i) : table[at(i)]);
            high[n++] = at(i) >= 0x80;
        }
        // Quotes, dashes and spaces past ASCII about a word are not in it.
        size_t first = 0;
        while (first < n && letters[first].script == Script::None) ++first;
        while (n > first && letters[n - 1].script == Script::None) --n;
        const size_t past_ascii = static_cast<size_t>(std::count(high + first, high + n, true));
        if (n - first < 3 || past_ascii == 0) continue;
        ++s.words;
        s.implausible += !plausible(letters + first, n - first, past_ascii);
    }
    return s;
}

}  // namespace

namespace {

// Whether a byte of `bytes` is past ASCII, looked at eight at a time: the
// check sees every text of a table.
bool past_ascii(std::string_view bytes) {
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    const char *p = bytes.data();
    const size_t n = bytes.size();
    uint64_t high = 0, word;
    if (n < 8) {
        for (size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
        return (high & 0x80) != 0;
    }
    for (size_t i = 0; i + 8 <= n; i += 8) {
        std::memcpy(&word, p + i, 8);
        high |= word;
    }
    std::memcpy(&word, p + n - 8, 8);  // the last eight, over what the loop saw
    return ((high | word) & kHighBits) != 0;
}

}  // namespace

bool CodePageCheck::see(std::string_view bytes) {
    seen_ += bytes.size();
    if (past_ascii(bytes)) {
        sample_ += ' ';
        sample_.append(bytes.substr(0, kSampleBytes - std::min(kSampleBytes, sample_.size())));
    }
    return sample_.size() < kSampleBytes && seen_ < kSeenBytes;
}

std::string CodePageCheck::likely() const {
    const SingleByteTable *own = single_byte_table(encoding_);
    if (own == nullptr) return {};
    const Score as_is = score(sample_, *own);
    // Half its words or more are not words as the text is read...
    if (as_is.words < kFewestWords || as_is.implausible * 2 < as_is.words) return {};
    std::string best;
    double best_share = 1;
    for (const char *candidate : kCandidates) {
        const SingleByteTable *table = candidate == encoding_ ? nullptr : single_byte_table(candidate);
        if (table == nullptr) continue;
        const Score s = score(sample_, *table);
        if (s.words < kFewestWords) continue;
        const double share = static_cast<double>(s.implausible) / static_cast<double>(s.words);
        if (share < best_share) best = candidate, best_share = share;
    }
    // ... and nine in ten or more are in another code page.
    return best_share <= 0.1 ? best : std::string();
}

std::string CodePageCheck::note() const {
    const std::string page = likely();
    if (page.empty()) return {};
    return "its text reads as " + page + ", not as " + encoding_ + " (the code page it is read in): --encoding " +
           page + " reads it so";
}

}  // namespace pdxhost
