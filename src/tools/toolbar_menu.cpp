// The toolbar menu's items and commands. The submenus number the tools by
// their place in the sorted tool table; each tool is put at the top, so
// the descending table lists them in alphabetical order.
#include "tools/toolbar_menu.h"

#include <vector>

#include "settings/settings.h"

namespace qv::tools {
namespace {

using namespace resources;

// Builds the toolbar's menu from the settings and the tools now on the bar, and carries out the id
// that comes back. An id in the add or remove range is the range's first id plus a position in
// sortedTools(), so building and handling must see the same table order. The other ids change
// fields of the settings record and save them, some also running a hook that may be empty.
ui::MenuItem item(int id, const std::string& text, bool checked = false) {
  ui::MenuItem i;
  i.id = id;
  i.text = text;
  i.checked = checked;
  return i;
}

// A submenu of the tools `wanted` picks, then a separator and `all`.
ui::MenuItem toolsSubmenu(const char* title, int first, int allId, const char* allText,
                          const std::function<bool(const Tool&)>& wanted) {
  ui::MenuItem sub;
  sub.text = title;
  const std::vector<Tool> tools = sortedTools();
  // The id uses the position in the whole table, not in the submenu: a tool at position 3 gets
  // first + 3 even when earlier ones were skipped.
  for (size_t pos = 0; pos < tools.size(); ++pos)
    if (wanted(tools[pos])) sub.submenu.insert(sub.submenu.begin(), item(first + static_cast<int>(pos), tools[pos].name));
  // With no tool to offer, the submenu stays empty, without separator or "all" item, which is how
  // toolbarMenu knows to leave it out.
  if (sub.submenu.empty()) return sub;
  ui::MenuItem separator;
  separator.separator = true;
  sub.submenu.push_back(separator);
  sub.submenu.push_back(item(allId, allText));
  return sub;
}

void flip(settings::Settings& s, Relaxed<int8_t>& v) {
  v = v != 0 ? 0 : 1;
  s.SaveSettings();
}

}  // namespace

ui::Menu toolbarMenu(const ToolbarModel& model, const settings::Settings& settings, bool trayIconHidden) {
  const settings::SettingsRecord& rec = settings.rec;
  ui::Menu m = toolSysMenu();
  // The result of find is used unchecked, so toolSysMenu must contain all the ids looked up here.
  m.find(IDM_SHRINK_WHEN_IDLE)->checked = rec.winkill == 2;
  m.find(IDM_HIDE_WHEN_IDLE)->checked = rec.winkill == 1;
  m.find(IDM_TOOLBAR_ON_TOP)->checked = rec.alwaysontop != 0;
  // The Hide fields are stored the other way round: 0 means shown, and so ticked.
  m.find(IDM_RESOURCE_BARS)->checked = rec.HideResBars == 0;
  m.find(IDM_TOOLBAR_TRACEROUTE)->checked = rec.HideTraceroute == 0;
  m.find(IDM_TOOLBAR_HINTS)->checked = rec.hidehints == 0;
  m.find(IDM_DISABLE_TOOLBAR)->grayed = trayIconHidden;
  const ui::MenuItem add = toolsSubmenu(kAddToolsTitle, IDM_ADD_TOOL_FIRST, IDM_ADD_ALL_TOOLS, "Add All Tools",
                                        [&](const Tool& t) { return !model.has(t.key) && t.key != kToolShop; });
  const ui::MenuItem remove =
      toolsSubmenu(kRemoveToolsTitle, IDM_REMOVE_TOOL_FIRST, IDM_REMOVE_ALL_TOOLS, "Remove All Tools",
                   [&](const Tool& t) { return model.has(t.key) && !model.isProtected(t.key); });
  if (!add.submenu.empty()) m.items.push_back(add);
  if (!remove.submenu.empty()) m.items.push_back(remove);
  return m;
}

bool toolbarMenuCommand(int id, ToolbarModel& model, settings::Settings& settings, const ToolbarMenuHooks& hooks) {
  settings::SettingsRecord& rec = settings.rec;
  const auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  // Choosing the mode already set turns it off: with winkill 2, mode 2 gives 0 and goIdle is not
  // called; with winkill 1 it gives 2 and goIdle runs.
  const auto idleBehaviour = [&](int32_t mode) {
    rec.winkill = rec.winkill == mode ? 0 : mode;
    settings.SaveSettings();
    if (rec.winkill != 0) call(hooks.goIdle);
  };
  const std::vector<Tool> tools = sortedTools();
  if (id > IDM_ADD_TOOL_FIRST - 1 && id < IDM_ADD_TOOL_FIRST + static_cast<int>(tools.size())) {
    model.addTool(tools[static_cast<size_t>(id - IDM_ADD_TOOL_FIRST)].key, true, true);
    return true;
  }
  if (id >= IDM_REMOVE_TOOL_FIRST && id < IDM_REMOVE_TOOL_FIRST + static_cast<int>(tools.size())) {
    // The result is dropped: true here means that the id was recognised, not that the tool went
    // away.
    model.removeTool(tools[static_cast<size_t>(id - IDM_REMOVE_TOOL_FIRST)].key, true);
    return true;
  }
  switch (id) {
    case IDM_SHRINK_WHEN_IDLE: idleBehaviour(2); return true;
    case IDM_HIDE_WHEN_IDLE: idleBehaviour(1); return true;
    case IDM_TOOLBAR_ON_TOP:
      rec.alwaysontop = rec.alwaysontop != 0 ? 0 : 1;
      call(hooks.restack);
      settings.SaveSettings();
      return true;
    case IDM_RESOURCE_BARS: flip(settings, rec.HideResBars); return true;
    case IDM_TOOLBAR_TRACEROUTE: flip(settings, rec.HideTraceroute); return true;
    case IDM_TOOLBAR_HINTS:
      rec.hidehints = rec.hidehints != 0 ? 0 : 1;
      call(hooks.hintsSwitched);
      settings.SaveSettings();
      return true;
    case IDM_DISABLE_TOOLBAR:
      // Set before the hook runs, so the hook already sees the new value.
      rec.NoProgWin = 1;
      call(hooks.disableToolbar);
      settings.SaveSettings();
      return true;
    case IDM_ADD_ALL_TOOLS:
      // Tools already present are refused by addTool, so none appears twice. New ones are appended
      // in table order, the reverse of the submenu's.
      for (const Tool& t : tools)
        if (t.key != kToolShop) model.addTool(t.key, true, true);
      return true;
    case IDM_REMOVE_ALL_TOOLS:
      for (const Tool& t : tools)
        if (!model.isProtected(t.key)) model.removeTool(t.key, true);
      return true;
    default:
      return false;
  }
}

}  // namespace qv::tools
