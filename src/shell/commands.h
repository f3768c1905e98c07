// Command numbers of the main window: the quit command and the proxy switch
// menu commands, and the installer's progress message.
#pragma once

#include <cstdint>

namespace qv::shell {

inline constexpr uintptr_t IDM_QUIT = 11140;        // lParam 0: quit and restart
inline constexpr uintptr_t IDM_ENABLE = 40050;      // Enable/Disable
inline constexpr uintptr_t IDM_EXIT = 40052;
inline constexpr uintptr_t IDM_RESTART = 40053;
// History menu: 3000 clears, 3001 up to 3040 are the 40 entries.
inline constexpr uintptr_t IDM_HISTORY_FIRST = 3000;
inline constexpr uintptr_t IDM_HISTORY_LAST = 3040;
inline constexpr uint32_t MSG_INSTALLER_PROGRESS = 1691;
// The main window's 100 ms tick: the store's maintenance and the tray.
inline constexpr uintptr_t TIMER_RECOUNT = 1234;
inline constexpr uint32_t kRecountMs = 100;

inline constexpr char kMainClass[] = "Quorvanta";
inline constexpr char kFloatClass[] = "FloatStatus";
inline constexpr char kFloatTitle[] = "Quorvanta Float";
inline constexpr int kFloatWidth = 144;
inline constexpr int kFloatHeight = 500;
inline constexpr char kMainTitle[] = "Quorvanta";

}  // namespace qv::shell
