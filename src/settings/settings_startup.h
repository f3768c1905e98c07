// How the settings come up when the program starts: a first run goes through
// the installer and the installation-time write, a later run loads the
// stored settings and repairs what is missing.
#pragma once

#include <filesystem>
#include <functional>

namespace qv::settings {

class Settings;

struct StartupHooks {
  // The installer's first-run path; 1 when the program is installed, 0 when
  // the user gave up (the program then ends).
  std::function<int()> runInstaller;
  // Stores the built-in per-site rules when no site filters exist yet.
  std::function<void()> registerBuiltInSiteRules;
  // Loads the logging configuration.
  std::function<void()> loadSiteSaver;
};

// Runs the settings part of start-up. Returns 0 when the program must end.
int startSettings(Settings& s, const std::filesystem::path& executable, const StartupHooks& hooks);

}  // namespace qv::settings
