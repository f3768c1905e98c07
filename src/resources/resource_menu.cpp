// The resource bars' site menu: the site's name in its first item, the
// header items enabled only for the headers there are.
#include "resources/resource_menu.h"

#include "platform/ui_window.h"
#include "resources/respopup.h"

namespace qv::resources {

ui::Menu resourceMenu(const ResourceMenuFacts& facts) {
  ui::Menu m = respopup(Popup::Resource);
  ui::MenuItem* site = m.find(IDM_SITE_NAME);
  site->text = facts.host;
  site->grayed = true;
  m.find(IDM_TRACEROUTE)->grayed = false;
  m.find(IDM_PING)->grayed = false;
  m.find(IDM_SHOW_REQUEST)->grayed = !facts.requestHeaders;
  m.find(IDM_SHOW_RESPONSE)->grayed = !facts.responseHeaders;
  m.find(IDM_SHOW_BOTH)->grayed = !(facts.requestHeaders && facts.responseHeaders);
  m.find(IDM_COPY_URL)->grayed = !facts.url;
  return m;
}

int ShowResourceMenu(ui::WindowId window, const ResourceMenuFacts& facts) {
  if (facts.host.empty()) return 0;
  if (facts.hideTip) facts.hideTip();
  const ui::Menu m = resourceMenu(facts);
  ui::setForeground(window);
  const ui::Cursor before = ui::cursorOf(window);
  ui::setCursor(window, ui::Cursor::Busy);
  const int chosen = ui::trackPopup(m, window);
  ui::setCursor(window, before);
  if (chosen != 0) ui::send(window, ui::kMsgCommand, static_cast<uintptr_t>(chosen), 0);
  return chosen;
}

}  // namespace qv::resources
