// Tests for the browser thread and its open algorithm, against a recording
// desktop: what is asked of running browsers, what is launched, the check
// answers, refused and dropped requests, and the thread's start and stop.
// No real browser is ever involved.
#include "browsers/browser_thread.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "browsers/recording_desktop.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "support/temp_home.h"

namespace qv::browsers {
namespace {

namespace fs = std::filesystem;
using Events = std::vector<std::string>;

constexpr char kBrowser[] = "/opt/web/browser";

using process::programThreadCount;
using process::settledProgramThreadCount;

class BrowserThreadTest : public ::testing::Test {
 protected:
  BrowserThreadTest() : reg(dir.path()) {
    reg.create(registry::Hive::ClassesRoot, "http").setString("", "URL:Hypertext Transfer Protocol");
    reg.create(registry::Hive::ClassesRoot, "http\\shell\\open\\command")
        .setString("", std::string("\"") + kBrowser + "\" \"%1\"");
  }

  // Every request before a check has been handled when the check returns.
  void flush(BrowserThread& t) { t.IsBrowserRunning(); }

  // Events of one request, without those of the flushing check.
  Events eventsOf(BrowserThread& t, const std::string& url, bool newWindow = false) {
    desktop.clear();
    EXPECT_EQ(t.OpenUrl(url, newWindow), 0) << url;
    flush(t);
    return desktop.events();
  }

  test::TempDir dir;
  registry::Registry reg;
  test::RecordingDesktop desktop;
};

TEST_F(BrowserThreadTest, RunningBrowserIsAskedWithTheSchemeAdded) {
  desktop.setRunning({"netscape"});
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  struct Case {
    const char* url;
    const char* opened;
  } cases[] = {
      {"example.com/x", "http://example.com/x"},
      {"http://example.com/", "http://example.com/"},
      {"HTTP://Example.com/", "HTTP://Example.com/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"MailTo:someone@example.com", "MailTo:someone@example.com"},
      {"www.example.com/?a=1&amp;b=2", "http://www.example.com/?a=1&b=2"},
      {"example.com/&lt;x&gt;", "http://example.com/<x>"},
      {"ftp://example.com/", "http://ftp://example.com/"},  // only http and mailto are known
  };
  for (const auto& c : cases)
    EXPECT_EQ(eventsOf(t, c.url), (Events{std::string("open netscape ") + c.opened, "activate netscape"})) << c.url;
  t.StopBrowserThread();
}

TEST_F(BrowserThreadTest, NoBrowserRunningLaunchesTheDefaultBrowser) {
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  EXPECT_EQ(eventsOf(t, "example.com/a b"), (Events{"launch \"/opt/web/browser\" http://example.com/a b"}));
  t.StopBrowserThread();
  EXPECT_EQ(t.defaultBrowserPath(), kBrowser);
}

TEST_F(BrowserThreadTest, NewWindowLaunchesEvenWhenABrowserRuns) {
  desktop.setRunning({"netscape", "opera", "iexplore"});
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  EXPECT_EQ(eventsOf(t, "example.com/", true), (Events{"launch \"/opt/web/browser\" http://example.com/"}));
  t.StopBrowserThread();
}

TEST_F(BrowserThreadTest, BrowserCheckAnswersForNetscapeAndOperaOnly) {
  struct Case {
    std::set<std::string> running;
    int answer;
  } cases[] = {
      {{}, 0},
      {{"netscape"}, 1},
      {{"opera"}, 1},
      {{"iexplore"}, 0},
      {{"iexplore", "opera"}, 1},
      {{"browser"}, 0},  // the launched default browser's own name does not count
  };
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  for (const auto& c : cases) {
    desktop.setRunning(c.running);
    desktop.clear();
    EXPECT_EQ(t.IsBrowserRunning(), c.answer) << c.running.size();
    EXPECT_EQ(t.OpenUrl(kBrowserCheck), c.answer);
    EXPECT_TRUE(desktop.events().empty()) << "a check opens nothing";
  }
  t.StopBrowserThread();
}

// The program's own pages open as file:// addresses, never made Web ones;
// a page that is not there is refused.
TEST_F(BrowserThreadTest, ALocalPageOpensAsItsFileAddress) {
  desktop.setRunning({"netscape"});
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  const fs::path page = dir.path() / "help pages" / "index.html";
  fs::create_directories(page.parent_path());
  test::writeFile(page, "<html></html>");
  EXPECT_EQ(BrowserThread::fileUrl(page), "file://" + dir.path().string() + "/help%20pages/index.html");
  desktop.clear();
  EXPECT_EQ(t.OpenLocalPage(page), 0);
  flush(t);
  EXPECT_EQ(desktop.events(), (Events{"open netscape " + BrowserThread::fileUrl(page), "activate netscape"}));
  desktop.clear();
  EXPECT_EQ(t.OpenLocalPage(dir.path() / "missing.html"), 1);
  EXPECT_EQ(t.OpenLocalPage(dir.path()), 1);  // a folder is no page
  flush(t);
  EXPECT_TRUE(desktop.events().empty());
  t.StopBrowserThread();
}

TEST_F(BrowserThreadTest, EmptyAndOverlongUrlsAreRefused) {
  desktop.setRunning({"netscape"});
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  const std::string host = "http://example.com/";
  const std::string longest = host + std::string(kMaxUrl - host.size(), 'x');
  EXPECT_EQ(t.OpenUrl(""), 1);
  EXPECT_EQ(t.OpenUrl(longest + "x"), 1);
  // 252 characters without a scheme would make 259 with it; 253 make 260.
  EXPECT_EQ(t.OpenUrl(std::string(kMaxUrl - 6, 'y')), 1);
  flush(t);
  EXPECT_TRUE(desktop.events().empty());

  EXPECT_EQ(eventsOf(t, longest), (Events{"open netscape " + longest, "activate netscape"}));
  EXPECT_EQ(eventsOf(t, std::string(kMaxUrl - 7, 'y')),
            (Events{"open netscape http://" + std::string(kMaxUrl - 7, 'y'), "activate netscape"}));
  t.StopBrowserThread();
}

TEST_F(BrowserThreadTest, BusySlotMakesALaterRequestGiveUp) {
  desktop.setRunning({"netscape"});
  BrowserThread t(reg, 100);  // a short slot wait, in program milliseconds
  ASSERT_TRUE(t.StartBrowserThread());
  desktop.hold();
  EXPECT_EQ(t.OpenUrl("first.example/"), 0);
  ASSERT_TRUE(desktop.waitUntilHeldCallEntered());
  EXPECT_EQ(t.OpenUrl("second.example/"), 0);  // the slot stays busy: dropped
  desktop.release();
  EXPECT_EQ(t.OpenUrl("third.example/"), 0);
  flush(t);
  EXPECT_EQ(desktop.events(), (Events{"open netscape http://first.example/", "activate netscape",
                                      "open netscape http://third.example/", "activate netscape"}));
  t.StopBrowserThread();
}

TEST_F(BrowserThreadTest, RequestWaitsForTheSlotWithinTheWait) {
  desktop.setRunning({"netscape"});
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  desktop.hold();
  EXPECT_EQ(t.OpenUrl("first.example/"), 0);
  ASSERT_TRUE(desktop.waitUntilHeldCallEntered());
  auto second = std::async(std::launch::async, [&] { return t.OpenUrl("second.example/"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  desktop.release();
  EXPECT_EQ(second.get(), 0);
  flush(t);
  EXPECT_EQ(desktop.events(), (Events{"open netscape http://first.example/", "activate netscape",
                                      "open netscape http://second.example/", "activate netscape"}));
  t.StopBrowserThread();
}

TEST_F(BrowserThreadTest, ConcurrentCallersAllGetServedOrAnswered) {
  // Checks and pages from many threads at once: every check gets its
  // answer (none waits for ever) and every page is opened once.
  desktop.setRunning({"opera"});
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  constexpr int kCallers = 12;
  for (int round = 0; round < 3; ++round) {
    desktop.clear();
    std::vector<std::future<int>> calls;
    for (int i = 0; i < kCallers; ++i)
      calls.push_back(std::async(std::launch::async, [&t, i] {
        return i % 2 ? t.IsBrowserRunning() : t.OpenUrl("site" + std::to_string(i) + ".example/");
      }));
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(calls[i].get(), i % 2 ? 1 : 0) << i;
    flush(t);
    std::set<std::string> opened;
    size_t opens = 0;
    for (const std::string& e : desktop.events())
      if (e.rfind("open opera http://site", 0) == 0) {
        opened.insert(e);
        ++opens;
      }
    EXPECT_EQ(opens, size_t(kCallers / 2));
    EXPECT_EQ(opened.size(), size_t(kCallers / 2));
  }
  t.StopBrowserThread();
}

TEST_F(BrowserThreadTest, StopEndsAndJoinsTheThread) {
  const size_t before = programThreadCount();
  BrowserThread t(reg);
  EXPECT_FALSE(t.running());
  ASSERT_TRUE(t.StartBrowserThread());
  EXPECT_TRUE(t.running());
  EXPECT_EQ(programThreadCount(), before + 1);
  t.StopBrowserThread();
  EXPECT_FALSE(t.running());
  EXPECT_EQ(settledProgramThreadCount(before), before);

  // Requests after the stop are dropped at once, checks answer 0.
  desktop.setRunning({"netscape"});
  EXPECT_EQ(t.OpenUrl("example.com/"), 0);
  EXPECT_EQ(t.IsBrowserRunning(), 0);
  EXPECT_TRUE(desktop.events().empty());
  t.StopBrowserThread();  // twice is harmless

  // And it starts again.
  ASSERT_TRUE(t.StartBrowserThread());
  EXPECT_EQ(t.IsBrowserRunning(), 1);
}

TEST_F(BrowserThreadTest, StopTextFromACallerEndsTheThread) {
  const size_t before = programThreadCount();
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  EXPECT_EQ(t.OpenUrl("*"), 0);  // returns once the thread has ended
  EXPECT_FALSE(t.running());
  t.StopBrowserThread();
  EXPECT_EQ(settledProgramThreadCount(before), before);
}

TEST_F(BrowserThreadTest, DestructorStopsARunningThread) {
  const size_t before = programThreadCount();
  {
    BrowserThread t(reg);
    ASSERT_TRUE(t.StartBrowserThread());
  }
  EXPECT_EQ(settledProgramThreadCount(before), before);
}

TEST_F(BrowserThreadTest, NoRegisteredBrowserLaunchesNothingUsable) {
  ASSERT_TRUE(reg.remove(registry::Hive::ClassesRoot, "http"));
  desktop.setLaunchSucceeds(false);  // an empty program cannot start
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  EXPECT_EQ(eventsOf(t, "example.com/"), (Events{"launch \"\" http://example.com/"}));
  EXPECT_EQ(t.defaultBrowserPath(), "");
  desktop.setRunning({"opera"});
  EXPECT_EQ(t.IsBrowserRunning(), 1);  // checks still work
  t.StopBrowserThread();
}

TEST_F(BrowserThreadTest, WaitsOnTheUiThreadDispatchMessages) {
  // The test thread plays the UI thread; the dispatcher lets the held call
  // go, so the request completes only if the wait dispatches.
  auto previousDispatcher = ui::setDispatcher([this] { desktop.release(); });
  ui::setUiThread();
  desktop.setRunning({"netscape"});
  BrowserThread t(reg);
  ASSERT_TRUE(t.StartBrowserThread());
  desktop.hold();
  EXPECT_EQ(t.OpenUrl("first.example/"), 0);
  ASSERT_TRUE(desktop.waitUntilHeldCallEntered());
  EXPECT_EQ(t.IsBrowserRunning(), 1);  // waited for the slot, dispatching
  t.StopBrowserThread();
  std::thread([] { ui::setUiThread(); }).join();  // the test thread is no UI thread again
  ui::setDispatcher(previousDispatcher);
}

// ---- the open algorithm itself ----

struct OpenCase {
  std::set<std::string> running;
  bool newWindow;
  Events events;
};

TEST(DdeOpen, AsksTheFirstBrowserThatAnswers) {
  const OpenCase cases[] = {
      {{"netscape", "iexplore", "opera"}, false, {"open netscape http://x/", "activate netscape"}},
      {{"iexplore", "opera"}, false, {"open iexplore http://x/", "activate iexplore"}},
      {{"opera"}, false, {"open opera http://x/", "activate opera"}},
      {{"opera"}, true, {"launch \"/usr/bin/firefox\" http://x/"}},
      {{}, false, {"launch \"/usr/bin/firefox\" http://x/"}},
  };
  for (const auto& c : cases) {
    test::RecordingDesktop d;
    d.setRunning(c.running);
    EXPECT_EQ(ddeOpen(d, "http://x/", "/usr/bin/firefox", false, c.newWindow), 0);
    EXPECT_EQ(d.events(), c.events) << c.running.size() << c.newWindow;
  }
}

TEST(DdeOpen, CheckModeTriesNetscapeAndOperaOnly) {
  test::RecordingDesktop d;
  d.setRunning({"iexplore"});
  EXPECT_EQ(ddeOpen(d, kBrowserCheck, "/usr/bin/firefox", true, false), 0);
  EXPECT_EQ(d.queries(), (Events{"netscape", "opera"}));
  EXPECT_TRUE(d.events().empty());
}

TEST(DdeOpen, LaunchedBrowserIsLookedForUpToFiveTimes) {
  {
    test::RecordingDesktop d;
    EXPECT_EQ(ddeOpen(d, "http://x/", "/opt/google/chrome/google-chrome-stable", false, false), 0);
    // Three services asked first, then the launched one ("google-c") five times.
    EXPECT_EQ(d.queries(), (Events{"netscape", "iexplore", "opera", "google-c", "google-c", "google-c", "google-c",
                                   "google-c"}));
    EXPECT_EQ(d.events(), (Events{"launch \"/opt/google/chrome/google-chrome-stable\" http://x/"}));
  }
  {
    test::RecordingDesktop d;
    d.setRunsAfterLaunch("firefox");
    ddeOpen(d, "http://x/", "/usr/bin/firefox", false, false);
    EXPECT_EQ(d.queries(), (Events{"netscape", "iexplore", "opera", "firefox"}));  // found at once
    EXPECT_EQ(d.events().size(), 1u) << "no request follows a launch";
  }
  {
    test::RecordingDesktop d;
    d.setLaunchSucceeds(false);
    ddeOpen(d, "http://x/", "/usr/bin/firefox", false, false);
    EXPECT_EQ(d.queries().size(), 3u) << "a failed start is not looked for";
  }
  {
    test::RecordingDesktop d;
    d.setRunning({"netscape"});
    ddeOpen(d, "http://x/", "/usr/bin/firefox", false, true);
    EXPECT_TRUE(d.queries().empty()) << "a new window asks nobody";
  }
}

}  // namespace
}  // namespace qv::browsers
