// The settings part of start-up, in its fixed order; it runs on the main
// thread before any other thread exists.
#include "settings/settings_startup.h"

#include <system_error>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "settings/settings.h"

namespace qv::settings {
namespace {

// A hook that is not set is skipped, since calling an empty std::function throws.
void call(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace

int startSettings(Settings& s, const std::filesystem::path& executable, const StartupHooks& hooks) {
  s.clearRecord();
  s.UserDataDirectory[0] = '\0';
  s.ShortcutDirectory[0] = '\0';
  s.InstallationDirectory[0] = '\0';

  std::optional<registry::Key> key = s.openProgramKey();
  // A file name containing setup.exe takes the installation path even when the program's key
  // exists.
  bool setupName = findNoCase(executable.filename().string(), "setup.exe") != npos;
  if (setupName || !key) {
    // Stored settings are loaded before the installer runs; a failed load goes on with a zeroed
    // record.
    if (key && !s.LoadSettings(key, true)) s.clearRecord();
    int installed = hooks.runInstaller ? hooks.runInstaller() : 1;
    if (!installed) return 0;
    s.WriteInstallSettings();
    call(hooks.registerBuiltInSiteRules);
  } else {
    if (!s.LoadSettings(key, true)) s.WriteInstallSettings();
    call(hooks.registerBuiltInSiteRules);
    // A write just made above has set the version to 865, so this one serves a record loaded with
    // a lower version, such as 850.
    if (s.rec.version < kVersion) s.WriteInstallSettings();
  }

  if (auto k = s.openProgramKey()) {
    auto dir = k->get("InstallationDirectory");
    copyText(s.InstallationDirectory, dir ? dir->asString() : executable.parent_path().string());
  } else {
    copyText(s.InstallationDirectory, executable.parent_path().string());
  }
  call(hooks.loadSiteSaver);
  std::error_code ec;
  std::string browser(textOf(s.rec.BrowserPath));
  // With the error_code overload a failed check returns false instead of throwing, and the browser
  // is then looked up again.
  if (browser.empty() || !std::filesystem::exists(browser, ec)) {
    copyText(s.rec.BrowserPath, s.detectBrowserPath());
  }
  return 1;
}

}  // namespace qv::settings
