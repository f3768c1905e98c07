// The CONNECT tunnel end to end in one process: a real engine and listener on
// loopback, a scripted (or echoing) origin behind "origin.test", and a raw
// browser played by a test thread while this thread runs the main window.
// Megabytes each way and both ways at once arrive byte-exact, the last bytes
// of a server that closes are still delivered, and a browser that leaves or a
// cancel ends the tunnel with nothing left behind. Where a test needs its own
// activity hook or a small socket buffer on the proxy's side, it runs a
// Tunnels of its own on a browser connection it makes itself.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "proxy/connection_loop.h"
#include "proxy/engine.h"
#include "proxy/progress.h"
#include "proxy/tunnel.h"
#include "support/bytes.h"
#include "support/engine_fixture.h"
#include "support/raw_browser.h"
#include "support/scripted_origin.h"

namespace qv::proxy {
namespace {

// Long waits of the network layer run a hundred times faster here.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

constexpr int kRealMs = 20000;  // the longest a browser-side step may take (real time)
constexpr size_t kMB = 1024 * 1024;

std::string streamed(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = test::streamByte(i);
  return s;
}

std::string connectRequest(uint16_t port) {
  return "CONNECT origin.test:" + std::to_string(port) + " HTTP/1.0\r\nUser-Agent: itest\r\n\r\n";
}

// Asks for a tunnel to origin.test:port; true once the proxy said it is open.
bool openTunnel(test::RawBrowser& b, uint16_t port) {
  if (!b.connected() || !b.send(connectRequest(port))) return false;
  return b.read(kRealMs, std::strlen(kTunnelEstablished)) == kTunnelEstablished;
}

// Connects `browser` to a listener of the test's own and returns the
// proxy's end of that connection, for a Tunnels the test runs itself.
// sendBuffer (bytes; 0: the system's choice) sizes the proxy end's send
// buffer: a small one keeps the proxy's sends from handing everything to
// the system at once.
net::Socket proxyEndFor(std::unique_ptr<test::RawBrowser>& browser, int sendBuffer = 0) {
  const net::Socket listener = net::createTcp();
  if (listener == net::kInvalidSocket) return listener;
  if (sendBuffer) ::setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  net::Socket end = net::kInvalidSocket;
  if (net::bind(listener, {net::kLoopbackAddress, 0}) && net::listen(listener, 1)) {
    browser = std::make_unique<test::RawBrowser>(net::localAddress(listener).port);
    if (browser->connected()) end = net::accept(listener, nullptr);  // it inherits the buffer size
  }
  net::close(listener);
  return end;
}

// An origin that sends back every byte it receives on the one connection it
// accepts, a block at a time: it reads a whole block (or up to the peer's
// end of stream) before it sends that block back, and reads nothing while
// it sends, as a server that answers one request at a time does. Its socket
// buffers are small, so a relay that stops reading from it while it waits
// to send to it is stuck for good. It closes in order once the peer has.
class EchoOrigin {
 public:
  static constexpr size_t kBlock = 4 * 1024 * 1024;

  EchoOrigin() {
    listener_ = net::createTcp();
    if (listener_ == net::kInvalidSocket) return;
    const int small = 128 * 1024;  // accepted connections take the listener's sizes
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(listener_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    if (!net::bind(listener_, {net::kLoopbackAddress, 0}) || !net::listen(listener_, 4)) return;
    port_ = net::localAddress(listener_).port;
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoOrigin() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ != net::kInvalidSocket) net::close(listener_);
  }
  EchoOrigin(const EchoOrigin&) = delete;
  EchoOrigin& operator=(const EchoOrigin&) = delete;

  uint16_t port() const { return port_; }
  bool finished() const { return finished_.load(); }

 private:
  // Program milliseconds of one wait, 5 ms of real time: the destructor's
  // stop is seen at once.
  static uint32_t sliceMs() { return std::max(1u, static_cast<uint32_t>(5 / clock::timeScale())); }

  void serve() {
    net::Socket s = net::kInvalidSocket;
    while (!stop_ && s == net::kInvalidSocket)
      if (net::waitReadable(listener_, sliceMs()) == net::Wait::Ready) s = net::accept(listener_, nullptr);
    if (s == net::kInvalidSocket) return;
    net::setBlocking(s, false);
    std::string block(kBlock, '\0');
    bool open = true;
    while (open && !stop_) {
      size_t used = 0;
      while (used < kBlock && !stop_) {
        if (net::waitReadable(s, sliceMs()) != net::Wait::Ready) continue;
        const long n = net::recv(s, block.data() + used, kBlock - used);
        if (n < 0 && net::lastErrorKind() == net::Error::WouldBlock) continue;
        if (n <= 0) {
          open = false;
          break;
        }
        used += static_cast<size_t>(n);
      }
      if (!sendAll(s, block.data(), used)) break;
    }
    net::gracefulClose(s, sliceMs());
    finished_ = true;
  }

  bool sendAll(net::Socket s, const char* data, size_t len) {
    while (len > 0 && !stop_) {
      if (net::waitWritable(s, sliceMs()) != net::Wait::Ready) continue;
      const long n = net::send(s, data, len);
      if (n < 0 && net::lastErrorKind() == net::Error::WouldBlock) continue;
      if (n <= 0) return false;
      data += n;
      len -= static_cast<size_t>(n);
    }
    return len == 0;
  }

  net::Socket listener_ = net::kInvalidSocket;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// What a tunnel's progress record said while the tunnel was relaying.
struct RecordSeen {
  bool found = false;
  int32_t status = 0, qv_status = 0, idx = 0, type = -1, S = -1;
  uint32_t terminate = 0;
  int64_t nbytSent = 0;
};

class TunnelTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(kScaled, 0);
    // Names resolve only here: "origin.test" is this machine, the rest is unknown.
    startEngine("QuorvantaTunnelTest",
                [](const std::string& host, int* error) -> std::vector<uint32_t> {
                  if (host == "origin.test") return {net::kLoopbackAddress};
                  *error = net::kHostNotFoundCode;
                  return {};
                },
                /*registerConnections=*/false);
  }

  void TearDown() override {
    expectIdle([&] { return service->tunnels.live() == 0; });
    for (int i = 0; i < kProgressRecords; ++i) EXPECT_EQ(engine->progress[i].status.load(), PROGRESS_FREE) << i;
    stopEngine();
  }

  // The record of the relaying tunnel to origin.test (null when none is).
  PROGRESS* tunnelRecord() {
    std::lock_guard<sync::CriticalSection> g(engine->progress.csProgress());
    for (int i = 0; i < kProgressRecords; ++i) {
      PROGRESS& p = engine->progress[i];
      if (p.status == PROGRESS_RECEIVING && std::strcmp(p.domain, "origin.test") == 0) return &p;
    }
    return nullptr;
  }

  RecordSeen seeRecord() {
    RecordSeen r;
    PROGRESS* p = tunnelRecord();
    if (!p) return r;
    r = {true, p->status, p->qv_status, p->idx, p->type, p->S, p->terminate, p->nbytSent};
    return r;
  }

  // Waits (real time) for a relaying tunnel record; null when none came.
  PROGRESS* awaitRecord() {
    PROGRESS* p = nullptr;
    test::ScriptedOrigin::waitUntil([&] { return (p = tunnelRecord()) != nullptr; }, kRealMs);
    return p;
  }

  // Every tunnel has ended and `originDone` holds.
  void expectTunnelGone(const std::function<bool()>& originDone) {
    EXPECT_TRUE(pumpUntil([&] { return service->tunnels.live() == 0 && originDone(); }));
    EXPECT_EQ(engine->progress.inUse(), 0);
  }
};

// The record a tunnel keeps while it relays, as the resource bars see it.
void expectTunnelRecord(const RecordSeen& r, int64_t minCount, int64_t maxCount) {
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.status, PROGRESS_RECEIVING);
  EXPECT_EQ(r.terminate, 1u);
  EXPECT_EQ(r.S, 0);
  EXPECT_EQ(r.idx, IDX_NONE);
  EXPECT_EQ(r.type, TYPE_HTML);  // the empty path of host:port
  EXPECT_GE(r.nbytSent, minCount);
  EXPECT_LE(r.nbytSent, maxCount);
  if (r.nbytSent > 0) {
    EXPECT_EQ(r.qv_status, QV_RECEIVING);
  }
}

TEST_F(TunnelTest, MegabytesEachWayAndBothWaysArriveByteExact) {
  struct Case {
    const char* name;
    size_t down;  // streamed by the server
    size_t up;    // sent by the browser meanwhile
  } cases[] = {
      {"download", 8 * kMB, 0},
      {"upload", 0, 8 * kMB},
      // The server sends everything before it reads: the upload waits in the
      // tunnel while the download must go on past it.
      {"both", 8 * kMB, 8 * kMB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::OriginScript script;
    script.readRequest = false;
    script.streamBytes = c.down;
    script.holdOpen = true;
    test::ScriptedOrigin origin(script);
    ASSERT_TRUE(origin.ok());
    const std::string up = test::bodyBytes(c.up, 7);
    std::string down;
    bool opened = false, upSent = false, upArrived = false;
    RecordSeen seen;
    asBrowser([&] {
      test::RawBrowser b(port);
      opened = openTunnel(b, origin.port());
      if (!opened) return;
      std::thread sender([&] { upSent = b.send(up, kRealMs); });
      down = b.read(kRealMs, c.down);
      sender.join();
      upArrived = test::ScriptedOrigin::waitUntil([&] { return origin.bytesReceived(0) >= c.up; }, kRealMs);
      seen = seeRecord();
      b.close();
    });
    ASSERT_TRUE(opened);
    EXPECT_TRUE(upSent);
    EXPECT_TRUE(upArrived);
    EXPECT_TRUE(down == streamed(c.down)) << down.size() << " of " << c.down << " bytes";
    EXPECT_TRUE(origin.received(0) == up) << origin.bytesReceived(0) << " of " << c.up << " bytes";
    // The count takes both directions, as of the last bytes from the server.
    expectTunnelRecord(seen, c.down ? int64_t(c.down) : -1, c.down ? int64_t(c.down + c.up) : -1);
    // The browser left: the tunnel closes the server side and ends.
    expectTunnelGone([&] { return origin.finished() == 1; });
  }
}

TEST_F(TunnelTest, FullDuplexEchoOfLargeDataFlowsBothWaysAtOnce) {
  EchoOrigin origin;
  ASSERT_NE(origin.port(), 0);
  const std::string data = test::bodyBytes(16 * kMB, 3);
  std::string echoed;
  bool opened = false, sent = false;
  RecordSeen seen;
  asBrowser([&] {
    test::RawBrowser b(port);
    opened = openTunnel(b, origin.port());
    if (!opened) return;
    // While the server sends a block back it reads nothing, so the rest of
    // the upload waits in the tunnel and the echo must pass it.
    std::thread sender([&] { sent = b.send(data, kRealMs); });
    echoed = b.read(kRealMs, data.size());
    sender.join();
    seen = seeRecord();
    b.close();
  });
  ASSERT_TRUE(opened);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(echoed == data) << echoed.size() << " of " << data.size() << " bytes";
  // Every byte was read from the browser before its echo came back.
  expectTunnelRecord(seen, int64_t(2 * data.size()), int64_t(2 * data.size()));
  expectTunnelGone([&] { return origin.finished(); });
}

TEST_F(TunnelTest, ServerClosingRightAfterItsLastBytesLosesNone) {
  struct Case {
    const char* name;
    size_t size;
  } cases[] = {
      {"a few bytes", 1000},
      // The browser's connection takes little at a time, so the tail is
      // still in the tunnel when the tunnel reads the server's end of stream.
      {"a megabyte", kMB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = test::bodyBytes(c.size, 11);
    test::OriginScript script;
    script.readRequest = false;
    script.response = body;  // then an orderly close
    test::ScriptedOrigin origin(script);
    ASSERT_TRUE(origin.ok());
    Tunnels tunnels(*engine);
    std::unique_ptr<test::RawBrowser> b;
    const net::Socket end = proxyEndFor(b, 8 * 1024);
    ASSERT_NE(end, net::kInvalidSocket);
    ASSERT_EQ(tunnels.start(connectRequest(origin.port()).c_str(), end), 1);
    ASSERT_EQ(b->read(kRealMs, std::strlen(kTunnelEstablished)), kTunnelEstablished);
    // The browser reads a little at a time, with pauses, until the proxy
    // closes (or a piece does not come).
    std::string got;
    while (!b->closedByPeer()) {
      const std::string piece = b->read(kRealMs, 8 * 1024);
      if (piece.empty() && !b->closedByPeer()) break;
      got += piece;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(got == body) << got.size() << " of " << body.size() << " bytes";
    EXPECT_TRUE(b->closedByPeer());  // the tunnel ended with the server
    EXPECT_FALSE(b->resetByPeer());  // in order, after the last byte
    EXPECT_TRUE(tunnels.waitAll(kRealMs));
  }
}

TEST_F(TunnelTest, BrowserLeavingEndsTheTunnelAndItsServerConnection) {
  struct Case {
    const char* name;
    uint64_t streamBytes;  // what the server is still sending as the browser goes
    bool reset;
  } cases[] = {
      {"close, idle", 0, false},
      {"close, streaming", 256 * kMB, false},
      {"reset, streaming", 256 * kMB, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::OriginScript script;
    script.readRequest = false;
    script.streamBytes = c.streamBytes;
    script.holdOpen = true;
    test::ScriptedOrigin origin(script);
    ASSERT_TRUE(origin.ok());
    const size_t readFirst = c.streamBytes ? kMB : 0;
    bool opened = false;
    size_t got = 0;
    asBrowser([&] {
      test::RawBrowser b(port);
      opened = openTunnel(b, origin.port());
      if (!opened) return;
      got = b.read(kRealMs, readFirst).size();
      b.close(c.reset);
    });
    ASSERT_TRUE(opened);
    EXPECT_EQ(got, readFirst);
    expectTunnelGone([&] { return origin.finished() == 1; });
  }
}

TEST_F(TunnelTest, CancelEndsTheTunnelWhetherIdleOrStalled) {
  struct Case {
    const char* name;
    bool serverStreams;  // the browser reads nothing, so the tunnel waits to send
    bool stopAll;        // the shutdown's cancel rather than the resource bars'
  } cases[] = {
      {"idle, record", false, false},
      {"stalled, record", true, false},
      // Last: once stopped, the engine's tunnels end at their first wait.
      {"idle, stopAll", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::OriginScript script;
    script.readRequest = false;
    script.streamBytes = c.serverStreams ? 256 * kMB : 0;
    script.holdOpen = true;
    test::ScriptedOrigin origin(script);
    ASSERT_TRUE(origin.ok());
    bool opened = false, recordFound = false, closed = false;
    size_t got = 0;
    asBrowser([&] {
      test::RawBrowser b(port);
      opened = openTunnel(b, origin.port());
      if (!opened) return;
      PROGRESS* p = awaitRecord();
      recordFound = p != nullptr;
      if (!p) return;
      // A stalled tunnel has relayed something and now waits for the browser.
      if (c.serverStreams) test::ScriptedOrigin::waitUntil([&] { return p->nbytSent > 0; }, kRealMs);
      if (c.stopAll) service->tunnels.stopAll();
      else p->idx = IDX_CANCEL_EARLY;
      got = b.read(kRealMs, 256 * kMB).size();
      closed = b.closedByPeer();
    });
    ASSERT_TRUE(opened);
    EXPECT_TRUE(recordFound);
    EXPECT_TRUE(closed);
    EXPECT_LT(got, 256 * kMB);
    expectTunnelGone([&] { return origin.finished() == 1; });
  }
}

// A request, its answer, and more bytes after it: each arrives whole and in
// order on the other side, and the browser's leaving ends the tunnel.
TEST_F(TunnelTest, RelaysBothWaysByteExact) {
  const std::string fromBrowser = "HELLO SERVER\r\n\r\n";
  const std::string upstream = test::bodyBytes(200000);
  const std::string more = std::string(150000, 'm');
  test::OriginScript script;
  script.response = upstream;
  script.holdOpen = true;
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  std::string established, relayed;
  asBrowser([&] {
    test::RawBrowser b(port);
    ASSERT_TRUE(b.send(connectRequest(origin.port())));
    established = b.read(kRealMs, std::strlen(kTunnelEstablished));
    ASSERT_TRUE(b.send(fromBrowser));
    relayed = b.read(kRealMs, upstream.size());
    ASSERT_TRUE(b.send(more));
    test::ScriptedOrigin::waitUntil([&] { return origin.bytesReceived(0) >= fromBrowser.size() + more.size(); });
    b.close();
  });
  EXPECT_EQ(established, kTunnelEstablished);
  EXPECT_TRUE(relayed == upstream) << relayed.size() << " of " << upstream.size();
  EXPECT_EQ(origin.received(0), fromBrowser + more);
  // The browser left: the tunnel closes the server side and ends.
  expectTunnelGone([&] { return origin.finished() == 1; });
}

// A browser that sends its first bytes right behind the CONNECT, in the
// same segment, before the tunnel's answer: they reach the server first.
TEST_F(TunnelTest, BytesRightBehindTheConnectGoFirst) {
  test::OriginScript script;
  script.readRequest = false;
  script.holdOpen = true;
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  const std::string early = "\x16\x03\x01 client hello";
  std::string established;
  asBrowser([&] {
    test::RawBrowser b(port);
    ASSERT_TRUE(b.send(connectRequest(origin.port()) + early));
    established = b.read(kRealMs, std::strlen(kTunnelEstablished));
    ASSERT_TRUE(b.send("next"));
    test::ScriptedOrigin::waitUntil([&] { return origin.bytesReceived(0) >= early.size() + 4; });
    b.close();
  });
  EXPECT_EQ(established, kTunnelEstablished);
  EXPECT_EQ(origin.received(0), early + "next");
  expectTunnelGone([&] { return origin.finished() == 1; });
}

// Bytes from the browser set the browser activity mark; the tunnel's own
// answer and the server's bytes do not.
TEST_F(TunnelTest, BrowserBytesMarkBrowserActivity) {
  test::OriginScript script;
  script.readRequest = false;
  script.response = "from the server";
  script.holdOpen = true;
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  std::atomic<int> marks{0};
  int marksBefore = -1;
  std::string fromServer;
  {
    Tunnels tunnels(*engine, [&] { ++marks; });
    std::unique_ptr<test::RawBrowser> b;
    const net::Socket end = proxyEndFor(b);
    ASSERT_NE(end, net::kInvalidSocket);
    ASSERT_EQ(tunnels.start(connectRequest(origin.port()).c_str(), end), 1);
    ASSERT_EQ(b->read(kRealMs, std::strlen(kTunnelEstablished)), kTunnelEstablished);
    fromServer = b->read(kRealMs, std::strlen("from the server"));
    marksBefore = marks.load();
    ASSERT_TRUE(b->send("from the browser"));
    EXPECT_TRUE(test::ScriptedOrigin::waitUntil([&] { return origin.bytesReceived(0) == 16; }, kRealMs));
    b->close();
    EXPECT_TRUE(tunnels.waitAll(kRealMs));
  }
  EXPECT_EQ(fromServer, "from the server");
  EXPECT_EQ(marksBefore, 0);
  EXPECT_GE(marks.load(), 1);
}

}  // namespace
}  // namespace qv::proxy
