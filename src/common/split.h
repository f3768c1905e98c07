// Splitting text at a separator into its non-empty parts, as key paths and
// colon-separated folder lists are read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The parts of text between separators; empty parts (from leading, trailing
// or doubled separators) are dropped.
inline std::vector<std::string> splitNonEmpty(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace qv
