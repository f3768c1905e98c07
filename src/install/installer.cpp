// First-run installation for a program that runs where it was built or
// unpacked: the installation folder is the executable's own folder and the
// user's data (visited sites, logs, page flags) lives in the home.
#include "install/installer.h"

#include "common/fixed_text.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace qv::install {

int runInstaller(settings::Settings& s, const Home& home) {
  if (!s.InstallationDirectory[0]) copyText(s.InstallationDirectory, process::executableDir().string());
  // The home's data folder, which the home made; a path too long for the
  // setting's field is left out rather than cut (a cut one would name some
  // other folder), and the data then goes to the home's folder all the same.
  const std::string data = home.userDataDir().string();
  if (!s.UserDataDirectory[0] && data.size() < sizeof s.UserDataDirectory) copyText(s.UserDataDirectory, data);
  return 1;
}

}  // namespace qv::install
