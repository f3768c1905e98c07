// The header block of an HTTP message, as both the request reader and the
// response framing read it: where it ends, its lines, and the values of the
// headers that decide where the message's body ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace qv::proxy {

// Where the blank line that ends the header block is: the earlier of
// "\r\n\r\n" and "\n\n" (`at` npos while it has not arrived). Each later
// search looks only before what an earlier one found, so a block at the
// front of a large body costs a look at the block, not at the body.
struct HeadEnd {
  size_t at = std::string_view::npos;  // offset of the separator
  size_t sepLen = 0;
};
HeadEnd findHeadEnd(std::string_view bytes);
// Offset just past that blank line; npos while it has not arrived.
size_t headEnd(std::string_view bytes);

// One header line of a block (the start line excluded), without its line end.
struct HeadLine {
  std::string_view line;   // the whole line as sent
  std::string_view name;   // up to the colon (empty without one)
  std::string_view value;  // after the colon, blanks around it removed
  size_t offset = 0;       // of the line in the block
  bool folded = false;     // starts with a blank: a continuation of the line before
};

// Calls `each` for every header line of `head` (which may include its blank
// line, and stops there).
void forEachHeadLine(std::string_view head, const std::function<void(const HeadLine&)>& each);

// Whether `name` is `wanted` (letter case aside); a name with blanks before
// its colon is never equal, see hasPaddedName.
bool isHeader(const HeadLine& l, std::string_view wanted);
// Whether the line names `wanted` with blanks between the name and the colon
// ("Content-Length : 5"), which readers disagree about.
bool hasPaddedName(const HeadLine& l, std::string_view wanted);

// The decimal value of a Content-Length, or a list of equal ones ("5, 5"):
// false for anything else (no digits, other characters, a value past
// 2^62, unequal members).
bool parseLength(std::string_view value, uint64_t* out);

// Whether the last transfer coding of a Transfer-Encoding value list is
// "chunked", and whether "chunked" occurs before the last one.
struct Codings {
  bool chunkedLast = false;
  bool chunkedEarlier = false;
  bool empty = true;
};
void addCodings(std::string_view value, Codings& c);

}  // namespace qv::proxy
