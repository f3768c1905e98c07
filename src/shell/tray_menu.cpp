// The tray menu and what the tray icon's clicks do: the menu relabelled and
// greyed for the proxy's state with the History submenu under it, shown at
// the cursor for the main window, whose handler then gets the command.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>

#include "platform/process.h"
#include "shell/commands.h"
#include "shell/history_menu.h"
#include "shell/program.h"
#include "resources/respopup.h"
#include "shell/version.h"

namespace qv {

// Builds the tray menu afresh from the current settings, history and shop list each time it is
// shown, and carries out what is picked. Icon clicks enter through onTrayNotify; a choice goes to
// the main window as a command message, while the toolbar's tools call trayCommand directly.
// trayCommand tries the History and shop id ranges first, then the drop popup, then the single
// commands.
ui::Menu Program::trayMenu() {
  ui::Menu m = resources::respopup(resources::Popup::Tray);
  const bool disabled = settings.rec.Disabled != 0;
  m.find(static_cast<int>(shell::IDM_ENABLE))->text = disabled ? "&Enable" : "&Disable";
  for (int id : {shell::IDM_TOOLBAR, shell::IDM_WEB_TOOLS, shell::IDM_SETUP, shell::IDM_BLOCKING, shell::IDM_ABOUT})
    m.find(id)->grayed = disabled;
  for (ui::MenuItem& item : m.items) {
    if (item.id != shell::IDM_HISTORY) continue;
    // A submenu's entry is no command of its own: the History items are.
    item.id = 0;
    item.grayed = disabled;
    item.submenu = shell::BuildHistoryMenu(history);
  }
  if (!shopMenu.empty()) {
    ui::MenuItem shop;
    shop.text = shell::kShopMenuTitle;
    shop.submenu = shopMenu;
    // The position is capped at the item count, so a menu shorter than kShopMenuPosition gets the
    // shop entry at its end instead of an insertion past it.
    m.items.insert(m.items.begin() + static_cast<std::ptrdiff_t>(std::min(shell::kShopMenuPosition, m.items.size())),
                   std::move(shop));
  }
  return m;
}

void Program::showTrayMenu() {
  const ui::Menu m = trayMenu();
  // On Windows a popup whose owner is not in the foreground stays open when the user clicks
  // elsewhere.
  ui::setForeground(mainWindow);
  const int chosen = ui::trackPopup(m, mainWindow);
  // The menu closes properly once the window has seen a message after it.
  ui::post(mainWindow, 0);
  if (chosen != 0) ui::send(mainWindow, ui::kMsgCommand, static_cast<uintptr_t>(chosen), 0);
}

void Program::onTrayNotify(intptr_t mouse) {
  // Clicks are dropped while the close dialog is busy.
  if (closeDialog.busy()) return;
  const bool disabled = settings.rec.Disabled != 0;
  switch (static_cast<uint32_t>(mouse)) {
    case ui::kMsgLButtonDown:
      if (ui::shiftHeld()) return;  // the diagnostics dump comes with the utilities
      if (disabled) {
        showTrayMenu();
        return;
      }
      // The toolbar comes back, unless it shows whole already.
      if (toolbar.shape() == tools::ToolbarShape::Full) return;
      // Both are cleared before the call: setToolbarState(1) does nothing while NoProgWin is
      // non-zero, and a winkill of 0 keeps a later idle from taking the toolbar away again.
      settings.rec.winkill = 0;
      settings.rec.NoProgWin = 0;
      setToolbarState(1);
      settings.SaveSettings();
      return;
    case ui::kMsgLButtonDblClk:
      if (disabled) showTrayMenu();
      about.open(aboutFacts());
      return;
    case ui::kMsgRButtonDown:
      if (!ui::shiftHeld()) showTrayMenu();
      return;
    default:
      return;
  }
}

shell::StackedWindows Program::stackedWindows() const {
  shell::StackedWindows w;
  w.main = mainWindow;
  w.about = about.window();
  w.blockFilter = blockFilter.window();
  w.floatWindow = floatWindow;
  w.toolbar = toolbar.window();
  return w;
}

shell::AboutFacts Program::aboutFacts() {
  shell::AboutFacts f;
  f.version = shell::kVersion;
  f.home = home.registryDir().parent_path().string();
  // atoi gives 0 when the setting does not start with a number.
  f.port = std::atoi(settings.text(settings.BindingPort).c_str());
  f.listening = network.listening();
  return f;
}

void Program::showHelp(const std::string& name) {
  const std::filesystem::path page = process::executablePath().parent_path() / "help" / name;
  // 0 is success here; any other result leads to the message naming the expected path.
  if (browserThread.OpenLocalPage(page) == 0) return;
  ui::messageBox("The help pages are not installed beside the program (" + page.string() + ").", "Quorvanta",
                 ui::Buttons::Ok, ui::Icon::Information);
}

// True means the id was recognised, even if nothing was opened; false leaves it to the caller.
bool Program::trayCommand(uintptr_t id) {
  if (id >= shell::IDM_HISTORY_FIRST && id <= shell::IDM_HISTORY_LAST) {
    shell::OnHistoryCommand(history, static_cast<int>(id), [this](const std::string& url) { browserThread.OpenUrl(url); });
    return true;
  }
  // The end is exclusive here, unlike IDM_HISTORY_LAST above.
  if (id >= shell::IDM_SHOP_FIRST && id < shell::IDM_SHOP_END) {
    const size_t entry = id - shell::IDM_SHOP_FIRST;
    // IDM_SHOP_FIRST + 2 opens shopAddresses[2]; an id beyond the list is swallowed without
    // effect.
    if (entry < shopAddresses.size()) browserThread.OpenUrl(shopAddresses[entry], true);
    return true;
  }
  // Asked before the switch, so an id the popup accepts never reaches the cases below.
  if (dropPopup && dropPopup->command(id)) return true;
  switch (id) {
    case shell::IDM_OPEN_SITE_LIST:
      siteList.PlaySiteList();
      return true;
    case shell::IDM_TOOLBAR:
      settings.rec.winkill = 0;
      settings.rec.NoProgWin = 0;
      setToolbarState(1);
      settings.SaveSettings();
      return true;
    case shell::IDM_ABOUT:
      about.open(aboutFacts());
      return true;
    case shell::IDM_BLOCKING:
      blockFilter.open();
      // Follows open so that the handle passed on is the opened window's and its always-on-top
      // option takes effect.
      shell::RestackWindows(stackedWindows(), settings);
      return true;
    case shell::IDM_HELP:
      showHelp();
      return true;
    case shell::IDM_CLOSE_KEEPING_BROWSERS:
      ui::send(mainWindow, ui::kMsgClose);
      return true;
    default:
      return false;
  }
}

}  // namespace qv
