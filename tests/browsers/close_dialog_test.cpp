// Tests for the closing dialog: its template, the three modes' texts, Cancel
// button and size, the busy mark of mode 2, and Cancel and close ending it.
#include "browsers/close_dialog.h"

#include <gtest/gtest.h>

#include "platform/ui.h"

namespace qv::browsers {
namespace {

TEST(CloseDialog, TemplateHasCaptionTextLineAndCancel) {
  const ui::DialogTemplate t = closeDialogTemplate();
  EXPECT_EQ(t.name, "BROWSERCLOSE");
  EXPECT_EQ(t.title, "Quorvanta");
  EXPECT_TRUE(t.centred);
  // The count is asserted, not just expected, because the lines below index both controls and
  // would read past the end of a shorter list.
  ASSERT_EQ(t.controls.size(), 2u);
  EXPECT_EQ(t.controls[0].id, kCloseDialogText);
  EXPECT_EQ(t.controls[0].kind, ui::ControlKind::Static);
  EXPECT_EQ(t.controls[1].id, ui::kIdCancel);
  EXPECT_EQ(t.controls[1].kind, ui::ControlKind::Button);
}

TEST(CloseDialog, ModesSetTextCancelSizeAndBusy) {
  const ui::DialogTemplate t = closeDialogTemplate();
  struct Case {
    int mode;
    const char* text;
    bool cancel;
    // Added to the template's width and height. Modes 1 and 2, which hide Cancel, come out 30
    // wider and 40 lower than the template; mode 0 keeps its size.
    int dx, dy;
    bool busy;
  } cases[] = {
      {0, "Please wait while Quorvanta closes the open browser windows...", true, 0, 0, false},
      {1, "Quorvanta is cleaning up...", false, 30, -40, false},
      {2, "Working...", false, 30, -40, true},
  };
  for (const auto& c : cases) {
    CloseDialog dlg;
    dlg.ShowCloseDialog(c.mode);
    ASSERT_TRUE(dlg.exists()) << c.mode;
    // The id is kept in a local so that the window itself can still be asked about after
    // CloseCloseDialog.
    const ui::WindowId w = dlg.window();
    ASSERT_NE(ui::dialogOf(w), nullptr);
    EXPECT_EQ(ui::windowTitle(w), "Quorvanta");
    EXPECT_EQ(ui::dialogOf(w)->text(kCloseDialogText), c.text) << c.mode;
    EXPECT_EQ(ui::controlVisible(w, ui::kIdCancel), c.cancel) << c.mode;
    EXPECT_TRUE(ui::controlVisible(w, kCloseDialogText));
    EXPECT_EQ(ui::dialogSize(w).width, t.width + c.dx) << c.mode;
    EXPECT_EQ(ui::dialogSize(w).height, t.height + c.dy) << c.mode;
    EXPECT_EQ(dlg.busy(), c.busy) << c.mode;
    EXPECT_EQ(ui::foregroundWindow(), w);
    dlg.CloseCloseDialog();
    EXPECT_FALSE(dlg.exists());
    EXPECT_FALSE(ui::isWindow(w));
    EXPECT_FALSE(dlg.busy());
  }
}

// Cancel works through the message queue: pressButton leaves the dialog standing, and the window
// goes when dispatchPending handles the press. Closing once more after that must do no harm.
TEST(CloseDialog, CancelDestroysTheWaitingDialog) {
  CloseDialog dlg;
  dlg.ShowCloseDialog(0);
  const ui::WindowId w = dlg.window();
  ui::pressButton(w, ui::kIdCancel);
  EXPECT_TRUE(dlg.exists()) << "the press is a message still to be handled";
  ui::dispatchPending();
  EXPECT_FALSE(dlg.exists());
  EXPECT_FALSE(ui::isWindow(w));
  dlg.CloseCloseDialog();  // nothing left to close
  EXPECT_FALSE(dlg.exists());
}

TEST(CloseDialog, BusyLastsUntilTheDialogIsDestroyed) {
  CloseDialog dlg;
  EXPECT_FALSE(dlg.busy());
  dlg.ShowCloseDialog(2);
  EXPECT_TRUE(dlg.busy());
  // Handling the waiting messages must not end the busy mark; it lasts as long as the window does.
  ui::dispatchPending();
  EXPECT_TRUE(dlg.busy());
  // Since CloseCloseDialog is bypassed here, busy() and exists() have to follow the window's own
  // end, not a flag cleared in CloseCloseDialog alone.
  ui::destroyWindow(dlg.window());  // gone some other way than CloseCloseDialog
  EXPECT_FALSE(dlg.busy());
  EXPECT_FALSE(dlg.exists());
}

TEST(CloseDialog, ShowingAgainReplacesTheDialog) {
  CloseDialog dlg;
  dlg.ShowCloseDialog(2);
  const ui::WindowId first = dlg.window();
  dlg.ShowCloseDialog(0);
  EXPECT_FALSE(ui::isWindow(first));
  // The second dialog must be a new window with its own id, not the first one changed in place.
  EXPECT_NE(dlg.window(), first);
  EXPECT_TRUE(dlg.exists());
  EXPECT_FALSE(dlg.busy()) << "the busy mark went with the mode-2 dialog";
  EXPECT_TRUE(ui::controlVisible(dlg.window(), ui::kIdCancel));
  dlg.CloseCloseDialog();
}

// 3 and -1 lie just outside the known modes 0 to 2. Neither may create a window, so window() stays
// 0, and closing with nothing shown is harmless.
TEST(CloseDialog, UnknownModeShowsNothing) {
  CloseDialog dlg;
  dlg.ShowCloseDialog(3);
  dlg.ShowCloseDialog(-1);
  EXPECT_FALSE(dlg.exists());
  EXPECT_EQ(dlg.window(), 0u);
  dlg.CloseCloseDialog();
  EXPECT_FALSE(dlg.busy());
}

TEST(CloseDialog, DestructorRemovesAShownDialog) {
  // Declared outside the block so that the id outlives the dialog object.
  ui::WindowId w = 0;
  {
    CloseDialog dlg;
    dlg.ShowCloseDialog(1);
    w = dlg.window();
    // Without this check the last expectation would also pass if no window had ever been shown.
    ASSERT_TRUE(ui::isWindow(w));
  }
  EXPECT_FALSE(ui::isWindow(w));
}

}  // namespace
}  // namespace qv::browsers
