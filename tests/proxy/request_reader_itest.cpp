// The request reader on real loopback connections: requests that arrive in
// pieces, bodies that must be waited for, browsers that go quiet, trickle or
// close, the options a Referer passes on, and the filter and log hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "proxy/request_reader.h"
#include "support/responders.h"

namespace qv::proxy {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;

// Long waits of the network layer run a hundred times faster here: the 60 s
// idle limit passes in about 0.6 s.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

// How long a test waits in real time for a reader that should already have
// returned; far beyond any limit of the reader at this time scale.
constexpr auto kWatchdog = std::chrono::seconds(20);

// What one getBrowserTarget call gave.
struct Outcome {
  uint32_t length = 0;
  std::string text;         // request.text, length bytes
  bool terminated = false;  // request.text[length] is NUL
  std::string host, path;
  uint32_t port = 0;
  std::string userAgent;
  uint8_t flags = 0;
  uint32_t number = 0;
  uint8_t recordFlags = 0;
  uint32_t recordNumber = 0;
  bool textOutIsRecordText = false;
  uint32_t programMs = 0;   // program time the call took
  // A body left to stream, read to its end as the fetcher would.
  bool streamed = false;
  std::string body;          // as it would go to the server
  bool bodyComplete = false;
  std::string surplus;       // what followed the body
  std::string carry;         // what followed the request text
  bool badRequest = false;
};

class RequestReaderTest : public ::testing::Test {
 protected:
  net::Socket browser = net::kInvalidSocket;  // the browser's end
  net::Socket proxy = net::kInvalidSocket;    // the end getBrowserTarget reads
  RequestHooks hooks;
  std::future<Outcome> reading;
  std::atomic<bool> finished{false};  // the reader has returned

  void SetUp() override {
    ASSERT_EQ(kScaled, 0);
    ASSERT_EQ(clock::timeScale(), 0.01);
    connect();
  }

  void TearDown() override { disconnect(); }

  // A fresh loopback connection: the browser's end and the proxy's.
  void connect() {
    net::Socket listener = net::createTcp();
    ASSERT_NE(listener, net::kInvalidSocket);
    ASSERT_TRUE(net::bind(listener, {net::kLoopbackAddress, 0}));
    ASSERT_TRUE(net::listen(listener, 1));
    browser = net::createTcp();
    ASSERT_EQ(net::connectStart(browser, {net::kLoopbackAddress, net::localAddress(listener).port}),
              net::ConnectResult::Connected);
    net::setNoDelay(browser, true);
    proxy = net::accept(listener, nullptr);
    net::close(listener);
    ASSERT_NE(proxy, net::kInvalidSocket);
  }

  void disconnect() {
    if (reading.valid()) {
      // A reader still running is ended by the browser going away.
      if (reading.wait_for(kWatchdog) != std::future_status::ready) closeBrowser();
      reading.wait();
    }
    closeBrowser();
    if (proxy != net::kInvalidSocket) net::close(proxy);
    proxy = net::kInvalidSocket;
  }

  void reconnect() {
    disconnect();
    connect();
  }

  void closeBrowser() {
    if (browser != net::kInvalidSocket) net::close(browser);
    browser = net::kInvalidSocket;
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(net::send(browser, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  }

  // Starts getBrowserTarget on the proxy's end in its own thread.
  void startReading() {
    finished = false;
    reading = std::async(std::launch::async, [this] {
      Outcome o;
      REQUEST r;
      char* text = nullptr;
      uint8_t flags = 0;
      uint32_t number = 0;
      const uint32_t start = clock::tickCount();
      BrowserInput in;
      o.length = getBrowserTarget(proxy, r, &text, &flags, &number, hooks, &in);
      o.programMs = clock::tickCount() - start;
      o.carry = in.carry;
      o.badRequest = in.badRequest;
      if (r.body) {
        o.streamed = true;
        char piece[4096];
        for (long n; (n = r.body->next(piece, sizeof piece)) > 0;) o.body.append(piece, static_cast<size_t>(n));
        o.bodyComplete = r.body->complete();
        o.surplus = r.body->takeSurplus();
      }
      if (o.length > 0 && r.text) {
        o.text.assign(r.text, o.length);
        o.terminated = r.text[o.length] == '\0';
      }
      o.textOutIsRecordText = text != nullptr && text == r.text;
      o.host = r.host.view();
      o.path = r.path.view();
      o.port = r.port;
      o.userAgent = r.userAgent;
      o.flags = flags;
      o.number = number;
      o.recordFlags = r.optionFlags;
      o.recordNumber = r.optionNumber;
      if (o.length == 0) {
        EXPECT_EQ(r.text, nullptr);
      }
      finished = true;
      return o;
    });
  }

  // Program time of the 241 full waits after which a request is given up
  // (60 s and a little more; the layer rounds each scaled wait to whole ms).
  static uint32_t idleLimitMs() {
    return static_cast<uint32_t>((kMaxReceiveTimeouts + 1) * clock::scaledMs(kReceiveWaitMs) / clock::timeScale());
  }

  bool stillReadingAfter(milliseconds realTime) {
    return reading.wait_for(realTime) == std::future_status::timeout;
  }

  // The reader's outcome; a reader that does not return is failed and ended.
  Outcome result() {
    if (reading.wait_for(kWatchdog) != std::future_status::ready) {
      ADD_FAILURE() << "getBrowserTarget did not return";
      closeBrowser();
    }
    return reading.get();
  }
};

TEST_F(RequestReaderTest, RequestInSeveralSegmentsEndingInTwoLineFeeds) {
  const std::vector<std::string> pieces = {"GE", "T http://www.exa", "mple.com:8080/a/b?q=1 HT",
                                           "TP/1.0\nUser-Agent: Mozilla/4.0 (compatible)\nAccept: */*\n", "\n"};
  startReading();
  std::string all;
  for (const auto& p : pieces) {
    ASSERT_TRUE(stillReadingAfter(milliseconds(30))) << "returned before: " << p;
    send(p);
    all += p;
  }
  const Outcome o = result();
  EXPECT_EQ(o.length, all.size());
  EXPECT_EQ(o.text, all);
  EXPECT_TRUE(o.terminated);
  EXPECT_TRUE(o.textOutIsRecordText);
  EXPECT_EQ(o.host, "www.example.com");
  EXPECT_EQ(o.port, 8080u);
  EXPECT_EQ(o.path, "a/b?q=1");
  EXPECT_EQ(o.userAgent, "Mozilla/4.0 (compatible)");
}

TEST_F(RequestReaderTest, PostWaitsForItsWholeBodyWithOrWithoutABlankAfterTheColon) {
  for (const char* header : {"Content-length: 10", "Content-length:10", "content-length:   10"}) {
    SCOPED_TRACE(header);
    reconnect();
    const std::string head = "POST http://h/form.cgi HTTP/1.0\r\n"s + header + "\r\nContent-type: text/plain\r\n\r\n";
    startReading();
    send(head + "abcd");
    EXPECT_TRUE(stillReadingAfter(milliseconds(150)));  // 15 s of program time with 4 of 10 bytes
    send("efghij");
    const Outcome o = result();
    EXPECT_EQ(o.text, head + "abcdefghij");
    EXPECT_EQ(o.length, head.size() + 10);
    EXPECT_EQ(o.path, "form.cgi");
  }
}

// A chunked body is not held: the request text is its header block, and the
// body streams, in plain chunks, up to its last chunk; what follows it is
// the next request's.
TEST_F(RequestReaderTest, ChunkedBodyStreamsThroughItsLastChunk) {
  const std::string head = "POST http://h/up HTTP/1.1\r\nTransfer-encoding: chunked\r\n\r\n";
  startReading();
  send(head + "5");
  EXPECT_TRUE(stillReadingAfter(milliseconds(150)));
  send(";name=value\r\nhello\r\n");
  EXPECT_TRUE(stillReadingAfter(milliseconds(150))) << "the body has not ended";
  send("A\nabcdefghij\n0\r\nTrailer: x\r\n\r\nGET http://h/next HTTP/1.0\r\n\r\n");
  const Outcome o = result();
  EXPECT_EQ(o.text, head);
  ASSERT_TRUE(o.streamed);
  EXPECT_TRUE(o.bodyComplete);
  EXPECT_EQ(o.body, "5\r\nhello\r\na\r\nabcdefghij\r\n0\r\n\r\n");
  EXPECT_EQ(o.surplus + o.carry, "GET http://h/next HTTP/1.0\r\n\r\n");
}

// A large body streams too, exactly its length, and a browser that waits
// for "100 Continue" is told to go on before anything of the body is read.
TEST_F(RequestReaderTest, LargeBodyStreamsAndAnExpectingBrowserIsToldToContinue) {
  const std::string body(kInlineBodyMax + 5000, 'b');
  const std::string head = "PUT http://h/big HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  startReading();
  send(head);
  char got[64] = {};
  ASSERT_EQ(net::waitReadable(browser, 2000), net::Wait::Ready) << "no interim answer";
  const long n = net::recv(browser, got, sizeof got - 1);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), kContinueAnswer);
  std::thread sender([&] { send(body + "GET http://h/next HTTP/1.0\r\n\r\n"); });
  const Outcome o = result();
  sender.join();
  EXPECT_EQ(o.text, head);
  ASSERT_TRUE(o.streamed);
  EXPECT_TRUE(o.bodyComplete);
  EXPECT_EQ(o.body, body);
  EXPECT_TRUE(o.surplus.empty());
  // The next request stays on the connection, unread by the body.
  char next[64] = {};
  EXPECT_EQ(o.carry + std::string(next, static_cast<size_t>(std::max<long>(0, net::recv(proxy, next, sizeof next)))),
            "GET http://h/next HTTP/1.0\r\n\r\n");
}

// Bytes after a request are the next request's: they stay with the
// connection, and a body that starts with line ends keeps them.
TEST_F(RequestReaderTest, PipelinedBytesAreCarriedToTheNextRequest) {
  const std::string first = "POST http://h/a HTTP/1.0\r\nContent-Length: 4\r\n\r\n\r\nab";
  const std::string second = "GET http://h/b HTTP/1.0\r\n\r\n";
  startReading();
  send(first + second);
  const Outcome o = result();
  EXPECT_EQ(o.text, first);
  EXPECT_FALSE(o.streamed);
  EXPECT_EQ(o.carry, second);
}

// Framing that could be read two ways is refused before anything goes on.
TEST_F(RequestReaderTest, AmbiguousFramingIsRefused) {
  startReading();
  send("POST http://h/ HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  const Outcome o = result();
  EXPECT_EQ(o.length, 0u);
  EXPECT_TRUE(o.badRequest);
}

TEST_F(RequestReaderTest, SilentBrowserIsDroppedAfterSixtySeconds) {
  test::MessageBoxRecorder boxes;
  startReading();
  const Outcome o = result();
  EXPECT_EQ(o.length, 0u);
  EXPECT_GE(o.programMs, idleLimitMs() - 100);
  EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(RequestReaderTest, TricklingBytesDoNotPostponeTheDrop) {
  startReading();
  // One byte of an endless header line every 5 s of program time.
  std::atomic<bool> stop{false};
  std::thread trickler([&, b = browser] {
    while (!stop.load() && !finished.load()) {
      const char c = 'x';
      if (net::send(b, &c, 1) != 1) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
  });
  const Outcome o = result();
  stop = true;
  trickler.join();
  EXPECT_EQ(o.length, 0u);
  EXPECT_GE(o.programMs, idleLimitMs() - 100);
}

TEST_F(RequestReaderTest, BrowserClosingOrResettingEndsTheReadAtOnce) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    reconnect();
    startReading();
    send("GET http://h/ HTTP/1.0\r\nHost: h\r\n");
    ASSERT_TRUE(stillReadingAfter(milliseconds(30)));
    if (reset) net::setLinger(browser, true, 0);
    closeBrowser();
    const Outcome o = result();
    EXPECT_EQ(o.length, 0u);
    EXPECT_LT(o.programMs, 45000u);  // well before the idle limit
  }
}

TEST_F(RequestReaderTest, InvalidRequestLineGivesNothing) {
  startReading();
  send("ABCDEFGHIJKLMNOPQ http://h/ HTTP/1.0\r\n\r\n");
  const Outcome o = result();
  EXPECT_EQ(o.length, 0u);
  EXPECT_TRUE(o.host.empty());
  EXPECT_TRUE(o.path.empty());
}

TEST_F(RequestReaderTest, OptionsFromTheTargetAndThoseTheRefererPassesOn) {
  startReading();
  send("GET http://h/next.html?_qvopt_5_f_ HTTP/1.0\r\n"
       "Referer: http://h/index.html?_qvopt_0_tsc_\r\n\r\n");
  const Outcome o = result();
  ASSERT_GT(o.length, 0u);
  EXPECT_EQ(o.path, "next.html");
  EXPECT_EQ(o.flags, OPT_F | OPT_T);  // t inherited, s and c not
  EXPECT_EQ(o.number, 5u);
  EXPECT_EQ(o.recordFlags, o.flags);
  EXPECT_EQ(o.recordNumber, 5u);
  // The request text keeps the marker as the browser sent it.
  EXPECT_NE(o.text.find("?_qvopt_5_f_"), std::string::npos);
}

TEST_F(RequestReaderTest, FilterEditsTheTextBeforeRefererAndLogSeeIt) {
  const std::string request =
      "GET http://Host.Example:81/page.html HTTP/1.0\r\n"
      "Referer: http://Host.Example/?_qvopt_0_m_\r\n"
      "Cookie: id=1\r\n\r\n";
  std::string filterSaw, logged, loggedUrl;
  hooks.filterRequest = [&](REQUEST& r, char* text, uint32_t length) -> uint32_t {
    filterSaw = std::string(r.host.view()) + "|" + std::to_string(r.port) + "|" + std::string(r.path.view());
    EXPECT_EQ(std::string(text, length), request);
    // Drops the Cookie header, as the request filter does.
    char* cookie = std::strstr(text, "Cookie: ");
    char* next = std::strstr(cookie, "\r\n") + 2;
    std::memmove(cookie, next, std::strlen(next) + 1);
    r.adMark = 1;
    return static_cast<uint32_t>(std::strlen(text));
  };
  hooks.logRequestHeaders = [&](const char* text, const char* url) {
    logged = text;
    loggedUrl = url;
  };
  startReading();
  send(request);
  const Outcome o = result();
  const std::string filtered = "GET http://Host.Example:81/page.html HTTP/1.0\r\nReferer: http://Host.Example/?_qvopt_0_m_\r\n\r\n";
  EXPECT_EQ(filterSaw, "Host.Example|81|page.html");
  EXPECT_EQ(o.length, filtered.size());
  EXPECT_EQ(o.text, filtered);
  EXPECT_TRUE(o.terminated);
  EXPECT_EQ(logged, filtered);
  EXPECT_EQ(loggedUrl, "Host.Example:81/page.html");
  EXPECT_EQ(o.flags, OPT_M);
}

TEST_F(RequestReaderTest, FilterThatTakesTheRefererAwayTakesItsOptions) {
  hooks.filterRequest = [](REQUEST&, char* text, uint32_t) -> uint32_t {
    char* referer = std::strstr(text, "Referer: ");
    std::memcpy(referer, "Xeferer: ", 9);
    return static_cast<uint32_t>(std::strlen(text));
  };
  startReading();
  send("GET http://h/b HTTP/1.0\r\nReferer: http://h/a?_qvopt_0_t_\r\n\r\n");
  const Outcome o = result();
  ASSERT_GT(o.length, 0u);
  EXPECT_EQ(o.flags, 0);
}

TEST_F(RequestReaderTest, FilterGivingNothingBackGivesTheRequestUp) {
  bool logged = false;
  hooks.filterRequest = [](REQUEST&, char*, uint32_t) -> uint32_t { return 0; };
  hooks.logRequestHeaders = [&](const char*, const char*) { logged = true; };
  startReading();
  send("GET http://h/ HTTP/1.0\r\n\r\n");
  const Outcome o = result();
  EXPECT_EQ(o.length, 0u);
  EXPECT_TRUE(o.host.empty());
  EXPECT_FALSE(logged);
}

TEST_F(RequestReaderTest, LongRequestGrowsTheBufferAndLongTargetsAreAllocated) {
  const std::string host(3000, 'h');
  const std::string path(9000, 'p');
  std::string request = "GET http://" + host + "/" + path + " HTTP/1.0\r\n";
  for (int i = 0; i < 400; ++i) request += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
  request += "\r\n";
  ASSERT_GT(request.size(), 3 * kRequestGrowth);
  std::string loggedUrl;
  hooks.logRequestHeaders = [&](const char*, const char* url) { loggedUrl = url; };
  startReading();
  std::thread sender([&] { send(request); });
  const Outcome o = result();
  sender.join();
  EXPECT_EQ(o.length, request.size());
  EXPECT_EQ(o.text, request);
  EXPECT_TRUE(o.terminated);
  EXPECT_EQ(o.host, host);
  EXPECT_EQ(o.path, path);
  EXPECT_EQ(loggedUrl, "URL_too_big_to_display_MAX=4096");
}

TEST_F(RequestReaderTest, BodyWithNulBytesIsKeptWhole) {
  const std::string request = "POST http://h/bin HTTP/1.0\r\nContent-length: 6\r\n\r\nab\0\0cd"s;
  startReading();
  send(request);
  const Outcome o = result();
  EXPECT_EQ(o.length, request.size());
  EXPECT_EQ(o.text, request);
  EXPECT_TRUE(o.terminated);
}

// A NUL has no place in a header block: readers would cut it in
// different places, so the request is refused.
TEST_F(RequestReaderTest, NulInTheHeadersIsRefused) {
  startReading();
  send("GET http://h/ HTTP/1.0\r\nX: a\0b\r\n\r\n"s);
  const Outcome o = result();
  EXPECT_EQ(o.length, 0u);
  EXPECT_TRUE(o.badRequest);
}

}  // namespace
}  // namespace qv::proxy
