// Windows and their messages, whichever back end shows them: the window
// registry, one message queue per thread that owns windows, post and send
// (with sent messages handled before posted ones, also while the sender
// itself waits), the message loop, the process's single timer thread and
// the display change told to the UI thread's windows. A desktop back end
// carries the UI thread's queue in its own event loop: a message arriving
// there wakes that loop once per burst.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "platform/ui_backend_internal.h"
#include "platform/ui_internal.h"
#include "platform/ui_window.h"

namespace qv::ui {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Queue;

// A message sent from another thread (or process), waiting to be handled by
// the window's thread. Either a thread waits for it (sender) or it completes
// through a callback (onDone).
struct Sent {
  Message m;
  intptr_t result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
  detail::SendDone onDone;
};

// The messages of one thread. Guarded by Registry::m; cv wakes the owner for
// new messages and, while the owner waits in send, for its send's completion.
struct Queue {
  std::thread::id owner;
  bool alive = true;  // false once the thread has ended
  std::deque<std::shared_ptr<Sent>> sent;
  std::deque<Message> posted;
  std::condition_variable cv;
  // A back end's loop carries this queue: a new message wakes it (once,
  // until it has looked at the queue again).
  bool waker = false;
  bool wakePending = false;
  // Only the owning thread reads or writes these two.
  bool quit = false;
  int quitCode = 0;
};

std::atomic<uint64_t> gWakeUps{0};

// Tells the queue's thread that something arrived for it: its wait in the
// window layer, and the back end's loop when one carries the queue. With
// Registry::m held.
void signalLocked(Queue& q) {
  q.cv.notify_all();
  if (q.waker && !q.wakePending) {
    q.wakePending = true;
    gWakeUps.fetch_add(1, std::memory_order_relaxed);
    detail::wakeDesktop();
  }
}

struct Window {
  std::string cls;
  std::string title;
  std::shared_ptr<WindowProc> proc;
  std::shared_ptr<Queue> queue;
  bool destroying = false;
};

struct Timer {
  SteadyClock::duration interval;
  SteadyClock::time_point due;
};

// The timer thread. Its stop flag is its own, so that a thread told to stop
// never picks up timers set after it was retired.
struct TimerWorker {
  std::thread t;
  bool stop = false;
};

struct Registry {
  std::mutex m;
  WindowId next = 1;
  std::map<WindowId, Window> windows;  // ordered by id: first created first
  std::map<std::pair<WindowId, uintptr_t>, Timer> timers;
  std::condition_variable timerCv;
  std::unique_ptr<TimerWorker> worker;
};

void stopTimersAtExit();

// Never destroyed: threads that end late (or are detached) may still reach it
// while the process exits. What must not outlive the process, the timer
// thread, is stopped by the static below.
Registry& reg() {
  static Registry* r = new Registry;
  static struct AtExit {
    ~AtExit() { stopTimersAtExit(); }
  } atExit;
  return *r;
}

// The calling thread's queue, made on first use. When the thread ends, its
// windows go with it and whoever waits on a message sent to it is released.
void threadEnded(const std::shared_ptr<Queue>& q);

struct ThreadQueue {
  std::shared_ptr<Queue> q;
  ~ThreadQueue() {
    if (q) threadEnded(q);
  }
};
thread_local ThreadQueue tlsQueue;

std::shared_ptr<Queue> myQueue() {
  if (!tlsQueue.q) {
    auto q = std::make_shared<Queue>();
    q->owner = std::this_thread::get_id();
    tlsQueue.q = std::move(q);
  }
  return tlsQueue.q;
}

bool isRemote(WindowId w) { return (w & kRemoteWindow) != 0; }

intptr_t invoke(const std::shared_ptr<WindowProc>& proc, const Message& m) {
  if (!proc || !*proc) return 0;
  try {
    return (*proc)(m.window, m.msg, m.wParam, m.lParam);
  } catch (const std::exception& e) {
    debug::out("ui: handler of window %u threw on message 0x%x: %s\n", m.window, m.msg, e.what());
  } catch (...) {
    debug::out("ui: handler of window %u threw on message 0x%x\n", m.window, m.msg);
  }
  return 0;
}

// The handler of a live window, or nothing; takes the lock itself.
std::optional<std::shared_ptr<WindowProc>> procOf(WindowId w) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.windows.find(w);
  if (it == r.windows.end()) return std::nullopt;
  return it->second.proc;
}

// A posted message through the loop's filter (when there is one), then to
// its window unless the filter took it.
void dispatchThrough(const std::function<bool(const Message&)>* filter, const Message& m) {
  bool handled = false;
  if (filter && *filter) {
    try {
      handled = (*filter)(m);
    } catch (...) {
      debug::out("ui: message filter threw on message 0x%x\n", m.msg);
    }
  }
  if (!handled) dispatch(m);
}

// Reports a sent message as handled (or dropped, handled = false) to whoever
// waits for it. Call without the lock.
void finish(const std::shared_ptr<Sent>& s, intptr_t result, bool handled) {
  if (s->sender) {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.m);
    s->result = result;
    s->done = true;
    s->sender->cv.notify_all();
    return;
  }
  if (s->onDone) {
    try {
      s->onDone(result, handled);
    } catch (...) {
      debug::out("ui: completion of a sent message threw\n");
    }
  }
}

void handleSent(const std::shared_ptr<Sent>& s) {
  auto proc = procOf(s->m.window);
  if (!proc) {
    finish(s, 0, false);
    return;
  }
  finish(s, invoke(*proc, s->m), true);
}

// Pops one sent message of q and handles it with the lock released; returns
// false when there was none. lk is held again on return.
bool handleOneSent(const std::shared_ptr<Queue>& q, std::unique_lock<std::mutex>& lk) {
  if (q->sent.empty()) return false;
  auto s = std::move(q->sent.front());
  q->sent.pop_front();
  lk.unlock();
  handleSent(s);
  lk.lock();
  return true;
}

// Drops what the queue holds for the window: its posted messages now, its
// sent ones are handed back for finishing without the lock.
void purgeLocked(Queue& q, WindowId w, std::vector<std::shared_ptr<Sent>>& dropped) {
  q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [w](const Message& m) { return m.window == w; }),
                 q.posted.end());
  for (auto it = q.sent.begin(); it != q.sent.end();) {
    if ((*it)->m.window == w) {
      dropped.push_back(std::move(*it));
      it = q.sent.erase(it);
    } else {
      ++it;
    }
  }
}

// When no timers remain, the worker is told to stop and handed to the
// caller, who joins it once the lock is released.
std::unique_ptr<TimerWorker> retireIdleWorkerLocked(Registry& r) {
  if (!r.timers.empty() || !r.worker) return nullptr;
  r.worker->stop = true;
  r.timerCv.notify_all();
  return std::move(r.worker);
}

void joinWorker(std::unique_ptr<TimerWorker> w) {
  if (w && w->t.joinable()) w->t.join();
}

void killTimersOfLocked(Registry& r, WindowId w) {
  for (auto it = r.timers.begin(); it != r.timers.end();) {
    if (it->first.first == w)
      it = r.timers.erase(it);
    else
      ++it;
  }
}

void stopTimersAtExit() {
  Registry& r = reg();
  std::unique_ptr<TimerWorker> w;
  {
    std::lock_guard<std::mutex> g(r.m);
    r.timers.clear();
    w = retireIdleWorkerLocked(r);
  }
  joinWorker(std::move(w));
}

void threadEnded(const std::shared_ptr<Queue>& q) {
  Registry& r = reg();
  std::vector<std::shared_ptr<Sent>> dropped;
  std::vector<WindowId> gone;
  std::unique_ptr<TimerWorker> idle;
  {
    std::lock_guard<std::mutex> g(r.m);
    q->alive = false;
    for (auto it = r.windows.begin(); it != r.windows.end();) {
      if (it->second.queue == q) {
        gone.push_back(it->first);
        killTimersOfLocked(r, it->first);
        it = r.windows.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& s : q->sent) dropped.push_back(std::move(s));
    q->sent.clear();
    q->posted.clear();
    idle = retireIdleWorkerLocked(r);
  }
  for (auto& s : dropped) finish(s, 0, false);
  for (WindowId w : gone) {
    detail::unpublish(w);
    detail::forgetPresentation(w);
  }
  joinWorker(std::move(idle));
}

// Queues a timer message unless one for the same timer is still waiting, so
// a busy thread finds one, not a pile.
void postTimerLocked(Registry& r, WindowId w, uintptr_t id) {
  auto it = r.windows.find(w);
  if (it == r.windows.end() || !it->second.queue->alive) return;
  Queue& q = *it->second.queue;
  for (const Message& m : q.posted)
    if (m.window == w && m.msg == kMsgTimer && m.wParam == id) return;
  q.posted.push_back(Message{w, kMsgTimer, id, 0});
  signalLocked(q);
}

void timerLoop(TimerWorker* self) {
  Registry& r = reg();
  std::unique_lock<std::mutex> lk(r.m);
  while (!self->stop) {
    if (r.timers.empty()) {
      r.timerCv.wait(lk);
      continue;
    }
    const auto now = SteadyClock::now();
    auto earliest = SteadyClock::time_point::max();
    for (auto& [key, t] : r.timers) {
      if (t.due <= now) {
        postTimerLocked(r, key.first, key.second);
        t.due += t.interval;
        if (t.due <= now) t.due = now + t.interval;  // fell behind: skip, don't burst
      }
      earliest = std::min(earliest, t.due);
    }
    r.timerCv.wait_until(lk, earliest);
  }
}

// Takes the next posted message of q (sent ones are handled on the way);
// waits for one when `wait`. False when there is none (only without waiting).
bool nextPosted(const std::shared_ptr<Queue>& q, Message& m, bool wait) {
  Registry& r = reg();
  std::unique_lock<std::mutex> lk(r.m);
  for (;;) {
    if (handleOneSent(q, lk)) continue;
    if (!q->posted.empty()) {
      m = q->posted.front();
      q->posted.pop_front();
      if (m.msg != kMsgQuit && r.windows.find(m.window) == r.windows.end()) continue;  // window gone
      return true;
    }
    if (!wait) return false;
    q->cv.wait(lk);
  }
}

}  // namespace

// ---- the seams -------------------------------------------------------------

namespace detail {

bool sendAsync(WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam, SendDone done) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.windows.find(w);
  if (it == r.windows.end() || !it->second.queue->alive) return false;
  auto s = std::make_shared<Sent>();
  s->m = Message{w, msg, wParam, lParam};
  s->onDone = std::move(done);
  it->second.queue->sent.push_back(std::move(s));
  signalLocked(*it->second.queue);
  return true;
}

void handleSentMessages() {
  auto q = myQueue();
  std::unique_lock<std::mutex> lk(reg().m);
  while (handleOneSent(q, lk)) {
  }
}

void dispatchPendingMessages() { drainQueue(nullptr); }

bool drainQueue(const std::function<bool(const Message&)>* filter) {
  auto q = myQueue();
  Registry& r = reg();
  std::unique_lock<std::mutex> lk(r.m);
  q->wakePending = false;  // what arrives from now on wakes the loop again
  // Only what is pending now: a handler that posts to itself must not keep
  // this (non-blocking) routine going for ever.
  size_t budget = q->posted.size();
  bool quit = false;
  for (;;) {
    if (handleOneSent(q, lk)) continue;
    if (budget == 0 || q->posted.empty()) break;
    --budget;
    Message m = q->posted.front();
    q->posted.pop_front();
    if (m.msg == kMsgQuit) {
      q->quit = true;
      q->quitCode = static_cast<int>(m.wParam);
      quit = true;
      continue;
    }
    lk.unlock();
    dispatchThrough(filter, m);
    lk.lock();
  }
  // Left for the next turn of the loop, after what else it has to do.
  if (!q->posted.empty() || !q->sent.empty()) signalLocked(*q);
  return quit;
}

void attachWaker(bool on) {
  auto q = myQueue();
  std::lock_guard<std::mutex> g(reg().m);
  q->waker = on;
  q->wakePending = false;
  if (on && (!q->posted.empty() || !q->sent.empty())) signalLocked(*q);
}

bool takeQuit(int* code) {
  auto q = myQueue();
  if (!q->quit) return false;
  q->quit = false;
  *code = q->quitCode;
  return true;
}

bool ownedByCallingThread(WindowId w) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.windows.find(w);
  return it != r.windows.end() && it->second.queue->owner == std::this_thread::get_id();
}

void displayChanged() {
  const std::thread::id ui = uiThreadId();
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  const bool uiHasWindows = std::any_of(r.windows.begin(), r.windows.end(), [ui](const auto& entry) {
    return entry.second.queue->alive && entry.second.queue->owner == ui;
  });
  for (auto& [id, w] : r.windows) {
    Queue& q = *w.queue;
    if (!q.alive || (uiHasWindows && q.owner != ui)) continue;
    const bool queued = std::any_of(q.posted.begin(), q.posted.end(), [id = id](const Message& m) {
      return m.window == id && m.msg == kMsgDisplayChange;
    });
    if (queued) continue;
    q.posted.push_back(Message{id, kMsgDisplayChange, 0, 0});
    signalLocked(q);
  }
}

int runQueueLoop(const std::function<bool(const Message&)>& filter) {
  auto q = myQueue();
  Message m;
  for (;;) {
    // The loop consumes the quit it ends on, so a later loop on this thread
    // (a test's next program) starts afresh.
    int code = 0;
    if (takeQuit(&code)) return code;
    if (!getMessage(m)) return static_cast<int>(static_cast<intptr_t>(m.wParam));
    dispatchThrough(&filter, m);
  }
}

}  // namespace detail

// ---- windows ---------------------------------------------------------------

WindowId createWindow(const std::string& className, const std::string& title, WindowProc proc) {
  try {
    auto q = myQueue();
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.m);
    if (r.next >= kRemoteWindow) return 0;  // ids are never reused
    const WindowId id = r.next++;
    Window w;
    w.cls = className;
    w.title = title;
    w.proc = std::make_shared<WindowProc>(std::move(proc));
    w.queue = std::move(q);
    r.windows.emplace(id, std::move(w));
    return id;
  } catch (const std::exception& e) {
    debug::out("ui: cannot create a window of class %s: %s\n", className.c_str(), e.what());
    return 0;
  }
}

void destroyWindow(WindowId w) {
  if (w == 0 || isRemote(w)) return;
  Registry& r = reg();
  {
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.windows.find(w);
    if (it == r.windows.end() || it->second.destroying) return;
    it->second.destroying = true;
  }
  // The handler's last message, while the window still exists for it.
  send(w, kMsgDestroy);
  detail::forgetPresentation(w);
  std::vector<std::shared_ptr<Sent>> dropped;
  std::unique_ptr<TimerWorker> idle;
  {
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.windows.find(w);
    if (it == r.windows.end()) return;  // its thread ended meanwhile and took it along
    purgeLocked(*it->second.queue, w, dropped);
    killTimersOfLocked(r, w);
    r.windows.erase(it);
    idle = retireIdleWorkerLocked(r);
  }
  for (auto& s : dropped) finish(s, 0, false);
  detail::unpublish(w);
  joinWorker(std::move(idle));
}

bool isWindow(WindowId w) {
  if (w == 0) return false;
  if (isRemote(w)) return detail::remoteIsWindow(w);
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  return r.windows.count(w) != 0;
}

std::string windowClass(WindowId w) {
  if (isRemote(w)) return detail::remoteClass(w);
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.windows.find(w);
  return it == r.windows.end() ? std::string() : it->second.cls;
}

std::string windowTitle(WindowId w) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.windows.find(w);
  return it == r.windows.end() ? std::string() : it->second.title;
}

void setWindowTitle(WindowId w, const std::string& title) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.windows.find(w);
  if (it != r.windows.end()) it->second.title = title;
}

WindowId findWindow(const std::string& className) {
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.m);
    for (const auto& [id, w] : r.windows)
      if (w.cls == className) return id;
  }
  return detail::findRemoteWindow(className);
}

int windowProcessId(WindowId w) {
  if (isRemote(w)) return detail::remoteProcessId(w);
  return isWindow(w) ? process::currentPid() : 0;
}

// ---- messages ----------------------------------------------------------------

bool post(WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (w == 0) return false;
  if (isRemote(w)) return detail::remotePost(w, msg, wParam, lParam);
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.windows.find(w);
  if (it == r.windows.end() || !it->second.queue->alive) return false;
  it->second.queue->posted.push_back(Message{w, msg, wParam, lParam});
  signalLocked(*it->second.queue);
  return true;
}

intptr_t send(WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (w == 0) return 0;
  if (isRemote(w)) return detail::remoteSend(w, msg, wParam, lParam);
  auto me = myQueue();
  Registry& r = reg();
  std::unique_lock<std::mutex> lk(r.m);
  auto it = r.windows.find(w);
  if (it == r.windows.end()) return 0;
  auto target = it->second.queue;
  if (!target->alive) return 0;
  const Message m{w, msg, wParam, lParam};
  if (target == me) {
    auto proc = it->second.proc;
    lk.unlock();
    return invoke(proc, m);
  }
  auto s = std::make_shared<Sent>();
  s->m = m;
  s->sender = me;
  target->sent.push_back(s);
  signalLocked(*target);
  // While waiting, handle what others send to this thread: the owner of w may
  // be sending to us right now.
  while (!s->done) {
    if (handleOneSent(me, lk)) continue;
    me->cv.wait(lk);
  }
  return s->result;
}

void postQuit(int exitCode) {
  auto q = myQueue();
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  q->posted.push_back(Message{0, kMsgQuit, static_cast<uintptr_t>(exitCode), 0});
  signalLocked(*q);
}

bool getMessage(Message& m) {
  nextPosted(myQueue(), m, true);
  return m.msg != kMsgQuit;
}

bool peekMessage(Message& m) { return nextPosted(myQueue(), m, false); }

intptr_t dispatch(const Message& m) {
  if (m.msg == kMsgQuit || m.window == 0 || isRemote(m.window)) return 0;
  auto proc = procOf(m.window);
  if (!proc) return 0;  // destroyed since it was posted
  return invoke(*proc, m);
}

int runMessageLoop(const std::function<bool(const Message&)>& filter) {
  return detail::backend().runLoop(filter);
}

bool quitSeen() { return myQueue()->quit; }

uint64_t wakeUps() { return gWakeUps.load(std::memory_order_relaxed); }

// ---- timers ------------------------------------------------------------------

bool setTimer(WindowId w, uintptr_t id, uint32_t ms) {
  if (w == 0 || isRemote(w)) return false;
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  if (r.windows.find(w) == r.windows.end()) return false;
  const auto interval = std::chrono::milliseconds(std::max<uint32_t>(1, clock::scaledMs(ms)));
  r.timers[{w, id}] = Timer{interval, SteadyClock::now() + interval};
  if (r.worker) {
    r.timerCv.notify_all();
    return true;
  }
  try {
    auto worker = std::make_unique<TimerWorker>();
    TimerWorker* self = worker.get();
    worker->t = std::thread([self] { timerLoop(self); });
    sync::nameThread(worker->t, "timers");
    r.worker = std::move(worker);
    return true;
  } catch (const std::exception& e) {
    debug::out("ui: cannot start the timer thread: %s\n", e.what());
    r.timers.erase({w, id});
    return false;
  }
}

void killTimer(WindowId w, uintptr_t id) {
  Registry& r = reg();
  std::unique_ptr<TimerWorker> idle;
  {
    std::lock_guard<std::mutex> g(r.m);
    r.timers.erase({w, id});
    // A tick already queued goes too: after killTimer the window hears no more of it.
    auto it = r.windows.find(w);
    if (it != r.windows.end()) {
      auto& posted = it->second.queue->posted;
      posted.erase(std::remove_if(posted.begin(), posted.end(),
                                  [&](const Message& m) { return m.window == w && m.msg == kMsgTimer && m.wParam == id; }),
                   posted.end());
    }
    idle = retireIdleWorkerLocked(r);
  }
  joinWorker(std::move(idle));
}

bool timerThreadRunning() {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  return r.worker != nullptr;
}

}  // namespace qv::ui
