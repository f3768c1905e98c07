// Making the command key and finding it in a command's path.
#include "control/command_key.h"

#include <cstdio>
#include <random>

namespace qv::control {

CommandKey::CommandKey() {
  std::random_device random;  // the system's random source, not a seeded generator
  char text[33];
  for (int i = 0; i < 4; ++i) std::snprintf(text + 8 * i, 9, "%08x", static_cast<unsigned>(random()));
  value_.assign(text, 32);
}

bool CommandKey::take(std::string& path) const {
  const std::string unit = parameter();
  for (size_t at = path.find(unit); at != std::string::npos; at = path.find(unit, at + 1)) {
    const size_t end = at + unit.size();
    const char before = at == 0 ? '\0' : path[at - 1];
    // A parameter of its own: joined by '&' or '?' (or at the start), and
    // ending where the path or the next parameter does.
    if ((at != 0 && before != '&' && before != '?') || (end != path.size() && path[end] != '&')) continue;
    if (before == '&') {
      path.erase(at - 1, unit.size() + 1);
    } else if (end != path.size()) {
      path.erase(at, unit.size() + 1);  // "?qvkey=K&rest" reads "?rest"
    } else {
      path.erase(before == '?' ? at - 1 : at, unit.size() + (before == '?' ? 1 : 0));
    }
    return true;
  }
  return false;
}

}  // namespace qv::control
