// Start-up and shutdown of the program in their fixed order, as far as the
// subsystems exist; the steps of subsystems still to come are named here so
// that the order stays visible in one place.
#include "shell/program.h"

#include "common/crc16.h"
#include "common/fixed_text.h"
#include "install/installer.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "settings/settings_startup.h"

namespace qv {

Program::Program(Home h)
    : home(std::move(h)),
      registry(home.registryDir()),
      settings(registry, settings::SettingsHooks{}),
      history(settings, process::executableDir()) {}

Program::~Program() = default;

bool Program::startUp() {
  ui::setUiThread();
  initCrc16();
  settings::StartupHooks hooks;
  hooks.runInstaller = [this] { return install::runInstaller(settings, home); };
  if (!settings::startSettings(settings, process::executablePath(), hooks)) return false;
  // The main window is created here; it loads the visited-sites list.
  history.LoadHistory();
  return true;
}

void Program::setBindingPort(const std::string& port) {
  copyText(settings.BindingPort, port);
  settings.SaveSettings();
}

void Program::shutDown() { history.SaveHistory(); }

}  // namespace qv
