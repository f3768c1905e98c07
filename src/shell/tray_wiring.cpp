// Workers only set the tray's atomics; the main window's tick shows them.
#include "shell/tray_wiring.h"

#include "shell/program.h"

namespace qv {

void wireTray(Program& p) {
  shell::TrayIcon& tray = p.tray;
  p.adRewriter.hooks().showAdBlockedIcon = [&tray](int) { tray.flashAd(); };
  p.adRewriter.hooks().refreshTrayTip = [&tray] { tray.tipWanted(); };
  p.engine.store.hooks().trayTip = [&tray](int32_t) { tray.tipWanted(); };
  p.engine.fetchHooks.prefetchSent = [&tray] { tray.flashPrefetch(); };
}

}  // namespace qv
