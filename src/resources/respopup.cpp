// The popups of "RESPOPUP" as data.
#include "resources/respopup.h"

namespace qv::resources {
namespace {

// Builds each pop-up menu from scratch out of three small item makers and returns it by value. A
// caller may therefore find items by id and change their text or greying, as resourceMenu does,
// without affecting the next menu built. Whatever depends on the moment, such as the site's name,
// is left for the caller to fill in.
ui::MenuItem item(int id, const char* text, bool grayed = false) {
  ui::MenuItem i;
  i.id = id;
  i.text = text;
  i.grayed = grayed;
  return i;
}

ui::MenuItem separator() {
  ui::MenuItem i;
  i.separator = true;
  return i;
}

// Sets no command id, since the entry just opens its list; the commands are the nested items,
// which are moved in rather than copied.
ui::MenuItem submenu(const char* text, std::vector<ui::MenuItem> items) {
  ui::MenuItem i;
  i.text = text;
  i.submenu = std::move(items);
  return i;
}

}  // namespace

const char* popupCaption(Popup which) {
  switch (which) {
    case Popup::Resource: return "Resoure Menu";
    case Popup::Copy: return "Copy";
    case Popup::Tray: return "Quorvanta";
    case Popup::Drop: return "Drop";
    case Popup::Service: return "(none)";
    case Popup::Stats: return "Stats";
  }
  // Reached only by a value outside the enum, so the result is never null.
  return "";
}

ui::Menu respopup(Popup which) {
  ui::Menu m;
  m.name = "RESPOPUP";
  switch (which) {
    // The three header items start enabled here; resourceMenu greys those whose headers are
    // missing.
    case Popup::Resource:
      // The first item's text is the site's name, put there when shown.
      m.items = {item(IDM_SITE_NAME, "", true),
                 separator(),
                 item(IDM_COPY_URL, "&Copy URL to Clipboard"),
                 item(IDM_DOMAIN_REGISTRATION, "&Domain Registration"),
                 submenu("&Show HTTP Headers", {item(IDM_SHOW_REQUEST, "Show Re&quest"),
                                                item(IDM_SHOW_RESPONSE, "Show Re&sponse"),
                                                item(IDM_SHOW_BOTH, "Show &Both")}),
                 separator(),
                 item(IDM_TRACEROUTE, "&Traceroute"),
                 item(IDM_PING, "&Ping")};
      break;
    case Popup::Copy:
      m.items = {item(IDM_COPY_HEADER, "&Copy Header")};
      break;
    case Popup::Tray:
      // Order matters: counting from 0, History is item 7 and About item 8, the value of
      // kShopMenuPosition. Adding or removing an entry above them means changing that constant
      // too.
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
      // An ampersand marks the access key, so Ping takes the i and leaves P to Prefetch. The
      // ferret entry is the only one that starts greyed.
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
    case Popup::Service:
      m.items = {item(IDM_SHOW_WEB_DELAYS, "Show Web Delays"),
                 item(IDM_ENABLE_FERRET, "Enable the Ferret"),
                 separator(),
                 item(IDM_OPEN_SITE_LIST, "Open a SiteList"),
                 item(IDM_GENERATE_DUMPFILE, "Generate Dumpfile")};
      break;
    case Popup::Stats:
      // Items follow the table's order and carry no tick marks yet; the table's bits are not
      // stored in the menu.
      for (const StatsMenuItem& s : kStatsMenuItems) {
        m.items.push_back(item(s.id, s.text));
        // Bit 0x02 is Auto Scroll, which this line sets apart from the six display choices after
        // it.
        if (s.bit == 0x02) m.items.push_back(separator());
      }
      m.items.push_back(separator());
      m.items.push_back(item(IDM_STATS_RESET, "&Reset Counters"));
      m.items.push_back(item(IDM_STATS_ALL, "&Display a&ll"));
      m.items.push_back(item(IDM_STATS_NONE, "Display &none"));
      break;
  }
  // For a value outside the enum this is a named menu with no items.
  return m;
}

}  // namespace qv::resources
