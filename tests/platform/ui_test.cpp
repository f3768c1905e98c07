// The headless user interface: message boxes, dialogs and the
// message-dispatching wait.
#include <gtest/gtest.h>

#include <thread>

#include "platform/sync.h"
#include "platform/ui.h"
#include "support/responders.h"

namespace qv::ui {
namespace {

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
    testing::internal::CaptureStderr();
    Answer a = messageBox("Something happened", "Error", c.b, Icon::Exclamation, c.def);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, c.want);
    EXPECT_EQ(err, "Error: Something happened\n");
  }
}

TEST(UiMessageBox, ResponderAnswersAndSeesTheRequest) {
  test::MessageBoxRecorder rec(Answer::No);
  testing::internal::CaptureStderr();
  EXPECT_EQ(messageBox("Really?", "Quorvanta", Buttons::YesNo, Icon::Question), Answer::No);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // answered, not printed
  ASSERT_EQ(rec.calls().size(), 1u);
  EXPECT_EQ(rec.calls()[0].caption, "Quorvanta");
  EXPECT_EQ(rec.calls()[0].icon, Icon::Question);
}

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
  EXPECT_FALSE(d.has(99));
  EXPECT_EQ(d.text(99), "");
}

TEST(UiWaitFor, UiThreadDispatchesBetweenSlices) {
  setUiThread();
  int dispatched = 0;
  auto old = setDispatcher([&] { ++dispatched; });
  int tries = 0;
  // Obtained on the fourth slice: three dispatches in between.
  EXPECT_TRUE(waitFor([&](uint32_t slice) { EXPECT_LE(slice, 100u); return ++tries == 4; }, sync::kInfinite));
  EXPECT_EQ(dispatched, 3);
  // A bounded wait gives up after its time in slices.
  tries = 0;
  EXPECT_FALSE(waitFor([&](uint32_t) { ++tries; return false; }, 250));
  EXPECT_EQ(tries, 3);  // 100 + 100 + 50
  setDispatcher(old);
}

TEST(UiWaitFor, OtherThreadsWaitInOnePiece) {
  setUiThread();
  int dispatched = 0;
  auto old = setDispatcher([&] { ++dispatched; });
  std::thread t([&] {
    uint32_t asked = 0;
    EXPECT_FALSE(waitFor([&](uint32_t ms) { asked = ms; return false; }, 5000));
    EXPECT_EQ(asked, 5000u);
  });
  t.join();
  EXPECT_EQ(dispatched, 0);
  setDispatcher(old);
}

}  // namespace
}  // namespace qv::ui
