// Pop-up menus: looking items up in a menu tree and showing a menu, where a
// test's responder may choose an item in the user's place; else the desktop
// back end shows it, and headless nothing is chosen.
#include <mutex>

#include "platform/debug.h"
#include "platform/ui.h"
#include "platform/ui_backend_internal.h"

namespace qv::ui {
namespace {

std::mutex gMenuMutex;
MenuResponder& menuResponder() {
  static MenuResponder r;
  return r;
}

const MenuItem* findIn(const std::vector<MenuItem>& items, int id) {
  if (id == 0) return nullptr;  // separators and submenu headers are not choosable
  for (const MenuItem& item : items) {
    if (item.id == id && !item.separator) return &item;
    if (const MenuItem* sub = findIn(item.submenu, id)) return sub;
  }
  return nullptr;
}

}  // namespace

const MenuItem* Menu::find(int id) const { return findIn(items, id); }

MenuItem* Menu::find(int id) { return const_cast<MenuItem*>(static_cast<const Menu*>(this)->find(id)); }

int trackPopup(const Menu& menu, WindowId owner) {
  MenuResponder r;
  {
    std::lock_guard<std::mutex> g(gMenuMutex);
    r = menuResponder();
  }
  std::optional<int> pick;
  try {
    if (r) pick = r(menu);
  } catch (...) {
    debug::out("ui: menu responder threw\n");
    return 0;
  }
  if (!pick) return detail::onDesktopThread() ? detail::backend().trackPopup(menu, owner) : 0;
  const MenuItem* item = menu.find(*pick);
  if (!item || item->grayed || !item->submenu.empty()) {
    debug::out("ui: menu %s of window %u: item %d cannot be chosen\n", menu.name.c_str(), owner, *pick);
    return 0;
  }
  return item->id;
}

MenuResponder setMenuResponder(MenuResponder r) {
  std::lock_guard<std::mutex> g(gMenuMutex);
  std::swap(r, menuResponder());
  return r;
}

}  // namespace qv::ui
