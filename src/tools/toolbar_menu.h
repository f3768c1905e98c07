// The toolbar's menu ("ToolSysMenu") as it opens for the toolbar's state:
// the idle behaviour, on-top and feature switches ticked from the settings,
// and the "Add Tools" and "Remove Tools" submenus of the moment; and what
// its commands do to the settings and the tools.
#pragma once

#include <functional>

#include "platform/ui.h"
#include "tools/toolbar_model.h"

namespace qv::settings {
class Settings;
}

namespace qv::tools {

struct ToolbarMenuHooks {
  std::function<void()> goIdle;          // an idle behaviour was chosen: idle at once
  std::function<void()> restack;         // the on-top choice changed
  std::function<void()> hintsSwitched;   // the toolbar comes up (to the front unless on top)
  std::function<void()> disableToolbar;  // the toolbar and the resource bars go away
};

// The menu for the toolbar as it stands; "&Disable Toolbar" is greyed while
// the tray icon is hidden (the toolbar is then the way to the program).
ui::Menu toolbarMenu(const ToolbarModel& model, const settings::Settings& settings, bool trayIconHidden);
// Carries out one of its commands (each change saved); false for an id
// that is not the menu's.
bool toolbarMenuCommand(int id, ToolbarModel& model, settings::Settings& settings, const ToolbarMenuHooks& hooks);

}  // namespace qv::tools
