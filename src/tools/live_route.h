// The live route: a thread that keeps tracing the route to the
// site the user is loading from, and the state the statistics area draws as
// the route graph. The state is written by the thread and read by the
// drawing without a lock (relaxed atomics); the target is set by the
// resource-bar window's side and copied under a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/relaxed.h"
#include "platform/icmp.h"
#include "platform/sync.h"
#include "tools/tool_services.h"

namespace qv::tools {

inline constexpr int kRouteMaxHops = 20;
inline constexpr int kRouteErrorMs = -2;           // a hop whose router reported an error
inline constexpr uint32_t kRouteTimeoutMs = 2000;  // per echo
inline constexpr uint32_t kRouteHiddenCheckMs = 1000;  // while HideTraceroute is set
inline constexpr uint32_t kRouteIdleCheckMs = 250;     // no target, or reached
inline constexpr uint32_t kRoutePauseMs = 500;         // after each trace

class LiveRoute {
 public:
  // ---- read by the drawing without a lock ----
  Relaxed<int> hopCount;  // hops shown; 0 = no graph
  Relaxed<int> probing;   // the hop being probed
  Relaxed<int> reached;   // traces that reached the destination since the last clear
  Relaxed<bool> restart;  // the target changed: the trace in progress gives up
  std::array<Relaxed<int>, kRouteMaxHops + 1> ms{};             // [1..20]: round trip, or kRouteErrorMs
  std::array<Relaxed<uint32_t>, kRouteMaxHops + 1> address{};  // [1..20]: who answered (network order)

  // Hop count 0, every hop 0, reached 0.
  void resetRoute();
  // The resource bars' current site: when it differs from the target, the route
  // is reset, the site copied and the restart flag set.
  void setTarget(const std::string& site);
  std::string target() const;
  // The resource-bar tooltip, whenever the mouse rests on a bar: tracing
  // may go on after a trace that reached its destination.
  void clearReached();
  bool hasGraph() const { return hopCount > 0; }
  // One step of the fading while the tracer waits: every hop value times 60
  // divided by 100; when all are 0 the hop count becomes 0.
  void fade();

  // ---- the thread's control ----
  void requestStop();
  bool stopRequested() const { return stop_.load(); }
  // Waits `ms` (scaled); ends early for a new target, a cleared reached
  // count or a stop. false when stopping.
  bool pause(uint32_t ms);
  // How many times the waiting tracer has looked (for tests).
  Relaxed<uint32_t> waitChecks;
  // How many traces the thread has begun (for tests).
  Relaxed<uint32_t> traces;

 private:
  mutable std::mutex m_;
  std::string target_;
  std::atomic<bool> stop_{false};
  sync::Event wake_{false, false};
};

// How one trace ended.
enum class TraceEnd { Reached, Error, Exhausted, Restarted, Stopped };

// Step 4: one trace to `ip` through `icmp`, from hop 1: two time-outs in a
// row at a hop start it over at hop 1.
TraceEnd traceLiveRoute(LiveRoute& route, icmp::EchoService& icmp, uint32_t ip);

// The thread: runs until route.requestStop().
void liveRouteThread(const ToolServices& services, LiveRoute& route);

}  // namespace qv::tools
