// The features dialog of a first installation: ten check boxes that choose
// the initial state of the main features, shown once when the program's key
// is created.
#pragma once

#include "platform/ui.h"

namespace qv::settings {

class Settings;

// Control ids of the check boxes, in the order the dialog shows them.
enum FeatureId : int {
  IDC_FEAT_CACHEDNS = 1001,
  IDC_FEAT_SETCLOCK,
  IDC_FEAT_PERSISTENT,
  IDC_FEAT_NOCOOKIES,
  IDC_FEAT_PREFETCH,
  IDC_FEAT_ADS,
  IDC_FEAT_BLINK,
  IDC_FEAT_POPUP,
  IDC_FEAT_RESBARS,
  IDC_FEAT_SEARCH,
};

ui::DialogTemplate featuresDialogTemplate();

// Shows the dialog (OK only, centred, on top) and sets the settings its
// boxes stand for.
void runFeaturesDialog(Settings& s);
// Sets the settings from a dialog's boxes as they stand.
void applyFeatures(const ui::Dialog& dlg, Settings& s);

}  // namespace qv::settings
