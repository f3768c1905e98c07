// The tray icon's picture and tip, kept in step with the proxy's state.
#include "shell/tray_icon.h"

#include <cstdio>

#include "platform/ui_tray.h"

namespace qv::shell {

// Turns the proxy's state, the flash counters and the prefetch count into calls that add, modify
// or remove one icon. Changes pass through iconWith, which always describes the whole icon from
// window_ and shown_, so setWindow has to come before AddTrayIcon. The picture and count are
// tracked even without an icon; exists_ decides whether the tray is touched.
TrayIcon::TrayIcon(settings::Settings& settings, std::function<int32_t()> prefetches)
    : settings_(settings), prefetches_(std::move(prefetches)) {}

std::string TrayIcon::tipText(bool active, int32_t prefetches, int32_t adsBlocked) {
  if (!active) return "Quorvanta: Disabled";
  char text[96];
  // Counts 7 and 12 give "Active,  7 Prefetched, 12 Ads Blocked". Two int32_t values of 11
  // characters make 66 in all, so the buffer suffices.
  std::snprintf(text, sizeof text, "Quorvanta: Active, %2d Prefetched, %d Ads Blocked", prefetches, adsBlocked);
  return text;
}

ui::TrayIcon TrayIcon::iconWith(const std::string& tip) const {
  ui::TrayIcon icon;
  icon.owner = window_;
  icon.id = kTrayIconId;
  icon.callbackMessage = MSG_TRAY_NOTIFY;
  icon.picture = trayPicture(shown_);
  icon.transparent = kTrayTransparent;
  icon.tip = tip;
  return icon;
}

void TrayIcon::apply(const std::string& tip) {
  ui::modifyTrayIcon(iconWith(tip));  // a failure is not retried: the next change tries again
}

void TrayIcon::AddTrayIcon() {
  if (exists_ || settings_.NoTrayIcon || window_ == 0) return;
  const bool active = settings_.rec.Disabled == 0;
  // Set before iconWith, which reads shown_ for the picture.
  shown_ = active ? TrayPicture::Normal : TrayPicture::Disabled;
  exists_ = ui::addTrayIcon(iconWith("Quorvanta"));
  if (exists_) UpdateTrayTip(active);
}

void TrayIcon::UpdateTrayTip(bool active) {
  displayedPrefetchCount_ = prefetches_ ? prefetches_() : 0;
  if (exists_) apply(tipText(active, displayedPrefetchCount_, settings_.rec.AdsBlocked));
}

void TrayIcon::RefreshTrayTip(bool force) {
  const int32_t now = prefetches_ ? prefetches_() : 0;
  if (force || now != displayedPrefetchCount_) UpdateTrayTip(settings_.rec.Disabled == 0);
}

void TrayIcon::UpdateTrayPicture(bool active) {
  TrayPicture want = TrayPicture::Normal;
  if (!active) {
    want = TrayPicture::Disabled;
  } else if (int n = prefetchFlash_.load(); n > 0) {
    // Takes a unit only if the counter still holds n: if a worker restarts it at 10 meanwhile, the
    // exchange fails and the full flash survives. The ad counter waits untouched until this one
    // reaches 0.
    prefetchFlash_.compare_exchange_strong(n, n - 1);
    want = TrayPicture::Prefetch;
  } else if (int m = adFlash_.load(); m > 0) {
    adFlash_.compare_exchange_strong(m, m - 1);
    want = TrayPicture::AdBlocked;
  }
  if (want == shown_) return;
  shown_ = want;
  if (pictureChanged) pictureChanged(want);
  if (exists_) apply(tipText(active, displayedPrefetchCount_, settings_.rec.AdsBlocked));
}

void TrayIcon::RemoveTrayIcon() {
  if (exists_) ui::removeTrayIcon(window_, kTrayIconId);
  exists_ = false;
}

void TrayIcon::OnProxySwitched(bool active) {
  UpdateTrayPicture(active);
  UpdateTrayTip(active);
}

void TrayIcon::ShowTrayIcon(bool show) {
  // Removal clears exists_ and the save updates NoTrayIcon; AddTrayIcon checks both, so it must
  // come last.
  RemoveTrayIcon();
  settings_.SaveNoTrayIcon(!show);
  if (pictureChanged) pictureChanged(shown_);  // the toolbar adapts
  if (show) AddTrayIcon();
}

void TrayIcon::tick() {
  UpdateTrayPicture(settings_.rec.Disabled == 0);
  RefreshTrayTip(tipWanted_.exchange(false));
}

}  // namespace qv::shell
