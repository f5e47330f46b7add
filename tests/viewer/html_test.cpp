// The pages' escaping: what markup, quotes, control bytes and every kind of
// broken UTF-8 become, and the names in links.
#include <gtest/gtest.h>

#include <string>

#include "html.h"

namespace {

constexpr char kBad[] = "\xEF\xBF\xBD";  // U+FFFD

// Broken input costs one U+FFFD for each unusable byte, not one for the whole sequence: E2 82 at
// the end of the text gives two, F4 90 80 80 gives four. ASCII after a lone lead byte is not
// swallowed, so C3 before a bracket gives one U+FFFD and then the escaped bracket.
TEST(Html, EscapesMarkupAndMendsWhatIsNoUtf8) {
    const struct {
        const char *what;
        // The row with a zero byte gives its length, since a string built from the bare literal
        // would end there.
        std::string in, out;
    } cases[] = {
        {"markup", "<script>a & b</script>", "&lt;script&gt;a &amp; b&lt;/script&gt;"},
        {"quotes", "\"it's\"", "&quot;it&#39;s&quot;"},
        {"an entity stays text", "&amp;", "&amp;amp;"},
        {"tab, LF and CR kept", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"a zero byte", std::string("a\0b", 3), std::string("a") + kBad + "b"},
        {"other controls and DEL", "\x01\x1b\x7f", std::string(kBad) + kBad + kBad},
        {"valid UTF-8 of every length", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x90\x9F", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x90\x9F"},
        {"a lone continuation byte", "a\x80z", std::string("a") + kBad + "z"},
        {"a lead byte cut by the end", "a\xE2\x82", std::string("a") + kBad + kBad},
        {"a lead byte before ASCII", "\xC3<", std::string(kBad) + "&lt;"},
        {"an overlong slash", "\xC0\xAF", std::string(kBad) + kBad},
        {"an overlong three-byte form", "\xE0\x80\xAF", std::string(kBad) + kBad + kBad},
        {"a surrogate", "\xED\xA0\x80", std::string(kBad) + kBad + kBad},
        {"past U+10FFFF", "\xF4\x90\x80\x80", std::string(kBad) + kBad + kBad + kBad},
        {"bytes no UTF-8 has", "\xFE\xFF", std::string(kBad) + kBad},
    };
    for (const auto &c : cases) EXPECT_EQ(pdxview::escaped(c.in), c.out) << c.what;
}

// Dots stay but the slash becomes %2F, so a name such as ../a cannot add a path segment to a link.
TEST(Html, LinksCarryEveryOtherByteEncoded) {
    EXPECT_EQ(pdxview::url_encoded("biolife-2_x.y~"), "biolife-2_x.y~");
    EXPECT_EQ(pdxview::url_encoded("../a b/%?&#\"<"), "..%2Fa%20b%2F%25%3F%26%23%22%3C");
    EXPECT_EQ(pdxview::url_encoded(std::string("\xFF\0", 2)), "%FF%00");
}

}  // namespace
