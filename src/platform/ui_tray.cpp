// The tray's icons as the window layer keeps them: added, changed and taken
// away by their owners, shown by the back end of the thread that does so.
#include "platform/ui_tray.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/debug.h"
#include "platform/ui_backend_internal.h"

namespace qv::ui {
namespace {

struct Icons {
  std::mutex m;
  std::map<std::pair<WindowId, uint32_t>, TrayIcon> shown;
};

Icons& icons() {
  static Icons* i = new Icons;  // reached by late threads at exit: never destroyed
  return *i;
}

}  // namespace

bool trayAvailable() { return detail::backend().trayAvailable(); }

bool addTrayIcon(const TrayIcon& icon) {
  if (icon.owner == 0 || !trayAvailable()) return false;
  {
    std::lock_guard<std::mutex> g(icons().m);
    if (!icons().shown.emplace(std::make_pair(icon.owner, icon.id), icon).second) return false;
  }
  detail::backend().showTrayIcon(icon);
  return true;
}

bool modifyTrayIcon(const TrayIcon& icon) {
  {
    std::lock_guard<std::mutex> g(icons().m);
    auto it = icons().shown.find({icon.owner, icon.id});
    if (it == icons().shown.end()) return false;
    it->second = icon;
  }
  detail::backend().showTrayIcon(icon);
  return true;
}

bool removeTrayIcon(WindowId owner, uint32_t id) {
  {
    std::lock_guard<std::mutex> g(icons().m);
    if (icons().shown.erase({owner, id}) == 0) return false;
  }
  detail::backend().hideTrayIcon(owner, id);
  return true;
}

std::optional<TrayIcon> trayIconOf(WindowId owner, uint32_t id) {
  std::lock_guard<std::mutex> g(icons().m);
  auto it = icons().shown.find({owner, id});
  if (it == icons().shown.end()) return std::nullopt;
  return it->second;
}

}  // namespace qv::ui
