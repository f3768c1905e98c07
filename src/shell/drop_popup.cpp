// The Drop popup: greyed for the tools that cannot act on the link, shown
// once the drop has ended, its commands given the link or its host.
#include "shell/drop_popup.h"

#include "platform/debug.h"
#include "platform/ui_window.h"
#include "common/text_search.h"
#include "resources/respopup.h"

namespace qv::shell {

using namespace resources;

// The callback given to acceptDrops captures this object and `owner`, so the object must stay
// alive and in place until revoke replaces it with an empty one. The drop is accepted when the
// post to `owner` succeeds.
bool DropPopup::registerFor(ui::WindowId window, ui::WindowId owner) {
  if (!ui::isWindow(window)) return false;
  ui::acceptDrops(window, [this, owner](const std::string& text, const gdi::Point&) {
    // Only Web links are taken; anything else dropped is ignored.
    if (!startsWithNoCase(text, "http://")) return false;
    // A second drop that arrives before `owner` handles the message replaces the first link, so
    // the popup then shows for the newer one.
    link_ = text.substr(0, kMaxDroppedLink);
    return ui::post(owner, MSG_LINK_DROPPED);
  });
  return true;
}

void DropPopup::revoke(ui::WindowId window) { ui::acceptDrops(window, {}); }

std::string DropPopup::hostOf(const std::string& link) {
  if (!startsWithNoCase(link, "http://")) return {};
  const std::string rest = link.substr(7);
  return rest.substr(0, rest.find_first_of(":/"));
}

// The Drop resource must hold an item for each id looked up here, because the result of find is
// dereferenced at once.
ui::Menu DropPopup::menuFor(const std::string& link) const {
  ui::Menu m = respopup(Popup::Drop);
  const bool host = !hostOf(link).empty();
  m.find(IDM_DROP_PREFETCH)->grayed = !hooks_.prefetch;
  m.find(IDM_DROP_TRACEROUTE)->grayed = !host || !hooks_.traceroute;
  m.find(IDM_DROP_PING)->grayed = !host || !hooks_.ping;
  m.find(IDM_DROP_REGISTRATION)->grayed = !host || !hooks_.registration;
  // The hooks are tested before ferretOn is called, since calling an empty std::function throws.
  m.find(IDM_DROP_FERRET)->grayed = !(hooks_.ferret && hooks_.ferretOn && hooks_.ferretOn());
  // Without the hook the state is NoUser, which matches neither test below, so both ignore items
  // are greyed; Listed leaves just the delete item usable.
  const IgnoreState user = hooks_.ignoreState ? hooks_.ignoreState(link) : IgnoreState::NoUser;
  m.find(IDM_DROP_IGNORE_ADD)->grayed = user != IgnoreState::NotListed;
  m.find(IDM_DROP_IGNORE_DELETE)->grayed = user != IgnoreState::Listed;
  return m;
}

void DropPopup::showFor(ui::WindowId owner) {
  if (link_.empty()) return;
  const ui::Menu m = menuFor(link_);
  ui::setForeground(owner);
  const int chosen = ui::trackPopup(m, owner);
  // The menu closes properly once the window has seen a message after it.
  ui::post(owner, 0);
  debug::out("ui: menu for a dropped link (%zu bytes): command %d\n", link_.size(), chosen);
  // Zero means the menu was closed without a choice, so no command is sent.
  if (chosen != 0) ui::send(owner, ui::kMsgCommand, static_cast<uintptr_t>(chosen), 0);
}

// True means the id belongs to this popup, even when the hook is unset or the link has no host and
// nothing ran.
bool DropPopup::command(uintptr_t id) {
  const auto call = [](const std::function<void(const std::string&)>& hook, const std::string& what) {
    if (hook && !what.empty()) hook(what);
  };
  switch (id) {
    case IDM_DROP_PREFETCH: call(hooks_.prefetch, link_); return true;
    case IDM_DROP_TRACEROUTE: call(hooks_.traceroute, hostOf(link_)); return true;
    case IDM_DROP_PING: call(hooks_.ping, hostOf(link_)); return true;
    case IDM_DROP_REGISTRATION: call(hooks_.registration, hostOf(link_)); return true;
    case IDM_DROP_FERRET: call(hooks_.ferret, link_); return true;
    case IDM_DROP_IGNORE_ADD: call(hooks_.ignoreAdd, link_); return true;
    case IDM_DROP_IGNORE_DELETE: call(hooks_.ignoreDelete, link_); return true;
    case IDM_DROP_CANCEL: return true;
    default: return false;
  }
}

}  // namespace qv::shell
