// The network tools' owner: workers, the live route, their ICMP services.
#include "tools/network_tools.h"

#include <chrono>

#include "platform/ui_window.h"
#include "tools/ping_trace.h"
#include "tools/text_window.h"

namespace qv::tools {

// Starts the ping, traceroute and live route threads, gives them ICMP services that can be
// cancelled from outside, and ends them all in stop(). The workers use services_, whose open
// function wraps what inner_ opens in an object that is listed in the Registry for as long as it
// lives. m_ guards the worker list and the stopping flag; stop() joins without holding it, because
// a worker needs m_ to report that it is done.
class NetworkTools::Registry {
 public:
  // Wraps a service so that it is known while it is open.
  class Registered final : public icmp::EchoService {
   public:
    Registered(std::unique_ptr<icmp::EchoService> inner, Registry& registry)
        : inner_(std::move(inner)), registry_(registry) {
      // inner_ must be set by now, because add() may call cancel() on this object at once.
      registry_.add(this);
    }
    // The entry is removed before inner_ is destroyed, and under the lock that cancelAll() holds,
    // so cancelAll() cannot reach a wrapper whose service is gone.
    ~Registered() override { registry_.remove(this); }
    icmp::EchoReply echo(uint32_t ip, int ttl, uint32_t timeoutMs) override { return inner_->echo(ip, ttl, timeoutMs); }
    void cancel() override { inner_->cancel(); }

   private:
    std::unique_ptr<icmp::EchoService> inner_;
    Registry& registry_;
  };

  void add(icmp::EchoService* s) {
    std::lock_guard<std::mutex> g(m_);
    open_.insert(s);
    // A service opened after cancelAll() gets its cancel here, as it was not in the list when the
    // others got theirs.
    if (cancelled_) s->cancel();
  }
  void remove(icmp::EchoService* s) {
    std::lock_guard<std::mutex> g(m_);
    open_.erase(s);
  }
  void cancelAll() {
    std::lock_guard<std::mutex> g(m_);
    cancelled_ = true;
    for (icmp::EchoService* s : open_) s->cancel();
  }

 private:
  std::mutex m_;
  std::set<icmp::EchoService*> open_;
  bool cancelled_ = false;
};

NetworkTools::NetworkTools(const ToolServices& services, NetworkToolsHooks hooks)
    : services_(services), inner_(services), hooks_(std::move(hooks)), registry_(std::make_unique<Registry>()) {
  // inner_ keeps the services as given; if openService() went through services_, it would call
  // itself. The lambda holds this, so the object must stay where it is.
  services_.openIcmp = [this](std::string* whyNot) { return openService(whyNot); };
}

NetworkTools::~NetworkTools() { stop(); }

std::unique_ptr<icmp::EchoService> NetworkTools::openService(std::string* whyNot) {
  std::unique_ptr<icmp::EchoService> s = inner_.open(whyNot);
  if (!s) return nullptr;
  return std::make_unique<Registry::Registered>(std::move(s), *registry_);
}

void NetworkTools::reapLocked() {
  // A finished worker's thread is joined; its entry stays while its window
  // does, so that stop() can still close it.
  for (auto it = workers_.begin(); it != workers_.end();) {
    Worker& w = **it;
    // Joining with m_ held cannot deadlock: the worker sets done under m_, so whoever sees it here
    // knows the worker has let go of the lock.
    if (w.done.load() && w.thread.joinable()) w.thread.join();
    if (w.done.load() && w.record->windowGone())
      it = workers_.erase(it);
    else
      ++it;
  }
}

ui::WindowId NetworkTools::open(const std::string& host, TextKind kind) {
  if (kind == TextKind::Tip) return 0;
  {
    std::lock_guard<std::mutex> g(m_);
    if (stopping_) return 0;
    reapLocked();
  }
  TextWindowHooks hooks;
  hooks.openTool = [this](const std::string& h, TextKind k) { open(h, k); };
  hooks.domainRegistration = hooks_.domainRegistration;
  hooks.copyUrl = hooks_.copyUrl;
  TextWindow tw = openTextWindow(host, kind, std::move(hooks));
  if (tw.window == 0) return 0;
  auto worker = std::make_unique<Worker>();
  Worker* w = worker.get();
  w->record = tw.record;
  w->windowThread = std::this_thread::get_id();
  // Held until the worker is in the list. A worker that finishes at once waits for m_ before it
  // sets done, so its entry is complete by then.
  std::lock_guard<std::mutex> g(m_);
  w->thread = sync::Thread(
      [this, w, kind] {
        if (kind == TextKind::Ping)
          pingThread(services_, *w->record);
        else
          traceThread(services_, *w->record);
        // Setting done under m_ keeps waitIdle() from missing the notification between its check
        // and its wait.
        std::lock_guard<std::mutex> g2(m_);
        w->done.store(true);
        cv_.notify_all();
      },
      kind == TextKind::Ping ? "ping" : "traceroute");
  workers_.push_back(std::move(worker));
  return tw.window;
}

std::shared_ptr<TextRecord> NetworkTools::recordOf(ui::WindowId window) const {
  std::lock_guard<std::mutex> g(m_);
  for (const auto& w : workers_)
    if (w->record->window() == window) return w->record;
  return nullptr;
}

std::vector<ui::WindowId> NetworkTools::windows() const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<ui::WindowId> out;
  for (const auto& w : workers_) out.push_back(w->record->window());
  return out;
}

bool NetworkTools::startLiveRoute() {
  std::lock_guard<std::mutex> g(m_);
  if (stopping_) return false;
  if (routeStarted_) return true;
  routeThread_ = sync::Thread([this] { liveRouteThread(services_, route_); }, "live-route");
  // Only a start that worked is remembered, so a failed one can be tried again.
  routeStarted_ = routeThread_.joinable();
  return routeStarted_;
}

void NetworkTools::stop() {
  std::list<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
    // Taking the list out lets the joins below run without m_; a second call finds it empty.
    workers.swap(workers_);
  }
  // Every thread is told to end before the first join, so they wind down side by side instead of
  // one after another.
  registry_->cancelAll();
  route_.requestStop();
  for (auto& w : workers) w->record->shutDown();
  if (routeThread_.joinable()) routeThread_.join();
  for (auto& w : workers)
    if (w->thread.joinable()) w->thread.join();
  // The windows go too: here those of this thread, the others by their own.
  for (auto& w : workers) {
    const ui::WindowId window = w->record->window();
    if (window == 0 || !ui::isWindow(window)) continue;
    if (w->windowThread == std::this_thread::get_id())
      ui::destroyWindow(window);
    else
      ui::post(window, ui::kMsgClose);
  }
  cv_.notify_all();
}

bool NetworkTools::waitIdle(uint32_t ms) {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] {
    for (const auto& w : workers_)
      if (!w->done.load()) return false;
    return true;
  });
}

size_t NetworkTools::runningWorkers() const {
  std::lock_guard<std::mutex> g(m_);
  size_t n = 0;
  for (const auto& w : workers_)
    if (!w->done.load()) ++n;
  return n;
}

}  // namespace qv::tools
