// The popups of "RESPOPUP" as data.
#include "shell/respopup.h"

#include "shell/commands.h"

namespace qv::shell {
namespace {

// Entries are enabled unless the caller passes true for grayed; in the popups below only Ferret
// does.
ui::MenuItem item(int id, const char* text, bool grayed = false) {
  ui::MenuItem i;
  i.id = id;
  i.text = text;
  i.grayed = grayed;
  return i;
}

// Sets neither id nor text, but still takes up a position in the list, which matters to code that
// finds entries by index.
ui::MenuItem separator() {
  ui::MenuItem i;
  i.separator = true;
  return i;
}

}  // namespace

// Builds the menu anew on each call and returns it by value, so a caller can alter its copy
// without affecting later ones. A value matching neither case gives a named menu with no items.
ui::Menu respopup(Popup which) {
  ui::Menu m;
  m.name = "RESPOPUP";
  switch (which) {
    case Popup::Tray:
      // Order matters: counted from 0 with separators included, About is at 8, the value of
      // kShopMenuPosition, so an entry added or removed above it shifts that place.
      m.items = {item(IDM_ENABLE, "&Disable"),
                 separator(),
                 item(IDM_TOOLBAR, "&Toolbar..."),
                 item(IDM_WEB_TOOLS, "&Web Tools..."),
                 item(IDM_BLOCKING, "&Blocking..."),
                 item(IDM_SETUP, "&Setup..."),
                 separator(),
                 item(IDM_HISTORY, "History"),
                 item(IDM_ABOUT, "&About"),
                 item(IDM_HELP, "&Help"),
                 separator(),
                 item(IDM_RESTART, "&Restart"),
                 item(IDM_EXIT, "E&xit")};
      break;
    case Popup::Drop:
      m.items = {item(IDM_DROP_PREFETCH, "&Prefetch"),
                 item(IDM_DROP_TRACEROUTE, "&Traceroute"),
                 item(IDM_DROP_PING, "P&ing"),
                 item(IDM_DROP_REGISTRATION, "&Registration"),
                 item(IDM_DROP_FERRET, "&Ferret", true),
                 separator(),
                 item(IDM_DROP_IGNORE_ADD, "&Add to Yahoo! Ignore List"),
                 item(IDM_DROP_IGNORE_DELETE, "&Delete from Yahoo! Ignore List"),
                 separator(),
                 item(IDM_DROP_CANCEL, "&Cancel")};
      break;
  }
  return m;
}

}  // namespace qv::shell
