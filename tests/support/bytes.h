// Deterministic test bodies, so every reader can check what it got.
#pragma once

#include <string>

namespace qv::test {

inline std::string bodyBytes(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace qv::test
