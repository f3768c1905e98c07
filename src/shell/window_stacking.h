// The tool windows' stacking and their place on the screen. Windows that do
// not exist (0) are passed by.
#pragma once

#include "platform/ui.h"
#include "settings/settings.h"

namespace qv::shell {

struct StackedWindows {
  ui::WindowId main = 0, about = 0, blockFilter = 0, webTools = 0, floatWindow = 0, toolbar = 0;
};

// Every tool window made not-topmost first; then topmost: the Block & Filter
// window with its always-on-top option, the Web Tools window with its own,
// the float window and the toolbar with alwaysontop.
void RestackWindows(const StackedWindows& w, const settings::Settings& s);
// The Block & Filter and Web Tools windows whose top left corner lies
// outside the work area go to the screen's top left corner.
void KeepWindowsOnScreen(const StackedWindows& w);

// The always-on-top options of the Block & Filter window (in BlockOpt) and
// of the Web Tools window (in ToolsFlags).
inline constexpr int32_t kBlockOptAlwaysOnTop = 0x8;
inline constexpr int32_t kToolsFlagsOnTop = 0x1;

}  // namespace qv::shell
