// Whether a table's text reads as words in the code page it is decoded
// with, or only in another: a table that names CP437 (or none) and holds
// CP866 text shows it as strings of symbols and accents.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pdxhost {

class CodePageCheck {
public:
    // `encoding`: the code page the text is decoded with.
    explicit CodePageCheck(std::string encoding) : encoding_(std::move(encoding)) {}

    // Takes in the bytes of one text; false once it has seen enough.
    bool see(std::string_view bytes);

    // The code page the text reads as, when its words are not words in the
    // one it is decoded with and are in that one; empty when the text is
    // plain ASCII, too short to tell, or reads well enough as it is.
    std::string likely() const;

    // The line a host shows for likely(), naming the option that reads the
    // text so; empty when likely() is.
    std::string note() const;

private:
    std::string encoding_;
    std::string sample_;  // the texts that hold a byte past ASCII, each after a space
    size_t seen_ = 0;     // the bytes of every text taken in
};

}  // namespace pdxhost
