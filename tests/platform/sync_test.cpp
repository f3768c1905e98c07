// Tests for the platform threads, recursive mutex, critical section, events
// and sleep: ownership and re-entry, cross-thread exclusion, timed waits that
// give up, and manual versus auto reset wake-ups.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace qv::sync {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Generous bound for "this will happen": about ten real seconds whatever the
// time scale, so only a hang trips it and a lost wake-up fails, not hangs.
const uint32_t kEventually = static_cast<uint32_t>(std::min(4.0e9, 10000.0 / clock::timeScale()));

// Polls until cond() holds or a generous limit passes; returns cond().
bool eventually(const std::function<bool()>& cond) {
  // The limit counts real time on the steady clock and ignores the time scale, so a scaled run
  // gets the same ten seconds.
  const auto limit = SteadyClock::now() + 10s;
  while (!cond() && SteadyClock::now() < limit) std::this_thread::sleep_for(1ms);
  // Asks once more after the loop, so a condition that comes true right at the limit still counts.
  // cond therefore runs at least twice and must not change anything.
  return cond();
}

// Rounds down to whole milliseconds: 49.9 ms reads as 49. The lower-bound checks in these tests
// subtract 1 to allow for it.
long long elapsedMs(SteadyClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

// Runs fn on a fresh thread and waits for it.
template <class Fn>
void onOtherThread(Fn fn) {
  // The join comes before the return, so fn may capture the caller's locals by reference, and what
  // it writes to a plain bool can be read afterwards without an atomic.
  std::thread(fn).join();
}

// ---- RecursiveMutex ----

TEST(MutexTest, ReentersAndStaysHeldUntilTheLastUnlock) {
  RecursiveMutex m;
  const auto self = std::this_thread::get_id();
  // A default-constructed thread id stands for "nobody owns it".
  EXPECT_EQ(m.owner(), std::thread::id());

  // Three levels through three entry points. lock(0) may not wait, yet it succeeds because the
  // owner re-enters without waiting. It takes three unlocks to undo them.
  ASSERT_TRUE(m.lock());
  ASSERT_TRUE(m.lock(0));
  ASSERT_TRUE(m.tryLock());
  EXPECT_EQ(m.owner(), self);

  m.unlock();
  m.unlock();
  EXPECT_EQ(m.owner(), self) << "one level is still held";
  // Starts as the opposite of the expected result, so the check can't pass on a value that was
  // never assigned.
  bool got = true;
  onOtherThread([&] { got = m.tryLock(); });
  EXPECT_FALSE(got) << "another thread took a mutex still held once";

  m.unlock();
  EXPECT_EQ(m.owner(), std::thread::id());
  onOtherThread([&] {
    got = m.tryLock();
    // Released on the thread that took it, since ownership belongs to that thread and the test
    // thread could not give it back.
    if (got) m.unlock();
  });
  EXPECT_TRUE(got);
}

TEST(MutexTest, TimedLockFromAnotherThreadFailsWhileHeld) {
  RecursiveMutex m;
  ASSERT_TRUE(m.lock());
  // 0 is a pure try, 1 the shortest real wait, and 50 long enough for giving up early to show.
  for (uint32_t timeout : {0u, 1u, 50u}) {
    bool got = true;
    std::thread::id seenOwner;
    long long waited = -1;
    onOtherThread([&] {
      const auto start = SteadyClock::now();
      got = m.lock(timeout);
      waited = elapsedMs(start);
      // Read after the failed attempt, to show that giving up did not disturb the ownership. The
      // comparison below runs on the test thread, so its get_id() is the holder's.
      seenOwner = m.owner();
      if (got) m.unlock();
    });
    EXPECT_FALSE(got) << "timeout " << timeout;
    EXPECT_EQ(seenOwner, std::this_thread::get_id()) << "timeout " << timeout;
    if (timeout > 0) {
      // Cast to a signed type before subtracting, so that a scaled time of 0 gives a bound of -1.
      // With a scaled time of 50, a measured 49 passes and 48 fails.
      EXPECT_GE(waited, static_cast<long long>(clock::scaledMs(timeout)) - 1) << "timeout " << timeout;
    }
  }
  m.unlock();
}

TEST(MutexTest, OtherThreadSucceedsAfterFullRelease) {
  RecursiveMutex m;
  ASSERT_TRUE(m.lock());
  ASSERT_TRUE(m.lock());

  Event attempt(false), attempted(false);  // auto reset: one hand-off per round
  // Needs no lock: the other thread alone touches it until the join, and the test reads it after
  // that.
  std::vector<bool> results;
  std::thread other([&] {
    for (int round = 0; round < 3; ++round) {
      attempt.wait();
      // Rounds 0 and 1 meet a held mutex and must give up after 50, or the hand-off would stall.
      // Round 2 is signalled after the last unlock, so it can wait without a limit.
      const bool got = m.lock(round < 2 ? 50 : kInfinite);
      results.push_back(got);
      if (got) {
        EXPECT_EQ(m.owner(), std::this_thread::get_id());
        m.unlock();
      }
      attempted.set();
    }
  });
  attempt.set();  // held twice
  ASSERT_TRUE(attempted.wait(kEventually));
  // Comes after `attempted`, so round 0 has surely finished against depth 2. Unlocking sooner
  // could let a round see a lower depth than it is meant to test.
  m.unlock();
  attempt.set();  // still held once
  ASSERT_TRUE(attempted.wait(kEventually));
  m.unlock();
  attempt.set();  // free
  ASSERT_TRUE(attempted.wait(kEventually));
  other.join();
  EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(m.owner(), std::thread::id());
}

TEST(MutexTest, BlockedLockerProceedsWhenOwnerReleases) {
  RecursiveMutex m;
  ASSERT_TRUE(m.lock());
  Event done;
  std::atomic<bool> got{false};
  std::thread other([&] {
    got = m.lock(kInfinite);
    if (got) m.unlock();
    done.set();
  });
  // A wait that times out takes nothing from the event, so the same event can be waited on again
  // after the unlock.
  EXPECT_FALSE(done.wait(50)) << "the locker got past a held mutex";
  m.unlock();
  EXPECT_TRUE(done.wait(kEventually));
  other.join();
  EXPECT_TRUE(got);
}

TEST(MutexTest, ExcludesConcurrentIncrements) {
  RecursiveMutex m;
  long counter = 0;  // guarded by m only; TSan flags any gap
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // ASSERT_TRUE returns from the lambda alone, so a failed lock ends this thread's loop and
        // not the test.
        ASSERT_TRUE(m.lock());
        ASSERT_TRUE(m.lock());  // nested, as callers re-enter
        ++counter;
        // Drops the nested level; other threads stay out until the second unlock. A first unlock
        // that released everything would let them in too early.
        m.unlock();
        m.unlock();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 2000);
}

#ifndef NDEBUG
// Built where assert is active. It covers a mutex nobody holds and one that another thread holds.
TEST(MutexDeathTest, UnlockByNonOwnerAsserts) {
  // This style runs the test program afresh for the child instead of continuing from a bare fork,
  // which matters once threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RecursiveMutex m;
        m.unlock();
      },
      "does not hold");
  // The helper thread ends without unlocking, so the mutex is still owned when the test thread
  // tries to release it.
  EXPECT_DEATH(
      {
        RecursiveMutex m;
        std::thread([&] { m.lock(); }).join();
        m.unlock();
      },
      "does not hold");
}
#else
// With assert compiled out, the stray unlock must change nothing: the finished thread's id stays
// the owner and the test thread still can't get in.
TEST(MutexTest, UnlockByNonOwnerLeavesTheOwnerAlone) {
  RecursiveMutex m;
  std::thread::id holder;
  std::thread([&] {
    m.lock();
    holder = std::this_thread::get_id();
  }).join();
  m.unlock();
  EXPECT_EQ(m.owner(), holder);
  EXPECT_FALSE(m.tryLock());
}
#endif

// ---- CriticalSection ----

TEST(SyncCriticalSectionTest, RecursiveAndExclusive) {
  CriticalSection cs;
  cs.enter();
  {
    // lock_guard calls lock() and unlock(), so this checks that they share one depth with enter()
    // and leave(). The depth is 2 inside the block and 1 after it.
    std::lock_guard<CriticalSection> again(cs);  // re-entry through the lockable interface
    bool got = true;
    onOtherThread([&] {
      got = cs.tryEnter();
      if (got) cs.leave();
    });
    EXPECT_FALSE(got);
  }
  cs.leave();
  bool got = false;
  onOtherThread([&] {
    got = cs.tryEnter();
    if (got) cs.leave();
  });
  EXPECT_TRUE(got);
}

// ---- Event ----

TEST(EventTest, InitialStateIsHonoured) {
  struct Case {
    bool manual, initial;
    bool firstWait, secondWait;
  };
  // A set manual event satisfies both waits; a set auto event is used up by the first, hence true
  // then false.
  for (const Case& c : {Case{true, false, false, false}, Case{true, true, true, true},
                        Case{false, false, false, false}, Case{false, true, true, false}}) {
    Event e(c.manual, c.initial);
    // Asked before the waits on purpose: if isSet() used up the signal, the set auto event would
    // fail its first wait.
    EXPECT_EQ(e.isSet(), c.initial) << "manual " << c.manual << " initial " << c.initial;
    EXPECT_EQ(e.wait(0), c.firstWait) << "manual " << c.manual << " initial " << c.initial;
    EXPECT_EQ(e.wait(0), c.secondWait) << "manual " << c.manual << " initial " << c.initial;
  }
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
  Event e(true);
  e.set();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(50));
    EXPECT_TRUE(e.isSet());
  }
  e.reset();
  EXPECT_FALSE(e.isSet());
  EXPECT_FALSE(e.wait(50));
  e.set();
  // No other thread could set the event here, so this returns because set() after reset() took
  // hold.
  EXPECT_TRUE(e.wait(kInfinite));
}

TEST(EventTest, AutoResetIsClearedByTheWaitThatTakesIt) {
  Event e(false);
  e.set();
  EXPECT_TRUE(e.isSet());
  EXPECT_TRUE(e.wait(50));
  EXPECT_FALSE(e.isSet());
  EXPECT_FALSE(e.wait(50));
  e.set();
  e.reset();
  EXPECT_FALSE(e.wait(0)) << "reset did not clear an auto event";
}

TEST(EventTest, AutoResetSetTwiceWithNobodyWaitingReleasesOnce) {
  Event e(false);
  e.set();
  // With no waiter, the event is a flag and not a counter: the second set finds it already set and
  // adds nothing.
  e.set();
  EXPECT_TRUE(e.wait(0));
  EXPECT_FALSE(e.wait(50));
}

TEST(EventTest, WaitTimesOutWhenNeverSet) {
  for (bool manual : {true, false}) {
    for (uint32_t timeout : {1u, 50u}) {
      Event e(manual);
      const auto start = SteadyClock::now();
      EXPECT_FALSE(e.wait(timeout)) << "manual " << manual << " timeout " << timeout;
      EXPECT_GE(elapsedMs(start), static_cast<long long>(clock::scaledMs(timeout)) - 1)
          << "manual " << manual << " timeout " << timeout << ": gave up early";
      EXPECT_FALSE(e.isSet());
    }
  }
}

TEST(EventTest, SetFromAnotherThreadWakesAnInfiniteWait) {
  for (bool manual : {true, false}) {
    Event e(manual);
    std::thread setter([&] {
      // Gives the wait time to begin first. Should the setter win anyway, the signal stays pending
      // and the result is the same.
      std::this_thread::sleep_for(20ms);
      e.set();
    });
    EXPECT_TRUE(e.wait(kInfinite)) << "manual " << manual;
    setter.join();
    // The wait used up the auto event's signal but left the manual one set, so the state equals
    // `manual`.
    EXPECT_EQ(e.isSet(), manual);
  }
}

TEST(EventTest, ManualSetReleasesEveryWaiter) {
  Event e(true);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (e.wait(kEventually)) ++woken;
    });
  // Needs no handshake with the waiters: a manual event stays set, so a thread that arrives late
  // gets through as well.
  e.set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(e.isSet());
}

TEST(EventTest, AutoSetWakesExactlyOneOfTwoWaiters) {
  Event e(false);
  std::atomic<int> entered{0}, woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      ++entered;
      if (e.wait(kEventually)) ++woken;
    });
  ASSERT_TRUE(eventually([&] { return entered == 2; }));

  e.set();
  ASSERT_TRUE(eventually([&] { return woken >= 1; }));
  std::this_thread::sleep_for(100ms);  // room for a wrongly woken second waiter
  EXPECT_EQ(woken, 1);
  EXPECT_FALSE(e.isSet()) << "the release stayed pending after a waiter took it";

  // Set again after the first signal was seen to be taken, so the two can't merge into one.
  e.set();
  ASSERT_TRUE(eventually([&] { return woken >= 2; }));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 2);
  EXPECT_FALSE(e.isSet());
}

TEST(EventTest, AutoBackToBackSetsReleaseTwoWaitingThreads) {
  Event e(false);
  std::atomic<int> entered{0}, woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      ++entered;
      if (e.wait(kEventually)) ++woken;
    });
  ASSERT_TRUE(eventually([&] { return entered == 2; }));
  // `entered` rises just before the wait, so it doesn't prove that a thread is blocked. Here that
  // matters: with a waiter missing, the second set could merge with a pending first, and one
  // thread would time out.
  std::this_thread::sleep_for(200ms);  // let both reach their wait
  e.set();
  e.set();  // before either woken thread has run: must still free the second
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 2);
  EXPECT_FALSE(e.isSet());
}

// ---- Thread ----

TEST(SyncThreadTest, JoinWaitsForTheWork) {
  std::atomic<bool> done{false};
  Thread t([&] {
    // Long enough that a join() returning early would find `done` still false.
    std::this_thread::sleep_for(30ms);
    done = true;
  });
  EXPECT_TRUE(t.joinable());
  t.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(t.joinable());
  t.join();  // a second join is harmless
  // Nothing is left to detach after the join, so this must do no harm either.
  t.detach();
}

TEST(SyncThreadTest, DestroyingAnUnjoinedThreadLeavesItRunning) {
  // Shared and captured by value, because the thread outlives its Thread object and may still be
  // inside set() when the test returns.
  auto go = std::make_shared<Event>();
  auto finished = std::make_shared<Event>();
  {
    Thread t([go, finished] {
      go->wait();
      finished->set();
    });
    ASSERT_TRUE(t.joinable());
  }  // would terminate the process if the thread were not detached
  go->set();
  EXPECT_TRUE(finished->wait(kEventually));
}

TEST(SyncThreadTest, DetachLeavesItRunning) {
  auto go = std::make_shared<Event>();
  auto finished = std::make_shared<Event>();
  Thread t([go, finished] {
    go->wait();
    finished->set();
  });
  t.detach();
  // The thread is still blocked on `go`, so this shows that detach() gave up the handle without
  // waiting for the work.
  EXPECT_FALSE(t.joinable());
  go->set();
  EXPECT_TRUE(finished->wait(kEventually));
}

TEST(SyncThreadTest, MovesCarryTheThread) {
  std::atomic<int> ran{0};
  Thread a([&] { ++ran; });
  Thread b(std::move(a));
  // Reading a moved-from Thread is intended: a move must leave the source without a thread.
  EXPECT_FALSE(a.joinable());
  EXPECT_TRUE(b.joinable());
  Thread c;
  EXPECT_FALSE(c.joinable());
  c = std::move(b);
  EXPECT_FALSE(b.joinable());
  ASSERT_TRUE(c.joinable());
  c.join();
  EXPECT_EQ(ran, 1);
}

TEST(SyncThreadTest, AssigningOverARunningThreadDetachesIt) {
  auto go = std::make_shared<Event>();
  auto firstDone = std::make_shared<Event>();
  std::atomic<bool> secondDone{false};
  // Held at `go`, so it is certainly still running when `a` is assigned over.
  Thread a([go, firstDone] {
    go->wait();
    firstDone->set();
  });
  a = Thread([&] { secondDone = true; });  // std::thread would terminate here
  // Must wait for the second task. Joining the first would hang, as `go` is not set until later.
  a.join();
  EXPECT_TRUE(secondDone);
  go->set();
  EXPECT_TRUE(firstDone->wait(kEventually));
}

TEST(SyncThreadTest, StartRunsTheFunction) {
  // start() hands back no Thread to join, so the event is how the test learns that the task ran.
  auto ran = std::make_shared<Event>();
  Thread::start([ran] { ran->set(); });
  EXPECT_TRUE(ran->wait(kEventually));
}

// ---- sleep ----

TEST(SyncSleepTest, SleepsAtLeastTheScaledTime) {
  for (uint32_t ms : {1u, 20u, 50u}) {
    const auto start = SteadyClock::now();
    sleep(ms);
    // Checks a lower bound alone, since a busy machine may wake the thread late by any amount.
    EXPECT_GE(elapsedMs(start), static_cast<long long>(clock::scaledMs(ms)) - 1) << ms << " ms";
  }
}

}  // namespace
}  // namespace qv::sync
