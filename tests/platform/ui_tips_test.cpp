// Hover tips, headless: one in the process at a time, replaced by the next,
// hidden on request or by an empty tip, and gone with its window (destroyed,
// or its thread ended); a tip for no window shows nothing.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui.h"
#include "platform/ui_window.h"

namespace qv::ui {
namespace {

WindowId plainWindow() {
  WindowStyle style;
  style.frame = gdi::Rect{0, 0, 40, 20};
  return createWindow("TipTest", "", [](WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }, style);
}

TEST(UiTips, OneTipAtATimeReplacedThenHidden) {
  const WindowId a = plainWindow(), b = plainWindow();
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  showTip(a, gdi::Point{3, 4}, "Prefetching\n12 links");
  EXPECT_EQ(tipText(), "Prefetching\n12 links");
  EXPECT_EQ(tipWindow(), a);
  showTip(b, gdi::Point{1, 1}, "Cache: 512 MB");
  EXPECT_EQ(tipText(), "Cache: 512 MB");
  EXPECT_EQ(tipWindow(), b);
  hideTip();
  EXPECT_EQ(tipText(), "");
  EXPECT_EQ(tipWindow(), 0u);
  // An empty tip hides the one shown.
  showTip(a, gdi::Point{}, "shown");
  showTip(a, gdi::Point{}, "");
  EXPECT_EQ(tipText(), "");
  EXPECT_EQ(tipWindow(), 0u);
  destroyWindow(a);
  destroyWindow(b);
}

TEST(UiTips, ATipForNoWindowShowsNothingAndLeavesTheShownOne) {
  const WindowId a = plainWindow();
  const WindowId gone = plainWindow();
  destroyWindow(gone);
  showTip(a, gdi::Point{}, "kept");
  for (WindowId w : {WindowId{0}, gone}) {
    showTip(w, gdi::Point{}, "for nobody");
    EXPECT_EQ(tipText(), "kept") << w;
    EXPECT_EQ(tipWindow(), a) << w;
  }
  destroyWindow(a);
}

TEST(UiTips, TheTipGoesWithItsWindowOnly) {
  const WindowId a = plainWindow(), b = plainWindow();
  showTip(a, gdi::Point{}, "of a");
  destroyWindow(b);  // another window going leaves it
  EXPECT_EQ(tipText(), "of a");
  destroyWindow(a);
  EXPECT_EQ(tipText(), "");
  EXPECT_EQ(tipWindow(), 0u);

  // A window that goes with its thread takes its tip along too.
  WindowId worker = 0;
  std::thread([&worker] {
    worker = plainWindow();
    showTip(worker, gdi::Point{}, "of the worker");
  }).join();
  EXPECT_NE(worker, 0u);
  EXPECT_FALSE(isWindow(worker));
  EXPECT_EQ(tipText(), "");
  EXPECT_EQ(tipWindow(), 0u);
}

}  // namespace
}  // namespace qv::ui
