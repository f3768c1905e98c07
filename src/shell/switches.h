// The program's command-line switches: words found anywhere in the command
// line, ignoring case, some followed by a path.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::shell {

struct Switches {
  bool terminate = false;
  bool sysuninstall = false;
  bool installing = false;
  std::optional<std::string> deleteDir;  // "DELETEDIR=" folder
  std::optional<std::string> copyTo;     // "COPYTO=" path
  std::optional<std::string> deleteOld;  // "DELETEOLD=" path
};

// Reads the switches from the command-line words (options already taken
// out). A switch with a value takes the rest of the word it stands in.
Switches parseSwitches(const std::vector<std::string>& words);

}  // namespace qv::shell
