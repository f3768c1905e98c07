// Tests for windows and messages of the headless back end: queue order, sent
// messages and their waits, the message loop and its quit, dispatchPending,
// destroyed windows and ended threads, and timers with their thread. Each test
// runs its windows on fresh threads, so no queue state leaks between tests.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/sync.h"
#include "platform/ui.h"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kMsgA = kMsgUser + 1;
constexpr uint32_t kMsgB = kMsgUser + 2;
constexpr uint32_t kMsgC = kMsgUser + 3;

// Runs fn on a fresh thread (with a fresh message queue) and waits for it.
void onFreshThread(const std::function<void()>& fn) { std::thread(fn).join(); }

// A thread that owns one window and runs the message loop until the window
// gets kMsgClose (which quits with wParam as the exit code).
class WindowThread {
 public:
  explicit WindowThread(WindowProc proc, std::string cls = "QvTestWindow") {
    thread_ = std::thread([this, proc = std::move(proc), cls] {
      owner_ = std::this_thread::get_id();
      window_ = createWindow(cls, "test", [proc](WindowId w, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
        if (msg == kMsgClose) {
          postQuit(static_cast<int>(wp));
          return 0;
        }
        return proc ? proc(w, msg, wp, lp) : 0;
      });
      ready_.set();
      exitCode_ = runMessageLoop();
      destroyWindow(window_);
    });
    ready_.wait();
  }
  ~WindowThread() { stop(0); }
  int stop(int code) {
    if (thread_.joinable()) {
      post(window_, kMsgClose, static_cast<uintptr_t>(code));
      thread_.join();
    }
    return exitCode_;
  }
  WindowId window() const { return window_; }
  std::thread::id owner() const { return owner_; }

 private:
  sync::Event ready_;
  std::thread thread_;
  std::thread::id owner_;
  WindowId window_ = 0;
  int exitCode_ = -1;
};

TEST(UiWindows, PostedMessagesComeOutInOrderAndQuitEndsGetMessage) {
  onFreshThread([] {
    WindowId w = createWindow("QvOrder", "order", nullptr);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(post(w, kMsgA, 1, -1));
    ASSERT_TRUE(post(w, kMsgB, 2, -2));
    ASSERT_TRUE(post(w, kMsgC, 3, -3));
    postQuit(3);
    struct { uint32_t msg; uintptr_t wp; intptr_t lp; } want[] = {{kMsgA, 1, -1}, {kMsgB, 2, -2}, {kMsgC, 3, -3}};
    Message m;
    for (const auto& x : want) {
      ASSERT_TRUE(getMessage(m));
      EXPECT_EQ(m.window, w);
      EXPECT_EQ(m.msg, x.msg);
      EXPECT_EQ(m.wParam, x.wp);
      EXPECT_EQ(m.lParam, x.lp);
    }
    EXPECT_FALSE(getMessage(m));
    EXPECT_EQ(m.msg, kMsgQuit);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(peekMessage(m));
    destroyWindow(w);
  });
}

TEST(UiWindows, PostReachesTheOwningThreadFromAnyThread) {
  std::mutex mu;
  std::vector<uintptr_t> seen;
  std::vector<std::thread::id> threads;
  WindowThread wt([&](WindowId, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
    if (msg == kMsgA) {
      std::lock_guard<std::mutex> g(mu);
      seen.push_back(wp);
      threads.push_back(std::this_thread::get_id());
    }
    return 0;
  });
  for (uintptr_t i = 0; i < 5; ++i) EXPECT_TRUE(post(wt.window(), kMsgA, i));
  EXPECT_EQ(wt.stop(11), 11);
  EXPECT_EQ(seen, (std::vector<uintptr_t>{0, 1, 2, 3, 4}));
  for (auto id : threads) EXPECT_EQ(id, wt.owner());
}

TEST(UiWindows, SendAcrossThreadsRunsOnTheOwnerAndReturnsTheResult) {
  std::thread::id ranOn;
  WindowThread wt([&](WindowId, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
    if (msg != kMsgA) return 0;
    ranOn = std::this_thread::get_id();
    return static_cast<intptr_t>(wp) * 2 + lp;
  });
  struct { uintptr_t wp; intptr_t lp; intptr_t want; } cases[] = {{20, 1, 41}, {0, 0, 0}, {5, -100, -90}};
  for (const auto& c : cases) EXPECT_EQ(send(wt.window(), kMsgA, c.wp, c.lp), c.want);
  EXPECT_EQ(ranOn, wt.owner());
  EXPECT_EQ(send(wt.window(), kMsgB), 0);  // not handled: 0
}

TEST(UiWindows, SendOnTheOwningThreadIsADirectCall) {
  onFreshThread([] {
    int depth = 0;
    WindowId w = createWindow("QvDirect", "", [&](WindowId self, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
      if (msg != kMsgA) return 0;
      ++depth;
      return wp == 0 ? depth : send(self, kMsgA, wp - 1);  // re-entered, not queued
    });
    EXPECT_EQ(send(w, kMsgA, 3), 4);
    Message m;
    EXPECT_FALSE(peekMessage(m));
    destroyWindow(w);
  });
}

TEST(UiWindows, SentMessagesAreHandledBeforePostedOnes) {
  std::vector<uint32_t> log;  // messages of the target window, in the order handled
  WindowId target = 0;
  WindowId probe = 0;
  std::latch made(3);
  sync::Event go, queued;
  // While the target is busy in its handler of kMsgA, the sender posts kMsgB
  // and then sends kMsgC. A sender waiting in send handles what is sent to
  // its own window, so once this thread's ping to the sender has come back,
  // both messages are surely queued, and the target may go on.
  std::thread sender([&] {
    probe = createWindow("QvProbe", "", [](WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 1; });
    made.arrive_and_wait();
    go.wait();
    post(target, kMsgB);
    send(target, kMsgC);
    destroyWindow(probe);
  });
  std::thread owner([&] {
    target = createWindow("QvTarget", "", [&](WindowId, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
      log.push_back(msg);
      if (msg == kMsgA) {
        go.set();
        queued.wait();  // busy, answering nothing
      }
      if (msg == kMsgB) postQuit(0);
      return 0;
    });
    made.arrive_and_wait();
    post(target, kMsgA);
    runMessageLoop();
    destroyWindow(target);
  });
  made.arrive_and_wait();
  go.wait();
  EXPECT_EQ(send(probe, kMsgA), 1);
  queued.set();
  owner.join();
  sender.join();
  EXPECT_EQ(log, (std::vector<uint32_t>{kMsgA, kMsgC, kMsgB, kMsgDestroy}));
}

TEST(UiWindows, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  constexpr int kRounds = 200;
  WindowId wa = 0, wb = 0;
  std::latch made(2);
  std::vector<intptr_t> fromA, fromB;
  auto proc = [](WindowId, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
    return msg == kMsgA ? static_cast<intptr_t>(wp) + 1 : 0;
  };
  std::barrier<> round(2);
  std::atomic<int> finished{0};
  // Both send at the same moment in each round; a thread whose send is done
  // keeps answering until the other's is done too, as a message loop would.
  auto side = [&](WindowId& mine, const char* cls, const WindowId& other, uintptr_t wp, std::vector<intptr_t>& out) {
    mine = createWindow(cls, "", proc);
    made.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      round.arrive_and_wait();
      out.push_back(send(other, kMsgA, wp));
      ++finished;
      while (finished.load() < 2 * (i + 1)) dispatchPending();
    }
    round.arrive_and_wait();
    destroyWindow(mine);
  };
  std::thread a([&] { side(wa, "QvMutualA", wb, 10, fromA); });
  std::thread b([&] { side(wb, "QvMutualB", wa, 20, fromB); });
  a.join();
  b.join();
  EXPECT_EQ(fromA, std::vector<intptr_t>(kRounds, 11));
  EXPECT_EQ(fromB, std::vector<intptr_t>(kRounds, 21));
}

TEST(UiWindows, SendWaitingOnAWindowThatGoesAwayReturnsZero) {
  enum class End { DestroyWindow, ThreadEnds };
  for (End end : {End::DestroyWindow, End::ThreadEnds}) {
    SCOPED_TRACE(end == End::DestroyWindow ? "window destroyed" : "owner thread ended");
    WindowId target = 0, probe = 0;
    sync::Event made, release;
    std::atomic<bool> handled{false};
    // The owner never handles messages: it waits, then destroys its window
    // or simply ends.
    std::thread owner([&] {
      target = createWindow("QvGoing", "", [&](WindowId, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
        if (msg == kMsgA) handled = true;
        return 42;
      });
      made.set();
      release.wait();
      if (end == End::DestroyWindow) destroyWindow(target);
    });
    made.wait();
    std::atomic<intptr_t> result{-1};
    sync::Event probeMade;
    std::thread sender([&] {
      probe = createWindow("QvProbe", "", [](WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 1; });
      probeMade.set();
      result = send(target, kMsgA);
      destroyWindow(probe);
    });
    probeMade.wait();
    // Comes back only once the sender waits in its send (and handles this).
    EXPECT_EQ(send(probe, kMsgB), 1);
    release.set();
    owner.join();
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(handled.load());
    EXPECT_FALSE(isWindow(target));
    EXPECT_FALSE(post(target, kMsgA));
    EXPECT_EQ(send(target, kMsgA), 0);
  }
}

TEST(UiWindows, RunMessageLoopReturnsTheQuitCode) {
  // The quit comes from a handler, either as a posted quit the loop meets or
  // as one that a wait's dispatchPending inside the handler meets first.
  struct { bool viaDispatchPending; int code; } cases[] = {{false, 0}, {false, 7}, {true, 9}, {true, -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    onFreshThread([&] {
      WindowId w = createWindow("QvLoop", "", [&](WindowId, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
        if (msg != kMsgA) return 0;
        postQuit(c.code);
        if (c.viaDispatchPending) {
          dispatchPending();
          EXPECT_TRUE(quitSeen());
        }
        return 0;
      });
      EXPECT_FALSE(quitSeen());
      post(w, kMsgA);
      EXPECT_EQ(runMessageLoop(), c.code);
      destroyWindow(w);
    });
  }
}

TEST(UiWindows, RunMessageLoopFilterTakesMessagesBeforeTheirHandler) {
  onFreshThread([] {
    std::vector<uint32_t> handled, filtered;
    WindowId w = createWindow("QvFilter", "", [&](WindowId, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
      handled.push_back(msg);
      if (msg == kMsgC) postQuit(0);
      return 0;
    });
    post(w, kMsgA);
    post(w, kMsgB);
    post(w, kMsgC);
    runMessageLoop([&](const Message& m) {
      if (m.msg != kMsgB) return false;
      filtered.push_back(m.msg);
      return true;
    });
    EXPECT_EQ(handled, (std::vector<uint32_t>{kMsgA, kMsgC}));
    EXPECT_EQ(filtered, (std::vector<uint32_t>{kMsgB}));
    destroyWindow(w);
  });
}

TEST(UiWindows, DispatchPendingHandlesWhatIsPendingAndNotesTheQuit) {
  onFreshThread([] {
    std::vector<uint32_t> handled;
    WindowId w = createWindow("QvPending", "", [&](WindowId self, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
      handled.push_back(msg);
      if (msg == kMsgC) post(self, kMsgC);  // keeps re-posting itself
      return 0;
    });
    dispatchPending();  // nothing pending: returns at once
    EXPECT_TRUE(handled.empty());
    EXPECT_FALSE(quitSeen());
    post(w, kMsgA);
    postQuit(5);
    post(w, kMsgB);
    post(w, kMsgC);
    dispatchPending();
    EXPECT_EQ(handled, (std::vector<uint32_t>{kMsgA, kMsgB, kMsgC}));
    EXPECT_TRUE(quitSeen());
    EXPECT_EQ(runMessageLoop(), 5);  // the flag ends the loop at once
    // The quit itself was taken; what the last handler re-posted waits.
    Message m;
    ASSERT_TRUE(peekMessage(m));
    EXPECT_EQ(m.msg, kMsgC);
    EXPECT_FALSE(peekMessage(m));
    destroyWindow(w);
  });
}

TEST(UiWindows, DispatchPendingAnswersMessagesSentToTheThread) {
  std::latch made(2);
  WindowId w = 0;
  sync::Event sent;
  std::atomic<intptr_t> result{0};
  std::thread owner([&] {
    w = createWindow("QvAnswers", "", [](WindowId, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
      return msg == kMsgA ? static_cast<intptr_t>(wp) + 100 : 0;
    });
    made.arrive_and_wait();
    // A thread that only ever calls dispatchPending (as waits do) still
    // answers senders.
    while (!sent.isSet()) {
      dispatchPending();
      std::this_thread::sleep_for(1ms);
    }
    destroyWindow(w);
  });
  made.arrive_and_wait();
  result = send(w, kMsgA, 5);
  sent.set();
  owner.join();
  EXPECT_EQ(result.load(), 105);
}

TEST(UiWindows, DestroyedWindowGetsItsDestroyMessageAndLosesItsQueue) {
  onFreshThread([] {
    std::vector<uint32_t> handled;
    WindowId w = createWindow("QvDestroyed", "Title", [&](WindowId, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
      handled.push_back(msg);
      return 0;
    });
    EXPECT_TRUE(isWindow(w));
    EXPECT_EQ(windowClass(w), "QvDestroyed");
    EXPECT_EQ(windowTitle(w), "Title");
    setWindowTitle(w, "Other");
    EXPECT_EQ(windowTitle(w), "Other");
    EXPECT_EQ(windowProcessId(w), process::currentPid());
    post(w, kMsgA);
    post(w, kMsgB);
    destroyWindow(w);
    EXPECT_EQ(handled, (std::vector<uint32_t>{kMsgDestroy}));
    Message m;
    EXPECT_FALSE(peekMessage(m));
    EXPECT_FALSE(isWindow(w));
    EXPECT_FALSE(post(w, kMsgA));
    EXPECT_EQ(send(w, kMsgA), 0);
    EXPECT_EQ(windowClass(w), "");
    EXPECT_EQ(windowProcessId(w), 0);
    // A message taken before the window went is dispatched to nobody.
    EXPECT_EQ(dispatch(Message{w, kMsgA, 0, 0}), 0);
    EXPECT_EQ(handled.size(), 1u);
    // Ids are never handed out again.
    WindowId again = createWindow("QvDestroyed", "", nullptr);
    EXPECT_GT(again, w);
    destroyWindow(again);
  });
}

TEST(UiWindows, FindWindowGivesTheFirstLocalWindowOfTheClass) {
  onFreshThread([] {
    WindowId first = createWindow("QvFindMe", "1", nullptr);
    WindowId second = createWindow("QvFindMe", "2", nullptr);
    WindowId other = createWindow("QvOther", "", nullptr);
    EXPECT_EQ(findWindow("QvFindMe"), first);
    EXPECT_EQ(findWindow("QvOther"), other);
    EXPECT_EQ(findWindow("QvNoSuchClass"), 0u);
    destroyWindow(first);
    EXPECT_EQ(findWindow("QvFindMe"), second);
    destroyWindow(second);
    destroyWindow(other);
  });
}

TEST(UiWindows, WindowsOfAnEndedThreadAreGone) {
  WindowId w = 0;
  onFreshThread([&] {
    w = createWindow("QvEnded", "", nullptr);
    post(w, kMsgA);
    ASSERT_TRUE(setTimer(w, 1, 1000));
  });
  EXPECT_FALSE(isWindow(w));
  EXPECT_FALSE(post(w, kMsgA));
  EXPECT_FALSE(timerThreadRunning());  // its timer went with it
}

// ---- timers ----

// Takes the calling thread's pending messages; counts the ticks of timer id.
int takeTicks(WindowId w, uintptr_t id) {
  int n = 0;
  Message m;
  while (peekMessage(m))
    if (m.window == w && m.msg == kMsgTimer && m.wParam == id) ++n;
  return n;
}

TEST(UiTimers, TickRepeatedlyUntilKilledAndTheThreadEndsWithTheLastTimer) {
  onFreshThread([] {
    WindowId w = createWindow("QvTimer", "", nullptr);
    EXPECT_FALSE(timerThreadRunning());
    const size_t threads = process::programThreadCount();
    ASSERT_TRUE(setTimer(w, 5, 10));
    ASSERT_TRUE(setTimer(w, 6, 10));
    EXPECT_TRUE(timerThreadRunning());
    int ticks5 = 0, ticks6 = 0;
    const auto limit = SteadyClock::now() + 10s;
    Message m;
    while ((ticks5 < 3 || ticks6 < 3) && SteadyClock::now() < limit) {
      if (!peekMessage(m)) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      ASSERT_EQ(m.msg, kMsgTimer);
      ASSERT_EQ(m.window, w);
      (m.wParam == 5 ? ticks5 : ticks6)++;
    }
    EXPECT_GE(ticks5, 3);
    EXPECT_GE(ticks6, 3);
    killTimer(w, 5);
    EXPECT_TRUE(timerThreadRunning());  // timer 6 still runs
    takeTicks(w, 5);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(takeTicks(w, 5), 0);
    killTimer(w, 6);
    EXPECT_FALSE(timerThreadRunning());
    EXPECT_EQ(process::settledProgramThreadCount(threads), threads);  // joined, not just told to stop
    EXPECT_EQ(takeTicks(w, 6), 0);  // the queued tick went with it
    // A new timer starts a new thread.
    ASSERT_TRUE(setTimer(w, 7, 10));
    EXPECT_TRUE(timerThreadRunning());
    destroyWindow(w);
    EXPECT_FALSE(timerThreadRunning());
  });
}

TEST(UiTimers, AQueueHoldsAtMostOneTickOfATimer) {
  onFreshThread([] {
    WindowId w = createWindow("QvTimerPile", "", nullptr);
    ASSERT_TRUE(setTimer(w, 1, 1));
    int total = 0;
    const auto limit = SteadyClock::now() + 10s;
    while (total < 3 && SteadyClock::now() < limit) {
      std::this_thread::sleep_for(30ms);  // many intervals pass unread
      // What piled up is what stands before a marker posted now (ticks
      // queued after it came while we read).
      ASSERT_TRUE(post(w, kMsgA));
      int n = 0;
      Message m;
      while (peekMessage(m) && m.msg != kMsgA)
        if (m.msg == kMsgTimer) ++n;
      EXPECT_LE(n, 1);
      total += n;
    }
    EXPECT_GE(total, 3);
    destroyWindow(w);
  });
}

TEST(UiTimers, DestroyingTheWindowStopsItsTimers) {
  onFreshThread([] {
    WindowId w = createWindow("QvTimerGone", "", nullptr);
    WindowId keep = createWindow("QvTimerKeep", "", nullptr);
    ASSERT_TRUE(setTimer(w, 1, 5));
    ASSERT_TRUE(setTimer(keep, 1, 5));
    destroyWindow(w);
    EXPECT_TRUE(timerThreadRunning());
    int keepTicks = 0;
    const auto limit = SteadyClock::now() + 10s;
    Message m;
    while (keepTicks < 3 && SteadyClock::now() < limit) {
      if (!peekMessage(m)) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      EXPECT_EQ(m.window, keep);  // never the destroyed one
      ++keepTicks;
    }
    EXPECT_GE(keepTicks, 3);
    destroyWindow(keep);
    EXPECT_FALSE(timerThreadRunning());
  });
}

TEST(UiTimers, OnlyLiveLocalWindowsGetTimers) {
  EXPECT_FALSE(setTimer(0, 1, 10));
  EXPECT_FALSE(setTimer(kRemoteWindow | 1, 1, 10));
  onFreshThread([] {
    WindowId w = createWindow("QvTimerDead", "", nullptr);
    destroyWindow(w);
    EXPECT_FALSE(setTimer(w, 1, 10));
  });
  EXPECT_FALSE(timerThreadRunning());
  killTimer(12345, 1);  // unknown timers are ignored
}

}  // namespace
}  // namespace qv::ui
