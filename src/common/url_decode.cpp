// urlDecode: one pass over the text, nothing allocated beyond the result.
#include "common/url_decode.h"

namespace qv {

// Decodes form-encoded text in one left-to-right pass, with hexDigit both testing and valuing the
// two digits of an escape.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string urlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      // Skips both digits so that decoded output is not decoded again: "%2541" gives "%41", not
      // "A".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qv
