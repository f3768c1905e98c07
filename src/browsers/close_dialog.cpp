// The closing dialog as a modeless dialog of the UI layer: made from its
// template, set up for its mode, centred and brought to the front. Its own
// handler destroys it on Cancel and clears the busy mark when it goes.
#include "browsers/close_dialog.h"

namespace qv::browsers {
namespace {

constexpr char kCaption[] = "Quorvanta";
constexpr char kCancelText[] = "Cancel";
constexpr char kClosingText[] = "Please wait while Quorvanta closes the open browser windows...";
constexpr char kCleaningText[] = "Quorvanta is cleaning up...";
constexpr char kWorkingText[] = "Working...";
constexpr int kDesignWidth = 280;
constexpr int kDesignHeight = 110;
// Without the Cancel button the dialog is wider and less high.
constexpr int kNoCancelWider = 30;
constexpr int kNoCancelLower = 40;

}  // namespace

ui::DialogTemplate closeDialogTemplate() {
  ui::DialogTemplate t;
  t.name = kCloseDialogName;
  t.title = kCaption;
  t.controls = {
      {kCloseDialogText, ui::ControlKind::Static, "", false},
      {ui::kIdCancel, ui::ControlKind::Button, kCancelText, false},
  };
  t.centred = true;
  t.width = kDesignWidth;
  t.height = kDesignHeight;
  return t;
}

CloseDialog::~CloseDialog() { CloseCloseDialog(); }

bool CloseDialog::exists() const {
  const ui::WindowId w = dlg_.load();
  return w != 0 && ui::isWindow(w);
}

void CloseDialog::ShowCloseDialog(int mode) {
  const char* text = nullptr;
  switch (mode) {
    case 0: text = kClosingText; break;
    case 1: text = kCleaningText; break;
    case 2: text = kWorkingText; break;
    default: return;
  }
  CloseCloseDialog();

  const ui::WindowId w = ui::createDialog(closeDialogTemplate(), [this](ui::WindowId self, uint32_t msg,
                                                                         uintptr_t wParam, intptr_t) -> intptr_t {
    if (msg == ui::kMsgCommand && wParam == static_cast<uintptr_t>(ui::kIdCancel)) {
      ui::destroyWindow(self);
    } else if (msg == ui::kMsgDestroy) {
      ui::WindowId mine = self;
      if (dlg_.compare_exchange_strong(mine, 0)) busy_ = false;
    }
    return 0;
  });
  if (w == 0) return;
  dlg_ = w;
  if (ui::Dialog* d = ui::dialogOf(w)) d->setText(kCloseDialogText, text);
  if (mode != 0) {
    ui::showControl(w, ui::kIdCancel, false);
    ui::resizeBy(w, kNoCancelWider, -kNoCancelLower);
  }
  if (mode == 2) busy_ = true;
  ui::setForeground(w);
}

void CloseDialog::CloseCloseDialog() {
  const ui::WindowId w = dlg_.load();
  if (w != 0 && ui::isWindow(w)) ui::destroyWindow(w);
  // A dialog whose window went some other way leaves no mark behind.
  ui::WindowId gone = w;
  if (w != 0 && dlg_.compare_exchange_strong(gone, 0)) busy_ = false;
}

}  // namespace qv::browsers
