// The home: the one folder tree that holds everything the program keeps for
// one user, and the special folders inside it. Chosen by --home DIR, else
// QUORVANTA_HOME, else the XDG defaults. Every folder the home creates is
// readable by its owner only (0700).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

class Home {
 public:
  // explicitDir is the --home argument when given.
  static Home resolve(const std::optional<std::filesystem::path>& explicitDir);
  // A home rooted at dir (as --home DIR would give).
  static Home at(const std::filesystem::path& dir);

  // Why a folder of the home could not be created.
  struct CreateFailure {
    std::filesystem::path folder;
    std::string reason;
  };
  // Creates the folders the program cannot run without: under --home the
  // home itself first, then the registry, windows, user-data, temp and
  // runtime folders. The first one that cannot be made ends it.
  std::optional<CreateFailure> create() const;

  // Every accessor creates the folder when it does not exist yet.
  std::filesystem::path registryDir() const;        // HKCU.reg, HKLM.reg, HKCR.reg
  std::filesystem::path windowsDir() const;         // win.ini, OPERA.INI, nsreg.dat
  std::filesystem::path tempDir() const;
  std::filesystem::path programFilesDir() const;    // installation default parent
  std::filesystem::path appDataDir() const;
  std::filesystem::path userDataDir() const;        // history.dat, logs, page flags
  std::filesystem::path startMenuProgramsDir() const;
  std::filesystem::path startupDir() const;         // autostart entries
  // Where the single-instance socket and the pid file of this home live.
  std::filesystem::path runtimeDir() const;

  bool isExplicit() const { return root_.has_value(); }
  const std::optional<std::filesystem::path>& root() const { return root_; }

 private:
  std::optional<std::filesystem::path> root_;  // set under --home / QUORVANTA_HOME
  std::filesystem::path configHome_, dataHome_;
  // Folders that are also tightened to 0700 when they exist already: the
  // same one under $XDG_RUNTIME_DIR, otherwise the run folder sits inside
  // the temp folder.
  std::filesystem::path tempDir_, runtimeDir_;
  std::filesystem::path registryPath() const;
  std::filesystem::path windowsPath() const;
  std::filesystem::path appDataPath() const;
};

}  // namespace qv
