// The small "please wait" dialog shown while browsers are being closed or the
// program is busy with them: three modes with their own text, Cancel only in
// the first. Callers learn of a Cancel by the dialog no longer existing.
#pragma once

#include <atomic>

#include "platform/ui.h"

namespace qv::browsers {

inline constexpr char kCloseDialogName[] = "BROWSERCLOSE";
inline constexpr int kCloseDialogText = 11486;  // the text line's control id

// The dialog's template: caption, text line and Cancel button.
ui::DialogTemplate closeDialogTemplate();

class CloseDialog {
 public:
  CloseDialog() = default;
  ~CloseDialog();  // destroys a dialog still shown
  CloseDialog(const CloseDialog&) = delete;
  CloseDialog& operator=(const CloseDialog&) = delete;

  // Shows the dialog (replacing one already shown) on the calling thread,
  // which must run its messages (the UI thread):
  //   0  "Please wait while Quorvanta closes the open browser windows...",
  //      Cancel shown; pressing it destroys the dialog;
  //   1  "Quorvanta is cleaning up...", Cancel hidden, 30 pixels wider and
  //      40 pixels less high;
  //   2  "Working...", like 1, and the program is busy until the dialog is
  //      destroyed.
  // Other modes show nothing.
  void ShowCloseDialog(int mode);
  // Destroys the dialog when it is shown (on the thread that showed it).
  void CloseCloseDialog();

  // Whether the dialog still exists: false after Cancel or CloseCloseDialog.
  bool exists() const;
  ui::WindowId window() const { return dlg_.load(); }
  // Set by mode 2 until the dialog is destroyed; while busy, tray icon
  // clicks are ignored. Read from any thread.
  bool busy() const { return busy_.load(); }

 private:
  std::atomic<ui::WindowId> dlg_{0};
  std::atomic<bool> busy_{false};
};

}  // namespace qv::browsers
