// The first-installation features dialog: its template and how its check
// boxes become settings.
#include "settings/features_dialog.h"

#include "settings/settings.h"

namespace qv::settings {

// The flag given to each box is its starting state, so pressing OK without touching anything makes
// applyFeatures store these defaults.
ui::DialogTemplate featuresDialogTemplate() {
  using ui::ControlKind;
  ui::DialogTemplate t;
  t.name = "FEATURES";
  t.title = "Quorvanta";
  t.centred = true;
  t.topmost = true;
  auto box = [&](int id, const char* text, bool on) { t.controls.push_back({id, ControlKind::CheckBox, text, on}); };
  box(IDC_FEAT_CACHEDNS, "Cache DNS address resolutions for faster web page loading", true);
  box(IDC_FEAT_SETCLOCK, "Correct my computer's clock based on NIST Atomic Clock time", true);
  box(IDC_FEAT_PERSISTENT, "Connect to websites faster using Persistent Connections", true);
  box(IDC_FEAT_NOCOOKIES, "Don't allow cookies to be sent from my computer", false);
  box(IDC_FEAT_PREFETCH, "Prefetch pages for faster browsing", true);
  box(IDC_FEAT_ADS, "Remove advertisements from Web pages", true);
  box(IDC_FEAT_BLINK, "Prevent text from blinking on web pages", true);
  box(IDC_FEAT_POPUP, "Automatically close pop-up windows", false);
  box(IDC_FEAT_RESBARS, "Show detailed real-time browsing information and Web activity", true);
  box(IDC_FEAT_SEARCH, "Activate the Internet Search Assistance -- instant access to search engines", true);
  t.controls.push_back({ui::kIdOk, ControlKind::DefaultButton, "OK", false});
  return t;
}

// Every setting here is written whether its box is checked or not, so earlier values don't
// survive, except the upper bits of SearchAssist.
void applyFeatures(const ui::Dialog& dlg, Settings& s) {
  // The box is worded the opposite way to the setting, so a checked box stores 0; HideResBars
  // below is inverted likewise.
  s.DontCacheDNS = dlg.isChecked(IDC_FEAT_CACHEDNS) ? 0 : 1;
  s.rec.SetClock = dlg.isChecked(IDC_FEAT_SETCLOCK) ? 1 : 0;
  s.PersistentCon = dlg.isChecked(IDC_FEAT_PERSISTENT) ? 1 : 0;
  s.rec.eatcookies = dlg.isChecked(IDC_FEAT_NOCOOKIES) ? 1 : 0;
  s.rec.Prefetch = dlg.isChecked(IDC_FEAT_PREFETCH) ? 1 : 0;
  // The global filter set is rebuilt from the three filter boxes alone.
  uint32_t filter = 0;
  // With the template's defaults this yields FILTER_ADS | FILTER_BLINK, as the pop-up box starts
  // clear.
  if (dlg.isChecked(IDC_FEAT_ADS)) filter |= FILTER_ADS;
  if (dlg.isChecked(IDC_FEAT_BLINK)) filter |= FILTER_BLINK;
  if (dlg.isChecked(IDC_FEAT_POPUP)) filter |= FILTER_POPUP;
  s.rec.FILTER = filter;
  s.rec.HideResBars = dlg.isChecked(IDC_FEAT_RESBARS) ? 0 : 1;
  int8_t assist = s.rec.SearchAssist;
  // Only bit 0 follows the box: 6 becomes 7 when checked, and 7 becomes 6 when clear. The
  // arithmetic is done in int, hence the cast back.
  s.rec.SearchAssist = static_cast<int8_t>(dlg.isChecked(IDC_FEAT_SEARCH) ? (assist | 1) : (assist & ~1));
}

// The dialog object outlives the modal run, so applyFeatures can read the final box states from it
// afterwards; runModal's result is not consulted.
void runFeaturesDialog(Settings& s) {
  ui::Dialog dlg(featuresDialogTemplate());
  ui::runModal(dlg);  // OK is the only way out
  applyFeatures(dlg, s);
}

}  // namespace qv::settings
