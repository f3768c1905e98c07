// Bounded copies into fixed char buffers; the only place that decides how a
// too-long text is cut.
#include "common/fixed_text.h"

#include <cstring>

namespace qv {

size_t copyText(char* dst, size_t cap, std::string_view src) {
  if (cap == 0) return 0;
  size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  if (n) std::memmove(dst, src.data(), n);
  dst[n] = '\0';
  return n;
}

size_t appendText(char* dst, size_t cap, std::string_view src) {
  size_t len = textOf(dst, cap).size();
  if (len >= cap) return len;  // not terminated: nothing can be appended safely
  return len + copyText(dst + len, cap - len, src);
}

std::string_view textOf(const char* buf, size_t cap) {
  const void* z = std::memchr(buf, 0, cap);
  return std::string_view(buf, z ? static_cast<const char*>(z) - buf : cap);
}

}  // namespace qv
