// Case-insensitive matching over single-byte text. Only ASCII letters fold;
// other bytes compare exactly, as the rest of the program treats text.
#include "common/text_search.h"

#include <cstring>

namespace qv {
namespace {

inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

size_t findNoCase(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return 0;
  if (pattern.size() > text.size()) return npos;
  // Candidates are found with memchr, once for each spelling of the first
  // byte: much faster than looking at every byte, and this runs over every
  // header block many times.
  const char* base = text.data();
  const size_t span = text.size() - pattern.size() + 1;  // positions a match may start at
  const unsigned char lower = fold(static_cast<unsigned char>(pattern[0]));
  const unsigned char upper = (lower >= 'a' && lower <= 'z') ? static_cast<unsigned char>(lower - 32) : lower;
  const std::string_view rest = pattern.substr(1);
  auto next = [&](unsigned char c, size_t from) -> size_t {
    if (from >= span) return npos;
    const void* p = std::memchr(base + from, c, span - from);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - base) : npos;
  };
  size_t atLower = next(lower, 0);
  size_t atUpper = upper == lower ? npos : next(upper, 0);
  while (atLower != npos || atUpper != npos) {
    const bool fromLower = atUpper == npos || (atLower != npos && atLower < atUpper);
    const size_t i = fromLower ? atLower : atUpper;
    if (startsWithNoCase(text.substr(i + 1), rest)) return i;
    if (fromLower) atLower = next(lower, i + 1);
    else atUpper = next(upper, i + 1);
  }
  return npos;
}

const char* strstrNoCase(const char* text, const char* pattern) {
  size_t at = findNoCase(std::string_view(text, std::strlen(text)), pattern);
  return at == npos ? nullptr : text + at;
}

char* strstrNoCase(char* text, const char* pattern) {
  return const_cast<char*>(strstrNoCase(static_cast<const char*>(text), pattern));
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithNoCase(a, b);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (fold(static_cast<unsigned char>(text[i])) != fold(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace qv
