// The menu resource "RESPOPUP": the six pop-up menus other windows show, as
// data, with their command ids. Popup 0 is the resource bars' menu of a
// site, 1 the header viewer's copy menu, 2 the tray menu, 3 the menu of a
// link dropped on the toolbar, 4 the resource bars' service menu and 5 the
// statistics panel's menu.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/ui.h"

namespace qv::resources {

// Popup 0, "Resoure Menu": a site's name (greyed) and its tools.
inline constexpr int IDM_PING = 40018;
inline constexpr int IDM_TRACEROUTE = 40019;
inline constexpr int IDM_DOMAIN_REGISTRATION = 40020;
inline constexpr int IDM_SITE_NAME = 40021;
inline constexpr int IDM_COPY_URL = 40025;
inline constexpr int IDM_SHOW_REQUEST = 40026;
inline constexpr int IDM_SHOW_RESPONSE = 40027;
inline constexpr int IDM_SHOW_BOTH = 40033;
// Popup 1, "Copy".
inline constexpr int IDM_COPY_HEADER = 40060;
// Popup 2, the tray menu "Quorvanta".
inline constexpr int IDM_ENABLE = 40050;  // "&Enable" or "&Disable"
inline constexpr int IDM_EXIT = 40052;
inline constexpr int IDM_RESTART = 40053;
inline constexpr int IDM_CLOSE_KEEPING_BROWSERS = 40057;
inline constexpr int IDM_TOOLBAR = 42015;
inline constexpr int IDM_SETUP = 42016;
inline constexpr int IDM_HELP = 42017;
inline constexpr int IDM_ABOUT = 42018;
inline constexpr int IDM_WEB_TOOLS = 42037;
inline constexpr int IDM_BLOCKING = 42038;
inline constexpr int IDM_HISTORY = 42041;  // the History submenu's entry
// Popup 3, "Drop".
inline constexpr int IDM_DROP_PING = 42001;
inline constexpr int IDM_DROP_TRACEROUTE = 42002;
inline constexpr int IDM_DROP_REGISTRATION = 42003;
inline constexpr int IDM_DROP_PREFETCH = 42004;
inline constexpr int IDM_DROP_FERRET = 42008;
inline constexpr int IDM_DROP_IGNORE_ADD = 42012;
inline constexpr int IDM_DROP_IGNORE_DELETE = 42013;
inline constexpr int IDM_DROP_CANCEL = 2;
// Popup 4, "(none)": the resource bars' service menu.
inline constexpr int IDM_SHOW_WEB_DELAYS = 40061;
inline constexpr int IDM_ENABLE_FERRET = 40062;
inline constexpr int IDM_OPEN_SITE_LIST = 40063;
inline constexpr int IDM_GENERATE_DUMPFILE = 40064;
// Popup 5, "Stats": one item per panel choice bit, then the three actions.
inline constexpr int IDM_STATS_RESET = 40078;
inline constexpr int IDM_STATS_ALL = 40079;
inline constexpr int IDM_STATS_NONE = 40080;
struct StatsMenuItem {
  int id;
  uint32_t bit;  // the StatsItems bit the item ticks and toggles
  const char* text;
};
inline constexpr std::array<StatsMenuItem, 7> kStatsMenuItems{{
    {40071, 0x02, "&Auto Scroll"},
    {40072, 0x04, "A&ds && Prefetches"},
    {40073, 0x08, "&Clock Info"},
    {40074, 0x10, "&Memory Load"},
    {40075, 0x20, "&Persistent Connections"},
    {40076, 0x40, "&Browser Cache Hits"},
    {40077, 0x80, "&DNS Cache Hits"},
}};

// Where the toolbar's shopping menu goes in the tray menu.
inline constexpr size_t kShopMenuPosition = 8;

enum class Popup { Resource = 0, Copy = 1, Tray = 2, Drop = 3, Service = 4, Stats = 5 };

// The popup's caption in the resource ("Resoure Menu", "Copy", ...).
const char* popupCaption(Popup which);
// A fresh copy of the popup, as the resource holds it.
ui::Menu respopup(Popup which);

}  // namespace qv::resources
