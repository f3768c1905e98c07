// The tray icon through the headless window layer: its pictures, its tips
// for each state, the flashes after a prefetch request or a blocked ad, a
// tip rewritten only when the count changed (or a worker asked), and no
// icon with NoTrayIcon set or without a tray.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/ui.h"
#include "platform/ui_tray.h"
#include "settings/settings.h"
#include "shell/tray_icon.h"
#include "shell/tray_pictures.h"
#include "support/temp_home.h"

namespace qv::shell {
namespace {

// Each test drives one TrayIcon and reads the result back from the headless window layer, where
// trayIconOf finds the icon by window and kTrayIconId. Inputs are the settings record, the
// prefetched counter and the fake tray's availability; a test changes one, calls the tray, then
// compares tip and picture. No timer runs here, so flashes and tip refreshes advance only through
// explicit tick() calls.
class TrayIconTest : public ::testing::Test {
 protected:
  TrayIconTest() {
    window = ui::createWindow("TrayIconTest", "", [](ui::WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
    tray.setWindow(window);
  }
  // The icon goes before the window it is registered under, and tray availability is switched back
  // on because that flag lives outside the fixture and would carry into later tests.
  ~TrayIconTest() override {
    tray.RemoveTrayIcon();
    ui::destroyWindow(window);
    ui::setTrayAvailableForTest(true);
  }
  std::string tip() { return ui::trayIconOf(window, kTrayIconId) ? ui::trayIconOf(window, kTrayIconId)->tip : "(none)"; }
  // Callers compare this pointer by address with trayPicture(...).get(), so those checks need
  // trayPicture to hand back the same surface object on every call.
  const gdi::Surface* picture() {
    auto icon = ui::trayIconOf(window, kTrayIconId);
    return icon ? icon->picture.get() : nullptr;
  }

  // Declaration order matters: reg needs tmp's directory, settings needs reg, and tray takes
  // settings and a callback that reads prefetched.
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  std::atomic<int32_t> prefetched{0};
  TrayIcon tray{settings, [this] { return prefetched.load(); }};
  ui::WindowId window = 0;
};

TEST(TrayPictures, FourDistinctPicturesOf16By16WithATransparentCorner) {
  const TrayPicture all[] = {TrayPicture::Normal, TrayPicture::Disabled, TrayPicture::Prefetch, TrayPicture::AdBlocked};
  std::vector<std::vector<gdi::Colour>> pixels;
  for (TrayPicture p : all) {
    auto s = trayPicture(p);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width(), kTrayPictureSide);
    EXPECT_EQ(s->height(), kTrayPictureSide);
    EXPECT_EQ(s->pixel(0, 0), kTrayTransparent);  // outside the disc
    EXPECT_NE(s->pixel(8, 3), kTrayTransparent);
    std::vector<gdi::Colour> v;
    for (int y = 0; y < s->height(); ++y)
      for (int x = 0; x < s->width(); ++x) v.push_back(s->pixel(x, y));
    // Each picture is compared with all earlier ones, so four pictures give 0+1+2+3 = 6
    // comparisons and no two may match.
    for (const auto& other : pixels) EXPECT_NE(v, other);
    pixels.push_back(v);
  }
}

TEST_F(TrayIconTest, TheTipSaysTheStateAndTheCounts) {
  // The prefetched count is padded to two places, so 3 gets an extra blank and 120 does not; the
  // ad count is never padded.
  EXPECT_EQ(TrayIcon::tipText(true, 3, 17), "Quorvanta: Active,  3 Prefetched, 17 Ads Blocked");
  EXPECT_EQ(TrayIcon::tipText(true, 120, 0), "Quorvanta: Active, 120 Prefetched, 0 Ads Blocked");
  EXPECT_EQ(TrayIcon::tipText(false, 3, 17), "Quorvanta: Disabled");
}

TEST_F(TrayIconTest, AddedWithThePictureAndTipOfTheState) {
  for (const bool disabled : {false, true}) {
    settings.rec.Disabled = disabled ? 1 : 0;
    settings.rec.AdsBlocked = 4;
    prefetched = 2;
    tray.AddTrayIcon();
    ASSERT_TRUE(tray.exists());
    EXPECT_EQ(tip(), disabled ? "Quorvanta: Disabled" : "Quorvanta: Active,  2 Prefetched, 4 Ads Blocked");
    EXPECT_EQ(picture(), trayPicture(disabled ? TrayPicture::Disabled : TrayPicture::Normal).get());
    tray.RemoveTrayIcon();
    EXPECT_FALSE(tray.exists());
    EXPECT_EQ(tip(), "(none)");
  }
  settings.NoTrayIcon = true;
  tray.AddTrayIcon();
  EXPECT_FALSE(tray.exists());
  // Cleared again so that the missing tray alone accounts for the next refusal.
  settings.NoTrayIcon = false;
  ui::setTrayAvailableForTest(false);
  tray.AddTrayIcon();
  EXPECT_FALSE(tray.exists());
}

// Each tick consumes one unit of the first flash still running, the
// prefetch flash first; a disabled proxy shows its own picture.
TEST_F(TrayIconTest, FlashesLastTheirTicksPrefetchFirst) {
  tray.AddTrayIcon();
  auto ticks = [&](int n) {
    std::string seen;
    for (int i = 0; i < n; ++i) {
      tray.tick();
      const TrayPicture p = tray.shownPicture();
      seen += p == TrayPicture::Prefetch ? 'P' : p == TrayPicture::AdBlocked ? 'A' : p == TrayPicture::Disabled ? 'D' : 'N';
    }
    return seen;
  };
  tray.flashAd();
  EXPECT_EQ(ticks(7), "AAAAANN");
  // The ad flash is asked for first but waits: ten prefetch ticks pass without using up its five.
  tray.flashAd();
  tray.flashPrefetch();
  EXPECT_EQ(ticks(17), "PPPPPPPPPPAAAAANN");
  EXPECT_EQ(picture(), trayPicture(TrayPicture::Normal).get());
  tray.flashPrefetch();
  // Two of ten ticks are spent, so the prefetch flash is still running when the proxy becomes
  // disabled.
  ticks(2);
  EXPECT_EQ(picture(), trayPicture(TrayPicture::Prefetch).get());
  settings.rec.Disabled = 1;
  EXPECT_EQ(ticks(1), "D");
  EXPECT_EQ(picture(), trayPicture(TrayPicture::Disabled).get());
}

// Hiding the icon stores NoTrayIcon "1"; showing it deletes the value and
// brings the icon back.
TEST_F(TrayIconTest, HidingAndShowingTheIconIsStored) {
  tray.AddTrayIcon();
  // The key is opened afresh on each call, and a missing key and a missing value both give
  // nullopt.
  auto stored = [&]() -> std::optional<std::string> {
    auto k = reg.open(registry::Hive::CurrentUser, settings::kProgramKey);
    auto v = k ? k->get("NoTrayIcon") : std::nullopt;
    if (!v) return std::nullopt;
    return std::string(v->data.begin(), v->data.end());
  };
  tray.ShowTrayIcon(false);
  EXPECT_FALSE(tray.exists());
  EXPECT_EQ(tip(), "(none)");
  EXPECT_TRUE(settings.NoTrayIcon);
  ASSERT_TRUE(stored().has_value());
  EXPECT_EQ(*stored(), "1");
  tray.ShowTrayIcon(true);
  EXPECT_TRUE(tray.exists());
  EXPECT_FALSE(settings.NoTrayIcon);
  EXPECT_FALSE(stored().has_value());
}

TEST_F(TrayIconTest, TheTipIsRewrittenWhenTheCountChangesOrAWorkerAsks) {
  settings.rec.AdsBlocked = 1;
  tray.AddTrayIcon();
  EXPECT_EQ(tip(), "Quorvanta: Active,  0 Prefetched, 1 Ads Blocked");
  // A new ad count alone does not refresh the tip; tick() reacts to a changed prefetched count or
  // an earlier tipWanted().
  settings.rec.AdsBlocked = 2;
  tray.tick();
  EXPECT_EQ(tip(), "Quorvanta: Active,  0 Prefetched, 1 Ads Blocked");  // nothing asked for it
  tray.tipWanted();
  tray.tick();
  EXPECT_EQ(tip(), "Quorvanta: Active,  0 Prefetched, 2 Ads Blocked");
  prefetched = 5;
  tray.tick();
  EXPECT_EQ(tip(), "Quorvanta: Active,  5 Prefetched, 2 Ads Blocked");
  // Switching the proxy updates tip and picture at once, without a tick.
  tray.OnProxySwitched(false);
  EXPECT_EQ(tip(), "Quorvanta: Disabled");
  EXPECT_EQ(picture(), trayPicture(TrayPicture::Disabled).get());
}

}  // namespace
}  // namespace qv::shell
