// The PATH search for client programs of the end-to-end tests.
#include "support/executables.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace qv::test {

// Tries the folders of PATH from left to right and returns the first joined path that access()
// reports as executable; an empty folder, as after the colon in "/bin:", yields the bare name,
// hence the current directory.
std::string findExecutable(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return "/usr/bin/" + name;
}

}  // namespace qv::test
