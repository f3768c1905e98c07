// The running process as the rest of the program sees it: where its
// executable lives (for finding files installed beside it) and its id.
// Linux-only by design: the executable comes from /proc/self/exe.
#include "platform/process.h"

#include <unistd.h>

#include <string_view>
#include <system_error>

namespace qv::process {

std::filesystem::path executablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // After an upgrade replaced the binary the kernel reports "<path> (deleted)";
  // the path itself is what a restart should run.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string_view s = p.native();
  if (s.size() > kDeleted.size() && s.substr(s.size() - kDeleted.size()) == kDeleted &&
      !std::filesystem::exists(p, ec))
    return std::filesystem::path(s.substr(0, s.size() - kDeleted.size()));
  return p;
}

std::filesystem::path executableDir() { return executablePath().parent_path(); }

int currentPid() { return static_cast<int>(::getpid()); }

}  // namespace qv::process
