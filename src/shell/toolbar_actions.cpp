// What the toolbar's tools do when clicked, for the tools whose windows and
// menus exist; the others do nothing yet.
#include <cstring>
#include <string>

#include "platform/browser.h"
#include "platform/ui_window.h"
#include "resources/toolbar_tools.h"
#include "shell/commands.h"
#include "shell/history_menu.h"
#include "shell/program.h"
#include "tools/shop_directory.h"

namespace qv {
namespace {

// Turns a clicked tool's key into its action, mostly by handing over to the same Program methods
// the tray menu uses. History and Shop build their popup on each click and act on the item picked
// from it. The result says only whether the key was known, not whether the action succeeded.
constexpr char kHistoryEmpty[] = "History is empty";
constexpr char kBrowserCaption[] = "Browser";

}  // namespace

std::string Program::browserToolCaption() const {
  // strnlen stops at the field's size, so a path that fills it without a terminating null is not
  // read past its end.
  const std::string path(settings.rec.BrowserPath, strnlen(settings.rec.BrowserPath, sizeof settings.rec.BrowserPath));
  // Cuts after the last slash of either kind: "C:\Web\surf.exe" gives "surf.exe". A path ending in
  // a slash leaves an empty name and so falls back to "Browser".
  const size_t slash = path.find_last_of("/\\\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string(kBrowserCaption) : name;
}

bool Program::runTool(int32_t key) {
  using namespace resources;
  switch (key) {
    case kToolHelp:
      showHelp();
      return true;
    case kToolClearHistory:
      history.ClearHistory();  // asks first, and beeps when done
      return true;
    case kToolHistory: {
      if (history.count() == 0) {
        ui::MessageBoxRequest r;
        r.text = kHistoryEmpty;
        r.caption = "Quorvanta";
        r.icon = ui::Icon::Information;
        r.foreground = true;
        ui::messageBox(r);
        return true;
      }
      ui::Menu m;
      m.items = shell::BuildHistoryMenu(history);
      const int chosen = ui::trackPopup(m, mainWindow);
      // 0 means nothing was picked; trayCommand recognises the History id range.
      if (chosen != 0) trayCommand(static_cast<uintptr_t>(chosen));
      return true;
    }
    case kToolShowHints:
      settings.rec.hidehints = settings.rec.hidehints != 0 ? 0 : 1;
      bars.restartHints();
      settings.SaveSettings();
      return true;
    case kToolBlocking:
      trayCommand(shell::IDM_BLOCKING);
      return true;
    case kToolBrowser: {
      const std::string path(settings.rec.BrowserPath, strnlen(settings.rec.BrowserPath, sizeof settings.rec.BrowserPath));
      // An empty path short-circuits, so launch is never tried with it.
      if (path.empty() || !browser::desktop().launch(path)) ui::beep();
      return true;
    }
    case kToolSystemMenu:
      showTrayMenu();
      return true;
    case kToolAbout:
      about.open(aboutFacts());
      return true;
    case kToolShop: {
      const tools::LinkDirectory directory = tools::loadLinkDirectory(settings);
      ui::Menu m;
      m.items = tools::buildShopMenu(directory);
      const int chosen = ui::trackPopup(m, mainWindow);
      // The directory that built the menu also resolves the choice, so the ids match.
      if (const auto address = tools::shopAddress(directory, chosen)) browserThread.OpenUrl(*address, true);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace qv
