// The toolbar's states as they concern the resource-bar window: made
// active, it shows the bars; gone idle or hidden, it takes them away. The
// proxy switch hides both while the proxy is disabled.
#include "platform/ui_window.h"
#include "shell/program.h"

namespace qv {

void Program::setToolbarState(int mode) {
  settings::SettingsRecord& rec = settings.rec;
  const auto active = [&] {
    if (rec.NoProgWin != 0 || uninstallMode != 0 || !floatWindow) return;
    if (!ui::isVisible(floatWindow)) ui::showWindow(floatWindow, true);
  };
  const auto idle = [&](bool whereverThePointerIs) {
    if (!floatWindow) return;
    if (!whereverThePointerIs) {
      const gdi::Point at = ui::cursorPos();
      if (ui::isVisible(floatWindow) && ui::windowRect(floatWindow).contains(at.x, at.y)) {
        bars.setHoldCount(monitor::kHoldAfterMouse);
        return;
      }
    }
    // A toolbar that never idles keeps its bars.
    if (rec.winkill != 0 && ui::isVisible(floatWindow)) ui::showWindow(floatWindow, false);
  };
  switch (mode) {
    case 2:
      if (rec.NoProgWin != 0) return;
      bars.setHoldCount(monitor::kHoldAfterMouse);
      active();
      return;
    case 1:
      active();
      return;
    case 0:
      idle(false);
      return;
    case -1:
      if (floatWindow && ui::isVisible(floatWindow)) ui::showWindow(floatWindow, false);
      return;
    case -2:
      bars.setHoldCount(0);
      idle(true);
      return;
    default:
      return;
  }
}

void Program::onProxySwitched(bool active) {
  tray.OnProxySwitched(active);
  settings::SettingsRecord& rec = settings.rec;
  if (active && rec.NoProgWin == -1) {
    rec.NoProgWin = 0;
    setToolbarState(1);
    settings.SaveSettings();
  } else if (!active && rec.NoProgWin == 0 && tray.exists()) {
    rec.NoProgWin = -1;
    setToolbarState(-1);
    settings.SaveSettings();
  }
}

}  // namespace qv
