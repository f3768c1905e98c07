// The tool windows' stacking and their place: each on top as its option
// says, whatever it was before; a window whose corner left the work area
// comes back to the screen's corner, the others stay.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "settings/settings.h"
#include "shell/window_stacking.h"
#include "support/temp_home.h"

namespace qv::shell {
namespace {

ui::WindowId window(const gdi::Rect& frame, bool topmost) {
  ui::WindowStyle s;
  s.frame = frame;
  s.topmost = topmost;
  return ui::createWindow("StackTest", "", [](ui::WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }, s);
}

class WindowStackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w.about = window(gdi::Rect{10, 10, 50, 50}, true);
    w.blockFilter = window(gdi::Rect{2000, 10, 2100, 100}, false);
    w.webTools = window(gdi::Rect{100, 100, 300, 300}, true);
    w.floatWindow = window(gdi::Rect{0, 0, 144, 500}, false);
  }
  void TearDown() override {
    for (ui::WindowId id : {w.about, w.blockFilter, w.webTools, w.floatWindow}) ui::destroyWindow(id);
    ui::setScreenForTest(gdi::Rect{0, 0, 1024, 768}, gdi::Rect{0, 0, 1024, 768});
  }
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  StackedWindows w;
};

TEST_F(WindowStackingTest, EachWindowIsOnTopAsItsOptionSays) {
  const struct {
    int32_t blockOpt;
    int8_t toolsFlags;
    int32_t alwaysOnTop;
    bool blockFilter, webTools, floatWindow;
  } cases[] = {
      {0, 24, 0, false, false, false},
      {kBlockOptAlwaysOnTop, 24, 0, true, false, false},
      {0, 24 | kToolsFlagsOnTop, 1, false, true, true},
      {kBlockOptAlwaysOnTop | 16, 25, 1, true, true, true},
  };
  for (const auto& c : cases) {
    settings.rec.BlockOpt = c.blockOpt;
    settings.rec.ToolsFlags = c.toolsFlags;
    settings.rec.alwaysontop = c.alwaysOnTop;
    RestackWindows(w, settings);
    EXPECT_FALSE(ui::isTopmost(w.about));
    EXPECT_EQ(ui::isTopmost(w.blockFilter), c.blockFilter);
    EXPECT_EQ(ui::isTopmost(w.webTools), c.webTools);
    EXPECT_EQ(ui::isTopmost(w.floatWindow), c.floatWindow);
  }
}

TEST_F(WindowStackingTest, AWindowOutsideTheWorkAreaComesBackToTheCorner) {
  ui::setScreenForTest(gdi::Rect{0, 0, 1280, 1024}, gdi::Rect{0, 30, 1280, 1024});
  KeepWindowsOnScreen(w);
  const gdi::Rect bf = ui::windowRect(w.blockFilter);
  EXPECT_EQ(bf.left, 0);
  EXPECT_EQ(bf.top, 0);
  EXPECT_EQ(bf.width(), 100);  // moved, not resized
  EXPECT_EQ(ui::windowRect(w.webTools).left, 100);  // inside: stays
  // A corner above the work area (under a panel) is outside too.
  ui::moveWindow(w.webTools, gdi::Rect{100, 10, 300, 210});
  KeepWindowsOnScreen(w);
  EXPECT_EQ(ui::windowRect(w.webTools).top, 0);
  EXPECT_EQ(ui::windowRect(w.webTools).left, 0);
}

}  // namespace
}  // namespace qv::shell
