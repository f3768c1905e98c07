// The proxy switch commands, the start after an exit, the browser path of a
// first run, a home that cannot be locked, the restart hand-over, a
// shutdown that cannot finish and the disk kept off the transfers' path, on
// a whole program in a temporary home with a desktop whose browsers run only
// as the test says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "browsers/recording_desktop.h"
#include "common/fixed_text.h"
#include "platform/instance_lock.h"
#include "filter/site_filters.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "platform/process.h"
#include "platform/ui_choosers.h"
#include "platform/ui_tray.h"
#include "platform/ui_window.h"
#include "shell/commands.h"
#include "resources/respopup.h"
#include "resources/toolbar_tools.h"
#include "shell/program.h"
#include "support/ports.h"
#include "support/raw_browser.h"
#include "support/responders.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv {
namespace {

// The program's long waits run a hundred times faster here, so a shutdown
// that waits out its whole time limit takes a tenth of a second.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

constexpr char kCloseToExit[] = "Please close all browser windows first, then exit Quorvanta again";
constexpr int kTestWaitMs = 10000;  // real; any one step of a test

class ProgramTest : public ::testing::Test {
 protected:
  test::TempHome tmp;
  test::RecordingDesktop desktop;
  test::MessageBoxRecorder boxes;

  void SetUp() override { ASSERT_EQ(kScaled, 0); }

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

  // Dispatches the program's messages (the listener's accepts among them)
  // until pred holds or kTestWaitMs passed; returns its last value.
  template <typename Pred>
  bool pumpUntil(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestWaitMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ui::dispatchPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  int storedDisabled() {
    registry::Registry reg(tmp.dir() / "registry");
    auto k = reg.open(registry::Hive::CurrentUser, settings::kProgramKey);
    return k ? k->get(settings::kRecordValue)->data[414] : -1;
  }

  // The stored record's SavedSeconds; -1 when there is no record.
  int storedSavedSeconds() {
    registry::Registry reg(tmp.dir() / "registry");
    auto k = reg.open(registry::Hive::CurrentUser, settings::kProgramKey);
    auto rec = k ? k->get(settings::kRecordValue) : std::nullopt;
    return rec ? rec->data[308] | (rec->data[309] << 8) : -1;
  }

  // Runs the program's shutdown; its exit code, with what it said on stderr in *said.
  static int shutDownSaying(Program& p, std::string* said) {
    ::testing::internal::CaptureStderr();
    const int rc = p.shutDown();
    *said = ::testing::internal::GetCapturedStderr();
    return rc;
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
  ASSERT_TRUE(p->registry.flush());  // the running program's writer may not have run yet
  EXPECT_EQ(storedDisabled(), 1);
  EXPECT_FALSE(p->closeDialog.exists());
  EXPECT_FALSE(p->closeDialog.busy());

  desktop.setRunning({"opera"});
  p->commandEnableDisable();
  EXPECT_TRUE(said("Please close all browser windows before enabling Quorvanta"));
  EXPECT_EQ(p->settings.rec.Disabled, 1);
  desktop.setRunning({});
  p->commandEnableDisable();
  ASSERT_TRUE(p->registry.flush());
  EXPECT_EQ(storedDisabled(), 0);
  EXPECT_FALSE(quitAsked());
  p->shutDown();
}

// The tray icon is there while the program runs: its tip says the state,
// a blocked ad flashes its picture on the 100 ms tick, the proxy switch
// changes picture and tip, and the shutdown takes it away with the tick.
TEST_F(ProgramTest, TheTrayIconShowsTheStateAndFlashesOnTheTick) {
  auto p = startProgram();
  const ui::WindowId w = p->mainWindow;
  const ui::WindowId floatWindow = p->floatWindow;
  auto icon = [w] { return ui::trayIconOf(w, shell::kTrayIconId); };
  ASSERT_TRUE(icon().has_value());
  EXPECT_EQ(icon()->callbackMessage, shell::MSG_TRAY_NOTIFY);
  // The float window of the resource bars starts hidden, as wide as its
  // widest statistics text needs (144 pixels at least) ...
  ASSERT_NE(p->floatWindow, 0u);
  EXPECT_EQ(ui::windowClass(p->floatWindow), "FloatStatus");
  EXPECT_EQ(ui::windowTitle(p->floatWindow), "Quorvanta Float");
  EXPECT_FALSE(ui::isVisible(p->floatWindow));
  EXPECT_GE(ui::windowRect(p->floatWindow).width(), 144);
  EXPECT_EQ(ui::windowRect(p->floatWindow).width(), p->bars.width());
  EXPECT_EQ(ui::windowRect(p->floatWindow).height(), 500);
  EXPECT_EQ(ui::isTopmost(p->floatWindow), p->settings.rec.alwaysontop != 0);
  // ... and shows on the tick, as a toolbar that never idles would.
  EXPECT_TRUE(pumpUntil([&] { return ui::isVisible(floatWindow); }));
  EXPECT_EQ(icon()->tip, "Quorvanta: Active,  0 Prefetched, 0 Ads Blocked");
  EXPECT_EQ(icon()->picture, shell::trayPicture(shell::TrayPicture::Normal));
  p->adRewriter.hooks().showAdBlockedIcon(5);
  EXPECT_TRUE(pumpUntil([&] { return icon()->picture == shell::trayPicture(shell::TrayPicture::AdBlocked); }));
  EXPECT_TRUE(pumpUntil([&] { return icon()->picture == shell::trayPicture(shell::TrayPicture::Normal); }));
  p->commandEnableDisable();
  EXPECT_EQ(icon()->tip, "Quorvanta: Disabled");
  EXPECT_EQ(icon()->picture, shell::trayPicture(shell::TrayPicture::Disabled));
  // Disabled, the bars go away until the proxy is enabled again.
  EXPECT_EQ(p->settings.rec.NoProgWin, -1);
  EXPECT_FALSE(ui::isVisible(floatWindow));
  p->commandEnableDisable();
  EXPECT_EQ(icon()->picture, shell::trayPicture(shell::TrayPicture::Normal));
  EXPECT_EQ(p->settings.rec.NoProgWin, 0);
  EXPECT_TRUE(ui::isVisible(floatWindow));
  EXPECT_EQ(p->shutDown(), 0);
  EXPECT_FALSE(icon().has_value());
  EXPECT_FALSE(ui::timerThreadRunning());
  EXPECT_FALSE(ui::isWindow(floatWindow));
}

// A click on the tray icon: the right button shows the tray menu for the
// state (the History entries under it), whose choice is the main window's
// command; with the proxy disabled the left button shows it too, greyed.
TEST_F(ProgramTest, TheTrayMenuFollowsTheStateAndItsChoiceIsACommand) {
  auto p = startProgram();
  std::vector<ui::Menu> shown;
  int choose = 0;
  ui::MenuResponder previous = ui::setMenuResponder([&](const ui::Menu& m) -> std::optional<int> {
    shown.push_back(m);
    return choose;
  });
  auto click = [&](uint32_t mouse) { ui::send(p->mainWindow, shell::MSG_TRAY_NOTIFY, shell::kTrayIconId, mouse); };
  click(ui::kMsgRButtonDown);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].find(static_cast<int>(shell::IDM_ENABLE))->text, "&Disable");
  EXPECT_FALSE(shown[0].find(shell::IDM_SETUP)->grayed);
  EXPECT_NE(shown[0].find(3000), nullptr);  // the History submenu's last item
  EXPECT_EQ(shown[0].find(3000)->text, "( empty )");

  choose = static_cast<int>(shell::IDM_ENABLE);
  click(ui::kMsgRButtonDown);
  EXPECT_EQ(p->settings.rec.Disabled, 1);
  choose = 0;
  click(ui::kMsgLButtonDown);  // disabled: the left button shows the menu too
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].find(static_cast<int>(shell::IDM_ENABLE))->text, "&Enable");
  for (int id : {shell::IDM_TOOLBAR, shell::IDM_WEB_TOOLS, shell::IDM_SETUP, shell::IDM_BLOCKING, shell::IDM_ABOUT})
    EXPECT_TRUE(shown[2].find(id)->grayed) << id;
  choose = static_cast<int>(shell::IDM_ENABLE);
  click(ui::kMsgRButtonDown);
  EXPECT_EQ(p->settings.rec.Disabled, 0);
  // Enabled, the left button brings the toolbar back instead (when it is
  // away: a toolbar shown whole stays as it is).
  p->settings.rec.winkill = 1;
  p->toolbar.makeActive();
  click(ui::kMsgLButtonDown);
  EXPECT_EQ(p->settings.rec.winkill, 1);
  p->toolbar.goIdle();
  ASSERT_EQ(p->toolbar.shape(), tools::ToolbarShape::Hidden);
  click(ui::kMsgLButtonDown);
  EXPECT_EQ(shown.size(), 4u);
  EXPECT_EQ(p->settings.rec.winkill, 0);
  EXPECT_EQ(p->toolbar.shape(), tools::ToolbarShape::Full);
  EXPECT_TRUE(ui::isVisible(p->toolbar.window()));
  ui::setMenuResponder(previous);
  p->shutDown();
}

// "&About" opens the About window (once), a double click on the tray icon
// too; "&Help" opens the pages beside the program, and says so when they
// are not there (as beside this test).
TEST_F(ProgramTest, AboutAndHelpFromTheTrayMenu) {
  auto p = startProgram();
  ui::send(p->mainWindow, ui::kMsgCommand, shell::IDM_ABOUT, 0);
  const ui::WindowId about = p->about.window();
  ASSERT_NE(about, 0u);
  EXPECT_EQ(ui::windowTitle(about), "About Quorvanta");
  ui::send(about, ui::kMsgClose, 0, 0);
  EXPECT_FALSE(ui::isWindow(about));
  ui::send(p->mainWindow, shell::MSG_TRAY_NOTIFY, shell::kTrayIconId, ui::kMsgLButtonDblClk);
  EXPECT_NE(p->about.window(), 0u);
  ui::send(p->mainWindow, ui::kMsgCommand, shell::IDM_HELP, 0);
  const std::string missing = (process::executablePath().parent_path() / "help" / "index.html").string();
  EXPECT_TRUE(said("The help pages are not installed beside the program (" + missing + ")."));
  const ui::WindowId open = p->about.window();
  EXPECT_EQ(p->shutDown(), 0);
  EXPECT_FALSE(ui::isWindow(open));  // gone before the main window
}

// "&Blocking..." opens the Block & Filter window (once), on top when the
// user keeps it so; the shutdown closes it.
TEST_F(ProgramTest, BlockingFromTheTrayMenuOpensTheBlockAndFilterWindow) {
  auto p = startProgram();
  p->settings.rec.BlockOpt = shell::kBlockOptAlwaysOnTop;
  ui::send(p->mainWindow, ui::kMsgCommand, shell::IDM_BLOCKING, 0);
  const ui::WindowId w = p->blockFilter.window();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(ui::windowTitle(w), "Quorvanta - Block & Filter");
  EXPECT_EQ(p->stackedWindows().blockFilter, w);
  EXPECT_TRUE(ui::isTopmost(w));
  ui::send(p->mainWindow, ui::kMsgCommand, shell::IDM_BLOCKING, 0);
  EXPECT_EQ(p->blockFilter.window(), w);
  EXPECT_EQ(p->shutDown(), 0);
  EXPECT_FALSE(ui::isWindow(w));
}

// The toolbar's tools do what they say: the history emptied after the
// question, the history menu (or the word that it is empty), the hints
// switched, the browser started, the tray menu, About, the shopping menu's
// entry opened in a new window; tools whose windows are not built do nothing.
TEST_F(ProgramTest, TheToolbarsToolsDoWhatTheySay) {
  auto p = startProgram();
  std::vector<ui::Menu> menus;
  int pick = 0;
  ui::MenuResponder previous = ui::setMenuResponder([&](const ui::Menu& m) -> std::optional<int> {
    menus.push_back(m);
    return pick;
  });
  p->history.AddToHistory("A page", "http://a.example/");
  ASSERT_EQ(p->history.count(), 1);
  {
    test::MessageBoxRecorder no(ui::Answer::No);
    EXPECT_TRUE(p->runTool(resources::kToolClearHistory));
    EXPECT_EQ(p->history.count(), 1);
  }
  {
    test::MessageBoxRecorder yes(ui::Answer::Yes);
    const unsigned beeps = ui::beepCount();
    EXPECT_TRUE(p->runTool(resources::kToolClearHistory));
    EXPECT_EQ(p->history.count(), 0);
    EXPECT_EQ(ui::beepCount(), beeps + 1);
  }
  EXPECT_TRUE(p->runTool(resources::kToolHistory));
  EXPECT_TRUE(said("History is empty"));
  EXPECT_TRUE(menus.empty());

  const int32_t hints = p->settings.rec.hidehints;
  EXPECT_TRUE(p->runTool(resources::kToolShowHints));
  EXPECT_NE(p->settings.rec.hidehints.load(), hints);
  EXPECT_EQ(p->bars.hintIndex(), 0);

  std::strcpy(p->settings.rec.BrowserPath, "/usr/bin/firefox");
  EXPECT_EQ(p->browserToolCaption(), "firefox");
  EXPECT_TRUE(p->runTool(resources::kToolBrowser));
  auto launched = [&] {
    for (const std::string& e : desktop.events())
      if (e == "launch /usr/bin/firefox") return true;
    return false;
  };
  EXPECT_TRUE(launched());

  EXPECT_TRUE(p->runTool(resources::kToolSystemMenu));
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_NE(menus[0].find(static_cast<int>(shell::IDM_ENABLE)), nullptr);
  EXPECT_TRUE(p->runTool(resources::kToolAbout));
  EXPECT_NE(p->about.window(), 0u);

  // The shopping menu's first entry of its first category, in a new window.
  pick = 5000;
  EXPECT_TRUE(p->runTool(resources::kToolShop));
  ASSERT_EQ(menus.size(), 2u);
  ASSERT_FALSE(menus[1].items.empty());
  pick = menus[1].items[0].submenu.at(0).id;
  EXPECT_TRUE(p->runTool(resources::kToolShop));
  EXPECT_TRUE(pumpUntil([&] {
    for (const std::string& e : desktop.events())
      if (e.find("https://") != std::string::npos) return true;
    return false;
  }));
  for (int32_t later : {resources::kToolWebTools, resources::kToolSetup, resources::kToolAdjustClock,
                        resources::kToolIgnoreList})
    EXPECT_FALSE(p->runTool(later)) << later;
  ui::setMenuResponder(previous);
  EXPECT_EQ(p->shutDown(), 0);
}

// The toolbar shows on the tick with its default tools, the resource bars
// hanging under its panel; it takes dropped links; disabling the proxy
// takes both away and enabling brings them back.
TEST_F(ProgramTest, TheToolbarShowsWithTheResourceBarsUnderItsPanel) {
  auto p = startProgram();
  const ui::WindowId bar = p->toolbar.window();
  ASSERT_NE(bar, 0u);
  EXPECT_EQ(ui::windowClass(bar), "ToolbarClass");
  EXPECT_TRUE(pumpUntil([&] { return ui::isVisible(bar) && ui::isVisible(p->floatWindow); }));
  EXPECT_TRUE(p->toolbarModel.has(resources::kToolPanel));
  EXPECT_TRUE(p->toolbarModel.has(resources::kToolConfigure));
  const gdi::Rect panel = p->toolbar.panelRect();
  EXPECT_EQ(ui::windowRect(p->floatWindow).left, panel.left);
  EXPECT_EQ(ui::windowRect(p->floatWindow).top, panel.bottom);
  EXPECT_TRUE(ui::acceptsDrops(bar));
  EXPECT_EQ(p->stackedWindows().toolbar, bar);
  p->commandEnableDisable();
  EXPECT_FALSE(ui::isVisible(bar));
  EXPECT_FALSE(ui::isVisible(p->floatWindow));
  p->commandEnableDisable();
  EXPECT_TRUE(ui::isVisible(bar));
  EXPECT_EQ(p->shutDown(), 0);
  EXPECT_FALSE(ui::isWindow(bar));
}

TEST_F(ProgramTest, ShutdownKeepsTheSecondsSavedByPrefetching) {
  auto p = startProgram();
  p->settings.rec.SavedSeconds = 1234;  // counted by claims, which do not save
  EXPECT_EQ(p->shutDown(), 0);
  EXPECT_EQ(storedSavedSeconds(), 1234);
}

TEST_F(ProgramTest, AWorkerThatDoesNotEndLeavesTheSavesDoneAndTheExitCodeNonZero) {
  std::atomic<bool> filtering{false}, letGo{false};
  auto p = startProgram();
  // The request filter holds its connection thread until the test lets go.
  p->browserService.hooks.request.filterRequest = [&](proxy::REQUEST&, char*, uint32_t) -> uint32_t {
    filtering = true;
    while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;  // the request is given up, and the connection with it
  };
  test::RawBrowser browser(p->network.listeningPort());
  ASSERT_TRUE(browser.send("GET http://stuck.example/ HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(pumpUntil([&] { return filtering.load(); }));
  p->settings.rec.SavedSeconds = 4321;
  ASSERT_FALSE(std::filesystem::exists(p->history.file()));
  ASSERT_FALSE(std::filesystem::exists(p->pageFlags.domainFile()));
  p->pageFlags.recordPageFlags("www.site.example:80/page.html", 1, "agent");  // something for the page flags to save

  std::string said;
  EXPECT_EQ(shutDownSaying(*p, &said), kIncompleteShutdownExit);
  EXPECT_TRUE(p->threadsLeftRunning);
  EXPECT_NE(said.find("quorvanta: shutdown left 1 worker thread(s) running\n"), std::string::npos) << said;
  EXPECT_EQ(storedSavedSeconds(), 4321);
  EXPECT_TRUE(std::filesystem::exists(p->history.file()));
  EXPECT_TRUE(std::filesystem::exists(p->pageFlags.domainFile()));

  // Let go, the thread ends; only then may the program be destroyed.
  letGo = true;
  EXPECT_TRUE(pumpUntil([&] { return p->network.gWorkerThreads.load() == 0; }));
}

TEST_F(ProgramTest, ASaveThatFailsMakesTheExitCodeNonZero) {
  auto p = startProgram();
  // The page flags' files go with their folder: neither can be written.
  std::filesystem::remove_all(p->pageFlags.domainFile().parent_path());
  p->pageFlags.recordPageFlags("www.site.example:80/page.html", 1, "agent");
  std::string said;
  EXPECT_EQ(shutDownSaying(*p, &said), kIncompleteShutdownExit);
  EXPECT_FALSE(p->threadsLeftRunning);
  EXPECT_NE(said.find("quorvanta: shutdown left the page flags unsaved\n"), std::string::npos) << said;
}

TEST_F(ProgramTest, ShutdownEndsTheBrowserConnectionsWaitingForARequest) {
  auto p = startProgram();
  // Browser connections on loopback whose proxy ends wait for a request:
  // one waits when shutdown starts, one starts waiting after it began.
  net::Socket listener = net::createTcp();
  ASSERT_TRUE(net::bind(listener, {net::kLoopbackAddress, 0}));
  ASSERT_TRUE(net::listen(listener, 2));
  const int port = net::localAddress(listener).port;
  test::RawBrowser early(port);
  net::Socket earlyEnd = net::accept(listener, nullptr);
  test::RawBrowser late(port);
  net::Socket lateEnd = net::accept(listener, nullptr);
  ASSERT_TRUE(early.connected() && late.connected());
  ASSERT_NE(earlyEnd, net::kInvalidSocket);
  ASSERT_NE(lateEnd, net::kInvalidSocket);
  {
    proxy::RequestWait waiting(p->network, earlyEnd);
    EXPECT_EQ(p->shutDown(), 0);
    early.read(kTestWaitMs);
    EXPECT_TRUE(early.closedByPeer());
    EXPECT_FALSE(early.resetByPeer());
    proxy::RequestWait waitingLate(p->network, lateEnd);
    late.read(kTestWaitMs);
    EXPECT_TRUE(late.closedByPeer());
    EXPECT_FALSE(late.resetByPeer());
  }
  net::close(earlyEnd);
  net::close(lateEnd);
  net::close(listener);
}

TEST_F(ProgramTest, AFirstRunTakesTheBrowserPathFromTheDesktopsDefault) {
  const std::filesystem::path browser = tmp.dir() / "browser";  // a file that exists
  test::writeFile(browser, "");
  desktop.setDefaultBrowser(browser.string());
  {
    auto p = startProgram();
    EXPECT_EQ(textOf(p->settings.rec.BrowserPath), browser.string());
    EXPECT_EQ(p->shutDown(), 0);
  }
  registry::Registry reg(tmp.dir() / "registry");
  settings::Settings stored(reg);
  auto key = stored.openProgramKey();
  ASSERT_TRUE(stored.LoadSettings(key, true));
  EXPECT_EQ(textOf(stored.rec.BrowserPath), browser.string());
}

TEST_F(ProgramTest, AHomeWhoseLockCannotBeMadeStopsTheStartWithAMessage) {
  // A folder where the lock file belongs: it can be neither opened nor locked.
  std::filesystem::create_directories(tmp.dir() / instance::kLockFileName);
  ProgramOptions o;
  o.port = std::to_string(test::freePort());
  Program p(tmp.home(), o);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(p.startUp(), 1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot lock the home " + tmp.dir().string()), std::string::npos) << said;
  EXPECT_EQ(p.mainWindow, 0u);
  EXPECT_FALSE(p.network.listening());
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

TEST_F(ProgramTest, TheHomesSettingsAreReadAgainOnceItIsTaken) {
  ProgramOptions o;
  o.port = std::to_string(test::freePort());
  {
    auto first = startProgram();  // a first run stores the defaults
    EXPECT_EQ(first->shutDown(), 0);
  }
  Program p(tmp.home(), o);
  // The reload drops what is in memory: nothing may change before it.
  EXPECT_EQ(p.registry.changeCount(), 0u);
  // What a copy that held the home saves at its end, after this copy read
  // the registry and before it takes the home.
  {
    registry::Registry other(tmp.dir() / "registry");
    settings::Settings saved(other);
    auto key = saved.openProgramKey();
    ASSERT_TRUE(saved.LoadSettings(key, true));
    saved.rec.SavedSeconds = 777;
    saved.SaveSettings();
  }
  ASSERT_EQ(p.startUp(), -1);
  EXPECT_EQ(p.settings.rec.SavedSeconds, 777);
  EXPECT_EQ(p.shutDown(), 0);
  EXPECT_EQ(storedSavedSeconds(), 777);
}

TEST_F(ProgramTest, AFilteredPageWithAdsWaitsOnNoDurableWrite) {
  const std::string page =
      "<html><body><p>News</p><a href=\"/go1\"><img src=\"/ad/one.gif\" alt=\"One\"></a>"
      "<a href=\"/go2\"><img src=\"/ad/two.gif\" alt=\"Two\"></a><p>More news</p></body></html>";
  test::OriginScript script;
  script.response = test::httpResponse(page);
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());

  auto p = startProgram();
  p->settings.rec.FILTER = filter::FLAG_ADS;
  ASSERT_TRUE(p->registry.flush());  // what start-up changed is on the disk
  // Every hive file written from here on: by whom, and whether that thread
  // held the store's lock, which every transfer needs.
  struct Write {
    std::string thread;
    bool underStoreLock;
  };
  std::mutex m;
  std::vector<Write> writes;
  p->registry.setWriteHook([&](registry::Hive) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard g(m);
    writes.push_back({name, p->engine.store.csRMD().owner() == std::this_thread::get_id()});
  });

  test::RawBrowser browser(p->network.listeningPort());
  const std::string site = "127.0.0.1:" + std::to_string(origin.port());
  ASSERT_TRUE(browser.send("GET http://" + site + "/news.html HTTP/1.0\r\nHost: " + site +
                           "\r\nUser-Agent: Mozilla/4.0 (compatible)\r\n\r\n"));
  std::string got;
  // A filtered page loses its length: its end is the connection's.
  ASSERT_TRUE(pumpUntil([&] {
    got += browser.read(10);
    return browser.closedByPeer();
  })) << got;
  // Each ad image stands as its placeholder now.
  for (const auto& [image, placeholder] : {std::pair{"<img src=\"/ad/one.gif\"", "www.quorvanta.com/AD=One!"},
                                           std::pair{"<img src=\"/ad/two.gif\"", "www.quorvanta.com/AD=Two!"}}) {
    EXPECT_EQ(got.find(image), std::string::npos) << got;
    EXPECT_NE(got.find(placeholder), std::string::npos) << got;
  }
  EXPECT_NE(got.find("More news"), std::string::npos) << got;
  EXPECT_EQ(p->settings.rec.AdsBlocked, 2);

  // The count reaches the disk by the registry's writer, within its delay.
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard g(m);
    return !writes.empty();
  }));
  p->registry.setWriteHook({});
  for (const Write& w : writes) {
    EXPECT_FALSE(w.underStoreLock);
    EXPECT_EQ(w.thread, sync::threadName("registry"));
  }
  {
    registry::Registry stored(tmp.dir() / "registry");
    settings::Settings saved(stored);
    auto key = saved.openProgramKey();
    ASSERT_TRUE(saved.LoadSettings(key, true));
    EXPECT_EQ(saved.rec.AdsBlocked, 2);
  }
  EXPECT_EQ(p->shutDown(), 0);
}

// A link dropped on a window the drop target serves shows the Drop popup
// for the main window once the drop is over; "&Prefetch" fetches the link
// into the store. With dropping turned off there is no drop target.
TEST_F(ProgramTest, ADroppedLinkIsPrefetchedFromItsPopup) {
  test::OriginScript script;
  script.response = test::httpResponse("<html><body>dropped</body></html>");
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  auto p = startProgram();
  ASSERT_NE(p->dropPopup, nullptr);
  const ui::WindowId bar =
      ui::createWindow("ToolbarForTest", "", [](ui::WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; },
                       ui::WindowStyle{});
  ASSERT_TRUE(p->dropPopup->registerFor(bar, p->mainWindow));
  std::vector<ui::Menu> shown;
  ui::MenuResponder previous = ui::setMenuResponder([&](const ui::Menu& m) -> std::optional<int> {
    shown.push_back(m);
    return resources::IDM_DROP_PREFETCH;
  });
  const std::string link = "http://127.0.0.1:" + std::to_string(origin.port()) + "/dropped.html";
  ASSERT_TRUE(ui::deliverDrop(bar, "text/uri-list", link + "\r\n", {5, 5}));
  ASSERT_TRUE(pumpUntil([&] { return origin.received(0).find("GET /dropped.html") != std::string::npos; }));
  ASSERT_EQ(shown.size(), 1u);
  // The network tools act on its host; the crawler and the ignore list,
  // which are not there yet, are greyed.
  for (int id : {resources::IDM_DROP_PREFETCH, resources::IDM_DROP_PING, resources::IDM_DROP_TRACEROUTE,
                 resources::IDM_DROP_REGISTRATION})
    EXPECT_FALSE(shown[0].find(id)->grayed) << id;
  for (int id : {resources::IDM_DROP_FERRET, resources::IDM_DROP_IGNORE_ADD, resources::IDM_DROP_IGNORE_DELETE})
    EXPECT_TRUE(shown[0].find(id)->grayed) << id;
  EXPECT_TRUE(pumpUntil([&] { return p->engine.store.gPrefetches.load() == 1; }));
  ui::setMenuResponder(previous);
  ui::destroyWindow(bar);
  p->settings.rec.NoDragDrop = 1;
  EXPECT_EQ(p->shutDown(), 0);
  p.reset();

  p = startProgram();
  EXPECT_EQ(p->dropPopup, nullptr);
  EXPECT_EQ(p->shutDown(), 0);
}

// The toolbar's shopping menu goes into the tray menu under the History
// entry; its entries open their addresses in a new browser window.
TEST_F(ProgramTest, TheShopMenuSitsInTheTrayMenuAndItsEntriesOpenInANewWindow) {
  auto p = startProgram();
  EXPECT_EQ(p->trayMenu().items.size(), 13u);  // no shopping menu: nothing inserted
  ui::MenuItem books, music;
  books.id = 5000;
  books.text = "Books";
  music.id = 5001;
  music.text = "Music";
  p->shopMenu = {books, music};
  p->shopAddresses = {"http://books.example/", "http://music.example/"};
  const ui::Menu m = p->trayMenu();
  ASSERT_EQ(m.items.size(), 14u);
  EXPECT_EQ(m.items[8].text, "Shop the Internet");
  ASSERT_EQ(m.items[8].submenu.size(), 2u);
  EXPECT_EQ(m.items[8].submenu[1].text, "Music");
  EXPECT_EQ(m.items[7].text, "History");
  ui::send(p->mainWindow, ui::kMsgCommand, 5099, 0);  // no such entry: nothing opens
  ui::send(p->mainWindow, ui::kMsgCommand, 5001, 0);
  auto openedMusic = [&] {
    for (const std::string& e : desktop.events())
      if (e.find("http://music.example/") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(pumpUntil(openedMusic));
  for (const std::string& e : desktop.events()) EXPECT_EQ(e.find("books.example"), std::string::npos) << e;
  EXPECT_EQ(p->shutDown(), 0);
}

// "Open a SiteList" asks for the list with its chooser; the player's event
// hears the pages' loaded notices through the command interface, and while
// a run is active pages ask for them.
TEST_F(ProgramTest, OpenASiteListAsksForTheListAndHearsThePagesNotices) {
  auto p = startProgram();
  std::vector<ui::ChooserRequest> asked;
  std::optional<std::filesystem::path> answer;
  ui::ChooserResponder previous = ui::setChooserResponder([&](const ui::ChooserRequest& r) -> std::optional<ui::ChooserAnswer> {
    asked.push_back(r);
    if (!answer) return std::nullopt;
    ui::ChooserAnswer a;
    a.path = *answer;
    return a;
  });
  ui::send(p->mainWindow, ui::kMsgCommand, resources::IDM_OPEN_SITE_LIST, 0);  // cancelled
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, ui::ChooserKind::OpenFile);
  EXPECT_EQ(asked[0].title, "Find your Site List");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].label, "Text Files (*.txt)");
  EXPECT_EQ(asked[0].filters[0].patterns, "*.txt");
  EXPECT_FALSE(p->siteList.running());
  EXPECT_FALSE(p->pageScripts.hooks().siteListRunning());
  sync::Event* loaded = p->siteList.pageLoadedEvent();
  ASSERT_NE(loaded, nullptr);
  loaded->reset();
  const int port = p->network.listeningPort();
  std::thread notice([port] {
    test::RawBrowser b(port);
    b.send("GET http://---quorvanta---/cmd=n1 HTTP/1.0\r\n\r\n");
    b.read(5000);
  });
  EXPECT_TRUE(pumpUntil([&] { return loaded->isSet(); }));
  notice.join();

  answer = tmp.dir() / "sites.txt";
  std::ofstream(*answer) << "first.example second.example\n";
  ui::send(p->mainWindow, ui::kMsgCommand, resources::IDM_OPEN_SITE_LIST, 0);
  EXPECT_TRUE(p->siteList.running());
  EXPECT_TRUE(p->pageScripts.hooks().siteListRunning());
  auto opened = [&](const std::string& url) {
    for (const std::string& e : desktop.events())
      if (e.find(url) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(pumpUntil([&] { return opened("www.first.example/?_qvopt_0_n_"); }));
  ui::setChooserResponder(previous);
  EXPECT_EQ(p->shutDown(), 0);  // the run's thread ends with it
}

}  // namespace
}  // namespace qv
