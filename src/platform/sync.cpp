// Threads, the timed recursive mutex, events and sleep. Every finite wait goes
// through clock::scaledMs so QUORVANTA_TIME_SCALE shortens the program's long
// time-outs uniformly; kInfinite always means "wait for good".
#include "platform/sync.h"

#include <pthread.h>

#include <cassert>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/clock.h"
#include "platform/thread_cache.h"

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace qv::sync {

namespace {

constexpr int kMaxSpinners = 3;  // waiters spinning at once; the rest sleep
constexpr int kSpinTries = 1000;  // about 50 us: longer than most holds of the store's lock
constexpr int kEventSpinMicros = 20;

// Waits on cv until ready() holds or the (scaled) time-out passes; 0 only
// looks once. Returns ready() as seen last, with lk held.
template <class Pred>
bool timedWait(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
               uint32_t timeoutMs, Pred ready) {
  if (timeoutMs == kInfinite) {
    cv.wait(lk, ready);
    return true;
  }
  if (timeoutMs == 0) return ready();
  return cv.wait_for(lk, std::chrono::milliseconds(clock::scaledMs(timeoutMs)), ready);
}

// A timed lock of the system's recursive mutex. libstdc++ takes it with
// pthread_mutex_clocklock (on the steady clock, so setting the computer's
// clock cannot stretch the wait), which GCC 12's ThreadSanitizer does not
// intercept: it would miss the lock and then report its release as "unlock
// of an unlocked mutex" and everything guarded by it as racing. Under that
// tool the lock is announced to it by hand, as its own interceptor for
// pthread_mutex_timedlock would; nothing else changes.
bool lockWithin(std::recursive_timed_mutex& m, uint32_t ms) {
#ifdef __SANITIZE_THREAD__
  __tsan_mutex_pre_lock(&m, __tsan_mutex_try_lock);
  const bool locked = m.try_lock_for(std::chrono::milliseconds(ms));
  __tsan_mutex_post_lock(&m, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
  return locked;
#else
  return m.try_lock_for(std::chrono::milliseconds(ms));
#endif
}

// One step of a spin: tells the processor that this is a wait, so that it
// spends less and lets the other thread on its core run.
inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

// Tries the lock for a few microseconds before sleeping on it: the program's
// locks are held for short steps, and a holder on another processor is
// usually done sooner than a sleeping waiter could be woken, and every
// sleeper costs its holder a wake-up call on release. A few waiters spin at
// a time, watching the owner instead of trying the lock: many waiters
// spinning together on many processors only pass the lock's memory between
// them and slow its holder down, and a lock that busy is better slept on.
bool RecursiveMutex::spinToLock() {
  if (spinning_.fetch_add(1, std::memory_order_acquire) >= kMaxSpinners) {
    spinning_.fetch_sub(1, std::memory_order_release);
    return false;
  }
  bool locked = false;
  for (int i = 0; i < kSpinTries && !locked; ++i) {
    if (owner_.load(std::memory_order_relaxed) == std::thread::id() && m_.try_lock()) locked = true;
    else pauseBriefly();
  }
  spinning_.fetch_sub(1, std::memory_order_release);
  return locked;
}

// ---- Thread ----

std::string threadName(std::string_view role) {
  constexpr size_t kMaxName = 15;  // the kernel's limit, without the terminator
  std::string name(kThreadNamePrefix);
  name.append(role.substr(0, kMaxName - name.size()));
  return name;
}

void nameThread(std::thread& t, std::string_view role) {
  // Fails only once the thread has already ended, when there is nothing left to name.
  if (t.joinable()) pthread_setname_np(t.native_handle(), threadName(role).c_str());
}

Thread::Thread(std::function<void()> fn, std::string_view role) {
  try {
    t_ = std::thread(std::move(fn));
  } catch (const std::exception& e) {
    // Out of threads or memory: the work cannot run. Say so, since the
    // caller has no way to learn it otherwise; the Thread stays empty.
    std::fprintf(stderr, "quorvanta: cannot start a thread: %s\n", e.what());
    return;
  }
  nameThread(t_, role);
}

Thread::Thread(Thread&& other) noexcept : t_(std::move(other.t_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // std::thread would terminate on overwriting a joinable thread; ours
    // just lets the old one run on detached.
    if (t_.joinable()) t_.detach();
    t_ = std::move(other.t_);
  }
  return *this;
}

Thread::~Thread() {
  if (t_.joinable()) t_.detach();
}

void Thread::join() {
  if (!t_.joinable()) return;
  if (t_.get_id() == std::this_thread::get_id()) {
    assert(!"a Thread cannot join itself");
    t_.detach();
    return;
  }
  try {
    t_.join();
  } catch (const std::system_error&) {
    // Only possible for a thread that is no longer joinable; nothing to wait for.
  }
}

void Thread::detach() {
  if (t_.joinable()) t_.detach();
}

bool Thread::joinable() const { return t_.joinable(); }

bool Thread::start(std::function<void()> fn, std::string_view role) { return startCached(std::move(fn), role); }

// ---- RecursiveMutex ----

bool RecursiveMutex::lock(uint32_t timeoutMs) {
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    m_.lock();  // held already: taken again at once
    ++depth_;
    return true;
  }
  if (timeoutMs == kInfinite) {
    if (!spinToLock()) m_.lock();
  } else if (timeoutMs == 0) {
    if (!m_.try_lock()) return false;
  } else if (!lockWithin(m_, clock::scaledMs(timeoutMs))) {
    return false;
  }
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void RecursiveMutex::unlock() {
  const bool mine = owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  assert(mine && "RecursiveMutex unlocked by a thread that does not hold it");
  if (!mine) return;  // release builds: leave the real owner's count intact
  if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  m_.unlock();
}

std::thread::id RecursiveMutex::owner() const { return owner_.load(std::memory_order_relaxed); }

// ---- Event ----

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

void Event::set() {
  std::lock_guard<std::mutex> lk(m_);
  if (manual_) {
    set_ = true;
    cv_.notify_all();
    return;
  }
  if (waiting_ > released_) {
    // Someone is already waiting: free exactly one of them and leave the
    // event clear, as the wait that takes it would have.
    ++released_;
    cv_.notify_one();
  } else {
    set_ = true;  // nobody waiting: the next wait takes it
  }
}

void Event::reset() {
  std::lock_guard<std::mutex> lk(m_);
  set_ = false;  // releases already handed out stay handed out
}

bool Event::wait(uint32_t timeoutMs) {
  if (manual_ && timeoutMs != 0 && spinUntilSet()) return true;
  std::unique_lock<std::mutex> lk(m_);
  if (manual_) return timedWait(cv_, lk, timeoutMs, [this] { return set_.load(); });
  if (set_) {
    set_ = false;
    return true;
  }
  if (timeoutMs == 0) return false;
  ++waiting_;
  const bool got = timedWait(cv_, lk, timeoutMs, [this] { return released_ > 0; });
  --waiting_;
  if (got) --released_;
  return got;
}

// A manual event is often set a few microseconds after its waiter found it
// clear (the other side of a transfer has just taken or added a piece):
// looking for that a little while before sleeping spares both sides the
// sleep and the wake-up.
bool Event::spinUntilSet() const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kEventSpinMicros);
  do {
    for (int i = 0; i < 32; ++i) {
      if (set_.load(std::memory_order_acquire)) return true;
      pauseBriefly();
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool Event::isSet() const {
  std::lock_guard<std::mutex> lk(m_);
  return set_;
}

// ---- sleep ----

void sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();  // give up the rest of the time slice, as Sleep(0) does
    return;
  }
  if (ms == kInfinite) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(clock::scaledMs(ms)));
}

}  // namespace qv::sync
