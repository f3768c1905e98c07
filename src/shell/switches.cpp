// Command-line switches are substrings of the words, not whole words, so
// "/INSTALLING" and "installing" are the same switch.
#include "shell/switches.h"

#include "common/text_search.h"

namespace qv::shell {
namespace {

std::optional<std::string> valueOf(const std::vector<std::string>& words, const char* name) {
  for (const auto& w : words) {
    size_t at = findNoCase(w, name);
    if (at != npos) return w.substr(at + std::char_traits<char>::length(name));
  }
  return std::nullopt;
}

bool has(const std::vector<std::string>& words, const char* name) { return valueOf(words, name).has_value(); }

}  // namespace

Switches parseSwitches(const std::vector<std::string>& words) {
  Switches s;
  s.terminate = has(words, "terminate");
  s.sysuninstall = has(words, "sysuninstall");
  s.installing = has(words, "INSTALLING");
  s.deleteDir = valueOf(words, "DELETEDIR=");
  s.copyTo = valueOf(words, "COPYTO=");
  s.deleteOld = valueOf(words, "DELETEOLD=");
  return s;
}

}  // namespace qv::shell
