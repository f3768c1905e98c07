// The toolbar's menu: ticks from the settings, the Add and Remove submenus
// listing the tools alphabetically with their commands, submenus left out
// when empty, and every command changing and saving what it says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/ui_window.h"
#include "settings/settings.h"
#include "support/temp_home.h"
#include "tools/toolbar_menu.h"
#include "tools/toolbar_model.h"

namespace qv::tools {
namespace {

using namespace resources;

// Each test gets a home directory of its own, with the registry, the settings and the model built
// over it, so nothing carries over between tests. No window is needed: a test builds a menu from
// the model, looks up an item's id and hands that id to toolbarMenuCommand.
class ToolbarMenuTest : public ::testing::Test {
 protected:
  // Set before any test calls loadToolbar, whose first start centres the toolbar in the screen's
  // width. The result then does not depend on the machine.
  ToolbarMenuTest() { ui::setScreenForTest({0, 0, 1000, 700}, {0, 0, 1000, 700}); }

  // The pointer goes into the items of `m`, so a caller who reads through it must keep the menu in
  // a variable. A null result is how the tests see that a submenu was left out.
  const ui::MenuItem* submenu(const ui::Menu& m, const std::string& title) {
    for (const ui::MenuItem& i : m.items)
      if (i.text == title) return &i;
    return nullptr;
  }
  // A separator becomes "-", so that a comparison covers its place as well as the tools' order.
  std::vector<std::string> texts(const ui::MenuItem& sub) {
    std::vector<std::string> t;
    for (const ui::MenuItem& i : sub.submenu) t.push_back(i.separator ? "-" : i.text);
    return t;
  }
  // The command of a submenu's item.
  int idOf(const ui::MenuItem& sub, const std::string& text) {
    for (const ui::MenuItem& i : sub.submenu)
      if (i.text == text) return i.id;
    return 0;
  }
  // What is stored now, read back from the registry.
  settings::SettingsRecord stored() {
    // A second registry over the same directory sees what was written there, not the record that
    // `settings` holds in memory.
    registry::Registry again(tmp.dir() / "registry");
    settings::Settings s(again);
    auto key = s.openProgramKey();
    // EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(s.LoadSettings(key, true));
    return s.rec;
  }

  // The order matters: the registry's path comes from `tmp`, and the settings and the model are
  // built on the registry.
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  ToolbarModel model{reg, settings};
};

TEST_F(ToolbarMenuTest, TheSubmenusListTheToolsAlphabeticallyAndLeaveTheProtectedOnesOut) {
  model.loadToolbar();
  const ui::Menu m = toolbarMenu(model, settings, false);
  const ui::MenuItem* add = submenu(m, "Add Tools");
  const ui::MenuItem* remove = submenu(m, "Remove Tools");
  ASSERT_NE(add, nullptr);
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(texts(*add), (std::vector<std::string>{"Adjust Clock", "Browser", "Clear History", "Search", "Show Hints",
                                                   "System Menu", "Yahoo Ignore List", "-", "Add All Tools"}));
  // The "--" in front is the panel's text, not a separator: the default set has nine tools, and
  // only the idle buttons are missing here. It sorts first because a hyphen comes before the
  // letters.
  EXPECT_EQ(texts(*remove), (std::vector<std::string>{"--", "About Quorvanta", "Blocking", "Configure Toolbar", "Help",
                                                      "History", "Setup", "Web Tools", "-", "Remove All Tools"}));
  EXPECT_FALSE(m.find(IDM_DISABLE_TOOLBAR)->grayed);
  EXPECT_TRUE(toolbarMenu(model, settings, true).find(IDM_DISABLE_TOOLBAR)->grayed);

  // A command of the Add submenu adds that tool, saved in the stored list.
  ASSERT_TRUE(toolbarMenuCommand(idOf(*add, "Browser"), model, settings, {}));
  EXPECT_TRUE(model.has(kToolBrowser));
  EXPECT_EQ(model.buttons().back().tool.key, kToolIdle);
  // The id comes from the menu built before Browser was added and still removes Help.
  ASSERT_TRUE(toolbarMenuCommand(idOf(*remove, "Help"), model, settings, {}));
  EXPECT_FALSE(model.has(kToolHelp));
  // Everything added: no Add submenu; everything removable removed: none left
  // but the protected ones, and no Remove submenu.
  ASSERT_TRUE(toolbarMenuCommand(IDM_ADD_ALL_TOOLS, model, settings, {}));
  // The shopping tool is protected, so adding everything passes it over too.
  EXPECT_FALSE(model.has(kToolShop));
  EXPECT_EQ(submenu(toolbarMenu(model, settings, false), "Add Tools"), nullptr);
  ASSERT_TRUE(toolbarMenuCommand(IDM_REMOVE_ALL_TOOLS, model, settings, {}));
  EXPECT_EQ(model.buttons().size(), 1u);
  EXPECT_EQ(model.buttons()[0].tool.key, kToolIdle);
  EXPECT_EQ(submenu(toolbarMenu(model, settings, false), "Remove Tools"), nullptr);
  EXPECT_FALSE(toolbarMenuCommand(40050, model, settings, {}));
}

TEST_F(ToolbarMenuTest, TheSwitchesAreTickedFromTheSettingsAndEachCommandSavesItsChange) {
  model.loadToolbar();
  std::vector<std::string> heard;
  ToolbarMenuHooks hooks;
  hooks.goIdle = [&] { heard.push_back("idle"); };
  hooks.restack = [&] { heard.push_back("restack"); };
  hooks.hintsSwitched = [&] { heard.push_back("hints"); };
  hooks.disableToolbar = [&] { heard.push_back("disable"); };
  struct Case {
    int id;
    // A function, so that the same field can be read from the record in memory and from the stored
    // one.
    std::function<int(const settings::SettingsRecord&)> field;
    int after;
    const char* heard;  // nullptr: no hook
  };
  // The cases run in this order on one settings record. The first four lead winkill through 2, 0,
  // 1 and 2: choosing the ticked mode again switches it off and calls no hook, while choosing the
  // other mode switches straight over.
  const std::vector<Case> cases = {
      {IDM_SHRINK_WHEN_IDLE, [](const auto& r) { return int(r.winkill); }, 2, "idle"},
      {IDM_SHRINK_WHEN_IDLE, [](const auto& r) { return int(r.winkill); }, 0, nullptr},
      {IDM_HIDE_WHEN_IDLE, [](const auto& r) { return int(r.winkill); }, 1, "idle"},
      {IDM_SHRINK_WHEN_IDLE, [](const auto& r) { return int(r.winkill); }, 2, "idle"},  // from hide to shrink
      {IDM_TOOLBAR_ON_TOP, [](const auto& r) { return int(r.alwaysontop); }, 1, "restack"},
      {IDM_RESOURCE_BARS, [](const auto& r) { return int(r.HideResBars); }, 1, nullptr},
      {IDM_TOOLBAR_TRACEROUTE, [](const auto& r) { return int(r.HideTraceroute); }, 1, nullptr},
      {IDM_TOOLBAR_HINTS, [](const auto& r) { return int(r.hidehints); }, 1, "hints"},
      {IDM_DISABLE_TOOLBAR, [](const auto& r) { return int(r.NoProgWin); }, 1, "disable"},
  };
  for (const Case& c : cases) {
    heard.clear();
    ASSERT_TRUE(toolbarMenuCommand(c.id, model, settings, hooks)) << c.id;
    EXPECT_EQ(c.field(settings.rec), c.after) << c.id;
    EXPECT_EQ(c.field(stored()), c.after) << c.id << " is saved";
    // The whole list is compared, so a second call or a call of another hook fails as well.
    EXPECT_EQ(heard, c.heard ? std::vector<std::string>{c.heard} : std::vector<std::string>{}) << c.id;
  }
  const ui::Menu m = toolbarMenu(model, settings, false);
  EXPECT_TRUE(m.find(IDM_SHRINK_WHEN_IDLE)->checked);
  EXPECT_FALSE(m.find(IDM_HIDE_WHEN_IDLE)->checked);
  EXPECT_TRUE(m.find(IDM_TOOLBAR_ON_TOP)->checked);
  // This and the next two fields say what is hidden, so their 1 means a missing tick.
  EXPECT_FALSE(m.find(IDM_RESOURCE_BARS)->checked);
  EXPECT_FALSE(m.find(IDM_TOOLBAR_TRACEROUTE)->checked);
  EXPECT_FALSE(m.find(IDM_TOOLBAR_HINTS)->checked);
}

}  // namespace
}  // namespace qv::tools
