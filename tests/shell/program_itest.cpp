// The proxy switch commands, the start after an exit and the restart
// hand-over, on a whole program in a temporary home with a desktop whose
// browsers run only as the test says.
#include <gtest/gtest.h>

#include "browsers/recording_desktop.h"
#include "shell/program.h"
#include "support/ports.h"
#include "support/responders.h"
#include "support/temp_home.h"

namespace qv {
namespace {

constexpr char kCloseToExit[] = "Please close all browser windows first, then exit Quorvanta again";

class ProgramTest : public ::testing::Test {
 protected:
  test::TempHome tmp;
  test::RecordingDesktop desktop;
  test::MessageBoxRecorder boxes;

  std::unique_ptr<Program> startProgram() {
    ProgramOptions o;
    o.port = std::to_string(test::freePort());
    auto p = std::make_unique<Program>(tmp.home(), o);
    EXPECT_EQ(p->startUp(), -1);
    return p;
  }

  // Whether the program asked its loop to end (and ends it).
  bool quitAsked() {
    ui::dispatchPending();
    if (!ui::quitSeen()) return false;
    ui::runMessageLoop();
    return true;
  }

  int storedDisabled() {
    registry::Registry reg(tmp.dir() / "registry");
    auto k = reg.open(registry::Hive::CurrentUser, settings::kProgramKey);
    return k ? k->get(settings::kRecordValue)->data[414] : -1;
  }

  bool said(const std::string& text) {
    for (const auto& c : boxes.calls())
      if (c.text == text) return true;
    return false;
  }

  void TearDown() override { ui::setKeyState(false, false); }
};

TEST_F(ProgramTest, ExitWhileABrowserRunsChangesNothing) {
  auto p = startProgram();
  desktop.setRunning({"netscape"});
  p->commandExit();
  EXPECT_TRUE(said(kCloseToExit));
  EXPECT_EQ(p->settings.rec.Disabled, 0);
  EXPECT_FALSE(quitAsked());
  EXPECT_EQ(p->shutDown(), 0);
}

TEST_F(ProgramTest, ExitGivesTheBrowsersBackAndTheNextStartTakesThemAgain) {
  {
    auto p = startProgram();
    p->commandExit();
    EXPECT_FALSE(said(kCloseToExit));
    EXPECT_TRUE(quitAsked());
    EXPECT_EQ(p->shutDown(), 0);
  }
  EXPECT_EQ(storedDisabled(), 2);
  {
    auto p = startProgram();  // no browser runs: configured again
    EXPECT_EQ(p->settings.rec.Disabled, 0);
    EXPECT_FALSE(quitAsked());
    EXPECT_EQ(p->shutDown(), 0);
  }
  EXPECT_EQ(storedDisabled(), 0);
}

TEST_F(ProgramTest, StartAfterExitRefusesWhileABrowserRuns) {
  {
    auto p = startProgram();
    p->commandExit();
    EXPECT_TRUE(quitAsked());
    p->shutDown();
  }
  desktop.setRunning({"opera"});
  auto p = startProgram();
  EXPECT_TRUE(said("Please close all browser windows before starting Quorvanta."));
  EXPECT_TRUE(quitAsked());
  EXPECT_EQ(p->settings.rec.Disabled, 2);
  p->shutDown();
}

TEST_F(ProgramTest, ShiftExitLeavesTheBrowsersAsTheyAre) {
  auto p = startProgram();
  desktop.setRunning({"netscape"});
  ui::setKeyState(true, false);
  p->commandExit();
  EXPECT_TRUE(boxes.calls().empty());
  EXPECT_EQ(p->settings.rec.Disabled, 0);
  EXPECT_TRUE(quitAsked());
  p->shutDown();
}

TEST_F(ProgramTest, EnableDisableNeedsTheBrowsersClosed) {
  auto p = startProgram();
  desktop.setRunning({"netscape"});
  p->commandEnableDisable();
  EXPECT_TRUE(said("Please close all browser windows before disabling Quorvanta"));
  EXPECT_EQ(p->settings.rec.Disabled, 0);
  EXPECT_FALSE(p->closeDialog.exists());

  desktop.setRunning({});
  p->commandEnableDisable();
  EXPECT_EQ(p->settings.rec.Disabled, 1);
  EXPECT_EQ(storedDisabled(), 1);
  EXPECT_FALSE(p->closeDialog.exists());
  EXPECT_FALSE(p->closeDialog.busy());

  desktop.setRunning({"opera"});
  p->commandEnableDisable();
  EXPECT_TRUE(said("Please close all browser windows before enabling Quorvanta"));
  EXPECT_EQ(p->settings.rec.Disabled, 1);
  desktop.setRunning({});
  p->commandEnableDisable();
  EXPECT_EQ(storedDisabled(), 0);
  EXPECT_FALSE(quitAsked());
  p->shutDown();
}

TEST_F(ProgramTest, ShutdownKeepsTheSecondsSavedByPrefetching) {
  auto p = startProgram();
  p->settings.rec.SavedSeconds = 1234;  // counted by claims, which do not save
  EXPECT_EQ(p->shutDown(), 0);
  registry::Registry reg(tmp.dir() / "registry");
  auto rec = reg.open(registry::Hive::CurrentUser, settings::kProgramKey)->get(settings::kRecordValue);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->data[308] | (rec->data[309] << 8), 1234);
}

TEST_F(ProgramTest, RestartReplacesTheProcessAfterTheWholeShutdown) {
  auto p = startProgram();
  std::vector<std::string> args;
  bool windowGoneFirst = false;
  p->replaceProcess = [&](const std::filesystem::path& exe, const std::vector<std::string>& a) {
    EXPECT_FALSE(exe.empty());
    windowGoneFirst = !ui::isWindow(p->mainWindow) && !p->network.listening();
    args = a;
    return true;
  };
  p->commandRestart();
  EXPECT_TRUE(p->restartRequested);
  EXPECT_TRUE(quitAsked());
  EXPECT_EQ(p->shutDown(), 0);
  EXPECT_TRUE(windowGoneFirst);
  EXPECT_EQ(args, (std::vector<std::string>{"--home", tmp.dir().string()}));
}

}  // namespace
}  // namespace qv
