// The usage hints of the resource-bar window, shown one at a time under the
// bars until the user has read them all and they switch themselves off.
#pragma once

#include <array>

namespace qv::monitor {

inline constexpr int kHintCount = 24;
extern const std::array<const char*, kHintCount> kHints;

}  // namespace qv::monitor
