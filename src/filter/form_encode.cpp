// Form encoding in place: the encoded text is built behind the original in
// one pass from the end, so no second buffer of unknown size is needed.
#include "filter/form_encode.h"

#include <cstring>

namespace qv::filter {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

inline bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline size_t encodedLength(unsigned char c) { return (c == ' ' || isAlnum(c)) ? 1 : 3; }

}  // namespace

size_t formEncodeChar(char* out, char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u == ' ') {
    out[0] = '+';
    return 1;
  }
  if (isAlnum(u)) {
    out[0] = c;
    return 1;
  }
  out[0] = '%';
  out[1] = kHex[u >> 4];
  out[2] = kHex[u & 15];
  return 3;
}

size_t formEncode(char* text, size_t size) {
  if (text == nullptr || size == 0) return 0;
  const size_t n = strnlen(text, size);
  const size_t limit = size - 1;
  // How many source bytes fit whole, and the length they encode to.
  size_t take = 0, total = 0;
  while (take < n && total + encodedLength(static_cast<unsigned char>(text[take])) <= limit)
    total += encodedLength(static_cast<unsigned char>(text[take++]));
  // From the end backwards: every write lands at or behind the byte read.
  size_t out = total;
  for (size_t i = take; i-- > 0;) {
    char enc[3];
    const size_t k = formEncodeChar(enc, text[i]);
    out -= k;
    std::memcpy(text + out, enc, k);
  }
  text[total] = '\0';
  return total;
}

}  // namespace qv::filter
