// The headless user interface: message boxes, modal and modeless dialogs,
// pop-up menus, the keyboard state and the message-dispatching wait.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/ui.h"
#include "support/responders.h"

namespace qv::ui {
namespace {

// No responder is installed here, so the answer comes from the def index, which counts from zero
// within the button set: YesNo with 1 gives No, YesNoCancel with 2 gives Cancel.
TEST(UiMessageBox, HeadlessPrintsCaptionAndTextAndTakesTheDefaultButton) {
  struct { Buttons b; int def; Answer want; } cases[] = {
      {Buttons::Ok, 0, Answer::Ok},
      {Buttons::YesNo, 0, Answer::Yes},
      {Buttons::YesNo, 1, Answer::No},
      {Buttons::YesNoCancel, 2, Answer::Cancel},
      {Buttons::RetryCancel, 1, Answer::Cancel},
      {Buttons::OkCancel, 7, Answer::Ok},  // out of range: the first button
  };
  for (const auto& c : cases) {
    // The capture starts and ends inside the loop, so each case compares only its own line on
    // stderr.
    testing::internal::CaptureStderr();
    Answer a = messageBox("Something happened", "Error", c.b, Icon::Exclamation, c.def);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, c.want);
    EXPECT_EQ(err, "Error: Something happened\n");
  }
}

// With def left out, the recorder's No is told apart from the plain default, which for YesNo is
// Yes.
TEST(UiMessageBox, ResponderAnswersAndSeesTheRequest) {
  test::MessageBoxRecorder rec(Answer::No);
  testing::internal::CaptureStderr();
  EXPECT_EQ(messageBox("Really?", "Quorvanta", Buttons::YesNo, Icon::Question), Answer::No);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // answered, not printed
  ASSERT_EQ(rec.calls().size(), 1u);
  EXPECT_EQ(rec.calls()[0].caption, "Quorvanta");
  EXPECT_EQ(rec.calls()[0].icon, Icon::Question);
}

// One Dialog is run twice to show that its controls outlive a run: the first leaves box 10
// checked, and the second keeps the responder's edits even though it ends with kIdCancel.
// Cancelling does not roll anything back.
TEST(UiDialog, ControlsKeepTheirStatesUnlessAResponderActs) {
  DialogTemplate t{"TEST", "Test", {{10, ControlKind::CheckBox, "A", true}, {11, ControlKind::Edit, "text", false}}};
  Dialog d(t);
  EXPECT_EQ(runModal(d), kIdOk);
  EXPECT_TRUE(d.isChecked(10));
  {
    test::DialogResponderScope r([](Dialog& dlg) -> std::optional<int> {
      dlg.setChecked(10, false);
      dlg.setText(11, "typed");
      return kIdCancel;
    });
    EXPECT_EQ(runModal(d), kIdCancel);
  }
  EXPECT_FALSE(d.isChecked(10));
  EXPECT_EQ(d.text(11), "typed");
  // An id without a control is no error: has() says false and text() gives an empty string.
  EXPECT_FALSE(d.has(99));
  EXPECT_EQ(d.text(99), "");
}

TEST(UiWaitFor, UiThreadDispatchesBetweenSlices) {
  setUiThread();
  int dispatched = 0;
  // The dispatcher refers to a local counter, so the old one must be put back before the test
  // returns. Otherwise a later wait on the UI thread would call into a dead stack frame.
  auto old = setDispatcher([&] { ++dispatched; });
  int tries = 0;
  // Obtained on the fourth slice: three dispatches in between.
  EXPECT_TRUE(waitFor([&](uint32_t slice) { EXPECT_LE(slice, 100u); return ++tries == 4; }, sync::kInfinite));
  EXPECT_EQ(dispatched, 3);
  // A bounded wait gives up after its time in slices.
  tries = 0;
  // The callback returns at once, so three tries show that the limit is used up by the slices
  // handed out, not by the clock.
  EXPECT_FALSE(waitFor([&](uint32_t) { ++tries; return false; }, 250));
  EXPECT_EQ(tries, 3);  // 100 + 100 + 50
  setDispatcher(old);
}

// Slicing is only for the thread marked by setUiThread. The worker is not marked, so its callback
// gets the whole 5000 in one call and nothing is dispatched; as it returns at once, the test does
// not last five seconds.
TEST(UiWaitFor, OtherThreadsWaitInOnePiece) {
  setUiThread();
  int dispatched = 0;
  auto old = setDispatcher([&] { ++dispatched; });
  std::thread t([&] {
    uint32_t asked = 0;
    EXPECT_FALSE(waitFor([&](uint32_t ms) { asked = ms; return false; }, 5000));
    EXPECT_EQ(asked, 5000u);
  });
  // The join comes before dispatched is read, which is a plain int and needs the worker to be
  // finished.
  t.join();
  EXPECT_EQ(dispatched, 0);
  setDispatcher(old);
}

// ---- menus ----

Menu sampleMenu() {
  Menu m;
  m.name = "RESPOPUP";
  // Positions and ids matter to the tests: items[2] is the header whose submenu[0] is item 20, and
  // the separator and the header share id 0.
  m.items = {
      {10, "Open", false, false, false, true, {}},
      {0, "", true, false, false, false, {}},
      {0, "More", false, false, false, false,
       {{20, "Enabled", false, true, false, false, {}}, {21, "Grayed", false, false, true, false, {}}}},
      {30, "Exit", false, false, false, false, {}},
  };
  return m;
}

// Installs a responder for one block and puts back whatever setMenuResponder returned, so scopes
// can nest and a failed ASSERT still restores the old one.
class MenuResponderScope {
 public:
  explicit MenuResponderScope(MenuResponder r) : previous_(setMenuResponder(std::move(r))) {}
  ~MenuResponderScope() { setMenuResponder(std::move(previous_)); }

 private:
  MenuResponder previous_;
};

// Items 20 and 21 sit inside the "More" submenu, so finding them proves the search goes below the
// top level.
TEST(UiMenu, FindSearchesTheWholeTree) {
  Menu m = sampleMenu();
  struct { int id; const char* text; } cases[] = {{10, "Open"}, {20, "Enabled"}, {21, "Grayed"}, {30, "Exit"}};
  for (const auto& c : cases) {
    MenuItem* item = m.find(c.id);
    ASSERT_NE(item, nullptr) << c.id;
    EXPECT_EQ(item->text, c.text);
  }
  EXPECT_EQ(m.find(0), nullptr);  // separators and headers have no id to find
  EXPECT_EQ(m.find(99), nullptr);
  m.find(20)->checked = false;  // found items are the menu's own
  EXPECT_FALSE(m.items[2].submenu[0].checked);
}

// A pick is checked against the menu before it is returned, and 0 stands for no choice. Item 21
// exists but is grayed, so picking it gives 0, just like the unknown 99.
TEST(UiMenu, TrackPopupReturnsTheResponderPickOfAChoosableItem) {
  EXPECT_EQ(trackPopup(sampleMenu(), 0), 0);  // nobody picks
  struct { std::optional<int> pick; int want; } cases[] = {
      {10, 10}, {20, 20}, {30, 30},
      {21, 0},  // grayed
      {0, 0},   // separator or submenu header
      {99, 0},  // not in the menu
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // A fresh list for each case shows that the responder is asked exactly once per pop-up, also
    // when its pick is then turned down.
    std::vector<std::string> seen;
    MenuResponderScope scope([&](const Menu& m) {
      seen.push_back(m.name);
      return c.pick;
    });
    EXPECT_EQ(trackPopup(sampleMenu(), 1), c.want) << c.pick.value_or(-1);
    EXPECT_EQ(seen, std::vector<std::string>{"RESPOPUP"});
  }
  EXPECT_EQ(trackPopup(sampleMenu(), 0), 0);  // the scope put the old (none) back
}

// ---- modeless dialogs ----

DialogTemplate modelessTemplate() {
  DialogTemplate t;
  t.name = "PROGRESS";
  t.title = "Working";
  t.controls = {{100, ControlKind::Static, "Please wait"},
                {101, ControlKind::CheckBox, "Details", false},
                {kIdCancel, ControlKind::Button, "Cancel"}};
  t.width = 200;
  t.height = 80;
  return t;
}

// Does for the dialog-created hook what MenuResponderScope does for the menu responder.
class DialogHookScope {
 public:
  explicit DialogHookScope(DialogCreatedHook h) : previous_(setDialogCreatedHook(std::move(h))) {}
  ~DialogHookScope() { setDialogCreatedHook(std::move(previous_)); }

 private:
  DialogCreatedHook previous_;
};

// The dialog lives on a thread of its own, so its messages and the quit stay out of the test
// thread's queue. An ASSERT that fails inside leaves only the lambda.
TEST(UiModelessDialog, IsAWindowWithTheTemplatesControlsAndCommands) {
  std::thread([] {
    std::vector<uintptr_t> commands;
    WindowId d = createDialog(modelessTemplate(), [&](WindowId self, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
      if (msg != kMsgCommand) return 0;
      commands.push_back(wp);
      // Cancel is the way out: the handler destroys its own window, then postQuit(0) makes
      // runMessageLoop return 0.
      if (wp == kIdCancel) {
        destroyWindow(self);
        postQuit(0);
      }
      return 0;
    });
    ASSERT_NE(d, 0u);
    EXPECT_EQ(windowClass(d), "#32770");
    EXPECT_EQ(windowTitle(d), "Working");
    Dialog* dlg = dialogOf(d);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->text(100), "Please wait");
    dlg->setChecked(101, true);
    EXPECT_TRUE(dialogOf(d)->isChecked(101));  // the same live controls
    pressButton(d, 101);
    pressButton(d, kIdCancel);
    EXPECT_EQ(runMessageLoop(), 0);
    EXPECT_EQ(commands, (std::vector<uintptr_t>{101, kIdCancel}));
    EXPECT_FALSE(isWindow(d));
    // The pointer taken from dialogOf earlier must not be used from here on, since the dialog went
    // with its window.
    EXPECT_EQ(dialogOf(d), nullptr);
  }).join();
  EXPECT_EQ(dialogOf(0), nullptr);
}

// Controls start visible. An unknown id reads as hidden, and showing it does not add it.
TEST(UiModelessDialog, KeepsControlVisibilityAndSize) {
  std::thread([] {
    WindowId d = createDialog(modelessTemplate(), nullptr);
    ASSERT_NE(d, 0u);
    for (int id : {100, 101, kIdCancel}) EXPECT_TRUE(controlVisible(d, id)) << id;
    EXPECT_FALSE(controlVisible(d, 999));  // not in the template
    showControl(d, 101, false);
    showControl(d, 999, true);
    EXPECT_FALSE(controlVisible(d, 101));
    EXPECT_FALSE(controlVisible(d, 999));
    EXPECT_TRUE(controlVisible(d, 100));
    showControl(d, 101, true);
    EXPECT_TRUE(controlVisible(d, 101));
    EXPECT_EQ(dialogSize(d).width, 200);
    EXPECT_EQ(dialogSize(d).height, 80);
    // resizeBy adds to the current size, so the calls add up: 200 + 0 + 15 = 215 wide and 80 - 30
    // + 5 = 55 high.
    resizeBy(d, 0, -30);
    resizeBy(d, 15, 5);
    EXPECT_EQ(dialogSize(d).width, 215);
    EXPECT_EQ(dialogSize(d).height, 55);
    WindowId plain = createWindow("QvPlain", "", nullptr);
    EXPECT_EQ(dialogOf(plain), nullptr);
    EXPECT_FALSE(controlVisible(plain, 100));
    destroyWindow(plain);
    destroyWindow(d);
    EXPECT_FALSE(controlVisible(d, 100));
    EXPECT_EQ(dialogSize(d).width, 0);
  }).join();
}

TEST(UiModelessDialog, CreatedHookCanPressCancel) {
  // Declared before the scope so that it outlives the hook that refers to it.
  std::vector<WindowId> hooked;
  DialogHookScope scope([&](WindowId d) {
    hooked.push_back(d);
    EXPECT_NE(dialogOf(d), nullptr);  // complete by the time the hook runs
    pressButton(d, kIdCancel);
  });
  std::thread([&] {
    bool cancelled = false;
    WindowId d = createDialog(modelessTemplate(), [&](WindowId self, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
      if (msg == kMsgCommand && wp == kIdCancel) {
        cancelled = true;
        destroyWindow(self);
      }
      return 0;
    });
    // The hook has already run when createDialog returns, once and with the same id. It was set on
    // the test's thread but runs for a dialog made on another.
    ASSERT_EQ(hooked, std::vector<WindowId>{d});
    dispatchPending();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(isWindow(d));
  }).join();
}

// ---- keyboard and foreground ----

TEST(UiKeys, KeyStateIsWhatWasLastSet) {
  EXPECT_FALSE(shiftHeld());
  EXPECT_FALSE(ctrlHeld());
  // The last case releases both keys, which also leaves the process-wide state as the test found
  // it.
  struct { bool shift, ctrl; } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (const auto& c : cases) {
    setKeyState(c.shift, c.ctrl);
    bool shift = false, ctrl = false;
    std::thread([&] { shift = shiftHeld(); ctrl = ctrlHeld(); }).join();  // process-wide
    EXPECT_EQ(shift, c.shift);
    EXPECT_EQ(ctrl, c.ctrl);
  }
}

// Only the number is kept: no window 17 is created here. Setting 0 clears it again for later
// tests.
TEST(UiForeground, RemembersTheLastForegroundWindow) {
  setForeground(17);
  EXPECT_EQ(foregroundWindow(), 17u);
  setForeground(0);
  EXPECT_EQ(foregroundWindow(), 0u);
}

}  // namespace
}  // namespace qv::ui
