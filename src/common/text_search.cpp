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
  const unsigned char first = fold(static_cast<unsigned char>(pattern[0]));
  const size_t last = text.size() - pattern.size();
  for (size_t i = 0; i <= last; ++i) {
    if (fold(static_cast<unsigned char>(text[i])) != first) continue;
    size_t k = 1;
    while (k < pattern.size() &&
           fold(static_cast<unsigned char>(text[i + k])) == fold(static_cast<unsigned char>(pattern[k])))
      ++k;
    if (k == pattern.size()) return i;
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
