// Picks the home folder tree (--home, QUORVANTA_HOME, else the XDG base
// folders) and hands out its special folders, creating each on first use.
// The accessors swallow creation errors (they surface when the folder is
// used); `create` reports them, so that start-up can refuse to go on.
#include "platform/home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/debug.h"
#include "platform/private_files.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The variable's value when set and non-empty.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Absolute, without "." / ".." steps or a trailing separator, so the same
// folder always compares equal however it was typed.
fs::path makeAbsolute(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  if (!a.has_filename() && a.has_relative_path()) a = a.parent_path();
  return a;
}

// $TMPDIR/quorvanta-<uid> (TMPDIR defaulting to /tmp): the private fallback
// when there is no XDG runtime dir.
fs::path tmpBase() {
  auto t = env("TMPDIR");
  fs::path base = t && fs::path(*t).is_absolute() ? fs::path(*t) : fs::path("/tmp");
  return base / ("quorvanta-" + std::to_string(::getuid()));
}

fs::path userHome() {
  if (auto h = env("HOME")) return *h;
  // No $HOME (started from a service or cron): ask the password database.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384u);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return found->pw_dir;
  return tmpBase();  // last resort: somewhere private that certainly exists
}

// An XDG base folder: the variable when it holds an absolute path (relative
// ones are to be ignored), else the fallback.
fs::path xdgDir(const char* var, const fs::path& fallback) {
  if (auto v = env(var)) {
    fs::path p(*v);
    if (p.is_absolute()) return makeAbsolute(p);
  }
  return fallback;
}

// The user data folder inside Application Data.
constexpr char kUserDataFolder[] = "Quorvanta";

fs::path ensure(const fs::path& p) {
  files::makePrivateDirs(p);
  return p;
}

// Creates p like every other folder and also tightens an existing one of
// ours, since temp and runtime folders hold the instance socket and pid.
bool ensurePrivate(const fs::path& p, std::string* reason = nullptr) {
  if (!files::makePrivateDirs(p, reason)) return false;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;  // a link: leave it be
  if (st.st_uid != ::geteuid()) {
    debug::out("home: %s belongs to uid %u, not us\n", p.c_str(), static_cast<unsigned>(st.st_uid));
    return true;
  }
  if ((st.st_mode & 077) != 0) ::chmod(p.c_str(), files::kPrivateDirMode);
  return true;
}

}  // namespace

Home Home::resolve(const std::optional<fs::path>& explicitDir) {
  if (explicitDir && !explicitDir->empty()) return at(*explicitDir);
  if (auto h = env("QUORVANTA_HOME")) return at(*h);

  Home home;
  const fs::path userDir = makeAbsolute(userHome());
  home.configHome_ = xdgDir("XDG_CONFIG_HOME", userDir / ".config");
  home.dataHome_ = xdgDir("XDG_DATA_HOME", userDir / ".local" / "share");
  if (auto rt = env("XDG_RUNTIME_DIR"); rt && fs::path(*rt).is_absolute()) {
    home.tempDir_ = makeAbsolute(*rt) / "quorvanta";
    home.runtimeDir_ = home.tempDir_;
  } else {
    home.tempDir_ = tmpBase();
    home.runtimeDir_ = home.tempDir_ / "run";
  }
  return home;
}

Home Home::at(const fs::path& dir) {
  Home home;
  home.root_ = makeAbsolute(dir);
  home.tempDir_ = *home.root_ / "temp";
  home.runtimeDir_ = *home.root_ / "run";
  return home;
}

std::optional<Home::CreateFailure> Home::create() const {
  std::string reason;
  if (root_ && !files::makePrivateDirs(*root_, &reason)) return CreateFailure{*root_, reason};
  for (const fs::path& p : {registryPath(), windowsPath(), appDataPath() / kUserDataFolder})
    if (!files::makePrivateDirs(p, &reason)) return CreateFailure{p, reason};
  // Under /tmp the run folder lies inside the temp folder: temp first.
  for (const fs::path& p : {tempDir_, runtimeDir_})
    if (!ensurePrivate(p, &reason)) return CreateFailure{p, reason};
  return std::nullopt;
}

fs::path Home::registryPath() const { return root_ ? *root_ / "registry" : configHome_ / "quorvanta" / "registry"; }

fs::path Home::windowsPath() const { return root_ ? *root_ / "windows" : configHome_ / "quorvanta" / "windows"; }

fs::path Home::appDataPath() const { return root_ ? *root_ / "appdata" : dataHome_; }

fs::path Home::registryDir() const { return ensure(registryPath()); }

fs::path Home::windowsDir() const { return ensure(windowsPath()); }

fs::path Home::tempDir() const {
  ensurePrivate(tempDir_);
  return tempDir_;
}

fs::path Home::programFilesDir() const {
  return ensure(root_ ? *root_ / "programs" : dataHome_ / "quorvanta" / "programs");
}

fs::path Home::appDataDir() const { return ensure(appDataPath()); }

fs::path Home::userDataDir() const { return ensure(appDataPath() / kUserDataFolder); }

fs::path Home::startMenuProgramsDir() const {
  return ensure(root_ ? *root_ / "applications" : dataHome_ / "applications");
}

fs::path Home::startupDir() const {
  return ensure(root_ ? *root_ / "autostart" : configHome_ / "autostart");
}

fs::path Home::runtimeDir() const {
  // Under /tmp the run folder sits inside the temp folder, which must be
  // private first or the mode of "run" protects nothing.
  if (!root_) ensurePrivate(tempDir_);
  ensurePrivate(runtimeDir_);
  return runtimeDir_;
}

}  // namespace qv
