// The live route tracer.
#include "tools/live_route.h"

#include <optional>

#include "settings/settings.h"
#include "tools/host_resolve.h"

namespace qv::tools {

// Traces the route to the current target again and again, leaving each hop's time and address in
// fields that a drawing thread can read meanwhile. liveRouteThread waits until a resolved target
// is there whose reached count is 0, runs traceLiveRoute on it, pauses and looks again. setTarget,
// clearReached and requestStop change the shared state first and set the event after it, so that
// the woken thread finds the new state.
void LiveRoute::resetRoute() {
  hopCount = 0;
  probing = 0;
  reached = 0;
  for (int h = 0; h <= kRouteMaxHops; ++h) {
    ms[h] = 0;
    address[h] = 0;
  }
}

void LiveRoute::setTarget(const std::string& site) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (site == target_) return;
    target_ = site;
  }
  resetRoute();
  restart = true;
  wake_.set();
}

std::string LiveRoute::target() const {
  std::lock_guard<std::mutex> g(m_);
  return target_;
}

void LiveRoute::clearReached() {
  if (reached.exchange(0) != 0) wake_.set();
}

// Integer division lets the values die out: 100 becomes 60, then 36, and 1 becomes 0. The error
// mark -2 goes to -1 and then to 0, so failed hops fade as well.
void LiveRoute::fade() {
  bool any = false;
  for (int h = 1; h <= kRouteMaxHops; ++h) {
    const int v = ms[h] * 60 / 100;
    ms[h] = v;
    any = any || v != 0;
  }
  if (!any) hopCount = 0;
}

void LiveRoute::requestStop() {
  stop_.store(true);
  wake_.set();
}

bool LiveRoute::pause(uint32_t ms) {
  if (stop_.load()) return false;
  wake_.wait(ms);
  // The event is shared by several callers, so waking says nothing about the cause; the stop flag
  // is read again.
  return !stop_.load();
}

TraceEnd traceLiveRoute(LiveRoute& route, icmp::EchoService& icmp, uint32_t ip) {
  int hop = 1;
  while (hop <= kRouteMaxHops) {
    if (route.stopRequested()) return TraceEnd::Stopped;
    if (route.restart) return TraceEnd::Restarted;
    route.probing = hop;
    if (route.hopCount < hop) route.hopCount = hop;
    icmp::EchoReply reply = icmp.echo(ip, hop, kRouteTimeoutMs);
    if (reply.status == icmp::kIpReqTimedOut) {
      // The first echo may have taken the whole 2000 ms, so both flags are checked again before
      // the second one.
      if (route.stopRequested()) return TraceEnd::Stopped;
      if (route.restart) return TraceEnd::Restarted;
      reply = icmp.echo(ip, hop, kRouteTimeoutMs);
      if (reply.status == icmp::kIpReqTimedOut) {
        hop = 1;  // twice in a row: start over
        continue;
      }
    }
    if (route.stopRequested()) return TraceEnd::Stopped;
    if (reply.status == icmp::kIpSuccess || reply.status == icmp::kIpTtlExpiredTransit) {
      route.ms[hop] = static_cast<int>(reply.roundTripMs);
      route.address[hop] = reply.address;
      // A success with a reply time to live of 0 is stored like a router's answer, and the trace
      // goes on to the next hop.
      if (reply.status == icmp::kIpSuccess && reply.replyTtl != 0) {
        route.hopCount = hop;
        route.reached += 1;
        return TraceEnd::Reached;
      }
    } else {
      route.ms[hop] = kRouteErrorMs;
      // The failed hop takes the address of the hop before it; hop 1 has none before it and gets
      // 0.
      route.address[hop] = hop > 1 ? static_cast<uint32_t>(route.address[hop - 1]) : 0u;
      route.hopCount = hop;
      return TraceEnd::Error;
    }
    ++hop;
  }
  return TraceEnd::Exhausted;
}

void liveRouteThread(const ToolServices& services, LiveRoute& route) {
  route.resetRoute();
  std::string traced;
  std::optional<uint32_t> tracedIp;
  while (!route.stopRequested()) {
    // Step 2 and 3: wait for something to trace; the graph fades meanwhile.
    bool ready = false;
    while (!ready) {
      if (route.stopRequested()) return;
      const bool hidden = services.settings.rec.HideTraceroute != 0;
      const std::string target = hidden ? std::string() : route.target();
      if (!hidden && !target.empty() && route.reached == 0) {
        // The name is resolved once per change of target. A failed lookup is remembered too, so
        // the idle checks do not repeat it every 250 ms.
        if (target != traced) {
          route.resetRoute();
          traced = target;
          const Resolved r = resolveTarget(target);
          tracedIp = r.found() ? std::optional<uint32_t>(r.ip) : std::nullopt;
        }
        ready = tracedIp.has_value();  // an unresolved target waits for the next one
      }
      if (ready) break;
      route.fade();
      route.waitChecks += 1;
      route.pause(hidden ? kRouteHiddenCheckMs : kRouteIdleCheckMs);
    }
    route.restart = false;
    // Step 4 and 5.
    std::string whyNot;
    if (std::unique_ptr<icmp::EchoService> icmp = services.open(&whyNot)) {
      route.traces += 1;
      traceLiveRoute(route, *icmp, *tracedIp);
    }
    route.pause(kRoutePauseMs);
  }
}

}  // namespace qv::tools
