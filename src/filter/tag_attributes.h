// Reading and blanking attributes in the text of one HTML tag (from "<" to
// ">"): where an attribute's value starts, the two copy rules for values
// (plain, and limited to a size), and blanking an attribute or any run of
// page bytes in place so the page keeps its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::filter {

// Overwrites `count` bytes at `position` with spaces.
void blank(char* position, int32_t count);

inline bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
inline bool isQuote(char c) { return c == '"' || c == '\''; }
// The first position at or after `p` that is not white space.
inline size_t skipTagSpace(std::string_view tag, size_t p) {
  while (p < tag.size() && isTagSpace(tag[p])) ++p;
  return p;
}
// The tag's text without its closing ">".
inline std::string_view tagInner(std::string_view tag) {
  if (!tag.empty() && tag.back() == '>') tag.remove_suffix(1);
  return tag;
}

// Where the value of attribute `name` begins: the name is found anywhere in
// the tag ignoring case, the value starts after the first "=" that follows
// it, white space skipped. npos without the name or without a "=" after it.
size_t attributeValue(std::string_view tag, std::string_view name);

// The same for the first occurrence of `name` that is followed, after white
// space, by "=" (so "alt" inside "salt.gif" does not count).
size_t assignedValue(std::string_view tag, std::string_view name);

// The plain copy rule from `pos`: skips blanks and tabs and an optional
// opening quote, then copies up to the matching quote, a ">", or (unquoted)
// a blank, dropping CR, LF, "[" and "]". At most cap - 1 characters go to
// `out`, which is NUL-terminated; returns the number copied.
size_t plainValue(std::string_view tag, size_t pos, char* out, size_t cap);

// The limited copy rule: as the plain rule after skipping all white space,
// but stopping at either quote character, with at most n - 1 characters.
size_t limitedValue(std::string_view tag, size_t pos, char* out, size_t n);

// Blanks the first attribute `name` of the tag (its name, the "=", white
// space and the value; a quoted value ends after its closing quote or before
// a ">" met first, an unquoted one before white space or ">"). Returns false
// when the attribute is present without a "=", which ends such processing;
// true when it was blanked or is absent.
bool blankAttribute(char* tag, size_t length, std::string_view name);

}  // namespace qv::filter
