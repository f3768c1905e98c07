// The fetcher on real loopback sockets against the scripted origin: responses
// stored byte for byte and read back through a reader handle, the end of a
// response by its length on a connection kept open and pooled, silent
// retries up to four sends, the error page, discarded entries, the reveal
// suffix, the upstream proxy, background fetches, their slots and the size a
// prefetch may bring into memory, and the daily check. Names resolve only
// from the test's own hosts file.
#include <gtest/gtest.h>

#include "support/bytes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "control/error_page.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "proxy/engine.h"
#include "proxy/fetcher.h"
#include "proxy/network.h"
#include "proxy/request.h"
#include "proxy/url_parser.h"
#include "settings/settings.h"
#include "store/response_headers.h"
#include "support/scoped_env.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv::proxy {
namespace {

// Long waits of the network layer run a hundred times faster here.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

using test::OriginScript;
using test::ScriptedOrigin;

std::string bodyBytes(size_t n, unsigned seed = 7) { return test::bodyBytes(n, seed); }

// Builds a whole HTTP/1.0 response whose Content-Length is taken from the body itself, so a body
// of "kept" is announced as 4 bytes. With keepAlive the origin also says the connection may be
// kept; without that line an HTTP/1.0 response implies a close after the body.
std::string response(std::string_view type, std::string_view body, bool keepAlive = false) {
  std::string r = "HTTP/1.0 200 OK\r\nContent-Type: ";
  r += type;
  r += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (keepAlive) r += "Connection: keep-alive\r\n";
  r += "\r\n";
  r += body;
  return r;
}

// Wraps a ready response in a script. With holdOpen the origin leaves the connection standing
// after its answer, so a fetch of a response without a length cannot be ended by the server's
// close.
OriginScript answering(std::string resp, bool holdOpen = false) {
  OriginScript s;
  s.response = std::move(resp);
  s.holdOpen = holdOpen;
  return s;
}

// Reads the request, then closes without a word.
OriginScript dying() {
  OriginScript s;
  s.response.clear();
  return s;
}

// Cuts at the first blank line, whose four bytes are skipped. Text without one gives an empty
// string, so a response cut off inside its headers shows up as a body mismatch in the tests that
// expect a body.
std::string bodyOf(const std::string& stored) {
  size_t e = stored.find("\r\n\r\n");
  return e == std::string::npos ? std::string() : stored.substr(e + 4);
}

// One complete proxy engine per test, with its own registry, hosts file and network in a temporary
// home. The members are declared in the order they depend on each other: the registry and hosts
// path need the directory, settings need the registry, the network needs the settings. Reversing
// any of these would hand a constructor something not yet built, and the reverse order of
// destruction keeps the network alive until the engine is gone.
class FetchTest : public ::testing::Test {
 protected:
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  std::filesystem::path hostsPath = tmp.dir() / "hosts";
  std::unique_ptr<test::ScopedEnv> hostsEnv;
  Network network{settings, {}};
  std::unique_ptr<Engine> engine;
  std::unique_ptr<store::ResponseHeaders> headers;
  std::unique_ptr<control::ErrorPage> errorPage;

  // Guards the three records below. The hooks that write them are called while fetcher threads
  // run, so a test that reads them takes this lock too.
  std::mutex m;
  std::vector<std::pair<int, int>> events;  // (handle, event)
  std::vector<bool> blockedGiven;           // per ad test: was the blocked flag passed
  size_t mostGrowth = 0;                    // the largest buffer the store was asked for (watchGrowth)

  // Notes in mostGrowth how large the store's buffers are asked to grow.
  void watchGrowth() {
    // Answering true for any size means the hook measures growth without ever refusing it. What
    // bounds the memory in a test must therefore be the fetcher's own limit.
    engine->store.hooks().mayGrow = [this](size_t n) {
      std::lock_guard<std::mutex> g(m);
      mostGrowth = std::max(mostGrowth, n);
      return true;
    };
  }

  void SetUp() override {
    // The scale is set by a static initialiser before any test runs, and setenv returns 0 on
    // success. The second check proves that the clock picked the value up; without it, long waits
    // would run at full length and exceed the tests' time limits.
    ASSERT_EQ(kScaled, 0);
    ASSERT_DOUBLE_EQ(clock::timeScale(), 0.01);
    // The hosts file has to exist with its content before the environment variable points at it
    // and before the engine that resolves names is built.
    writeHosts("127.0.0.1 origin.test\n");
    hostsEnv = std::make_unique<test::ScopedEnv>("QUORVANTA_HOSTS", hostsPath.c_str());
    settings.PersistentCon = 1;
    // The engine comes first because the header hooks take its connection pool and both the header
    // code and the error page take its store.
    engine = std::make_unique<Engine>(settings, network);
    store::ResponseHeaderHooks hh;
    hh.registerConnection = store::registerWithPool(engine->origin.pool());
    // Records whether a flag pointer was passed and leaves the flag itself alone, so this hook
    // never marks a response as blocked. The reveal tests read the record afterwards.
    hh.blockAdResponse = [this](int, int, store::MEMFILE&, int* blocked) {
      std::lock_guard<std::mutex> g(m);
      blockedGiven.push_back(blocked != nullptr);
    };
    headers = std::make_unique<store::ResponseHeaders>(settings, engine->store, hh);
    headers->attach();
    errorPage = std::make_unique<control::ErrorPage>(settings, engine->store);
    engine->fetchHooks.writeErrorPage = [this](int h, PROGRESS* p) { errorPage->writeErrorPage(h, p); };
    engine->fetchHooks.logTransfer = [this](int h, int ev) {
      std::lock_guard<std::mutex> g(m);
      events.emplace_back(h, ev);
    };
    // Marks the daily reset as just done, so that less than a day has passed when a fetch runs the
    // daily check. FetchDailyTest moves this mark back to force a flush.
    engine->fetchHooks.daily.markReset(clock::now());
  }

  void TearDown() override {
    // Fetcher threads use the engine, its store and the hooks that point into this fixture, so
    // they must have ended before anything is taken down. The check after it catches a progress
    // record that a fetch took and did not give back.
    EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
    EXPECT_EQ(engine->progress.inUse(), 0);
    // The store must lose its header hook before the header object is destroyed, and that object
    // goes before the engine because it was built on the engine's store.
    engine->store.hooks().processHeaders = nullptr;
    headers.reset();
    engine.reset();
  }

  void writeHosts(const std::string& text) {
    FILE* f = std::fopen(hostsPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  // Copies the events of one handle in the order they were logged, under the lock. Tests pass the
  // writer handle, since that is the one the fetcher carries in its request.
  std::vector<int> eventsOf(int handle) {
    std::lock_guard<std::mutex> g(m);
    std::vector<int> out;
    for (auto [h, ev] : events)
      if (h == handle) out.push_back(ev);
    return out;
  }

  struct Fetching {
    int writer = -1, reader = -1, index = -1;
  };

  // A browser's fetch as the connection loop starts it: an entry with its
  // writer for the fetcher and a reader for the test.
  Fetching startBrowserFetch(const std::string& host, uint16_t port, const std::string& path,
                             const std::string& extraHeaders = "") {
    Fetching f;
    // The request is handed over to startFetcher below; the test keeps no pointer to it and
    // neither uses nor frees it afterwards. What a test needs later, the two handles and the entry
    // index, is copied into the returned struct.
    auto* r = new REQUEST;
    r->initialise();
    EXPECT_TRUE(r->setHost(host));
    EXPECT_TRUE(r->setPath(path));
    r->port = port;
    std::string text = "GET http://" + host + ":" + std::to_string(port) + "/" + path + " HTTP/1.0\r\nHost: " + host +
                       "\r\n" + extraHeaders + "\r\n";
    r->text = strdup(text.c_str());
    r->length = static_cast<uint32_t>(text.size());
    std::string key = host + ":" + std::to_string(port) + "/" + path;
    f.writer = engine->store.openEntry(key, store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &f.index, 0, 0);
    EXPECT_GE(f.writer, 0);
    // The reader is opened before the fetcher starts, so the entry has someone waiting for it
    // during the whole fetch and no early data can be missed.
    f.reader = engine->store.openHandle(f.index, store::HANDLE_READER);
    EXPECT_GE(f.reader, 0);
    PROGRESS* p = engine->progress.take(host.c_str());
    EXPECT_NE(p, nullptr);
    // The progress record, the entry index and the writer handle must be in the request before the
    // start, because the fetcher thread may run at once.
    p->idx = f.index;
    r->progress = p;
    r->handle = f.writer;
    EXPECT_TRUE(startFetcher(*engine, r));
    return f;
  }

  // Everything the reader gets until the entry is finished or discarded.
  std::string readAll(int reader) {
    // Drains what is there before asking whether the entry has ended: the end is tested only after
    // a read that brought nothing, so bytes already stored are not lost when the fetch finishes
    // early. The 20 seconds are checked between rounds, and when they run out the partial text is
    // returned for the caller's comparison to reject.
    std::string out;
    std::vector<char> chunk(65536);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      int32_t n = 0;
      if (!engine->store.readData(reader, chunk.data(), static_cast<int32_t>(chunk.size()), &n)) break;
      if (n > 0) {
        out.append(chunk.data(), static_cast<size_t>(n));
        continue;
      }
      if (engine->store.readerDone(reader) || engine->store.isDiscarded(reader) != 0) break;
      engine->store.waitForData(reader);
    }
    return out;
  }

  // Runs one fetch to its end. The response code is taken while the reader handle is still open,
  // and the wait for the worker threads lets the fetcher finish its own clean-up, so callers can
  // check the pool and the counters straight after the return.
  std::string fetchAndRead(const std::string& host, uint16_t port, const std::string& path, int32_t* code = nullptr) {
    Fetching f = startBrowserFetch(host, port, path);
    std::string got = readAll(f.reader);
    if (code) *code = engine->store.responseCode(f.reader);
    EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
    engine->store.closeHandle(f.reader);
    return got;
  }
};

// ---- responses stored byte for byte ----------------------------------------

struct StoredCase {
  // For the page, size counts only the filler between the tags: 5000 gives a body of 12 + 5000 +
  // 14 = 5026 bytes. For other types it is the exact body length.
  const char* name;
  const char* type;
  size_t size;
};

class FetchStoresTest : public FetchTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(FetchStoresTest, ResponseIsReadBackByteExact) {
  const StoredCase& c = GetParam();
  std::string body = std::string(c.type) == "text/html" ? "<html><body>" + std::string(c.size, 'x') + "</body></html>"
                                                        : bodyBytes(c.size);
  ScriptedOrigin origin(answering(response(c.type, body)));
  ASSERT_TRUE(origin.ok());
  Fetching f = startBrowserFetch("127.0.0.1", origin.port(), "dir/file");
  std::string got = readAll(f.reader);
  EXPECT_EQ(engine->store.responseCode(f.reader), 200);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
  engine->store.closeHandle(f.reader);

  EXPECT_EQ(bodyOf(got).size(), body.size());
  // Compared as a plain truth value, so a mismatch does not print 350000 bytes of binary; the size
  // check before it already tells a short body from a wrong one.
  EXPECT_TRUE(bodyOf(got) == body);
  std::string request = origin.received(0);
  EXPECT_EQ(request.rfind("GET /dir/file HTTP/1.0\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Connection: Keep-Alive\r\n\r\n"), std::string::npos) << request;
  // The whole sequence is compared, so an event that is lost, repeated or out of order fails the
  // test. A fetch that cannot connect logs a different one, checked in
  // FailedConnectGivesTheErrorPage.
  EXPECT_EQ(eventsOf(f.writer), (std::vector<int>{1, 2, 4, 1024, 8, 128}));
  EXPECT_EQ(engine->statRequestsSent.load(), 1u);
  // The day's first fetch clears the day's counters when its first data
  // arrives, after its request was counted: only the response remains.
  EXPECT_EQ(engine->totalBytes(), response(c.type, body).size());
  EXPECT_EQ(engine->store.entriesInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FetchStoresTest,
                         ::testing::Values(StoredCase{"Page", "text/html", 5000},
                                           StoredCase{"Binary", "application/octet-stream", 350000}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- length, pool and retries -----------------------------------------------

TEST_F(FetchTest, ContentLengthEndsFetchOnOpenConnectionWhichIsPooledAndReused) {
  const std::string body = bodyBytes(20000, 3);
  OriginScript keep = answering(response("application/octet-stream", body, true));
  keep.answers = -1;  // one answer per request on the same connection
  ScriptedOrigin origin(keep);
  ASSERT_TRUE(origin.ok());

  int32_t code = 0;
  EXPECT_TRUE(bodyOf(fetchAndRead("127.0.0.1", origin.port(), "one", &code)) == body);
  EXPECT_EQ(code, 200);
  // The server still holds the connection; the fetch ended by the length.
  EXPECT_EQ(origin.finished(), 0);
  // An idle count of one means the fetcher gave the connection to the pool and has also let go of
  // it; a connection still in use would not be counted here.
  EXPECT_EQ(engine->origin.pool().countIn(POOL_IDLE), 1);

  EXPECT_TRUE(bodyOf(fetchAndRead("127.0.0.1", origin.port(), "two")) == body);
  EXPECT_EQ(origin.accepted(), 1);
  // The record is kept per connection, not per request. The second request is therefore found in
  // the text of connection 0, which together with the accept count of one proves the reuse.
  EXPECT_NE(origin.received(0).find("GET /two HTTP/1.0"), std::string::npos);
  EXPECT_EQ(engine->origin.stats().statReusedConnects.load(), 1u);
}

// The pool's lock is never taken inside the store's: a fetch registers its
// kept connection after the hold in which the headers said it may be kept.
TEST_F(FetchTest, AKeptConnectionIsRegisteredOutsideTheStoresLock) {
  std::vector<bool> underTheStoreLock;
  // Replaces the hook installed in SetUp but still passes the connection on to the pool, so the
  // idle count below stays meaningful. It refers to a local vector, which is sound because
  // fetchAndRead waits for the worker threads before it returns.
  headers->hooks().registerConnection = [&](ServerConnection* conn) {
    {
      std::lock_guard<std::mutex> g(m);
      // The hook runs on the thread that registers the connection, so this is true only when that
      // very thread holds the store's lock. Another thread holding it at that moment does not
      // count. The fixture's own lock is released before the pool is called.
      underTheStoreLock.push_back(engine->store.csRMD().owner() == std::this_thread::get_id());
    }
    engine->origin.pool().registerConnection(conn);
  };
  OriginScript keep = answering(response("application/octet-stream", "kept", true));
  keep.answers = -1;
  ScriptedOrigin origin(keep);
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(bodyOf(fetchAndRead("127.0.0.1", origin.port(), "one")), "kept");
  EXPECT_EQ(engine->origin.pool().countIn(POOL_IDLE), 1);
  std::lock_guard<std::mutex> g(m);
  // The expected list has exactly one element, so a second registration or none at all fails as
  // well as one made under the lock.
  EXPECT_EQ(underTheStoreLock, std::vector<bool>{false});
}

TEST_F(FetchTest, PooledConnectionClosedByServerWhileIdleIsReplacedSilently) {
  const std::string body = "second answer";
  // The script given to the constructor is the default, and scripts passed to add are used up
  // first. The first connection thus gets "first answer" and later ones get "second answer".
  ScriptedOrigin origin(answering(response("text/plain", body)));
  origin.add(answering(response("text/plain", "first answer", true)));  // says keep-alive, then closes
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(bodyOf(fetchAndRead("127.0.0.1", origin.port(), "a")), "first answer");
  // Waits until the server has really closed its side. Without this the second request could be
  // sent on a connection that is still open, and the test would depend on timing.
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return origin.finished() == 1; }));

  std::string got = fetchAndRead("127.0.0.1", origin.port(), "b");
  EXPECT_EQ(got.rfind("HTTP/1.0 200", 0), 0u) << got;
  EXPECT_EQ(bodyOf(got), body);
  EXPECT_EQ(origin.accepted(), 2);
  EXPECT_NE(origin.received(1).find("GET /b HTTP/1.0"), std::string::npos);
}

// The number of connections that die without an answer, and whether a real answer still comes
// within the allowed sends.
struct RetryCase {
  const char* name;
  int dyingConnections;
  bool answered;
};

class FetchRetryTest : public FetchTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(FetchRetryTest, ServerDyingBeforeAnsweringIsRetriedUpToFourSends) {
  const RetryCase& c = GetParam();
  ScriptedOrigin origin(answering(response("text/plain", "finally")));
  // The dying scripts are used up first; after them the default script answers "finally".
  for (int i = 0; i < c.dyingConnections; ++i) origin.add(dying());
  ASSERT_TRUE(origin.ok());
  Fetching f = startBrowserFetch("127.0.0.1", origin.port(), "retry");
  std::string got = readAll(f.reader);
  int32_t code = engine->store.responseCode(f.reader);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
  engine->store.closeHandle(f.reader);

  // One more send than there are dying connections, but at most four. OneDies gives min(2, 4) = 2
  // and ThreeDie gives 4, the last of which is answered. FourDie gives min(5, 4) = 4, so the
  // connection that would have answered is never opened and the reader gets the error page.
  const int sends = std::min(c.dyingConnections + 1, 4);
  EXPECT_EQ(origin.accepted(), sends);
  EXPECT_EQ(engine->statRequestsSent.load(), static_cast<uint32_t>(sends));
  for (int i = 0; i < sends; ++i) EXPECT_NE(origin.received(i).find("GET /retry HTTP/1.0"), std::string::npos) << i;
  std::vector<int> ev = eventsOf(f.writer);
  if (c.answered) {
    EXPECT_EQ(code, 200);
    EXPECT_EQ(bodyOf(got), "finally");
    EXPECT_EQ(ev.back(), 128);
    EXPECT_NE(std::find(ev.begin(), ev.end(), 1024), ev.end());
  } else {
    EXPECT_EQ(code, 400);
    EXPECT_NE(got.find("could not be loaded"), std::string::npos) << got;
    EXPECT_NE(std::find(ev.begin(), ev.end(), 8192), ev.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Sends, FetchRetryTest,
                         ::testing::Values(RetryCase{"OneDies", 1, true}, RetryCase{"ThreeDie", 3, true},
                                           RetryCase{"FourDie", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchTest, FailedConnectGivesTheErrorPage) {
  net::Socket s = net::createTcp();
  // Port 0 lets the system choose a free port. It has to be read back before the socket is closed,
  // as the number is known only from the bound socket.
  ASSERT_TRUE(net::bind(s, {net::kLoopbackAddress, 0}));
  uint16_t port = net::localAddress(s).port;
  net::close(s);  // nothing listens there any more
  Fetching f = startBrowserFetch("127.0.0.1", port, "nothing");
  std::string got = readAll(f.reader);
  EXPECT_EQ(engine->store.responseCode(f.reader), 400);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
  engine->store.closeHandle(f.reader);
  EXPECT_EQ(got.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("could not be loaded"), std::string::npos);
  // A request counts as sent only after a connection exists, so a refused connect leaves this at
  // zero, unlike the dying servers above, where each try is counted.
  EXPECT_EQ(engine->statRequestsSent.load(), 0u);
  EXPECT_EQ(eventsOf(f.writer), (std::vector<int>{1, 2, 8192, 128}));
}

TEST_F(FetchTest, DiscardedEntryStopsTheFetcherAndClosesItsConnection) {
  // Headers and a first part; the rest never comes and the server waits.
  OriginScript partial = answering("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\nfirst part", true);
  ScriptedOrigin origin(partial);
  ASSERT_TRUE(origin.ok());
  Fetching f = startBrowserFetch("127.0.0.1", origin.port(), "endless");
  std::string got;
  std::vector<char> chunk(1024);
  // Polls until part of the body has been read, so the discard strikes a fetch that is already
  // receiving. The response has no length and the server keeps the connection open, which leaves
  // the discard as the thing that ends the fetch.
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] {
    int32_t n = 0;
    engine->store.readData(f.reader, chunk.data(), 1024, &n);
    got.append(chunk.data(), static_cast<size_t>(n));
    return got.find("first part") != std::string::npos;
  }));
  engine->store.discard(f.reader);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
  // The server was waiting on an open connection, so its side finishing shows that the fetcher
  // closed the socket. The checks below add that the connection was not pooled and the request was
  // not sent again.
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return origin.finished() == 1; }));
  engine->store.closeHandle(f.reader);
  std::vector<int> ev = eventsOf(f.writer);
  EXPECT_NE(std::find(ev.begin(), ev.end(), 512), ev.end());
  EXPECT_EQ(engine->origin.pool().countIn(POOL_IDLE), 0);
  EXPECT_EQ(origin.accepted(), 1);
  EXPECT_EQ(engine->store.entriesInUse(), 0);
}

// The path the browser asks for, the path the origin must see, and whether the ad test is handed a
// flag through which it could block the response.
struct RevealCase {
  const char* name;
  const char* path;
  const char* sentPath;
  bool blockedGiven;
};

class FetchRevealTest : public FetchTest, public ::testing::WithParamInterface<RevealCase> {};

TEST_P(FetchRevealTest, RevealSuffixIsCutAndExemptsFromAdBlocking) {
  const RevealCase& c = GetParam();
  ScriptedOrigin origin(answering(response("image/gif", "GIF89a")));
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(bodyOf(fetchAndRead("127.0.0.1", origin.port(), c.path)), "GIF89a");
  EXPECT_EQ(origin.received(0).rfind(std::string("GET /") + c.sentPath + " HTTP/1.0\r\n", 0), 0u)
      << origin.received(0);
  std::lock_guard<std::mutex> g(m);
  // Without this an ad test that never ran would let the loop below pass with nothing to check.
  ASSERT_FALSE(blockedGiven.empty());
  for (bool given : blockedGiven) EXPECT_EQ(given, c.blockedGiven);
}

INSTANTIATE_TEST_SUITE_P(Paths, FetchRevealTest,
                         ::testing::Values(RevealCase{"Reveal", "ads/banner.gif/adokay/", "ads/banner.gif", false},
                                           RevealCase{"RevealUpperCase", "ads/b.gif/ADOKAY/", "ads/b.gif", false},
                                           RevealCase{"Plain", "ads/banner.gif", "ads/banner.gif", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchTest, UpstreamProxyGetsTheAbsoluteForm) {
  ScriptedOrigin proxy(answering(response("text/plain", "via proxy")));
  ASSERT_TRUE(proxy.ok());
  // These are set after the engine was built, so the fetcher has to read them when it fetches.
  // Nothing in the test serves port 8080 of origin.test; the answer can come only through the
  // proxy's port, which the settings hold as text.
  settings.UseFirewall = 1;
  std::snprintf(settings.FirewallHost, sizeof settings.FirewallHost, "127.0.0.1");
  std::snprintf(settings.FirewallPort, sizeof settings.FirewallPort, "%u", proxy.port());
  EXPECT_EQ(bodyOf(fetchAndRead("origin.test", 8080, "x/y.html")), "via proxy");
  EXPECT_EQ(proxy.received(0).rfind("GET http://origin.test:8080/x/y.html HTTP/1.0\r\n", 0), 0u)
      << proxy.received(0);
}

// ---- background fetches ------------------------------------------------------

REQUEST* parsed(const std::string& url, uint32_t depth = 0) {
  auto* r = new REQUEST;
  r->initialise();
  // The parser returns 1 on success. The result is passed on to one of the background start calls,
  // and no test touches the request afterwards, whatever the call returned.
  EXPECT_EQ(parseURL(url, *r), 1);
  r->depth = depth;
  return r;
}

// How many fetches are started at once against the PrefetchThreads setting, and the number of
// slots that should result. A setting of 0 gives five slots, so of six fetches one has to wait.
struct SlotCase {
  const char* name;
  int prefetchThreads;
  int fetches;
  int limit;
};

class FetchSlotTest : public FetchTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(FetchSlotTest, BackgroundFetchesWaitForASlot) {
  const SlotCase& c = GetParam();
  settings.PrefetchThreads = static_cast<int8_t>(c.prefetchThreads);
  settings.prefetch_max = 20;
  OriginScript slow = answering(response("text/plain", "later"));
  slow.answerDelayMs = 1500;  // real time: long enough to see the others wait
  ScriptedOrigin origin(slow);
  ASSERT_TRUE(origin.ok());
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port()) + "/p";
  for (int i = 0; i < c.fetches; ++i) EXPECT_EQ(startBackgroundFetch(*engine, parsed(base + std::to_string(i)),
                                                                     nullptr, nullptr, nullptr, 0), 1);
  FetchSlots& slots = engine->fetchHooks.slots;
  // Waits for the settled state in which the slots are full and the rest are queued: 2 running and
  // 1 waiting, or 5 and 1. The slow answers keep the slots taken long enough for this to be seen.
  ASSERT_TRUE(ScriptedOrigin::waitUntil(
      [&] { return slots.snapshotRunning() == c.limit && slots.snapshotWaiting() == c.fetches - c.limit; }));
  // Those waiting for a slot have not connected.
  EXPECT_LE(origin.accepted(), c.limit);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }, 30000));
  EXPECT_EQ(slots.snapshotPeak(), c.limit);
  EXPECT_EQ(slots.snapshotRunning(), 0);
  EXPECT_EQ(origin.accepted(), c.fetches);
  for (int i = 0; i < c.fetches; ++i) {
    int idx = engine->store.findPrefetched("127.0.0.1:" + std::to_string(origin.port()) + "/p" + std::to_string(i));
    EXPECT_GE(idx, 0) << i;
    // A lookup that finds nothing returns with the store still locked, and the caller must unlock
    // it. Forgetting this would block the next call that needs the lock.
    if (idx < 0) engine->store.unlock();
    else EXPECT_EQ(engine->store.doneByIndex(idx), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, FetchSlotTest,
                         ::testing::Values(SlotCase{"Two", 2, 3, 2}, SlotCase{"UnsetMeansFive", 0, 6, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchTest, BackgroundFetchOfStoredPageStartsNothing) {
  ScriptedOrigin origin(answering(response("text/html", "<html></html>")));
  ASSERT_TRUE(origin.ok());
  const std::string key = "127.0.0.1:" + std::to_string(origin.port()) + "/page.html";
  int index = -1;
  // The entry exists but its writer is still open, so a page need not be finished to count as
  // stored. The start then returns 0 and reports the entry's index and the link depth through
  // linkedAgain, without taking a thread or a progress record.
  int w = engine->store.openEntry(key, store::HANDLE_WRITER, 1, 0, nullptr, nullptr, 0, &index, 0, 0);
  ASSERT_GE(w, 0);
  std::vector<std::pair<int, uint32_t>> linked;
  engine->fetchHooks.linkedAgain = [&](int i, uint32_t depth) { linked.emplace_back(i, depth); };
  EXPECT_EQ(startBackgroundFetch(*engine, parsed("http://" + key, 1), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(linked, (std::vector<std::pair<int, uint32_t>>{{index, 1}}));
  EXPECT_EQ(network.gWorkerThreads.load(), 0);
  EXPECT_EQ(engine->progress.inUse(), 0);
  EXPECT_EQ(origin.accepted(), 0);
  engine->store.closeHandle(w);
}

TEST_F(FetchTest, BackgroundFetchRefusedAfterStoppingDrop) {
  // After this drop new background fetches are refused before an entry or a progress record is
  // taken, which the two counts below confirm. The address in the request is never contacted.
  engine->store.dropPrefetched(true);
  EXPECT_EQ(startBackgroundFetch(*engine, parsed("http://127.0.0.1:1/x"), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(engine->store.entriesInUse(), 0);
  EXPECT_EQ(engine->progress.inUse(), 0);
}

TEST_F(FetchTest, TryBackgroundFetchStartsOnlyInAFreeSlotWithoutAThreadWaiting) {
  settings.PrefetchThreads = 2;
  settings.prefetch_max = 20;
  OriginScript slow = answering(response("text/plain", "later"));
  slow.answerDelayMs = 500;  // real time: the first two still run while the third is tried
  ScriptedOrigin origin(slow);
  ASSERT_TRUE(origin.ok());
  std::atomic<int> freed{0};
  // An atomic counter, because the hook is called as fetches end while the test thread polls the
  // value.
  engine->fetchHooks.backgroundSlotFreed = [&] { freed += 1; };
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port()) + "/p";
  auto tryFetch = [&](int i) {
    return tryBackgroundFetch(*engine, parsed(base + std::to_string(i)), nullptr, nullptr, nullptr, 0);
  };
  FetchSlots& slots = engine->fetchHooks.slots;
  EXPECT_EQ(tryFetch(0), BackgroundStart::Started);
  EXPECT_EQ(tryFetch(1), BackgroundStart::Started);
  EXPECT_EQ(tryFetch(2), BackgroundStart::NoSlot);
  // Counted in before their threads ran; the refused one left nothing behind.
  EXPECT_EQ(slots.snapshotRunning(), 2);
  EXPECT_EQ(slots.snapshotWaiting(), 0);
  EXPECT_EQ(engine->store.entriesInUse(), 2);
  EXPECT_EQ(engine->progress.inUse(), 2);
  // One freed slot is enough for the third try. The final count of three shows that the hook is
  // called once for each fetch that ran.
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return freed.load() >= 1; }));
  EXPECT_EQ(tryFetch(2), BackgroundStart::Started);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
  EXPECT_EQ(freed.load(), 3);
  EXPECT_EQ(slots.snapshotPeak(), 2);
  EXPECT_EQ(slots.snapshotRunning(), 0);
  EXPECT_EQ(origin.accepted(), 3);
  // A page that is stored already needs no slot and starts nothing.
  settings.PrefetchThreads = 1;
  OriginScript held = answering(response("text/plain", "held"));
  held.answerDelayMs = 500;
  origin.setDefault(held);
  EXPECT_EQ(tryFetch(3), BackgroundStart::Started);
  // Fetch 3 holds the single slot at this point, yet the answer is NotStarted and not NoSlot. The
  // look into the store therefore comes before the question of a free slot.
  EXPECT_EQ(tryFetch(0), BackgroundStart::NotStarted);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
  EXPECT_EQ(origin.accepted(), 4);
}

// ---- the size a prefetch may bring into memory -----------------------------------

constexpr uint64_t kMB = 1024 * 1024;
// What a store entry may grow past the limit before the fetch sees it: the
// piece that passed it and the store's growth step, with room to spare.
constexpr size_t kPastLimitSlack = 256 * 1024;

struct LimitCase {
  const char* name;
  int64_t stored;   // the PrefetchMaxBytes value in the registry; -1 none
  uint64_t body;    // bytes of the response body
  bool declared;    // with Content-Length (else the body ends with the connection)
  uint64_t limit;   // the limit that applies
  bool kept;
};

class FetchPrefetchLimitTest : public FetchTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FetchPrefetchLimitTest, PrefetchPastTheLimitIsDiscardedAndMemoryStaysBounded) {
  const LimitCase& c = GetParam();
  settings.SaveSettings();  // the record, so that loading reads the named values
  // With -1 the named value is left out of the registry and the default applies. A stored 0 is
  // written but must also load as the default of 8 MB.
  if (c.stored >= 0) {
    registry::Key program = reg.create(registry::Hive::CurrentUser, settings::kProgramKey);
    ASSERT_TRUE(program.setDword(settings::kPrefetchMaxBytesValue, static_cast<uint32_t>(c.stored)));
  }
  std::optional<registry::Key> programKey = settings.openProgramKey();
  ASSERT_EQ(settings.LoadSettings(programKey, true), 1);
  EXPECT_EQ(settings.PrefetchMaxBytes.load(), c.limit);

  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n";
  if (c.declared) head += "Content-Length: " + std::to_string(c.body) + "\r\n";
  OriginScript big = answering(head + "\r\n");
  // The origin generates the body as it sends, after the headers in the script, so a 50 MB case
  // needs no string of that size.
  big.streamBytes = c.body;
  ScriptedOrigin origin(big);
  ASSERT_TRUE(origin.ok());
  watchGrowth();
  const std::string key = "127.0.0.1:" + std::to_string(origin.port()) + "/big.bin";
  ASSERT_EQ(startBackgroundFetch(*engine, parsed("http://" + key), nullptr, nullptr, nullptr, 0), 1);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }, 60000));

  std::vector<int> ev;
  size_t mostHeld = 0;
  {
    std::lock_guard<std::mutex> g(m);
    // Events of every handle are taken, which is enough here because a single fetch runs in this
    // test.
    for (const auto& he : events) ev.push_back(he.second);
    mostHeld = mostGrowth;
  }
  const int index = engine->store.findPrefetched(key);
  if (index < 0) engine->store.unlock();
  if (c.kept) {
    ASSERT_GE(index, 0);
    EXPECT_EQ(engine->store.doneByIndex(index), 1);
    EXPECT_NE(std::find(ev.begin(), ev.end(), FETCH_EV_SERVER_CLOSED), ev.end());
    EXPECT_GE(mostHeld, c.body);
  } else {
    // Given up and gone: the browser's own request would fetch it afresh.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(engine->store.entriesInUse(), 0);
    EXPECT_NE(std::find(ev.begin(), ev.end(), FETCH_EV_DISCARDED), ev.end());
    EXPECT_EQ(std::find(ev.begin(), ev.end(), FETCH_EV_SERVER_CLOSED), ev.end());
    // A declared length gives it up before its body is stored.
    EXPECT_LE(mostHeld, (c.declared ? 0 : c.limit) + kPastLimitSlack);
  }
}

// DeclaredWithinTheDefault has a body of exactly 8 MB and is kept, so the limit itself is still
// allowed and only more than that is given up.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FetchPrefetchLimitTest,
    ::testing::Values(LimitCase{"DeclaredPastTheDefault", -1, 50 * kMB, true, 8 * kMB, false},
                      LimitCase{"ArrivingPastTheDefault", -1, 50 * kMB, false, 8 * kMB, false},
                      LimitCase{"WithinTheDefault", -1, 3 * kMB, false, 8 * kMB, true},
                      LimitCase{"DeclaredWithinTheDefault", -1, 8 * kMB, true, 8 * kMB, true},
                      LimitCase{"StoredLimit", 1 * kMB, 3 * kMB, false, 1 * kMB, false},
                      LimitCase{"StoredLimitDeclared", 1 * kMB, 3 * kMB, true, 1 * kMB, false},
                      LimitCase{"StoredZeroMeansTheDefault", 0, 3 * kMB, false, 8 * kMB, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchTest, BrowserFetchesAndClaimedPrefetchesAreNotLimited) {
  settings.PrefetchMaxBytes = static_cast<uint32_t>(kMB);
  const uint64_t size = 3 * kMB;
  OriginScript big = answering("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
  big.streamBytes = size;
  ScriptedOrigin origin(big);
  ASSERT_TRUE(origin.ok());
  // The browser's own request.
  EXPECT_EQ(bodyOf(fetchAndRead("127.0.0.1", origin.port(), "own.bin")).size(), size);

  // A prefetch that a browser claims before its answer comes.
  OriginScript late = big;
  // The delay leaves time to open the reader before any data arrives. Once the entry has passed
  // the 1 MB limit unclaimed, it would be discarded and the claim would come too late.
  late.answerDelayMs = 300;
  origin.setDefault(late);
  const std::string key = "127.0.0.1:" + std::to_string(origin.port()) + "/claimed.bin";
  ASSERT_EQ(startBackgroundFetch(*engine, parsed("http://" + key), nullptr, nullptr, nullptr, 0), 1);
  int index = -1;
  // Opening the same key as a reader joins the entry that the prefetch is filling. From then on it
  // counts as a browser's fetch, and the full 3 MB must come through.
  const int reader = engine->store.openEntry(key, store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &index, 0, 0);
  ASSERT_GE(reader, 0);
  const std::string got = readAll(reader);
  EXPECT_EQ(engine->store.isDiscarded(reader), 0);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
  engine->store.closeHandle(reader);
  const std::string body = bodyOf(got);
  ASSERT_EQ(body.size(), size);
  // Samples 769 positions of the 3145728 bytes. The step is not a divisor of any power of two, so
  // the samples fall at changing offsets within buffers and would show a block that was lost,
  // repeated or shifted.
  for (uint64_t i = 0; i < size; i += 4093) ASSERT_EQ(body[i], test::streamByte(i)) << i;
}

struct HeaderCase {
  const char* name;
  const char* referrerHost;
  bool cookie;
};

class FetchBackgroundHeadersTest : public FetchTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(FetchBackgroundHeadersTest, RequestCarriesTheBrowsersValues) {
  const HeaderCase& c = GetParam();
  ScriptedOrigin origin(answering(response("text/plain", "ok")));
  ASSERT_TRUE(origin.ok());
  store::ClientHeaders ch;
  store::ClientHeaders::setField(ch.userAgent, "TestBrowser/1.0");
  store::ClientHeaders::setField(ch.cookie, "id=42");
  std::vector<std::string> marked;
  engine->fetchHooks.markPrefetched = [&](std::string_view k) { marked.emplace_back(k); };
  // The link is written as it stands in a page's HTML. Both the request line and the key passed to
  // markPrefetched must have the entity turned into a plain ampersand.
  std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/next&amp;page";
  // The referrer names port 80 while the origin listens on another one, and the SameHost case
  // still expects the cookie. The host name decides this, not the port; a different host must not
  // receive the cookie.
  std::string referrer = std::string(c.referrerHost) + ":80/index.html";
  ASSERT_EQ(startBackgroundFetch(*engine, parsed(url), &ch, nullptr, referrer.c_str(), 0), 1);
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
  std::string req = origin.received(0);
  EXPECT_EQ(req.rfind("GET /next&page HTTP/1.0\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("Accept: */*\r\n"), std::string::npos);
  // The Host line names the port, which is not the default one.
  EXPECT_NE(req.find("Host: 127.0.0.1:" + std::to_string(origin.port()) + "\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("User-Agent: TestBrowser/1.0\r\n"), std::string::npos) << req;
  EXPECT_EQ(req.find("Cookie: id=42\r\n") != std::string::npos, c.cookie) << req;
  EXPECT_EQ(req.find("Proxy-authorization"), std::string::npos);
  EXPECT_EQ(marked, (std::vector<std::string>{"127.0.0.1:" + std::to_string(origin.port()) + "/next&page"}));
}

INSTANTIATE_TEST_SUITE_P(Referrers, FetchBackgroundHeadersTest,
                         ::testing::Values(HeaderCase{"SameHost", "127.0.0.1", true},
                                           HeaderCase{"OtherHost", "elsewhere.test", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the daily check ---------------------------------------------------------

struct DailyCase {
  const char* name;
  time_t sinceReset;
  int32_t setClock;
  bool flushed;
  int clockStarts;  // over two checks
};

class FetchDailyTest : public FetchTest, public ::testing::WithParamInterface<DailyCase> {};

TEST_P(FetchDailyTest, FlushesOncePerDayAndClearsTheDaysCounters) {
  const DailyCase& c = GetParam();
  engine->origin.dnsCache().add("cached.test", net::kLoopbackAddress);
  // Moves back the mark made in SetUp. 86401 seconds is one second more than a day and leads to a
  // flush, while 3600 or 60 does not.
  engine->fetchHooks.daily.markReset(clock::now() - c.sinceReset);
  engine->fetchHooks.daily.counter = 5;
  engine->addBytes(123456);
  settings.rec.SetClock = c.setClock;
  int clockStarts = 0;
  engine->fetchHooks.startClockAdjuster = [&] { ++clockStarts; };
  // Two checks in a row show that a flush happens once: with SetClock 1 the clock adjuster starts
  // with the flush and not again at the second check. With SetClock 2 it starts at both checks,
  // even on the same day.
  dailyCheck(*engine);
  dailyCheck(*engine);
  EXPECT_EQ(engine->origin.dnsCache().size(), c.flushed ? 0u : 1u);
  EXPECT_EQ(engine->totalBytes(), c.flushed ? 0u : 123456u);
  // Each check adds one. Without a flush 5 becomes 7; with one, the first check clears the 5 and
  // still counts itself, so two checks leave 2.
  EXPECT_EQ(engine->fetchHooks.daily.counter, c.flushed ? 2 : 7);
  EXPECT_EQ(clockStarts, c.clockStarts);
}

INSTANTIATE_TEST_SUITE_P(Days, FetchDailyTest,
                         ::testing::Values(DailyCase{"SameDay", 3600, 0, false, 0},
                                           DailyCase{"NextDay", 86401, 0, true, 0},
                                           DailyCase{"NextDayClockOn", 86401, 1, true, 1},
                                           DailyCase{"ClockRequested", 60, 2, false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::proxy
