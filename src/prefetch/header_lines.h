// Header lines of a request text edited in place: where the header block
// ends, finding a line by the start of its name, and removing a line with
// its line end. Bodies are never looked at, so a request body that happens to
// hold header-like text stays as it was sent.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::prefetch {

// Just past the line end of the last header line: the earlier of
// "\r\n\r\n" and "\n\n" decides; the whole text when neither occurs.
size_t headerBlockEnd(std::string_view text);

// The start of the first header line (after the request line, before `end`)
// that begins with `name` (any letter case); npos when there is none.
size_t findHeaderLine(std::string_view text, size_t end, std::string_view name);

// Removes from `pos` to the end of its line: the line ends after the first
// CR or LF, and the other one of the pair goes with it (a repeated identical
// character stays). The rest moves up; returns the number of bytes removed.
// The text is `length` bytes; nothing after it is touched.
size_t removeHeaderLine(char* text, size_t length, size_t pos);

}  // namespace qv::prefetch
