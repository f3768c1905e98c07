// The toolbar's tools: the default set on a first start and its stored list,
// places and widths for a table of tool choices, captions and order kept
// through the registry, the tools that keep a program with a hidden tray
// icon reachable, the protected tools, and reordering and removing with
// their rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/ui_window.h"
#include "settings/settings.h"
#include "support/temp_home.h"
#include "tools/toolbar_model.h"

namespace qv::tools {
namespace {

using namespace resources;

class ToolbarModelTest : public ::testing::Test {
 protected:
  ToolbarModelTest() {
    ui::setScreenForTest({0, 0, 1000, 700}, {0, 0, 1000, 700});
    hooks.trayIconHidden = [this] { return trayHidden; };
    hooks.shopMenuExists = [this] { return shop; };
    hooks.searchFieldWidth = [] { return 120; };
    hooks.panelWidth = [] { return 150; };
  }
  std::vector<int32_t> keys(const ToolbarModel& m) const {
    std::vector<int32_t> k;
    for (const ToolButton& b : m.buttons()) k.push_back(b.tool.key);
    return k;
  }
  std::vector<uint8_t> storedList() {
    auto key = reg.open(registry::Hive::CurrentUser, kToolbarKey);
    auto v = key ? key->get(kToolListValue) : std::nullopt;
    if (!v) return {};
    std::vector<uint8_t> list;
    for (uint8_t n : v->data) {
      list.push_back(n);
      if (n == 0) break;
    }
    EXPECT_EQ(v->data.size(), kToolListSize);
    return list;
  }

  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  bool trayHidden = false, shop = false;
  ToolbarModelHooks hooks;
};

TEST_F(ToolbarModelTest, AFirstStartPlacesTheDefaultSetCentredAndStoresIt) {
  settings.rec.winy = 40;
  ToolbarModel m(reg, settings, hooks);
  m.loadToolbar();
  EXPECT_EQ(keys(m), (std::vector<int32_t>{kToolPanel, kToolConfigure, kToolWebTools, kToolSetup, kToolBlocking,
                                           kToolHistory, kToolHelp, kToolAbout, kToolIdle}));
  // The list as the default set wrote it: the idle buttons come last at
  // every load and need no place in it.
  EXPECT_EQ(storedList(), (std::vector<uint8_t>{255, 28, 1, 3, 12, 7, 4, 29, 0}));
  EXPECT_EQ(reg.open(registry::Hive::CurrentUser, kToolbarKey)->getString(kToolVerValue), std::string(kToolVer));
  // 38 + the panel (150 + 2) + seven buttons of 22 + the idle buttons' 48.
  EXPECT_EQ(m.width(), 38 + 152 + 7 * 22 + 48);
  // Centred as the default set stands, before the idle buttons join it.
  EXPECT_EQ(settings.rec.winx.load(), (1000 - (m.width() - kIdleButtonsWidth)) / 2);
  EXPECT_EQ(settings.rec.winy.load(), 40);
  // Each tool's caption record: its name, kind 2.
  const auto rec = reg.open(registry::Hive::CurrentUser, kToolbarKey)->get("1");
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->data, ToolbarModel::captionRecord(CaptionKind::Name, "Web Tools"));
  EXPECT_EQ(rec->data.size(), kCaptionRecordSize);
}

TEST_F(ToolbarModelTest, PlacesFollowTheWidthsOfTheChosenTools) {
  struct Case {
    std::vector<int32_t> tools;
    std::vector<int> xs;
    int width;
  };
  const std::vector<Case> cases = {
      {{kToolPanel}, {38}, 38 + 152},
      {{kToolHelp, kToolAbout}, {38, 60}, 38 + 44},
      {{kToolSearch, kToolHelp}, {38, 188}, 38 + 150 + 22},
      {{kToolHelp, kToolIdle, kToolAbout}, {38, 60, 82}, 38 + 22 + 22 + 48},  // the idle buttons stay last
  };
  for (const Case& c : cases) {
    ToolbarModel m(reg, settings, hooks);
    for (int32_t k : c.tools) m.addTool(k, false, true);
    std::vector<int> xs;
    for (const ToolButton& b : m.buttons()) xs.push_back(b.x);
    EXPECT_EQ(xs, c.xs);
    EXPECT_EQ(m.width(), c.width);
    for (size_t i = 0; i < m.buttons().size(); ++i) EXPECT_EQ(m.buttonAt(m.buttons()[i].x), int(i));
    EXPECT_EQ(m.buttonAt(10), -1);  // the gripper
  }
  ToolbarModel m(reg, settings, hooks);
  EXPECT_TRUE(m.addTool(kToolHelp, false, true));
  EXPECT_FALSE(m.addTool(kToolHelp, false, true));  // once only
  EXPECT_FALSE(m.addTool(0, false, true));
  EXPECT_FALSE(m.addTool(4242, false, true));
}

TEST_F(ToolbarModelTest, TheStoredListAndCaptionsComeBackInTheirOrder) {
  {
    ToolbarModel m(reg, settings, hooks);
    m.loadToolbar();
  }
  // A list of the user's: About first, then a tool named by its code, one
  // with a text of its own, a number no tool has, the idle and shopping
  // tools (never taken from the list).
  registry::Key key = reg.create(registry::Hive::CurrentUser, kToolbarKey);
  std::vector<uint8_t> list = {29, 1, 4, 99, 32, 34, 255, 0};
  list.resize(kToolListSize, 0);
  ASSERT_TRUE(key.setBinary(kToolListValue, list));
  ASSERT_TRUE(key.setBinary("1", ToolbarModel::captionRecord(CaptionKind::Code, "ignored")));
  ASSERT_TRUE(key.setBinary("4", ToolbarModel::captionRecord(CaptionKind::Text, "Read me")));
  shop = true;
  ToolbarModel m(reg, settings, hooks);
  m.loadToolbar();
  EXPECT_EQ(keys(m), (std::vector<int32_t>{kToolPanel, kToolAbout, kToolWebTools, kToolHelp, kToolShop, kToolIdle}));
  EXPECT_EQ(m.buttons()[2].caption, "WT");
  EXPECT_EQ(m.buttons()[3].caption, "Read me");
  EXPECT_EQ(m.buttons()[1].caption, "About Quorvanta");
  EXPECT_FALSE(m.buttons()[4].stored);  // the shopping tool is not stored
}

TEST_F(ToolbarModelTest, AListFromBeforeItsVersionGetsTheDefaultSetAndTheToolbarBack) {
  registry::Key key = reg.create(registry::Hive::CurrentUser, kToolbarKey);
  std::vector<uint8_t> list = {17, 0};
  list.resize(kToolListSize, 0);
  ASSERT_TRUE(key.setBinary(kToolListValue, list));
  settings.rec.winkill = 2;
  settings.rec.NoProgWin = 1;
  ToolbarModel m(reg, settings, hooks);
  m.loadToolbar();
  EXPECT_EQ(settings.rec.winkill.load(), 0);
  EXPECT_EQ(settings.rec.NoProgWin.load(), 0);
  EXPECT_TRUE(m.has(kToolConfigure));
  EXPECT_TRUE(m.has(kToolBrowser));  // the stored list's tool as well
  EXPECT_EQ(key.getString(kToolVerValue), std::string(kToolVer));
}

TEST_F(ToolbarModelTest, WithTheTrayIconHiddenSetupAndTheSystemMenuStayAndCannotGo) {
  trayHidden = true;
  ToolbarModel m(reg, settings, hooks);
  m.loadToolbar();
  EXPECT_TRUE(m.has(kToolSystemMenu));
  for (int32_t k : {kToolSetup, kToolSystemMenu, kToolIdle}) {
    EXPECT_TRUE(m.isProtected(k)) << k;
    EXPECT_FALSE(m.removeTool(k, true)) << k;
  }
  EXPECT_EQ(keys(m).back(), kToolIdle);
  trayHidden = false;
  EXPECT_FALSE(m.isProtected(kToolSetup));
  EXPECT_TRUE(m.isProtected(kToolShop));
  EXPECT_TRUE(m.removeTool(kToolSystemMenu, true));
}

TEST_F(ToolbarModelTest, RemovingKeepsTheNearerRightEdgeAndMovingKeepsTheEnds) {
  ToolbarModel m(reg, settings, hooks);
  m.loadToolbar();
  // Near the right edge: 20 pixels from it.
  settings.rec.winx = 1000 - 20 - m.width();
  const int widthBefore = m.width();
  ASSERT_TRUE(m.removeTool(kToolHelp, true));
  EXPECT_EQ(m.width(), widthBefore - 22);
  EXPECT_EQ(settings.rec.winx.load() + m.width(), 1000 - 20);
  EXPECT_EQ(storedList(), (std::vector<uint8_t>{255, 28, 1, 3, 12, 7, 29, 32, 0}));
  // Near the left edge: the left edge stays.
  settings.rec.winx = 10;
  ASSERT_TRUE(m.removeTool(kToolAbout, true));
  EXPECT_EQ(settings.rec.winx.load(), 10);

  // Reordering: Blocking (4th) to the second place, stored at once.
  ASSERT_EQ(m.indexOf(kToolBlocking), 4);
  EXPECT_TRUE(m.moveTool(4, 1));
  EXPECT_EQ(m.indexOf(kToolBlocking), 1);
  EXPECT_EQ(storedList(), (std::vector<uint8_t>{255, 12, 28, 1, 3, 7, 32, 0}));
  EXPECT_EQ(m.buttons()[1].x, 38 + 152);
  const int idle = m.indexOf(kToolIdle);
  EXPECT_FALSE(m.moveTool(2, static_cast<size_t>(idle)));  // never behind the idle buttons
  EXPECT_FALSE(m.moveTool(static_cast<size_t>(idle), 2));
  EXPECT_FALSE(m.moveTool(3, 0));                          // never in front of the first
  EXPECT_FALSE(m.moveTool(1, 99));
}

}  // namespace
}  // namespace qv::tools
