// First-run installation for a program that runs where it was built or
// unpacked: the installation folder is the executable's own folder and the
// user's data (visited sites, logs, page flags) lives in the home.
#include "install/installer.h"

#include <system_error>

#include "common/fixed_text.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace qv::install {

int runInstaller(settings::Settings& s, const Home& home) {
  if (!s.InstallationDirectory[0]) copyText(s.InstallationDirectory, process::executableDir().string());
  if (!s.UserDataDirectory[0]) {
    std::filesystem::path data = home.appDataDir() / "Quorvanta";
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    if (!ec) copyText(s.UserDataDirectory, data.string());
  }
  return 1;
}

}  // namespace qv::install
