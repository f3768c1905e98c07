// Developer trace lines on stderr, switched on by QUORVANTA_DEBUG (read once).
// Each call is formatted first and written with a single call, so lines from
// different threads never interleave mid-line.
#include "platform/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::debug {

bool enabled() {
  static const bool on = std::getenv("QUORVANTA_DEBUG") != nullptr;
  return on;
}

void out(const char* fmt, ...) {
  if (!enabled() || fmt == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    std::fwrite(small, 1, static_cast<size_t>(n), stderr);
  } else if (n > 0) {
    try {
      std::string big(static_cast<size_t>(n) + 1, '\0');
      std::vsnprintf(big.data(), big.size(), fmt, again);
      std::fwrite(big.data(), 1, static_cast<size_t>(n), stderr);
    } catch (...) {
      std::fwrite(small, 1, sizeof small - 1, stderr);  // no memory: the truncated line will do
    }
  }
  va_end(again);
}

}  // namespace qv::debug
