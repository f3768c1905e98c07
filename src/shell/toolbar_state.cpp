// The toolbar's states and the resource bars with it: made active, both
// show; gone idle, the toolbar hides or shrinks as winkill asks and the
// bars go; the proxy switch hides both while the proxy is disabled. The
// bars hang under the toolbar's panel.
#include "platform/ui_window.h"
#include "resources/toolbar_tools.h"
#include "shell/program.h"

namespace qv {

void Program::hangBarsUnderToolbar() {
  const gdi::Rect panel = toolbar.panelRect();
  if (panel.empty()) {
    const gdi::Rect work = ui::workArea();
    bars.placeAt({work.left, work.top});
    return;
  }
  bars.placeAt({panel.left, panel.bottom});
}

void Program::setToolbarState(int mode) {
  settings::SettingsRecord& rec = settings.rec;
  const bool panel = toolbarModel.has(resources::kToolPanel);
  const auto showBars = [&](bool on) {
    if (floatWindow && ui::isVisible(floatWindow) != on) ui::showWindow(floatWindow, on);
  };
  const auto active = [&] {
    if (rec.NoProgWin != 0 || uninstallMode != 0) return;
    toolbar.makeActive();
    hangBarsUnderToolbar();
    showBars(panel);
  };
  const auto idle = [&](bool whereverThePointerIs) {
    if (!whereverThePointerIs) {
      if (toolbar.menuOpen()) return;
      const gdi::Point at = ui::cursorPos();
      for (ui::WindowId w : {toolbar.window(), floatWindow})
        if (w && ui::isVisible(w) && ui::windowRect(w).contains(at.x, at.y)) {
          bars.setHoldCount(monitor::kHoldAfterMouse);
          return;
        }
    }
    // A toolbar that never idles keeps itself and its bars.
    if (rec.winkill == 0) return;
    toolbar.goIdle();
    showBars(false);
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
      toolbar.hide();
      showBars(false);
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
