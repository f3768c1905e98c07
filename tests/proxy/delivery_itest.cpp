// The browser connection loop, response delivery and the CONNECT tunnel in
// one process: a real engine and listener on loopback, a scripted origin, and
// a browser played by a test thread while this thread runs the main window.
// Every test ends with an empty store, free progress records and no worker.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "proxy/connection_loop.h"
#include "proxy/engine.h"
#include "proxy/fetch_hooks.h"
#include "proxy/network.h"
#include "settings/settings.h"
#include "store/response_headers.h"
#include "support/engine_fixture.h"
#include "support/ports.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv::proxy {
namespace {

// Long waits of the network layer run a hundred times faster here.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

constexpr int kRealMs = 20000;  // the longest a browser-side step may take (real time)

// ---- the browser's side: blocking socket calls bounded in real time ------

net::Socket connectTo(int port) {
  net::Socket s = net::createTcp();
  if (s == net::kInvalidSocket) return s;
  if (net::connectStart(s, {net::kLoopbackAddress, static_cast<uint16_t>(port)}) != net::ConnectResult::Connected) {
    net::close(s);
    return net::kInvalidSocket;
  }
  return s;
}

bool readable(net::Socket s, int realMs) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, realMs) > 0;
}

bool sendText(net::Socket s, std::string_view text) {
  while (!text.empty()) {
    long n = net::send(s, text.data(), text.size());
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Everything until the proxy closes the connection (or the time is up).
std::string readUntilClosed(net::Socket s) {
  std::string out;
  char buf[65536];
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealMs);
  while (std::chrono::steady_clock::now() < end && readable(s, 100) ) {
    long n = net::recv(s, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Exactly n bytes, or fewer when the connection ends first.
std::string readBytes(net::Socket s, size_t n) {
  std::string out;
  char buf[65536];
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealMs);
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    if (!readable(s, 100)) continue;
    long got = net::recv(s, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// One response with a Content-Length (or Removed-Header) from a kept connection.
std::string readResponse(net::Socket s) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    std::string c = readBytes(s, 1);
    if (c.empty()) return head;
    head += c;
  }
  size_t at = head.find("Content-Length: ");
  if (at == std::string::npos) at = head.find("Removed-Header: ");
  if (at == std::string::npos) return head;
  return head + readBytes(s, std::strtoul(head.c_str() + at + 16, nullptr, 10));
}

// True when the proxy has closed the connection (end-of-stream, nothing more).
bool closedByPeer(net::Socket s) {
  if (!readable(s, kRealMs)) return false;
  char b;
  return net::recv(s, &b, 1) <= 0;
}

std::string request(const std::string& target, bool keepAlive = false) {
  std::string r = "GET " + target + " HTTP/1.0\r\nUser-Agent: itest/1.0\r\nAccept: */*\r\n";
  if (keepAlive) r += "Proxy-Connection: keep-alive\r\n";
  return r + "\r\n";
}

std::string response11(std::string_view type, std::string_view body, bool keepAlive = false) {
  std::string r = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (keepAlive) r += "Connection: keep-alive\r\n";
  return r + "\r\n" + std::string(body);
}

std::string binaryBody(size_t n) {
  std::string b(n, '\0');
  uint32_t x = 12345;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  b[0] = '\x89';  // a leading byte of 128 or more, as images have
  b[1] = '\0';
  return b;
}

std::string bodyOf(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// ---- the fixture ------------------------------------------------------------

class DeliveryTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(kScaled, 0);
    settings.PersistentCon = 1;
    // Names resolve only here: "origin.test" is this machine, the rest is unknown.
    startEngine("QuorvantaDeliveryTest",
                [](const std::string& host, int* error) -> std::vector<uint32_t> {
                  if (host == "origin.test") return {net::kLoopbackAddress};
                  *error = net::kHostNotFoundCode;
                  return {};
                },
                /*registerConnections=*/true, [this] { bindParts(); });
  }
  // Binds hooks of a test's own once every part exists.
  virtual void bindParts() {}

  void TearDown() override {
    expectIdle([&] { return service->tunnels.live() == 0; });
    for (int i = 0; i < kProgressRecords; ++i) EXPECT_EQ((*engine).progress[i].status.load(), PROGRESS_FREE) << i;
    stopEngine();
  }

  std::string target(const test::ScriptedOrigin& origin, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(origin.port()) + path;
  }
};

TEST_F(DeliveryTest, PageAndBinaryFileArriveByteExactWithAnHttp10StatusLine) {
  struct Case {
    const char* path;
    const char* type;
    std::string body;
    const char* lengthName;  // a page is rewritten, so its length no longer holds
  } cases[] = {
      {"/dir/page.html", "text/html", "<html><body><a href=\"next.html\">next</a>\r\n" + std::string(30000, 'p') + "</body></html>",
       "Removed-Header: "},
      {"/files/image.png", "image/png", binaryBody(300000), "Content-Length: "},
  };
  for (const auto& c : cases) {
    test::OriginScript script;
    script.response = response11(c.type, c.body);
    test::ScriptedOrigin origin(script);
    ASSERT_TRUE(origin.ok());
    std::string got;
    asBrowser([&] {
      net::Socket s = connectTo(port);
      ASSERT_NE(s, net::kInvalidSocket);
      ASSERT_TRUE(sendText(s, request(target(origin, c.path))));
      got = readUntilClosed(s);
      net::close(s);
    });
    EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << c.path;
    EXPECT_NE(got.find(std::string(c.lengthName) + std::to_string(c.body.size())), std::string::npos) << c.path;
    EXPECT_TRUE(bodyOf(got) == c.body) << c.path << ": " << bodyOf(got).size() << " of " << c.body.size() << " bytes";
    EXPECT_NE(origin.received(0).find(std::string("GET ") + c.path + " HTTP/1.0\r\n"), std::string::npos)
        << origin.received(0);
  }
}

TEST_F(DeliveryTest, KeepAliveNeedsTheSettingTheBrowsersWishAndAKeepAliveResponse) {
  struct Case {
    bool setting;
    bool browserWish;
    bool serverKeepAlive;
    bool staysOpen;
  } cases[] = {
      {true, true, true, true},
      {true, false, true, false},
      {false, true, true, false},
      {true, true, false, false},
  };
  for (const auto& c : cases) {
    settings.PersistentCon = c.setting ? 1 : 0;
    test::OriginScript script;
    script.response = response11("text/plain", "plain text body", c.serverKeepAlive);
    test::ScriptedOrigin origin(script);
    bool open = false;
    std::string got;
    asBrowser([&] {
      net::Socket s = connectTo(port);
      ASSERT_NE(s, net::kInvalidSocket);
      ASSERT_TRUE(sendText(s, request(target(origin, "/a.txt"), c.browserWish)));
      got = readResponse(s);
      // Kept: the proxy waits for the next request, so nothing arrives.
      open = !readable(s, 300);
      net::close(s);
    });
    EXPECT_EQ(bodyOf(got), "plain text body");
    EXPECT_EQ(open, c.staysOpen) << c.setting << c.browserWish << c.serverKeepAlive;
    EXPECT_TRUE(pumpUntil([&] { return network->gWorkerThreads.load() == 0; }));
  }
}

// A browser's fetch is made by the thread that serves its connection: the
// bytes pass from the server to the browser with no other thread between.
class DeliveryThreadTest : public DeliveryTest {
 protected:
  void bindParts() override {
    service->hooks.browserActivity = [this] {
      std::lock_guard g(m);
      serving.push_back(std::this_thread::get_id());
    };
    engine->fetchHooks.logTransfer = [this](int handle, int event) {
      std::lock_guard g(m);
      if (event == FETCH_EV_SENDING) fetching.push_back(std::this_thread::get_id());
      if (event == FETCH_EV_DONE) {
        std::lock_guard<sync::RecursiveMutex> hold(engine->store.csRMD());
        if (const store::MEMFILE* e = engine->store.entryOfHandle(handle)) browsers.push_back(e->peerAddr);
      }
    };
    engine->store.hooks().peerAddress = [this](net::Socket s) {
      askedForPeer += 1;
      return net::peerAddress(s).ip;
    };
  }
  std::mutex m;
  std::vector<std::thread::id> serving, fetching;
  std::vector<uint32_t> browsers;  // the browser's address each transfer recorded
  std::atomic<int> askedForPeer{0};
};

TEST_F(DeliveryThreadTest, TwoRequestsOnOnePersistentConnectionAreServedInOrderByItsOwnThread) {
  test::ScriptedOrigin origin;
  test::OriginScript first, second;
  first.response = response11("text/plain", "first answer", true);
  second.response = response11("image/gif", "second answer, longer", true);
  origin.add(first);
  origin.add(second);
  std::string a, b;
  bool closedAfter = false;
  asBrowser([&] {
    net::Socket s = connectTo(port);
    ASSERT_NE(s, net::kInvalidSocket);
    ASSERT_TRUE(sendText(s, request(target(origin, "/one.txt"), true)));
    a = readResponse(s);
    ASSERT_TRUE(sendText(s, request(target(origin, "/two.gif"), false)));
    b = readResponse(s);
    closedAfter = closedByPeer(s);  // the second asked for no keep-alive
    net::close(s);
  });
  EXPECT_EQ(bodyOf(a), "first answer");
  EXPECT_EQ(bodyOf(b), "second answer, longer");
  EXPECT_TRUE(closedAfter);
  std::string seen = origin.received(0) + origin.received(1);
  size_t one = seen.find("GET /one.txt"), two = seen.find("GET /two.gif");
  ASSERT_NE(one, std::string::npos) << seen;
  ASSERT_NE(two, std::string::npos) << seen;
  EXPECT_LT(one, two);
  // Each request is sent at least once: a pooled connection the server has
  // closed meanwhile costs a second attempt, from the same thread.
  std::lock_guard g(m);
  ASSERT_EQ(serving.size(), 2u);
  ASSERT_GE(fetching.size(), 2u);
  EXPECT_EQ(serving[0], serving[1]);  // one connection, one thread
  for (const std::thread::id& t : fetching) EXPECT_EQ(t, serving[0]);
  // Each transfer knows the browser's address, asked once for the connection.
  EXPECT_EQ(browsers, (std::vector<uint32_t>{net::kLoopbackAddress, net::kLoopbackAddress}));
  EXPECT_EQ(askedForPeer.load(), 1);
}

TEST_F(DeliveryTest, ConnectThroughAnUpstreamProxyForwardsTheBrowsersConnect) {
  const std::string answer = "HTTP/1.0 200 Connection established\r\n\r\nWELCOME";
  test::OriginScript script;
  script.response = answer;
  script.holdOpen = true;
  test::ScriptedOrigin upstream(script);
  ASSERT_TRUE(upstream.ok());
  settings.UseFirewall = 1;
  std::strcpy(settings.FirewallHost, "127.0.0.1");
  std::snprintf(settings.FirewallPort, sizeof settings.FirewallPort, "%d", upstream.port());
  const std::string connect = "CONNECT secure.test:443 HTTP/1.0\r\nUser-Agent: itest\r\n\r\n";
  std::string got;
  asBrowser([&] {
    net::Socket s = connectTo(port);
    ASSERT_NE(s, net::kInvalidSocket);
    ASSERT_TRUE(sendText(s, connect));
    got = readBytes(s, answer.size());  // the upstream proxy's answer, not one of ours
    net::close(s);
  });
  EXPECT_EQ(got, answer);
  EXPECT_EQ(upstream.received(0).rfind(connect, 0), 0u) << upstream.received(0);
  EXPECT_TRUE(pumpUntil([&] { return service->tunnels.live() == 0; }));
}

TEST_F(DeliveryTest, ConnectToAnUnknownHostClosesWithoutAnswer) {
  std::string got = "unset";
  asBrowser([&] {
    net::Socket s = connectTo(port);
    ASSERT_NE(s, net::kInvalidSocket);
    ASSERT_TRUE(sendText(s, "CONNECT no-such-host.test:443 HTTP/1.0\r\n\r\n"));
    got = readUntilClosed(s);
    net::close(s);
  });
  EXPECT_EQ(got, "");
  EXPECT_TRUE(pumpUntil([&] { return service->tunnels.live() == 0; }));
}

// A request the proxy has no room for: the connection closes without an
// answer, and no fetch starts, since nobody could be shown its answer.
TEST_F(DeliveryTest, ARequestWithoutRoomIsGivenUpWithNothingSent) {
  struct Case {
    const char* name;
    std::function<std::function<void()>()> fill;  // takes the room; returns what gives it back
  };
  const Case cases[] = {
      {"every progress record taken",
       [&] {
         auto taken = std::make_shared<std::vector<PROGRESS*>>();
         while (PROGRESS* p = engine->progress.take("busy")) taken->push_back(p);
         EXPECT_EQ(taken->size(), static_cast<size_t>(kProgressRecords));
         return std::function<void()>([&, taken] {
           for (PROGRESS* p : *taken) engine->progress.release(p);
         });
       }},
      {"one store handle left: a writer but no reader",
       [&] {
         store::ResourceStore& st = engine->store;
         int index = -1;
         const int writer = st.openEntry("busy.test:80/x", store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &index, 0, 0);
         EXPECT_GE(writer, 0);
         auto handles = std::make_shared<std::vector<int>>(1, writer);
         while (st.handlesInUse() < store::kStoreHandles - 1) handles->push_back(st.openHandle(index, store::HANDLE_READER));
         return std::function<void()>([&, handles] {
           for (int h : *handles) engine->store.closeHandle(h);
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::OriginScript script;
    script.response = response11("text/plain", "never fetched");
    test::ScriptedOrigin origin(script);
    ASSERT_TRUE(origin.ok());
    const std::function<void()> giveBack = c.fill();
    std::string got = "unset";
    asBrowser([&] {
      net::Socket s = connectTo(port);
      ASSERT_NE(s, net::kInvalidSocket);
      ASSERT_TRUE(sendText(s, request(target(origin, "/a.txt"))));
      got = readUntilClosed(s);
      net::close(s);
    });
    EXPECT_EQ(got, "");               // the connection closed without an answer
    EXPECT_EQ(origin.accepted(), 0);  // and no fetch started
    giveBack();
  }
}

TEST_F(DeliveryTest, BrowserLeavingMidDownloadDiscardsTheEntryAndStopsTheFetcher) {
  // Half of a 40 MB file, then the origin waits with its connection open.
  const size_t total = 40u << 20;
  test::OriginScript script;
  script.response = "HTTP/1.0 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " + std::to_string(total) +
                    "\r\n\r\n" + std::string(total / 2, 'z');
  script.holdOpen = true;
  test::ScriptedOrigin origin(script);
  size_t got = 0;
  asBrowser([&] {
    net::Socket s = connectTo(port);
    ASSERT_NE(s, net::kInvalidSocket);
    ASSERT_TRUE(sendText(s, request(target(origin, "/big.zip"))));
    got = readBytes(s, 1 << 20).size();
    net::close(s);  // unread data: the proxy's next send fails
  });
  EXPECT_EQ(got, 1u << 20);
  // The fetcher gave up its server connection although the file never ended.
  EXPECT_TRUE(pumpUntil([&] { return origin.finished() == 1; }));
  EXPECT_TRUE(pumpUntil([&] { return network->gWorkerThreads.load() == 0; }));
  EXPECT_EQ(engine->store.entriesInUse(), 0);
}

TEST_F(DeliveryTest, PrefetchedEntryAnswersTheBrowserUnlessItsKeyIsTooLongToMatch) {
  struct Case {
    size_t pathLength;
    bool fromStore;
  } cases[] = {{20, true}, {4100, false}};
  for (const auto& c : cases) {
    test::OriginScript script;
    script.response = response11("text/plain", "from the origin");
    test::ScriptedOrigin origin(script);
    const std::string path = "/" + std::string(c.pathLength, 'k');
    const std::string key = "127.0.0.1:" + std::to_string(origin.port()) + path;
    // A background fetch's finished entry under the same key.
    int index = -1;
    int w = engine->store.openEntry(key, store::HANDLE_WRITER, 1, 0, nullptr, nullptr, 0, &index, 0, 0);
    ASSERT_GE(w, 0);
    const std::string stored = response11("text/plain", "from the store");
    int32_t written = 0;
    ASSERT_EQ(engine->store.writeData(w, stored.data(), static_cast<int32_t>(stored.size()), &written, nullptr, nullptr), 1);
    engine->store.finishEntry(w, nullptr);
    engine->store.closeHandle(w);
    ASSERT_EQ(engine->store.entriesInUse(), 1);

    std::string got;
    asBrowser([&] {
      net::Socket s = connectTo(port);
      ASSERT_NE(s, net::kInvalidSocket);
      ASSERT_TRUE(sendText(s, request("http://" + key)));
      got = readUntilClosed(s);
      net::close(s);
    });
    EXPECT_EQ(bodyOf(got), c.fromStore ? "from the store" : "from the origin") << c.pathLength;
    EXPECT_EQ(origin.accepted(), c.fromStore ? 0 : 1) << c.pathLength;
    // A claimed entry is the browser's and goes with its reader; an unclaimed
    // one still waits as a prefetched entry.
    EXPECT_TRUE(pumpUntil([&] { return network->gWorkerThreads.load() == 0; }));
    EXPECT_EQ(engine->store.entriesInUse(), c.fromStore ? 0 : 1) << c.pathLength;
    EXPECT_EQ(engine->store.gPrefetches.load(), c.fromStore ? 0 : 1) << c.pathLength;
    engine->store.dropPrefetched(false);
  }
}

// ---- pieces of the loop -------------------------------------------------------

TEST(StorageKeyTest, FormatsHostPortPathAndAllocatesOnlyBeyondTheBuffer) {
  StorageKey k;
  ASSERT_TRUE(k.build("server", 80, "dir/page.html"));
  EXPECT_EQ(k.view(), "server:80/dir/page.html");
  EXPECT_FALSE(k.allocated());
  struct {
    size_t pathLength;
    bool allocated;
  } cases[] = {{4096 - 32 - 6, false}, {4096 - 32 - 5, true}, {10000, true}};
  for (const auto& c : cases) {
    std::string path(c.pathLength, 'x');
    ASSERT_TRUE(k.build("server", 8080, path));
    EXPECT_EQ(k.allocated(), c.allocated) << c.pathLength;
    EXPECT_EQ(k.view(), "server:8080/" + path);
  }
}

TEST(ClientHeadersTest, TakesTheThreeValuesToTheLineEndCutTo1023) {
  std::string longCookie(1500, 'c');
  std::string text = "GET http://h/ HTTP/1.0\r\nuser-agent: Mozilla/4.0 (compatible)\r\nPROXY-AUTHORIZATION: Basic abc\n"
                     "Cookie: " + longCookie + "\r\n\r\n";
  store::ClientHeaders ch;
  fillClientHeaders(text, ch);
  EXPECT_STREQ(ch.userAgent, "Mozilla/4.0 (compatible)");
  EXPECT_STREQ(ch.proxyAuthorization, "Basic abc");
  EXPECT_EQ(std::string(ch.cookie), longCookie.substr(0, 1023));
  fillClientHeaders("GET http://h/ HTTP/1.0\r\n\r\n", ch);
  EXPECT_STREQ(ch.userAgent, "");
  EXPECT_STREQ(ch.proxyAuthorization, "");
  EXPECT_STREQ(ch.cookie, "");
}

}  // namespace
}  // namespace qv::proxy
