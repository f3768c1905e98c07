// The program's one tray icon: its picture for the proxy's state (and the
// short flashes after a prefetch request or a blocked ad), its tip with the
// counts, added and removed with the main window's user interface. Workers
// only touch the atomics (flashes, a tip to rewrite); the UI thread's 100 ms
// tick applies them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui.h"
#include "platform/ui_tray.h"
#include "settings/settings.h"
#include "shell/tray_pictures.h"

namespace qv::shell {

inline constexpr uint32_t kTrayIconId = 123321;
inline constexpr uint32_t MSG_TRAY_NOTIFY = 1193;
inline constexpr int kPrefetchFlashTicks = 10;
inline constexpr int kAdFlashTicks = 5;

class TrayIcon {
 public:
  // `prefetches` gives the number of prefetched resources held now.
  TrayIcon(settings::Settings& settings, std::function<int32_t()> prefetches);

  // The window told of the icon's clicks (the main window).
  void setWindow(ui::WindowId w) { window_ = w; }
  // Whether the icon is in the tray.
  bool exists() const { return exists_; }

  // Adds the icon with the picture of the present state and the tip
  // "Quorvanta", then the tip of the state; nothing with NoTrayIcon set or
  // without a tray.
  void AddTrayIcon();
  // Records the count shown and, with the icon there, writes the tip of
  // the state.
  void UpdateTrayTip(bool active);
  // Rewrites the tip when forced or when the count differs from the one
  // shown.
  void RefreshTrayTip(bool force);
  // The picture of the state, a flash unit consumed (the prefetch flash
  // first); the icon is changed only when the picture does.
  void UpdateTrayPicture(bool active);
  void RemoveTrayIcon();
  // After the proxy was switched: the picture and tip of the new state.
  void OnProxySwitched(bool active);
  // The user shows or hides the icon (the setup dialog's option): it is
  // taken away, NoTrayIcon set and stored, and added again when shown.
  void ShowTrayIcon(bool show);

  // Any thread: a prefetch request went out, an ad was blocked, the count
  // of prefetched resources changed.
  void flashPrefetch() { prefetchFlash_ = kPrefetchFlashTicks; }
  void flashAd() { adFlash_ = kAdFlashTicks; }
  void tipWanted() { tipWanted_ = true; }
  // The 100 ms tick of the main window: what the atomics asked for.
  void tick();

  // The tip for the state and the counts.
  static std::string tipText(bool active, int32_t prefetches, int32_t adsBlocked);
  TrayPicture shownPicture() const { return shown_; }
  // Told each time the picture changes (the toolbar shows the state too).
  std::function<void(TrayPicture)> pictureChanged;

 private:
  // The icon with the picture shown and this tip.
  ui::TrayIcon iconWith(const std::string& tip) const;
  void apply(const std::string& tip);

  settings::Settings& settings_;
  std::function<int32_t()> prefetches_;
  ui::WindowId window_ = 0;
  bool exists_ = false;
  TrayPicture shown_ = TrayPicture::Normal;
  int32_t displayedPrefetchCount_ = 0;
  std::atomic<int> prefetchFlash_{0};
  std::atomic<int> adFlash_{0};
  std::atomic<bool> tipWanted_{false};
};

}  // namespace qv::shell
