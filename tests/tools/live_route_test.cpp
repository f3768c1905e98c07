// The live route with a scripted ICMP service: one trace (two time-outs at
// a hop start over at hop 1, an error hop, a reached destination, a new
// target giving up), the fading, the target's reset, and the thread: it
// stops tracing once the destination was reached until the count is
// cleared, waits while HideTraceroute is set, and follows a new target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/net.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "settings/settings.h"
#include "support/temp_home.h"
#include "tools/live_route.h"
#include "tools/network_tools.h"
#include "tools/scripted_echo.h"

namespace qv::tools {
namespace {

// The tracer's 250 ms, 500 ms and 1000 ms waits pass in a hundredth.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

using test::reply;
using test::Script;
using test::timedOut;

uint32_t ip(const char* dotted) { return net::parseAddress(dotted); }

TEST(LiveRouteTrace, TwoTimeOutsAtOneHopStartOverAtHopOne) {
  auto script = std::make_shared<Script>();
  LiveRoute route;
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 4));
  script->add(timedOut());
  script->add(timedOut());
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 6));
  script->add(timedOut());  // once only: tried again
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.2", 8));
  script->add(reply(0, "10.0.0.9", 12, 61));
  std::string why;
  auto icmp = script->factory()(&why);
  EXPECT_EQ(traceLiveRoute(route, *icmp, ip("10.0.0.9")), TraceEnd::Reached);
  EXPECT_EQ(script->ttls(), (std::vector<int>{1, 2, 2, 1, 2, 2, 3}));
  for (const auto& c : script->calls()) {
    EXPECT_EQ(c.ip, ip("10.0.0.9"));
    EXPECT_EQ(c.timeoutMs, 2000u);
  }
  EXPECT_EQ(route.hopCount, 3);
  EXPECT_EQ(route.probing, 3);
  EXPECT_EQ(route.reached, 1);
  EXPECT_EQ(route.ms[1], 6);
  EXPECT_EQ(route.ms[2], 8);
  EXPECT_EQ(route.ms[3], 12);
  EXPECT_EQ(route.address[2], ip("10.0.0.2"));
  EXPECT_EQ(route.address[3], ip("10.0.0.9"));
}

TEST(LiveRouteTrace, AnErrorHopKeepsThePreviousAddressAndEndsTheTrace) {
  auto script = std::make_shared<Script>();
  LiveRoute route;
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 4));
  script->add(reply(icmp::kIpDestNetUnreachable, "10.0.0.7"));
  auto icmp = script->factory()(nullptr);
  EXPECT_EQ(traceLiveRoute(route, *icmp, ip("10.0.0.9")), TraceEnd::Error);
  EXPECT_EQ(route.hopCount, 2);
  EXPECT_EQ(route.ms[2], kRouteErrorMs);
  EXPECT_EQ(route.address[2], ip("10.0.0.1"));
  EXPECT_EQ(route.reached, 0);
}

TEST(LiveRouteTrace, TheRestartFlagGivesUpAndTwentyHopsEndIt) {
  auto script = std::make_shared<Script>();
  LiveRoute route;
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 4), [&] { route.restart = true; });
  auto icmp = script->factory()(nullptr);
  EXPECT_EQ(traceLiveRoute(route, *icmp, ip("10.0.0.9")), TraceEnd::Restarted);
  EXPECT_EQ(script->ttls(), std::vector<int>{1});
  route.restart = false;
  script->setFallback(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 1));
  EXPECT_EQ(traceLiveRoute(route, *icmp, ip("10.0.0.9")), TraceEnd::Exhausted);
  EXPECT_EQ(script->calls().size(), 21u);
  EXPECT_EQ(route.hopCount, 20);
}

TEST(LiveRouteState, FadesToNothingAndTheGraphGoes) {
  LiveRoute route;
  route.hopCount = 3;
  route.ms[1] = 100;
  route.ms[2] = 50;
  route.ms[3] = kRouteErrorMs;
  route.fade();
  EXPECT_EQ(route.ms[1], 60);
  EXPECT_EQ(route.ms[2], 30);
  EXPECT_EQ(route.ms[3], -1);
  EXPECT_TRUE(route.hasGraph());
  int steps = 1;
  while (route.hasGraph() && steps < 100) {
    route.fade();
    ++steps;
  }
  EXPECT_FALSE(route.hasGraph());
  EXPECT_EQ(route.hopCount, 0);
  EXPECT_EQ(steps, 9);  // 100 -> 60 36 21 12 7 4 2 1 0
  for (int h = 1; h <= kRouteMaxHops; ++h) EXPECT_EQ(route.ms[h], 0);
}

TEST(LiveRouteState, ANewTargetResetsTheRouteAndAsksForARestart) {
  LiveRoute route;
  route.setTarget("a.example");
  route.restart = false;
  route.hopCount = 4;
  route.reached = 2;
  route.ms[2] = 30;
  route.address[2] = ip("10.0.0.2");
  route.setTarget("a.example");  // the same: nothing changes
  EXPECT_EQ(route.hopCount, 4);
  EXPECT_FALSE(route.restart);
  route.setTarget("b.example");
  EXPECT_EQ(route.target(), "b.example");
  EXPECT_TRUE(route.restart);
  EXPECT_EQ(route.hopCount, 0);
  EXPECT_EQ(route.reached, 0);
  EXPECT_EQ(route.ms[2], 0);
  EXPECT_EQ(route.address[2], 0u);
  route.hopCount = 2;
  route.reached = 1;
  route.resetRoute();
  EXPECT_EQ(route.hopCount, 0);
  EXPECT_EQ(route.reached, 0);
}

class LiveRouteThread : public ::testing::Test {
 protected:
  void SetUp() override {
    services.openIcmp = script->factory();
    // Every trace reaches its destination at hop 1.
    script->setFallback(reply(0, nullptr, 5, 60));
  }

  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  std::shared_ptr<Script> script = std::make_shared<Script>();
  ToolServices services{settings};
};

TEST_F(LiveRouteThread, AReachedDestinationStopsTracingUntilTheCountIsCleared) {
  NetworkTools tools(services);
  LiveRoute& route = tools.liveRoute();
  ASSERT_TRUE(tools.startLiveRoute());
  // No target: nothing is traced, the tracer only looks.
  ASSERT_TRUE(Script::waitFor([&] { return route.waitChecks >= 5; }));
  EXPECT_TRUE(script->calls().empty());

  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 20));
  script->add(reply(0, "10.0.0.9", 40, 60));
  route.setTarget("10.0.0.9");
  ASSERT_TRUE(Script::waitFor([&] { return route.reached == 1; }));
  const size_t asked = script->calls().size();
  EXPECT_EQ(asked, 2u);
  // While reached, the tracer waits and the graph fades away.
  const uint32_t checks = route.waitChecks;
  ASSERT_TRUE(Script::waitFor([&] { return route.waitChecks >= checks + 20; }));
  EXPECT_EQ(script->calls().size(), asked);
  ASSERT_TRUE(Script::waitFor([&] { return !route.hasGraph(); }));
  EXPECT_EQ(route.reached, 1);

  // The tooltip clears the count: the next trace runs (reaching at hop 1).
  route.clearReached();
  ASSERT_TRUE(Script::waitFor([&] { return script->calls().size() > asked && route.reached == 1; }));
  EXPECT_EQ(script->calls().back().ttl, 1);
  EXPECT_EQ(script->calls().back().ip, ip("10.0.0.9"));

  // A new target is traced at once, from a reset route.
  route.setTarget("10.0.0.8");
  ASSERT_TRUE(Script::waitFor([&] { return script->calls().back().ip == ip("10.0.0.8") && route.reached == 1; }));
  tools.stop();
  EXPECT_EQ(script->open(), 0);
}

TEST_F(LiveRouteThread, WaitsWhileHiddenOrTheTargetCannotBeResolved) {
  auto previous = net::setResolver([](const std::string&, int* error) -> std::vector<uint32_t> {
    *error = net::kHostNotFoundCode;
    return {};
  });
  NetworkTools tools(services);
  LiveRoute& route = tools.liveRoute();
  settings.rec.HideTraceroute = 1;
  route.setTarget("10.0.0.9");
  ASSERT_TRUE(tools.startLiveRoute());
  ASSERT_TRUE(Script::waitFor([&] { return route.waitChecks >= 5; }));
  EXPECT_TRUE(script->calls().empty());
  // An unknown name waits for the next target.
  route.setTarget("unknown.example");
  settings.rec.HideTraceroute = 0;
  const uint32_t checks = route.waitChecks;
  ASSERT_TRUE(Script::waitFor([&] { return route.waitChecks >= checks + 10; }));
  EXPECT_TRUE(script->calls().empty());
  route.setTarget("10.0.0.7");
  ASSERT_TRUE(Script::waitFor([&] { return route.reached == 1; }));
  EXPECT_EQ(script->calls().front().ip, ip("10.0.0.7"));
  tools.stop();
  net::setResolver(std::move(previous));
}

TEST_F(LiveRouteThread, StopEndsATraceThatWaitsForAnAnswer) {
  script->setFallback(std::nullopt);  // echoes wait until cancelled
  NetworkTools tools(services);
  tools.liveRoute().setTarget("10.0.0.9");
  ASSERT_TRUE(tools.startLiveRoute());
  ASSERT_TRUE(Script::waitFor([&] { return !script->calls().empty(); }));
  tools.stop();  // joins: the waiting echo was cancelled
  EXPECT_EQ(script->open(), 0);
  EXPECT_FALSE(tools.startLiveRoute());
}

}  // namespace
}  // namespace qv::tools
