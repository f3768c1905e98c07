// Threads, locks and events with the semantics the program relies on:
// timed waits (scaled by the clock's time scale), a recursive kernel-style
// mutex, a recursive critical section and manual- or auto-reset events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qv::sync {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Every thread the program starts is named "qv-<role>", so that its threads
// can be told apart from those that a runtime (a sanitizer's, say) or a
// library starts: process::programThreadCount() counts only these.
inline constexpr std::string_view kThreadNamePrefix = "qv-";
// The name of a thread in that role, cut to the system's 15 characters.
std::string threadName(std::string_view role);
// Names a running, joinable `t` for its role. Done by the starting thread
// right after the start, so the thread is counted from then on.
void nameThread(std::thread& t, std::string_view role);

// A thread that runs detached unless join() is called before it is destroyed
// (a joinable Thread left unjoined detaches in its destructor). It is named
// for `role` (see kThreadNamePrefix).
class Thread {
 public:
  Thread() = default;
  explicit Thread(std::function<void()> fn, std::string_view role = "thread");
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  ~Thread();
  void join();
  void detach();
  bool joinable() const;

  // Fire and forget, on a thread that may have run other such functions
  // before (see platform/thread_cache.h); false when no thread could be
  // started (fn never runs).
  static bool start(std::function<void()> fn, std::string_view role = "thread");
 private:
  std::thread t_;
};

// Recursive mutex with a timed lock: lock(ms) returns false after ms
// (scaled) without the lock; kInfinite waits for ever.
class RecursiveMutex {
 public:
  bool lock(uint32_t timeoutMs = kInfinite);
  void unlock();
  bool tryLock() { return lock(0); }
  // Which thread holds it, for diagnostics; default-constructed id when free.
  std::thread::id owner() const;

 private:
  // The system's recursive mutex: an uncontended lock is one atomic step and
  // a release wakes a waiter only when there is one.
  std::recursive_timed_mutex m_;
  std::atomic<std::thread::id> owner_{};
  unsigned depth_ = 0;  // touched only by the holder
  std::atomic<int> spinning_{0};  // waiters spinning before they sleep
  bool spinToLock();
};

// Recursive critical section (no time-out).
class CriticalSection {
 public:
  void enter() { m_.lock(); }
  void leave() { m_.unlock(); }
  bool tryEnter() { return m_.try_lock(); }
  // BasicLockable, so std::lock_guard / std::scoped_lock work.
  void lock() { enter(); }
  void unlock() { leave(); }

 private:
  std::recursive_mutex m_;
};

class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySet = false);
  void set();
  void reset();
  // true when signalled within timeoutMs (scaled); an auto-reset event is
  // reset by the wait that takes it.
  bool wait(uint32_t timeoutMs = kInfinite);
  bool isSet() const;

 private:
  bool spinUntilSet() const;

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool manual_;
  std::atomic<bool> set_;  // changed under m_; read without it only by the spin of wait()
  // Auto reset: a set() that finds threads waiting hands one of them a
  // release instead of raising set_, so back-to-back sets free one each.
  unsigned waiting_ = 0;
  unsigned released_ = 0;
};

// Sleep for ms (scaled by the time scale).
void sleep(uint32_t ms);

}  // namespace qv::sync
