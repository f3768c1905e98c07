// Command numbers of the main window: the quit command, the History
// commands, the installer's progress message and the main window's tick.
#pragma once

#include <cstdint>

#include "resources/respopup.h"

namespace qv::shell {

// The menus' command ids (IDM_ENABLE, IDM_EXIT, ...) are the resource's.
using namespace resources;

inline constexpr uintptr_t IDM_QUIT = 11140;        // lParam 0: quit and restart
// History menu: 3000 clears, 3001 up to 3040 are the 40 entries.
inline constexpr uintptr_t IDM_HISTORY_FIRST = 3000;
inline constexpr uintptr_t IDM_HISTORY_LAST = 3040;
// The toolbar's shopping menu: 5000 + the entry's index, below 5100.
inline constexpr uintptr_t IDM_SHOP_FIRST = 5000;
inline constexpr uintptr_t IDM_SHOP_END = 5100;
inline constexpr char kShopMenuTitle[] = "Shop the Internet";
inline constexpr uint32_t MSG_INSTALLER_PROGRESS = 1691;
// The main window's 100 ms tick: the store's maintenance and the tray.
inline constexpr uintptr_t TIMER_RECOUNT = 1234;
inline constexpr uint32_t kRecountMs = 100;

inline constexpr char kMainClass[] = "Quorvanta";
inline constexpr char kMainTitle[] = "Quorvanta";

}  // namespace qv::shell
