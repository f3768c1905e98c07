// The tray's icons as the window layer keeps them (headless): an owner adds
// an icon once, changes it while it is there, takes it away; without a tray
// nothing can be added.
#include <gtest/gtest.h>

#include "platform/gdi.h"
#include "platform/ui.h"
#include "platform/ui_tray.h"

namespace qv::ui {
namespace {

TrayIcon iconOf(WindowId w, uint32_t id, const std::string& tip) {
  TrayIcon i;
  i.owner = w;
  i.id = id;
  i.callbackMessage = 1193;
  i.picture = gdi::Surface::createRgb(16, 16);
  i.tip = tip;
  return i;
}

TEST(TrayIcons, AnOwnerAddsChangesAndRemovesItsIcon) {
  const WindowId w = createWindow("TrayTestOwner", "", [](WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  ASSERT_NE(w, 0u);
  EXPECT_TRUE(trayAvailable());
  EXPECT_FALSE(modifyTrayIcon(iconOf(w, 1, "none yet")));
  EXPECT_TRUE(addTrayIcon(iconOf(w, 1, "Quorvanta")));
  EXPECT_FALSE(addTrayIcon(iconOf(w, 1, "twice")));  // one icon per id
  EXPECT_TRUE(addTrayIcon(iconOf(w, 2, "another id")));
  EXPECT_EQ(trayIconOf(w, 1)->tip, "Quorvanta");
  EXPECT_TRUE(modifyTrayIcon(iconOf(w, 1, "Quorvanta: Disabled")));
  EXPECT_EQ(trayIconOf(w, 1)->tip, "Quorvanta: Disabled");
  EXPECT_EQ(trayIconOf(w, 1)->picture->width(), 16);
  EXPECT_TRUE(removeTrayIcon(w, 1));
  EXPECT_FALSE(removeTrayIcon(w, 1));
  EXPECT_FALSE(trayIconOf(w, 1).has_value());
  EXPECT_TRUE(removeTrayIcon(w, 2));
  EXPECT_FALSE(addTrayIcon(iconOf(0, 1, "no owner")));
  destroyWindow(w);
}

TEST(TrayIcons, WithoutATrayNothingIsAdded) {
  const WindowId w = createWindow("TrayTestOwner", "", [](WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  setTrayAvailableForTest(false);
  EXPECT_FALSE(trayAvailable());
  EXPECT_FALSE(addTrayIcon(iconOf(w, 1, "Quorvanta")));
  EXPECT_FALSE(trayIconOf(w, 1).has_value());
  setTrayAvailableForTest(true);
  destroyWindow(w);
}

}  // namespace
}  // namespace qv::ui
