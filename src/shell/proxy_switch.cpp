// Switching the proxy on and off, exiting and restarting. A browser that is
// running would keep the old proxy settings, so every change of the browsers'
// settings first makes sure none runs.
#include "browsers/proxy_config.h"
#include "shell/commands.h"
#include "shell/program.h"

namespace qv {
namespace {

constexpr char kCloseToDisable[] = "Please close all browser windows before disabling Quorvanta";
constexpr char kCloseToEnable[] = "Please close all browser windows before enabling Quorvanta";
constexpr char kCloseToExit[] = "Please close all browser windows first, then exit Quorvanta again";

}  // namespace

void Program::commandEnableDisable() {
  bool disabling = settings.rec.Disabled == 0;
  closeDialog.ShowCloseDialog(2);
  if (browserThread.IsBrowserRunning()) {
    closeDialog.CloseCloseDialog();
    ui::messageBox(disabling ? kCloseToDisable : kCloseToEnable, "Quorvanta");
    return;
  }
  browsers::SetProxyActive(!disabling);
  settings.rec.Disabled = disabling ? 1 : 0;
  onProxySwitched(!disabling);
  closeDialog.CloseCloseDialog();
  settings.SaveSettings();
}

void Program::commandExit() {
  // Holding Shift leaves the browsers as they are and exits at once.
  if (!ui::shiftHeld()) {
    if (settings.rec.Disabled == 0) {
      if (browserThread.IsBrowserRunning()) {
        ui::messageBox(kCloseToExit, "Quorvanta");
        return;
      }
      browsers::SetProxyActive(false);
    }
    settings.rec.Disabled = 2;
    settings.SaveSettings();
  }
  ui::send(mainWindow, ui::kMsgClose);
}

void Program::commandRestart() { ui::send(mainWindow, ui::kMsgCommand, shell::IDM_QUIT, 0); }

}  // namespace qv
