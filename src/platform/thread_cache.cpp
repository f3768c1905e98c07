// The threads behind sync::Thread::start. A thread that has finished its
// task waits a while for the next one instead of ending, so a busy proxy
// does not start and end a thread for every request: each end gives the
// thread's stack back to the system, which makes every processor running
// the program flush its address translations, and on a virtual machine
// that costs far more than the request itself.
#include "platform/thread_cache.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"

namespace qv::sync {
namespace {

constexpr uint32_t kParkMs = 10000;  // how long a thread waits for a next task
constexpr size_t kParkedMax = 64;    // more idle threads than this end at once
constexpr std::string_view kParkedRole = "idle";

struct Worker {
  pthread_t self{};             // set by the thread itself whenever it parks
  std::function<void()> task;  // set while a task waits for this thread or runs on it
  bool stop = false;
  std::condition_variable wake;
};

// Never destroyed: parked threads may still wait on it while the program's
// statics go at its end.
struct Cache {
  std::mutex m;
  std::vector<Worker*> parked;
  bool closed = false;  // endIdleThreads was called: nothing parks any more
};

Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

void name(pthread_t t, std::string_view role) { pthread_setname_np(t, threadName(role).c_str()); }

// Runs tasks until none comes within kParkMs, or the cache is closed.
void workerMain(Worker* w) {
  Cache& c = cache();
  for (;;) {
    {
      // Whatever the task holds goes with it, before the thread waits.
      std::function<void()> task = std::move(w->task);
      w->task = nullptr;
      task();
    }
    std::unique_lock<std::mutex> lk(c.m);
    if (c.closed || c.parked.size() >= kParkedMax) break;
    w->self = pthread_self();
    name(w->self, kParkedRole);
    c.parked.push_back(w);
    const auto wait = std::chrono::milliseconds(clock::scaledMs(kParkMs));
    w->wake.wait_for(lk, wait, [w] { return w->task != nullptr || w->stop; });
    if (!w->task) {
      // Timed out or told to end: off the list unless endIdleThreads took it.
      auto it = std::find(c.parked.begin(), c.parked.end(), w);
      if (it != c.parked.end()) c.parked.erase(it);
      break;
    }
  }
  delete w;
}

}  // namespace

bool startCached(std::function<void()> fn, std::string_view role) {
  Cache& c = cache();
  // Everything under the lock: a new thread cannot park before it is named
  // for its task, nor a parked one be handed two tasks.
  std::lock_guard<std::mutex> lk(c.m);
  if (!c.parked.empty()) {
    Worker* w = c.parked.back();
    c.parked.pop_back();
    // Named by the starter, as a new thread is, so it counts from now on.
    name(w->self, role);
    w->task = std::move(fn);
    w->wake.notify_one();
    return true;
  }
  auto* w = new Worker;
  w->task = std::move(fn);
  try {
    std::thread t(workerMain, w);
    name(t.native_handle(), role);
    t.detach();
  } catch (const std::exception& e) {
    // Out of threads or memory: the work cannot run. Say so, since the
    // caller has no way to learn it otherwise.
    std::fprintf(stderr, "quorvanta: cannot start a thread: %s\n", e.what());
    delete w;
    return false;
  }
  return true;
}

void endIdleThreads() {
  Cache& c = cache();
  std::lock_guard<std::mutex> lk(c.m);
  c.closed = true;
  for (Worker* w : c.parked) {
    w->stop = true;
    w->wake.notify_one();
  }
  c.parked.clear();
}

size_t idleThreadCount() {
  Cache& c = cache();
  std::lock_guard<std::mutex> lk(c.m);
  return c.parked.size();
}

}  // namespace qv::sync
