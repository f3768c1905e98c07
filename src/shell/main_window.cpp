// The hidden main window's handler: the listener's notifications, closing,
// the quit command, the proxy switch and tray menu commands, the tray icon's
// clicks, a dropped link's menu, display changes and the 100 ms tick.
#include "platform/debug.h"
#include "platform/ui_window.h"
#include "shell/commands.h"
#include "shell/program.h"

namespace qv {

intptr_t Program::windowProc(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (network.handleMessage(msg, wParam, lParam)) return 0;
  switch (msg) {
    case ui::kMsgClose:
    case ui::kMsgEndSession:
      ui::send(w, ui::kMsgCommand, shell::IDM_QUIT, 1);
      return 0;
    case ui::kMsgCommand:
      switch (wParam) {
        case shell::IDM_QUIT:
          if (lParam == 0) restartRequested = true;
          ui::postQuit(0);
          return 0;
        case shell::IDM_ENABLE:
          commandEnableDisable();
          return 0;
        case shell::IDM_EXIT:
          commandExit();
          return 0;
        case shell::IDM_RESTART:
          commandRestart();
          return 0;
        default:
          trayCommand(wParam);
          return 0;
      }
    case shell::MSG_LINK_DROPPED:
      if (dropPopup) dropPopup->showFor(w);
      return 0;
    case ui::kMsgDisplayChange:
      shell::KeepWindowsOnScreen(stackedWindows());
      return 0;
    case shell::MSG_TRAY_NOTIFY:
      if (wParam == shell::kTrayIconId) onTrayNotify(lParam);
      return 0;
    case ui::kMsgTimer:
      // Nothing runs after a fatal error or during an uninstallation; the
      // store's maintenance waits for no one (a busy store is left for the
      // next tick).
      if (wParam != shell::TIMER_RECOUNT || network.fatalErrors > 0 || uninstallMode != 0) return 0;
      engine.store.tryPeriodicMaintenance();
      bars.drawResourceBars();
      tray.tick();
      return 0;
    default:
      return 0;
  }
}

}  // namespace qv
