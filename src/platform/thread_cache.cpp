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
#include <cstdio>
#include <exception>
#include <mutex>
#include <semaphore>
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

// A thread of the cache. While parked it belongs to the cache's list; a
// starter that takes it off the list owns its task fields until it
// releases `go`, and the thread cannot end before that release.
struct Worker {
  std::function<void()> task;
  std::string role;   // of the task handed over
  bool stop = false;  // handed over instead of a task: end
  std::binary_semaphore go{0};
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

// Naming another thread writes its name through /proc, three system calls;
// a thread names itself with one.
void name(pthread_t t, std::string_view role) { pthread_setname_np(t, threadName(role).c_str()); }

// Parks `w` until a task or the order to end comes; false when it is to end.
bool park(Cache& c, Worker* w) {
  {
    std::lock_guard<std::mutex> lk(c.m);
    if (c.closed || c.parked.size() >= kParkedMax) return false;
    name(pthread_self(), kIdleThreadRole);
    c.parked.push_back(w);
  }
  if (!w->go.try_acquire_for(std::chrono::milliseconds(clock::scaledMs(kParkMs)))) {
    std::unique_lock<std::mutex> lk(c.m);
    auto it = std::find(c.parked.begin(), c.parked.end(), w);
    if (it != c.parked.end()) {
      c.parked.erase(it);  // nobody took it: it ends
      return false;
    }
    lk.unlock();
    w->go.acquire();  // taken just now: the hand-over is on its way
  }
  if (w->stop) return false;
  // Still counted as the program's while it renames itself for the task.
  name(pthread_self(), w->role);
  return true;
}

// Runs tasks until none comes within kParkMs, or the cache is closed.
void workerMain(Worker* w) {
  Cache& c = cache();
  // Its starter names it too, but perhaps only after its first task began.
  name(pthread_self(), w->role);
  do {
    // Whatever the task holds goes with it, before the thread waits.
    std::function<void()> task = std::move(w->task);
    w->task = nullptr;
    task();
  } while (park(c, w));
  delete w;
}

}  // namespace

bool startCached(std::function<void()> fn, std::string_view role) {
  Cache& c = cache();
  Worker* idle = nullptr;
  {
    std::lock_guard<std::mutex> lk(c.m);
    if (!c.parked.empty()) {
      idle = c.parked.back();
      c.parked.pop_back();
    }
  }
  if (idle) {
    idle->role.assign(role);
    idle->task = std::move(fn);
    idle->go.release();
    return true;
  }
  auto* w = new Worker;
  w->role.assign(role);
  w->task = std::move(fn);
  // Under the lock, so that the new thread cannot park before it is named.
  std::lock_guard<std::mutex> lk(c.m);
  try {
    std::thread t(workerMain, w);
    // Named by the starter, so that it counts as the program's from now on.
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
  std::vector<Worker*> ending;
  {
    std::lock_guard<std::mutex> lk(c.m);
    c.closed = true;
    ending.swap(c.parked);
  }
  for (Worker* w : ending) {
    w->stop = true;
    w->go.release();
  }
}

size_t idleThreadCount() {
  Cache& c = cache();
  std::lock_guard<std::mutex> lk(c.m);
  return c.parked.size();
}

}  // namespace qv::sync
