// The toolbar's tool table: sorted by name descending whatever the case,
// every tool found by its key and its number, keys and numbers unique, and
// the two menus' items with ids of their own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "resources/respopup.h"
#include "resources/toolbar_tools.h"

namespace qv::resources {
namespace {

TEST(ToolbarToolsTest, TheTableSortsByNameDescendingAndFindsEachTool) {
  const std::vector<Tool> sorted = sortedTools();
  ASSERT_EQ(sorted.size(), kToolTable.size());
  std::vector<std::string> names;
  for (const Tool& t : sorted) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Yahoo Ignore List", "Web Tools", "System Menu", "Show Hints",
                                             "Shop the Internet", "Setup", "Search", "History", "Help",
                                             "Configure Toolbar", "Close, etc", "Clear History", "Browser",
                                             "Blocking", "Adjust Clock", "About Quorvanta", "--"}));
  std::set<int32_t> keys;
  std::set<int> numbers;
  for (const Tool& t : kToolTable) {
    EXPECT_TRUE(keys.insert(t.key).second) << t.name;
    EXPECT_TRUE(numbers.insert(t.number).second) << t.name;
    EXPECT_EQ(toolByKey(t.key), &t) << t.name;
    EXPECT_EQ(toolByNumber(t.number), &t) << t.name;
  }
  EXPECT_EQ(toolByKey(12345), nullptr);
  EXPECT_EQ(toolByNumber(2), nullptr);
  EXPECT_EQ(toolByKey(kToolPanel)->kind, ToolKind::Panel);
  EXPECT_EQ(toolByNumber(255)->key, kToolPanel);
}

TEST(ToolbarToolsTest, TheMenusHoldTheirItemsWithIdsOfTheirOwn) {
  const ui::Menu tool = toolMenu(), bar = toolSysMenu();
  EXPECT_EQ(tool.name, "ToolMenu");
  EXPECT_EQ(tool.find(IDM_TOOL_REMOVE)->text, "&Remove");
  EXPECT_EQ(tool.find(IDM_TOOL_CANCEL)->text, "&Cancel");
  EXPECT_EQ(bar.name, "ToolSysMenu");
  const std::vector<std::pair<int, std::string>> items = {
      {IDM_SHRINK_WHEN_IDLE, "&Shrink When Idle"}, {IDM_HIDE_WHEN_IDLE, "&Hide When Idle"},
      {IDM_TOOLBAR_ON_TOP, "&Always On Top"},      {IDM_RESOURCE_BARS, "&Resource Bars"},
      {IDM_TOOLBAR_TRACEROUTE, "&Traceroute"},     {IDM_TOOLBAR_HINTS, "Hi&nts"},
      {IDM_DISABLE_TOOLBAR, "&Disable Toolbar"}};
  std::set<int> ids;
  for (const auto& [id, text] : items) {
    ASSERT_NE(bar.find(id), nullptr) << text;
    EXPECT_EQ(bar.find(id)->text, text);
    ids.insert(id);
  }
  // None of them is a command of the tool table, the add and remove ranges
  // or the shared popups.
  for (const Tool& t : kToolTable) EXPECT_EQ(ids.count(t.key), 0u) << t.name;
  for (int id : ids) {
    EXPECT_FALSE(id >= IDM_ADD_TOOL_FIRST && id < IDM_ADD_TOOL_FIRST + int(kToolTable.size())) << id;
    EXPECT_FALSE(id >= IDM_REMOVE_TOOL_FIRST && id < IDM_REMOVE_TOOL_FIRST + int(kToolTable.size())) << id;
    for (Popup p : {Popup::Resource, Popup::Copy, Popup::Tray, Popup::Drop, Popup::Service, Popup::Stats})
      EXPECT_EQ(respopup(p).find(id), nullptr) << id;
  }
}

}  // namespace
}  // namespace qv::resources
