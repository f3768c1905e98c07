// The menu resource "RESPOPUP": the pop-up menus other windows show. Here:
// popup 2, the tray menu ("Quorvanta"), and popup 3, the menu of a link
// dropped on the toolbar ("Drop"); their command ids.
#pragma once

#include <cstdint>

#include "platform/ui.h"

namespace qv::shell {

// The tray menu's commands (40050, 40052 and 40053 are in commands.h).
inline constexpr int IDM_TOOLBAR = 42015;
inline constexpr int IDM_WEB_TOOLS = 42037;
inline constexpr int IDM_BLOCKING = 42038;
inline constexpr int IDM_SETUP = 42016;
inline constexpr int IDM_HISTORY = 42041;  // the History submenu's entry
inline constexpr int IDM_ABOUT = 42018;
inline constexpr int IDM_HELP = 42017;
inline constexpr int IDM_CLOSE_KEEPING_BROWSERS = 40057;
// The "Drop" popup's commands.
inline constexpr int IDM_DROP_PING = 42001;
inline constexpr int IDM_DROP_TRACEROUTE = 42002;
inline constexpr int IDM_DROP_REGISTRATION = 42003;
inline constexpr int IDM_DROP_PREFETCH = 42004;
inline constexpr int IDM_DROP_FERRET = 42008;
inline constexpr int IDM_DROP_IGNORE_ADD = 42012;
inline constexpr int IDM_DROP_IGNORE_DELETE = 42013;
inline constexpr int IDM_DROP_CANCEL = 2;
// Where the toolbar's shopping menu goes in the tray menu, once.
inline constexpr size_t kShopMenuPosition = 8;

enum class Popup { Tray = 2, Drop = 3 };

// A fresh copy of the popup, as the resource holds it.
ui::Menu respopup(Popup which);

}  // namespace qv::shell
