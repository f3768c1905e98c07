// Origin connections on real loopback sockets against the scripted origin:
// numeric hosts, the DNS cache and its refresh, several addresses, the
// upstream proxy, browsers that leave during waits, time-outs, the pool's
// reuse and waits, and bounded sends. Names resolve from a hosts file of the
// test's own, so no query leaves the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "proxy/connection_pool.h"
#include "proxy/origin.h"
#include "proxy/progress.h"
#include "settings/settings.h"
#include "support/raw_browser.h"
#include "support/scoped_env.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv::proxy {
namespace {

// Long waits of the network layer run a hundred times faster here.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

using test::OriginScript;
using test::ScriptedOrigin;
using test::StalledListener;

constexpr uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return net::makeAddress(a, b, c, d); }

const std::string kBody = "hello";
const std::string kRequest = "GET / HTTP/1.0\r\nHost: origin.test\r\n\r\n";

OriginScript answering(bool keepAlive = false, int answers = 1) {
  OriginScript s;
  s.response = test::httpResponse(kBody, keepAlive);
  s.answers = answers;
  return s;
}

// A browser's connection to the proxy: the proxy's side goes into the
// progress record, the browser's side can leave.
struct BrowserConnection {
  net::Socket listener = net::kInvalidSocket, browser = net::kInvalidSocket, proxySide = net::kInvalidSocket;
  BrowserConnection() {
    listener = net::createTcp();
    net::bind(listener, {net::kLoopbackAddress, 0});
    net::listen(listener, 1);
    browser = net::createTcp();
    net::connectStart(browser, net::localAddress(listener));  // blocking: completes here
    proxySide = net::accept(listener, nullptr);
  }
  ~BrowserConnection() {
    for (net::Socket s : {listener, browser, proxySide})
      if (s != net::kInvalidSocket) net::close(s);
  }
  void leave() {
    net::close(browser);
    browser = net::kInvalidSocket;
  }
};

// A resolver that holds every lookup until released.
class BlockingResolver {
 public:
  BlockingResolver() {
    previous_ = net::setResolver([this](const std::string&, int* error) -> std::vector<uint32_t> {
      calls_ += 1;
      release_.wait();
      *error = 0;
      return {net::kLoopbackAddress};
    });
  }
  ~BlockingResolver() {
    release();
    net::setResolver(previous_);
  }
  void release() { release_.set(); }
  int calls() const { return calls_.load(); }

 private:
  sync::Event release_{true, false};
  std::atomic<int> calls_{0};
  net::Resolver previous_;
};

class OriginTest : public ::testing::Test {
 protected:
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  std::filesystem::path hostsPath = tmp.dir() / "hosts";
  std::unique_ptr<test::ScopedEnv> hostsEnv;
  ProgressTable progressTable;
  std::unique_ptr<OriginConnector> origin;

  void SetUp() override {
    ASSERT_EQ(kScaled, 0);
    ASSERT_DOUBLE_EQ(clock::timeScale(), 0.01);
    writeHosts("");
    hostsEnv = std::make_unique<test::ScopedEnv>("QUORVANTA_HOSTS", hostsPath.c_str());
    origin = std::make_unique<OriginConnector>(settings);
  }

  void TearDown() override {
    // Every lookup thread a test started has ended.
    EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return origin->resolver().liveLookups() == 0; }));
    EXPECT_EQ(origin->resolver().pendingSlots(), 0);
    origin.reset();
  }

  void writeHosts(const std::string& text) { test::writeFile(hostsPath, text); }
  EngineStats& stats() { return origin->stats(); }

  PROGRESS* progress(const char* host = "origin.test") {
    PROGRESS* p = progressTable.take(host);
    EXPECT_NE(p, nullptr);
    p->S = 0;
    return p;
  }

  uint32_t cached(const char* name) {
    uint32_t addr = 0;
    return origin->dnsCache().find(name, &addr) ? addr : 0;
  }

  // Sends the request and reads the whole answer.
  std::string exchange(net::Socket s) {
    EXPECT_EQ(origin->sendToSocket(s, kRequest.data(), kRequest.size(), nullptr, nullptr), 1);
    std::string got;
    ScriptedOrigin::waitUntil([&] {
      char buf[4096];
      if (net::waitReadable(s, 0) == net::Wait::Ready) {
        const long n = net::recv(s, buf, sizeof buf);
        if (n <= 0) return true;
        got.append(buf, size_t(n));
      }
      return got.size() >= kBody.size() && got.compare(got.size() - kBody.size(), kBody.size(), kBody) == 0;
    });
    return got;
  }
};

// ---- names and addresses ----

TEST_F(OriginTest, NumericHostsConnectWithoutLookupOrCache) {
  ScriptedOrigin server(answering());
  ASSERT_TRUE(server.ok());
  std::atomic<int> lookups{0};
  net::Resolver previous = net::setResolver([&](const std::string&, int* error) -> std::vector<uint32_t> {
    lookups += 1;
    *error = net::kHostNotFoundCode;
    return {};
  });
  for (const char* host : {"127.0.0.1", "2130706433"}) {
    PROGRESS* p = progress(host);
    ServerConnection conn;
    const net::Socket s = origin->connectServer(host, server.port(), p, false, 0, &conn);
    ASSERT_NE(s, net::kInvalidSocket) << host;
    EXPECT_EQ(p->reason.load(), 0u) << host;
    EXPECT_EQ(p->status.load(), PROGRESS_CONNECTING);
    EXPECT_EQ(p->serverIp.load(), net::kLoopbackAddress);
    EXPECT_EQ(p->serverPort.load(), server.port());
    EXPECT_EQ(conn.server, server.address());
    EXPECT_EQ(conn.socket, s);
    EXPECT_EQ(conn.slot, -1);
    EXPECT_EQ(exchange(s), test::httpResponse(kBody)) << host;
    net::close(s);
  }
  net::setResolver(previous);
  EXPECT_EQ(lookups.load(), 0);
  EXPECT_EQ(stats().statResolves.load(), 0u);
  EXPECT_EQ(stats().statDnsLooked.load(), 2u);
  EXPECT_EQ(stats().statDnsCached.load(), 0u);
  EXPECT_EQ(stats().statNewConnects.load(), 2u);
  EXPECT_EQ(origin->dnsCache().size(), 0u);
}

// A name is looked up once and then answered by the cache, unless
// DontCacheDNS is on: then every connection looks it up and nothing is
// cached. The hosts file moves the name to a refusing address after the
// first connection, so the second shows where its address came from.
TEST_F(OriginTest, CachedNamesAreNotLookedUpAgainUnlessCachingIsOff) {
  ScriptedOrigin server(answering());
  ASSERT_TRUE(server.ok());
  for (bool dontCache : {false, true}) {
    SCOPED_TRACE(dontCache ? "DontCacheDNS on" : "DontCacheDNS off");
    origin = std::make_unique<OriginConnector>(settings);
    settings.DontCacheDNS = dontCache ? 1 : 0;
    writeHosts("127.0.0.1 origin.test\n");
    PROGRESS* first = progress();
    const net::Socket s = origin->connectServer("origin.test", server.port(), first, false, 0);
    ASSERT_NE(s, net::kInvalidSocket);
    net::close(s);
    EXPECT_EQ(cached("origin.test"), dontCache ? 0u : net::kLoopbackAddress);

    writeHosts("127.0.0.2 origin.test\n");  // nothing listens there
    PROGRESS* second = progress();
    const net::Socket t = origin->connectServer("origin.test", server.port(), second, false, 0);
    if (dontCache) {
      EXPECT_EQ(t, net::kInvalidSocket);
      EXPECT_EQ(second->failure(), REASON_CONNECT_ERROR);
      EXPECT_EQ(stats().statDnsLooked.load(), 1u);
      EXPECT_EQ(stats().statDnsCached.load(), 0u);
      EXPECT_EQ(origin->dnsCache().size(), 0u);
    } else {
      ASSERT_NE(t, net::kInvalidSocket);
      EXPECT_EQ(second->serverIp.load(), net::kLoopbackAddress);
      EXPECT_EQ(stats().statDnsLooked.load(), 1u);
      EXPECT_EQ(stats().statDnsCached.load(), 1u);
      net::close(t);
    }
    EXPECT_EQ(stats().statResolves.load(), 2u);
  }
}

TEST_F(OriginTest, StaleCachedAddressIsLookedUpAgainAfterFiveSeconds) {
  ScriptedOrigin server(answering());
  ASSERT_TRUE(server.ok());
  StalledListener stale(ip(127, 0, 0, 2), server.port());  // same port, never answers
  ASSERT_TRUE(stale.ok());
  writeHosts("127.0.0.1 moved.test\n");
  ASSERT_EQ(origin->dnsCache().add("moved.test", ip(127, 0, 0, 2)), 1);

  PROGRESS* p = progress("moved.test");
  const net::Socket s = origin->connectServer("moved.test", server.port(), p, false, 0);
  ASSERT_NE(s, net::kInvalidSocket);
  EXPECT_EQ(p->reason.load(), 0u);
  EXPECT_EQ(p->serverIp.load(), net::kLoopbackAddress);
  EXPECT_EQ(cached("moved.test"), net::kLoopbackAddress);  // overwritten with the new answer
  EXPECT_EQ(stats().statConnectWaitMs.load(), 20u * 250);  // 20 rounds on the stale address
  EXPECT_EQ(stats().statConnects.load(), 2u);
  EXPECT_EQ(stats().statResolves.load(), 2u);
  EXPECT_EQ(stats().statDnsLooked.load(), 1u);
  EXPECT_EQ(stats().statDnsCached.load(), 0u);
  EXPECT_EQ(exchange(s), test::httpResponse(kBody));
  net::close(s);
}

TEST_F(OriginTest, AddressesThatRefuseAreSkippedUntilTheLast) {
  ScriptedOrigin server(answering());
  ASSERT_TRUE(server.ok());
  struct {
    const char* hosts;
    bool connects;
    uint32_t connectsTried;
  } cases[] = {
      {"127.0.0.2 multi.test\n127.0.0.3 multi.test\n127.0.0.1 multi.test\n", true, 3},
      {"127.0.0.1 multi.test\n127.0.0.2 multi.test\n", true, 1},
      {"127.0.0.2 multi.test\n127.0.0.3 multi.test\n127.0.0.4 multi.test\n", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hosts);
    origin = std::make_unique<OriginConnector>(settings);
    writeHosts(c.hosts);
    PROGRESS* p = progress("multi.test");
    const net::Socket s = origin->connectServer("multi.test", server.port(), p, false, 0);
    EXPECT_EQ(stats().statConnects.load(), c.connectsTried);
    if (c.connects) {
      ASSERT_NE(s, net::kInvalidSocket);
      EXPECT_EQ(p->reason.load(), 0u);
      EXPECT_EQ(p->serverIp.load(), net::kLoopbackAddress);
      EXPECT_EQ(cached("multi.test"), net::kLoopbackAddress);
      net::close(s);
    } else {
      EXPECT_EQ(s, net::kInvalidSocket);
      EXPECT_EQ(p->reason.load(), REASON_CONNECT_ERROR);
      EXPECT_EQ(origin->dnsCache().size(), 0u);
    }
  }
}

TEST_F(OriginTest, NamesThatCannotBeResolvedFailWithReasonFour) {
  writeHosts("127.0.0.1 known.test\n");
  const std::string longest(255, 'a'), tooLong(256, 'a');
  for (const std::string& name : {std::string("unknown.test"), longest, tooLong}) {
    PROGRESS* p = progress();
    EXPECT_EQ(origin->connectServer(name.c_str(), 80, p, false, 0), net::kInvalidSocket) << name.size();
    EXPECT_EQ(p->reason.load(), REASON_NOT_RESOLVED) << name.size();
    EXPECT_EQ(p->status.load(), PROGRESS_RESOLVING);
  }
  EXPECT_EQ(stats().statResolves.load(), 3u);
  EXPECT_EQ(stats().statConnects.load(), 0u);
}

TEST_F(OriginTest, AllSixtyFourLookupsPendingFailTheNextName) {
  BlockingResolver blocking;
  std::vector<std::thread> waiters;
  std::atomic<int> resolved{0};
  for (int i = 0; i < kResolveSlots; ++i)
    waiters.emplace_back([&, i] {
      Resolution r;
      const std::string name = "host" + std::to_string(i) + ".test";
      resolved += origin->resolveName(name.c_str(), nullptr, false, 0, &r);
    });
  ASSERT_TRUE(ScriptedOrigin::waitUntil(
      [&] { return origin->resolver().pendingSlots() == kResolveSlots && blocking.calls() == kResolveSlots; }));
  PROGRESS* p = progress();
  Resolution r;
  EXPECT_EQ(origin->resolveName("one-more.test", p, false, 0, &r), 0);
  EXPECT_EQ(p->reason.load(), REASON_NOT_RESOLVED);
  EXPECT_EQ(blocking.calls(), kResolveSlots);  // no thread for the one that failed
  blocking.release();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(resolved.load(), kResolveSlots);
  EXPECT_EQ(origin->dnsCache().size(), 0u);  // resolveName alone leaves caching to connectServer
}

// ---- the upstream proxy ----

TEST_F(OriginTest, UpstreamProxyIsConnectedInsteadOfTheServer) {
  ScriptedOrigin proxy(answering());
  ASSERT_TRUE(proxy.ok());
  writeHosts("127.0.0.1 proxy.test\n");  // origin.example is unknown: looking it up would fail
  struct {
    int8_t useFirewall;
    const char* host;
    bool viaProxy;
  } cases[] = {
      {1, "proxy.test", true},
      {1, "127.0.0.1", true},
      {0, "proxy.test", false},
      {1, "", false},  // no host: straight to the server
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.useFirewall ? " on" : " off"));
    origin = std::make_unique<OriginConnector>(settings);
    settings.UseFirewall = c.useFirewall;
    std::snprintf(settings.FirewallHost, sizeof settings.FirewallHost, "%s", c.host);
    std::snprintf(settings.FirewallPort, sizeof settings.FirewallPort, "%u", proxy.port());
    PROGRESS* p = progress("origin.example");
    const net::Socket s = origin->connectServer("origin.example", 80, p, false, 0);
    if (c.viaProxy) {
      ASSERT_NE(s, net::kInvalidSocket);
      EXPECT_EQ(p->reason.load(), REASON_VIA_FIREWALL);
      EXPECT_EQ(p->serverIp.load(), net::kLoopbackAddress);
      EXPECT_EQ(p->serverPort.load(), proxy.port());
      EXPECT_EQ(cached("origin.example"), 0u);
      EXPECT_EQ(cached("proxy.test"), std::strcmp(c.host, "proxy.test") == 0 ? net::kLoopbackAddress : 0u);
      net::close(s);
    } else {
      EXPECT_EQ(s, net::kInvalidSocket);
      EXPECT_EQ(p->reason.load(), REASON_NOT_RESOLVED);  // origin.example was looked up
    }
  }
}

// A connect that never completes times out after 480 rounds (120 s), or 240
// rounds (60 s) when it goes to the upstream proxy.
TEST_F(OriginTest, ConnectTimesOutAfterTwoMinutesOrOneViaTheUpstreamProxy) {
  StalledListener stalled;
  ASSERT_TRUE(stalled.ok());
  for (bool viaProxy : {false, true}) {
    SCOPED_TRACE(viaProxy ? "upstream proxy" : "server");
    origin = std::make_unique<OriginConnector>(settings);
    settings.UseFirewall = viaProxy ? 1 : 0;
    std::snprintf(settings.FirewallHost, sizeof settings.FirewallHost, "127.0.0.1");
    std::snprintf(settings.FirewallPort, sizeof settings.FirewallPort, "%u", stalled.port());
    PROGRESS* p = progress();
    EXPECT_EQ(origin->connectServer("127.0.0.1", stalled.port(), p, false, 0), net::kInvalidSocket);
    EXPECT_EQ(p->failure(), REASON_CONNECT_TIMEOUT);
    EXPECT_EQ(p->reason.load() & REASON_VIA_FIREWALL, viaProxy ? REASON_VIA_FIREWALL : 0u);
    EXPECT_EQ(stats().statConnectWaitMs.load(), viaProxy ? 60000u : 120000u);
    EXPECT_EQ(stats().statConnects.load(), 1u);
  }
}

// ---- transfers that stop while waiting ----

enum class Stop { BrowserLeaves, Cancel };

void stopTransfer(Stop how, BrowserConnection& browser, PROGRESS* p) {
  if (how == Stop::BrowserLeaves)
    browser.leave();
  else
    p->idx = IDX_CANCEL_EARLY;
}

TEST_F(OriginTest, LookupWaitEndsWithinOneSliceWhenTheTransferStops) {
  for (Stop how : {Stop::BrowserLeaves, Stop::Cancel}) {
    SCOPED_TRACE(how == Stop::BrowserLeaves ? "browser leaves" : "cancel");
    origin = std::make_unique<OriginConnector>(settings);
    BlockingResolver blocking;
    BrowserConnection browser;
    PROGRESS* p = progress("slow.test");
    p->S = browser.proxySide;
    std::atomic<net::Socket> result{0};
    std::thread fetcher([&] { result = origin->connectServer("slow.test", 80, p, false, 0); });
    ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return stats().statDnsWaitMs.load() >= 500; }));
    stopTransfer(how, browser, p);
    const uint32_t waitedBefore = stats().statDnsWaitMs.load();
    fetcher.join();
    EXPECT_EQ(result.load(), net::kInvalidSocket);
    EXPECT_EQ(p->reason.load(), how == Stop::BrowserLeaves ? REASON_BROWSER_GONE : REASON_CANCELLED);
    EXPECT_LE(stats().statDnsWaitMs.load() - waitedBefore, 100u);  // at most the slice under way
    EXPECT_EQ(origin->resolver().pendingSlots(), 0);
    // The lookup is still running; when it ends, its thread frees the record.
    EXPECT_EQ(origin->resolver().liveLookups(), 1);
    blocking.release();
    EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return origin->resolver().liveLookups() == 0; }));
    EXPECT_EQ(origin->dnsCache().size(), 0u);
  }
}

TEST_F(OriginTest, ConnectWaitEndsWithinOneRoundWhenTheTransferStops) {
  StalledListener stalled;
  ASSERT_TRUE(stalled.ok());
  for (Stop how : {Stop::BrowserLeaves, Stop::Cancel}) {
    SCOPED_TRACE(how == Stop::BrowserLeaves ? "browser leaves" : "cancel");
    origin = std::make_unique<OriginConnector>(settings);
    BrowserConnection browser;
    PROGRESS* p = progress();
    p->S = browser.proxySide;
    std::atomic<net::Socket> result{0};
    std::thread fetcher([&] { result = origin->connectServer("127.0.0.1", stalled.port(), p, false, 0); });
    ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return stats().statConnectWaitMs.load() >= 1000; }));
    stopTransfer(how, browser, p);
    const uint32_t waitedBefore = stats().statConnectWaitMs.load();
    fetcher.join();
    EXPECT_EQ(result.load(), net::kInvalidSocket);
    EXPECT_EQ(p->reason.load(), how == Stop::BrowserLeaves ? REASON_BROWSER_GONE : REASON_CANCELLED);
    EXPECT_LE(stats().statConnectWaitMs.load() - waitedBefore, 250u);
    EXPECT_LT(stats().statConnectWaitMs.load(), 60000u);
    EXPECT_EQ(stats().statConnects.load(), 1u);
  }
}

TEST_F(OriginTest, BrowserThatSentMoreIsNotGone) {
  BrowserConnection browser;
  PROGRESS* p = progress();
  p->S = browser.proxySide;
  EXPECT_EQ(origin->transferCheck(p), 1);  // nothing to read: still there
  ASSERT_EQ(net::send(browser.browser, "GET", 3), 3);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return net::waitReadable(browser.proxySide, 0) == net::Wait::Ready; }));
  EXPECT_EQ(origin->transferCheck(p), 1);  // data waiting
  browser.leave();
  // Its request bytes are still unread, so the browser looks present until they are taken.
  char buf[8];
  EXPECT_EQ(net::recv(browser.proxySide, buf, sizeof buf), 3);
  EXPECT_EQ(origin->transferCheck(p), 0);
  EXPECT_EQ(p->reason.load(), REASON_BROWSER_GONE);
}

// A connection that closes takes its socket off every record first: no
// transfer watches it afterwards, or the connection that gets its number next.
TEST_F(OriginTest, ForgottenBrowserSocketIsNoLongerWatched) {
  BrowserConnection browser, other;
  PROGRESS* first = progress();
  PROGRESS* second = progress();
  PROGRESS* elsewhere = progress();
  first->S = second->S = browser.proxySide;
  elsewhere->S = other.proxySide;
  origin->forgetBrowserSocket(progressTable, browser.proxySide);
  EXPECT_EQ(first->S.load(), 0);
  EXPECT_EQ(second->S.load(), 0);
  EXPECT_EQ(elsewhere->S.load(), other.proxySide);
  browser.leave();
  other.leave();
  EXPECT_EQ(origin->transferCheck(first), 1);  // not watched any more
  EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return origin->transferCheck(elsewhere) == 0; }));
  EXPECT_EQ(elsewhere->reason.load(), REASON_BROWSER_GONE);
}

TEST_F(OriginTest, ServerThatStoppedListeningRefusesWithReasonTwo) {
  ScriptedOrigin server(answering());
  ASSERT_TRUE(server.ok());
  const net::Socket s = origin->connectServer("127.0.0.1", server.port(), progress(), false, 0);
  ASSERT_NE(s, net::kInvalidSocket);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return server.accepted() == 1; }));
  net::close(s);
  server.stopListening();
  PROGRESS* p = progress();
  EXPECT_EQ(origin->connectServer("127.0.0.1", server.port(), p, false, 0), net::kInvalidSocket);
  EXPECT_EQ(p->reason.load(), REASON_CONNECT_ERROR);
  EXPECT_EQ(server.accepted(), 1);
}

// The scripted origin itself: each connection follows the next script in
// turn (delays, a close at once, any bytes), then the default one.
TEST_F(OriginTest, ScriptedOriginFollowsOneScriptPerConnection) {
  OriginScript delayedAccept = answering(), delayedAnswer = answering(), closing, raw;
  delayedAccept.acceptDelayMs = 30;
  delayedAnswer.answerDelayMs = 30;
  closing.closeOnAccept = true;
  raw.response = std::string("\x00\xffnot http\r\n", 13);
  ScriptedOrigin server(answering(true));
  ASSERT_TRUE(server.ok());
  for (const OriginScript& script : {delayedAccept, delayedAnswer, closing, raw}) server.add(script);
  const std::string expected[] = {test::httpResponse(kBody), test::httpResponse(kBody), "", raw.response,
                                  test::httpResponse(kBody, true)};
  // Plain connections, not the connector's: it would take a connection
  // closed at once for a server gone away and connect again.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const test::Exchange x = test::exchange(server.port(), kRequest, 10000);
    ASSERT_TRUE(x.connected);
    EXPECT_TRUE(x.closed);  // each script closes after its answer
    EXPECT_EQ(x.received, expected[i]);
    ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return server.accepted() == i + 1; }));
    if (i != 2) { EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return server.received(i) == kRequest; })); }
  }
  EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return server.finished() == 5; }));
}

// ---- servers that close at once ----

TEST_F(OriginTest, ServerThatClosesEveryConnectionAtOnceIsNotRetriedForEver) {
  OriginScript closing;
  closing.closeOnAccept = true;
  ScriptedOrigin server(closing);
  ASSERT_TRUE(server.ok());
  for (int i = 0; i < 5; ++i) {
    const uint32_t before = stats().statConnects.load();
    PROGRESS* p = progress();
    const net::Socket s = origin->connectServer("127.0.0.1", server.port(), p, false, 0);
    // On loopback the connection is usually up before the close arrives, so
    // most attempts succeed; whichever way the race goes, an attempt makes
    // at most the first connection and the bounded reconnects.
    EXPECT_LE(stats().statConnects.load() - before, uint32_t(kImmediateReconnects) + 1);
    if (s == net::kInvalidSocket)
      EXPECT_EQ(p->reason.load(), REASON_CONNECT_ERROR);
    else
      net::close(s);
    progressTable.release(p);
  }
}

// ---- the connection pool ----

class PoolTest : public OriginTest {
 protected:
  void SetUp() override {
    OriginTest::SetUp();
    settings.PersistentCon = 1;
  }
  // A connection that has had one exchange and is registered as keep-alive.
  ServerConnection registeredConnection(ScriptedOrigin& server, int firstAttempt = 0) {
    ServerConnection conn;
    const net::Socket s = origin->connectServer("127.0.0.1", server.port(), progress(), false, firstAttempt, &conn);
    EXPECT_NE(s, net::kInvalidSocket);
    EXPECT_EQ(exchange(s), test::httpResponse(kBody, true));
    origin->pool().registerConnection(&conn);
    EXPECT_GE(conn.slot, 0);
    return conn;
  }
};

// A second request to a server whose only connection is busy claims it and
// waits; a third opens its own. When the busy transfer ends the waiter gets
// the connection; when it does not end within 30 s the waiter connects anew.
TEST_F(PoolTest, SecondRequestWaitsForTheBusyConnectionAndAThirdOpensItsOwn) {
  for (bool busyEnds : {true, false}) {
    SCOPED_TRACE(busyEnds ? "busy transfer ends" : "busy transfer goes on");
    origin = std::make_unique<OriginConnector>(settings);
    ScriptedOrigin server(answering(true, -1));
    ASSERT_TRUE(server.ok());
    ServerConnection busy = registeredConnection(server);
    const net::Socket busySocket = busy.socket;

    std::atomic<net::Socket> second{net::kInvalidSocket};
    std::thread waiter([&] { second = origin->connectServer("127.0.0.1", server.port(), progress(), false, 0); });
    ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return origin->pool().stateOf(busy.slot) == POOL_CLAIMED; }));

    const net::Socket third = origin->connectServer("127.0.0.1", server.port(), progress(), false, 0);
    ASSERT_NE(third, net::kInvalidSocket);
    EXPECT_NE(third, busySocket);
    EXPECT_EQ(exchange(third), test::httpResponse(kBody, true));

    if (busyEnds) {
      EXPECT_EQ(origin->pool().stateOf(busy.slot), POOL_CLAIMED);  // still waiting
      origin->pool().release(busySocket, &busy);
      waiter.join();
      ASSERT_EQ(second.load(), busySocket);
      EXPECT_EQ(exchange(second), test::httpResponse(kBody, true));  // the same connection serves again
      EXPECT_EQ(stats().statReusedConnects.load(), 1u);
      EXPECT_EQ(stats().statNewConnects.load(), 2u);
      EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return server.accepted() == 2; }));
      net::close(second);
    } else {
      waiter.join();  // 30 s, scaled
      ASSERT_NE(second.load(), net::kInvalidSocket);
      EXPECT_NE(second.load(), busySocket);
      EXPECT_EQ(origin->pool().stateOf(busy.slot), POOL_IN_USE);  // the claim went back
      EXPECT_EQ(stats().statReusedConnects.load(), 0u);
      EXPECT_EQ(stats().statNewConnects.load(), 3u);
      EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return server.accepted() == 3; }));
      net::close(second);
      origin->pool().close(busySocket, &busy);
    }
    net::close(third);
  }
}

TEST_F(PoolTest, IdleConnectionIsReusedAndOneTheServerClosedIsReplaced) {
  for (bool serverCloses : {false, true}) {
    SCOPED_TRACE(serverCloses ? "server closed it" : "still open");
    origin = std::make_unique<OriginConnector>(settings);
    ScriptedOrigin server(answering(true, serverCloses ? 1 : -1));
    ASSERT_TRUE(server.ok());
    ServerConnection conn = registeredConnection(server);
    const net::Socket first = conn.socket;
    origin->pool().release(first, &conn);
    ASSERT_EQ(origin->pool().countIn(POOL_IDLE), 1);
    if (serverCloses) { ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return server.finished() == 1; })); }

    PROGRESS* p = progress();
    const net::Socket s = origin->connectServer("127.0.0.1", server.port(), p, false, 0);
    ASSERT_NE(s, net::kInvalidSocket);
    EXPECT_EQ(exchange(s), test::httpResponse(kBody, true));
    EXPECT_EQ(origin->pool().countIn(POOL_IDLE), 0);
    EXPECT_EQ(stats().statReusedConnects.load(), serverCloses ? 0u : 1u);
    EXPECT_EQ(stats().statNewConnects.load(), serverCloses ? 2u : 1u);
    EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return server.accepted() == (serverCloses ? 2 : 1); }));
    if (!serverCloses) { EXPECT_EQ(s, first); }
    net::close(s);
  }
}

// A request waiting for the busy connection gets it only open: one the
// server closed before its transfer gave it back is closed, and the waiting
// request connects anew.
TEST_F(PoolTest, ABusyConnectionTheServerClosedMeanwhileIsNotHandedToItsWaiter) {
  origin = std::make_unique<OriginConnector>(settings);
  ScriptedOrigin server(answering(true, 1));  // answers once, then closes
  ASSERT_TRUE(server.ok());
  ServerConnection busy = registeredConnection(server);
  PROGRESS* p = progress();
  std::atomic<net::Socket> second{net::kInvalidSocket};
  std::thread waiter([&] { second = origin->connectServer("127.0.0.1", server.port(), p, false, 0); });
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return origin->pool().stateOf(busy.slot) == POOL_CLAIMED; }));
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return server.finished() == 1; }));
  const net::Socket busySocket = busy.socket;
  origin->pool().release(busySocket, &busy);
  waiter.join();
  ASSERT_NE(second.load(), net::kInvalidSocket);
  EXPECT_EQ(p->reason.load(), 0u);
  EXPECT_EQ(exchange(second), test::httpResponse(kBody, true));
  EXPECT_EQ(stats().statReusedConnects.load(), 0u);
  EXPECT_EQ(stats().statNewConnects.load(), 2u);
  EXPECT_EQ(origin->pool().countIn(POOL_IDLE), 0);
  net::close(second);
}

// Bytes the server sent on an idle connection that nobody asked for would be
// read as the next request's answer: the pool's look finds them, and such a
// connection is closed, never handed out.
TEST_F(PoolTest, IdleConnectionHoldingUnsolicitedBytesIsNotReused) {
  {
    origin = std::make_unique<OriginConnector>(settings);
    OriginScript script = answering(true, -1);
    script.response += "HTTP/1.0 200 OK\r\n\r\nSTALE";  // behind the answer, unasked for
    ScriptedOrigin server(script);
    ASSERT_TRUE(server.ok());
    ServerConnection conn;
    conn.socket = origin->connectServer("127.0.0.1", server.port(), progress(), false, 0, &conn);
    ASSERT_NE(conn.socket, net::kInvalidSocket);
    ASSERT_EQ(origin->sendToSocket(conn.socket, kRequest.data(), kRequest.size(), nullptr, nullptr), 1);
    // Exactly the answer is read; what follows it stays on the connection.
    const std::string answer = test::httpResponse(kBody, true);
    std::string got;
    ASSERT_TRUE(ScriptedOrigin::waitUntil([&] {
      char buf[4096];
      const long n = net::waitReadable(conn.socket, 0) == net::Wait::Ready
                         ? net::recv(conn.socket, buf, std::min(sizeof buf, answer.size() - got.size()))
                         : 0;
      if (n > 0) got.append(buf, size_t(n));
      return got.size() == answer.size();
    }));
    EXPECT_EQ(got, answer);
    origin->pool().registerConnection(&conn);
    char b[16];
    ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return net::peek(conn.socket, b, sizeof b) > 0; }));
    origin->pool().release(conn.socket, &conn);
    ASSERT_EQ(origin->pool().countIn(POOL_IDLE), 1);
    const net::Socket s = origin->connectServer("127.0.0.1", server.port(), progress(), false, 0);
    ASSERT_NE(s, net::kInvalidSocket);
    EXPECT_EQ(stats().statReusedConnects.load(), 0u);
    EXPECT_EQ(origin->pool().countIn(POOL_IDLE), 0);
    EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return server.accepted() == 2; }));
    char c;
    EXPECT_LT(net::peek(s, &c, 1), 0) << "the connection handed out holds nothing";
    net::close(s);
  }
}

TEST_F(PoolTest, FirstAttemptMinusOneNeverUsesThePool) {
  ScriptedOrigin server(answering(true, -1));
  ASSERT_TRUE(server.ok());
  ServerConnection conn = registeredConnection(server);
  origin->pool().release(conn.socket, &conn);
  const net::Socket s = origin->connectServer("127.0.0.1", server.port(), progress(), false, -1);
  ASSERT_NE(s, net::kInvalidSocket);
  EXPECT_EQ(origin->pool().countIn(POOL_IDLE), 1);
  EXPECT_EQ(stats().statReusedConnects.load(), 0u);
  EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return server.accepted() == 2; }));
  net::close(s);
}

// A pooled connection expires 30 s after its last change: the next
// registration closes it.
TEST_F(PoolTest, IdleConnectionsExpireAfterThirtySeconds) {
  ScriptedOrigin server(answering(true, -1));
  ASSERT_TRUE(server.ok());
  ServerConnection conn = registeredConnection(server);
  origin->pool().release(conn.socket, &conn);
  ASSERT_EQ(origin->pool().countIn(POOL_IDLE), 1);
  const uint32_t start = clock::tickCount();
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return clock::tickCount() - start > 32000; }));
  ServerConnection next = registeredConnection(server, -1);  // a new connection, not the idle one
  EXPECT_EQ(next.slot, 0);
  EXPECT_EQ(origin->pool().countIn(POOL_IDLE), 0);
  EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return server.finished() == 1; }));  // the expired one was closed
  origin->pool().close(next.socket, &next);
}

// ---- sending ----

TEST_F(OriginTest, SendToSocketWaitsForASlowReaderAndGivesUpOnOneThatNeverReads) {
  struct {
    const char* what;
    uint32_t readDelayMs;  // before each read of 64 KB
    size_t bytes;
    bool cancel;
    int result;
  } cases[] = {
      {"slow reader", 2, 4 << 20, false, 1},
      {"reader that never reads", 600000, 48 << 20, false, 0},
      {"cancelled transfer", 600000, 48 << 20, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OriginScript sink;
    sink.readRequest = false;
    sink.holdOpen = true;
    sink.readDelayMs = c.readDelayMs;
    ScriptedOrigin server(sink);
    ASSERT_TRUE(server.ok());
    const net::Socket s = origin->connectServer("127.0.0.1", server.port(), nullptr, false, 0);
    ASSERT_NE(s, net::kInvalidSocket);
    std::string data(c.bytes, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    PROGRESS* p = progress();
    if (c.cancel) p->idx = IDX_CANCEL_EARLY;  // noticed after the first round
    long sent = 0;
    EXPECT_EQ(origin->sendToSocket(s, data.data(), data.size(), &sent, p), c.result);
    if (c.result == 1) {
      EXPECT_EQ(size_t(sent), data.size());
      EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return server.bytesReceived(0) == data.size(); }));
      EXPECT_EQ(server.received(0), data);
    } else {
      EXPECT_GE(sent, 0);
      EXPECT_LT(size_t(sent), data.size());
    }
    EXPECT_EQ(p->reason.load(), c.cancel ? REASON_CANCELLED : 0u);
    net::close(s);
  }
}

TEST_F(OriginTest, SendToAClosedConnectionFailsWithMinusOneSent) {
  OriginScript closing;
  closing.readRequest = false;
  ScriptedOrigin server(closing);  // accepts and closes
  ASSERT_TRUE(server.ok());
  const net::Socket s = origin->connectServer("127.0.0.1", server.port(), nullptr, false, 0);
  ASSERT_NE(s, net::kInvalidSocket);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return server.finished() == 1; }));
  std::string data(1 << 20, 'x');
  long sent = 0;
  int result = 1;
  // The first sends may still be taken: the reset they cause can come a
  // while later on a loaded machine (the kernel then handles it late).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (result == 1 && std::chrono::steady_clock::now() < end) {
    result = origin->sendToSocket(s, data.data(), data.size(), &sent, nullptr);
    if (result == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sent, -1);
  net::close(s);
}

}  // namespace
}  // namespace qv::proxy
