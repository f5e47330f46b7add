// Text made safe for the pages: every value is escaped where it is put in,
// and every name in a link is percent-encoded, so that nothing a table
// holds is read as markup or as part of a path.
#pragma once

#include <string>
#include <string_view>

namespace pdxview {

// `text` as HTML text or a quoted attribute's value: & < > " ' escaped, a
// byte that starts no valid UTF-8 character and a control character other
// than tab, LF and CR shown as U+FFFD, so that the page is valid UTF-8.
void append_escaped(std::string &out, std::string_view text);
std::string escaped(std::string_view text);

// Every byte but letters, digits and - . _ ~ as %XX: a path segment, a
// query value, or a file name in a Content-Disposition header's filename*.
std::string url_encoded(std::string_view text);

}  // namespace pdxview
