// The tool windows' stacking order and their place inside the work area.
#include "shell/window_stacking.h"

#include "platform/ui_window.h"

namespace qv::shell {

// Applies the always-on-top options and brings stray tool windows back into view. Topmost is first
// cleared on the ordinary windows, then given to those whose flag is set; handles of 0 are
// skipped.
void RestackWindows(const StackedWindows& w, const settings::Settings& s) {
  for (ui::WindowId id : {w.main, w.about, w.blockFilter, w.webTools})
    if (id) ui::setTopmost(id, false);
  if (w.blockFilter && (s.rec.BlockOpt & kBlockOptAlwaysOnTop)) ui::setTopmost(w.blockFilter, true);
  if (w.webTools && (s.rec.ToolsFlags & kToolsFlagsOnTop)) ui::setTopmost(w.webTools, true);
  const bool onTop = s.rec.alwaysontop != 0;
  for (ui::WindowId id : {w.floatWindow, w.toolbar})
    if (id) ui::setTopmost(id, onTop);
}

void KeepWindowsOnScreen(const StackedWindows& w) {
  const gdi::Rect work = ui::workArea(), screen = ui::screenRect();
  for (ui::WindowId id : {w.blockFilter, w.webTools}) {
    if (!id) continue;
    const gdi::Rect r = ui::windowRect(id);
    // Only the top left corner counts, right and bottom edges excluded: in a work area from 0 to
    // 1920, a left of 1919 stays and 1920 is moved.
    const bool inside = r.left >= work.left && r.left < work.right && r.top >= work.top && r.top < work.bottom;
    if (!inside) ui::moveWindow(id, gdi::Rect{screen.left, screen.top, screen.left + r.width(), screen.top + r.height()});
  }
}

}  // namespace qv::shell
