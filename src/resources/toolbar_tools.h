// The toolbar's tools as data: the built-in table of every tool the toolbar
// can show (its key, code, name, kind, number in the stored tool list and
// picture), and the "TOOLBAR" menus: "ToolMenu" for one tool and
// "ToolSysMenu" for the toolbar, with their command ids.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ui.h"

namespace qv::resources {

enum class ToolKind { Button, SearchBox, IdleButtons, Panel };

struct Tool {
  int32_t key;       // also the button's command id
  const char* code;  // up to 7 characters
  const char* name;  // the tooltip
  ToolKind kind;
  uint8_t number;    // the tool's identity in the stored tool list
  int icon;          // "TBICON%02d"; 0 for none
};

inline constexpr int32_t kToolWebTools = 11907, kToolSetup = 11963, kToolHelp = 11864, kToolAdjustClock = 11951,
                         kToolClearHistory = 11649, kToolHistory = 11973, kToolShowHints = 20004,
                         kToolBlocking = 11897, kToolBrowser = 11651, kToolSystemMenu = 51007,
                         kToolIgnoreList = 51008, kToolConfigure = 51009, kToolAbout = 51010, kToolSearch = 51998,
                         kToolIdle = 40010, kToolShop = 51006, kToolPanel = -1;

// The table in the order it is written down (the panel last).
inline constexpr std::array<Tool, 17> kToolTable{{
    {kToolWebTools, "WT", "Web Tools", ToolKind::Button, 1, 23},
    {kToolSetup, "S", "Setup", ToolKind::Button, 3, 26},
    {kToolHelp, "H", "Help", ToolKind::Button, 4, 11},
    {kToolAdjustClock, "CL", "Adjust Clock", ToolKind::Button, 5, 24},
    {kToolClearHistory, "HC", "Clear History", ToolKind::Button, 6, 13},
    {kToolHistory, "HS", "History", ToolKind::Button, 7, 12},
    {kToolShowHints, "SH", "Show Hints", ToolKind::Button, 11, 20},
    {kToolBlocking, "BL", "Blocking", ToolKind::Button, 12, 4},
    {kToolBrowser, "BR", "Browser", ToolKind::Button, 17, 14},
    {kToolSystemMenu, "SYS", "System Menu", ToolKind::Button, 26, 22},
    {kToolIgnoreList, "IG", "Yahoo Ignore List", ToolKind::Button, 27, 1},
    {kToolConfigure, "OP", "Configure Toolbar", ToolKind::Button, 28, 29},
    {kToolAbout, "AB", "About Quorvanta", ToolKind::Button, 29, 27},
    {kToolSearch, "ED", "Search", ToolKind::SearchBox, 31, 0},
    {kToolIdle, "D2", "Close, etc", ToolKind::IdleButtons, 32, 0},
    {kToolShop, "SH", "Shop the Internet", ToolKind::Button, 34, 28},
    {kToolPanel, "--", "--", ToolKind::Panel, 255, 0},
}};

// The table as the toolbar uses it: sorted by name, descending, letter case
// aside (menus that put each tool at the top then list them in order).
std::vector<Tool> sortedTools();
// The tool with that key or number; nullptr for none.
const Tool* toolByKey(int32_t key);
const Tool* toolByNumber(uint8_t number);

// "ToolMenu": one tool's menu.
inline constexpr int IDM_TOOL_REMOVE = 41600;
inline constexpr int IDM_TOOL_CANCEL = 41601;
// "ToolSysMenu": the toolbar's menu, and the two submenus put in for the
// time it is open (41001 + table position adds, 41501 + position removes).
inline constexpr int IDM_SHRINK_WHEN_IDLE = 41200;
inline constexpr int IDM_HIDE_WHEN_IDLE = 41201;
inline constexpr int IDM_TOOLBAR_ON_TOP = 41202;
inline constexpr int IDM_RESOURCE_BARS = 41203;
inline constexpr int IDM_TOOLBAR_TRACEROUTE = 41204;
inline constexpr int IDM_TOOLBAR_HINTS = 41205;
inline constexpr int IDM_DISABLE_TOOLBAR = 41206;
inline constexpr int IDM_ADD_ALL_TOOLS = 41000;
inline constexpr int IDM_ADD_TOOL_FIRST = 41001;
inline constexpr int IDM_REMOVE_ALL_TOOLS = 41500;
inline constexpr int IDM_REMOVE_TOOL_FIRST = 41501;
inline constexpr char kAddToolsTitle[] = "Add Tools";
inline constexpr char kRemoveToolsTitle[] = "Remove Tools";

ui::Menu toolMenu();
ui::Menu toolSysMenu();

}  // namespace qv::resources
