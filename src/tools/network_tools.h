// The owner of the network tools' threads: every ping and traceroute worker
// and the live route thread are started here, and stop() (shutdown) ends
// and joins them all: the open ICMP services are cancelled, the workers and
// the live route are told to end, and the text windows are closed. Nothing
// these tools start outlives stop().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "tools/live_route.h"
#include "tools/text_record.h"
#include "tools/tool_services.h"

namespace qv::tools {

// What the site menu of a text window hands back to the program.
struct NetworkToolsHooks {
  std::function<void(const std::string& host)> domainRegistration;  // the domain lookup
  std::function<void(const std::string& host)> copyUrl;
};

class NetworkTools {
 public:
  explicit NetworkTools(const ToolServices& services, NetworkToolsHooks hooks = {});
  ~NetworkTools();  // stop()
  NetworkTools(const NetworkTools&) = delete;
  NetworkTools& operator=(const NetworkTools&) = delete;

  // On the UI thread: a ping or traceroute window for `host` and its worker.
  // 0 when no window could be made or the tools have stopped.
  ui::WindowId openPing(const std::string& host) { return open(host, TextKind::Ping); }
  ui::WindowId openTraceroute(const std::string& host) { return open(host, TextKind::Traceroute); }
  ui::WindowId open(const std::string& host, TextKind kind);
  // The record of an open window (nullptr when it is not one of ours).
  std::shared_ptr<TextRecord> recordOf(ui::WindowId w) const;
  // The windows of the workers, as long as they are open.
  std::vector<ui::WindowId> windows() const;

  // Starts the live route thread (once); false when it could not start.
  bool startLiveRoute();
  LiveRoute& liveRoute() { return route_; }

  // Ends and joins every thread, then closes the windows of the calling
  // thread (and asks the others' threads to close theirs). Nothing opens
  // afterwards. Safe to call twice.
  void stop();
  // Waits until no ping or traceroute worker runs; false if one still does
  // after `ms` real milliseconds.
  bool waitIdle(uint32_t ms);
  size_t runningWorkers() const;

 private:
  struct Worker {
    std::shared_ptr<TextRecord> record;
    std::thread::id windowThread;
    sync::Thread thread;
    std::atomic<bool> done{false};
  };
  // The ICMP services open now, so that stop() can cancel their waits.
  class Registry;

  void reapLocked();
  std::unique_ptr<icmp::EchoService> openService(std::string* whyNot);

  ToolServices services_;     // what the workers get: the ICMP service through openService
  ToolServices inner_;        // as given
  NetworkToolsHooks hooks_;
  LiveRoute route_;
  sync::Thread routeThread_;
  bool routeStarted_ = false;
  std::unique_ptr<Registry> registry_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::list<std::unique_ptr<Worker>> workers_;
  bool stopping_ = false;
};

}  // namespace qv::tools
