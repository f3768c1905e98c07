// The UTF-8 check behind plainText: sequences are decoded by the table of
// well-formed byte sequences (Unicode, table 3-7), so overlong forms and
// surrogates never pass; what fails is replaced as its maximal part.
#include "tools/plain_text.h"

#include <cstdint>

namespace qv::tools {
namespace {

// The length of the well-formed sequence at raw[i] and its code point, or 0
// with *bad set to the number of bytes that form its maximal invalid part.
size_t decode(std::string_view raw, size_t i, uint32_t* cp, size_t* bad) {
  const auto at = [&raw](size_t k) { return static_cast<uint8_t>(raw[k]); };
  const uint8_t b0 = at(i);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // not overlong
    if (b0 == 0xED) hi = 0x9F;  // not a surrogate
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // not overlong
    if (b0 == 0xF4) hi = 0x8F;  // not past U+10FFFF
  } else {
    *bad = 1;  // a continuation byte, C0, C1 or F5..FF
    return 0;
  }
  uint32_t v = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= raw.size()) {
      *bad = k;
      return 0;
    }
    const uint8_t b = at(i + k);
    const bool inRange = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!inRange) {
      *bad = k;
      return 0;
    }
    v = (v << 6) | (b & 0x3F);
  }
  *cp = v;
  return len;
}

bool isControl(uint32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

std::string clean(std::string_view raw, bool oneLine) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    uint32_t cp = 0;
    size_t bad = 0;
    const size_t len = decode(raw, i, &cp, &bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
      continue;
    }
    if (cp == '\r' || cp == '\n' || cp == '\t') {
      out += oneLine ? ' ' : static_cast<char>(cp);
    } else if (isControl(cp)) {
      out += kReplacement;
    } else {
      out.append(raw.data() + i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string plainText(std::string_view raw) { return clean(raw, false); }
std::string plainLine(std::string_view raw) { return clean(raw, true); }

}  // namespace qv::tools
