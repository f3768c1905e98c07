// What a tool window shows of a text that came from outside (a whois
// server's answer, HTTP headers, a host the user dropped): plain text only,
// valid UTF-8, with no control character a text box or status line could
// take for anything but text.
#pragma once

#include <string>
#include <string_view>

namespace qv::tools {

// U+FFFD, the replacement character, in UTF-8.
inline constexpr char kReplacement[] = "\xEF\xBF\xBD";

// `raw` as valid UTF-8: each invalid sequence (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, a code point past U+10FFFF)
// becomes one U+FFFD per maximal invalid part; each control character (C0,
// DEL and C1) other than CR, LF and TAB becomes U+FFFD too.
std::string plainText(std::string_view raw);
// The same for one line (a status line, a title): CR, LF and TAB become
// spaces as well.
std::string plainLine(std::string_view raw);

}  // namespace qv::tools
