// What a tag removed in place looks like: spaces of its length with a line
// feed last, and a label over its first bytes.
#pragma once

#include <string>

namespace qv::filter::test {

inline std::string blankedTag(size_t length, const std::string& label = "") {
  std::string s(length, ' ');
  s.replace(0, label.size(), label);
  s.back() = '\n';
  return s;
}

}  // namespace qv::filter::test
