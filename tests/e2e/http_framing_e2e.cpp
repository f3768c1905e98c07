// Message framing through the built program, byte for byte, with a raw
// browser and a scripted origin on loopback: where each kind of response
// ends for the browser and whether its connections may be used again, where
// each request ends on its way to the origin, the requests that are refused,
// and two browsers pipelining through one origin, each getting its own
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proxy/chunked.h"
#include "settings/settings.h"
#include "support/program_fixture.h"
#include "support/raw_browser.h"
#include "support/scripted_origin.h"

namespace qv {
namespace {

using test::OriginScript;
using test::RawBrowser;
using test::ScriptedOrigin;

constexpr int kReadMs = 5000;      // for bytes that are due
constexpr int kQuietMs = 300;      // to see that nothing more comes
constexpr char kKeep[] = "Proxy-Connection: keep-alive\r\n";

std::string origin(const ScriptedOrigin& o) { return "http://127.0.0.1:" + std::to_string(o.port()); }

std::string request(const std::string& method, const ScriptedOrigin& o, const std::string& path,
                    const std::string& extra = kKeep) {
  return method + " " + origin(o) + path + " HTTP/1.0\r\n" + extra + "\r\n";
}

// What the origin sees of a forwarded request: everything the proxy sent.
std::string forwarded(const std::string& method, const std::string& path, const std::string& headers = "") {
  return method + " " + path + " HTTP/1.0\r\n" + headers + "Connection: Keep-Alive\r\n\r\n";
}

class HttpFramingE2E : public test::ProgramFixture {
 protected:
  void SetUp() override {
    test::writeFile(hostsFile, "");
    firstStart();
    registry::Registry reg(tmp.dir() / "registry");
    settings::Settings s(reg);
    std::optional<registry::Key> k = s.openProgramKey();
    ASSERT_EQ(s.LoadSettings(k, true), 1);
    s.PersistentCon = 1;
    s.SaveSettings();
    start();
  }

  // The program's peak resident memory (kB), -1 when unknown.
  long peakRssKb() const {
    std::ifstream in("/proc/" + std::to_string(program->pid()) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

  // Reads until `n` bytes came or the proxy closed, then looks whether more
  // follows: the exact bytes, and whether the proxy closed.
  struct Got {
    std::string bytes;
    bool closed = false;
  };
  Got readExactly(RawBrowser& b, size_t n) {
    Got g;
    g.bytes = b.read(kReadMs, n);
    g.bytes += b.read(kQuietMs);
    g.closed = b.closedByPeer();
    return g;
  }
};

// ---- responses ----------------------------------------------------------------

struct ResponseCase {
  const char* what;
  std::string method;
  std::string answer;      // what the origin sends, then it keeps the connection
  std::string delivered;   // what the browser gets, exactly
  bool browserKept;        // the browser connection stays for a next request
  bool originReused;       // the next request goes over the same origin connection
};

TEST_F(HttpFramingE2E, EachResponseEndsWhereItsFramingSays) {
  const std::string ka = "Connection: keep-alive\r\n";
  const ResponseCase cases[] = {
      {"a length", "GET", "HTTP/1.1 200 OK\r\n" + ka + "Content-Length: 5\r\n\r\nhello",
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello", true, true},
      {"bytes beyond the length", "GET",
       "HTTP/1.1 200 OK\r\n" + ka + "Content-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL",
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello", true, false},
      {"an empty body", "GET", "HTTP/1.1 200 OK\r\n" + ka + "Content-Length: 0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n", true, true},
      {"HEAD", "HEAD", "HTTP/1.1 200 OK\r\n" + ka + "Content-Length: 5\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n", true, true},
      {"304 with a length", "GET", "HTTP/1.1 304 Not Modified\r\n" + ka + "Content-Length: 500\r\n\r\n",
       "HTTP/1.0 304 Not Modified\r\nContent-Length: 500\r\nConnection: keep-alive\r\n\r\n", true, true},
      {"an interim answer first", "GET",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + ka + "Content-Length: 2\r\n\r\nok",
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok", true, true},
      {"chunked", "GET", "HTTP/1.1 200 OK\r\n" + ka + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\n!!!\r\n0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nX-Removed-Framing: chunked\r\n\r\nhello!!!", false, true},
      {"lengths that disagree", "GET",
       "HTTP/1.1 200 OK\r\n" + ka + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
       "HTTP/1.0 200 OK\r\nRemoved-Header: 5\r\nRemoved-Header: 6\r\n\r\nhello!", false, false},
      {"keep-alive without a length", "GET", "HTTP/1.1 404 Not Found\r\n" + ka + "\r\nnot here",
       "HTTP/1.0 404 Not Found\r\n\r\nnot here", false, false},
      {"not HTTP", "GET", "ICY 200 OK\r\n\r\nmusic", "ICY 200 OK\r\n\r\nmusic", false, false},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.what);
    OriginScript s;
    s.response = c.answer;
    s.answers = -1;
    // An answer whose end only a close shows must have that close.
    if (!c.originReused && c.delivered.find("Content-Length") == std::string::npos) s.answers = 1;
    ScriptedOrigin o(s);
    ASSERT_TRUE(o.ok());
    {
      RawBrowser b(port);
      ASSERT_TRUE(b.send(request(c.method, o, "/first")));
      const Got g = readExactly(b, c.delivered.size());
      EXPECT_EQ(g.bytes, c.delivered);
      EXPECT_EQ(g.closed, !c.browserKept);
      if (c.browserKept) {
        // The next request on the same browser connection gets its own answer.
        ASSERT_TRUE(b.send(request(c.method, o, "/second")));
        EXPECT_EQ(readExactly(b, c.delivered.size()).bytes, c.delivered);
      }
    }
    if (!c.browserKept) {
      RawBrowser b(port);
      ASSERT_TRUE(b.send(request(c.method, o, "/second")));
      const Got g = readExactly(b, c.delivered.size());
      if (s.answers == -1) {
        EXPECT_EQ(g.bytes, c.delivered) << "a second request is answered as the first";
      }
    }
    if (s.answers == -1) {
      EXPECT_EQ(o.accepted(), c.originReused ? 1 : 2) << "origin connections used";
      // Nothing of the second request went to the origin inside the first.
      EXPECT_EQ(o.received(0).substr(0, forwarded(c.method, "/first").size()), forwarded(c.method, "/first"));
    }
  }
}

// A header block that never ends is given up at the store's limit: the
// browser is not left waiting on an open connection with nothing sent.
TEST_F(HttpFramingE2E, EndlessHeaderBlockClosesTheBrowserConnection) {
  OriginScript s;
  s.response = "HTTP/1.1 200 OK\r\nX-Endless: ";
  s.streamBytes = 64ull << 20;
  ScriptedOrigin o(s);
  RawBrowser b(port);
  ASSERT_TRUE(b.send(request("GET", o, "/endless")));
  const std::string got = b.read(20000);
  EXPECT_EQ(got, "");
  EXPECT_TRUE(b.closedByPeer());
}

// A download past 2^31 bytes with a header block too long for the header
// viewer's copy: byte-exact, and streamed in flat memory all the same.
TEST_F(HttpFramingE2E, HugeDownloadWithLongHeadersIsExactInFlatMemory) {
#if defined(__SANITIZE_THREAD__)
  constexpr uint64_t kSize = (2ull << 30) + (16ull << 20);  // past 2^31 at the race checker's pace
#else
  constexpr uint64_t kSize = 3ull << 30;
#endif
  OriginScript s;
  s.response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nX-Long: " + std::string(3000, 'h') +
               "\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n";
  s.streamBytes = kSize;
  ScriptedOrigin o(s);
  ASSERT_TRUE(o.ok());
  const long before = peakRssKb();
  RawBrowser b(port);
  ASSERT_TRUE(b.send(request("GET", o, "/huge.bin", "")));
  std::string head = b.read(kReadMs, s.response.size());
  const size_t end = head.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << head.substr(0, 200);
  // The streamed pattern repeats every kPeriod bytes: each piece is compared
  // against one copy of it, which keeps the check quick.
  constexpr size_t kPeriod = test::kStreamPeriod;
  std::string pattern(2 * kPeriod, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = test::streamByte(i);
  uint64_t at = 0;
  bool exact = true;
  auto check = [&](const char* p, size_t n) {
    for (size_t done = 0; done < n && exact;) {
      const size_t k = std::min(n - done, kPeriod);
      exact = std::memcmp(p + done, pattern.data() + at % kPeriod, k) == 0;
      done += k;
      at += k;
    }
  };
  check(head.data() + end + 4, head.size() - end - 4);
  while (at < kSize && exact) {
    const std::string piece = b.read(20000, 8u << 20);
    if (piece.empty()) break;
    check(piece.data(), piece.size());
  }
  EXPECT_TRUE(exact) << "a byte differs before offset " << at;
  EXPECT_EQ(at, kSize);
  EXPECT_EQ(b.read(kQuietMs), "") << "nothing beyond the length";
  EXPECT_LT(peakRssKb() - before, 64L * 1024) << "peak RSS grew";
}

// A request that may have had its effect is never sent twice; one that
// may be repeated is, while nothing of its answer has come.
TEST_F(HttpFramingE2E, OnlyRepeatableRequestsAreSentAgain) {
  struct {
    const char* method;
    int sends;
  } cases[] = {{"GET", 4}, {"HEAD", 4}, {"POST", 1}, {"PUT", 1}, {"DELETE", 1}, {"PATCH", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    OriginScript s;  // reads the request and closes without a word
    ScriptedOrigin o(s);
    ASSERT_TRUE(o.ok());
    RawBrowser b(port);
    const std::string body = std::string(c.method) == "POST" || std::string(c.method) == "PUT" ? "abc" : "";
    ASSERT_TRUE(b.send(std::string(c.method) + " " + origin(o) + "/once HTTP/1.0\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body));
    const std::string got = b.read(20000);
    EXPECT_NE(got.find("The page you requested could not be loaded."), std::string::npos) << got;
    EXPECT_EQ(o.accepted(), c.sends);
  }
}

// A browser that goes away while its request waits for the server is
// noticed even with bytes of a next request left unread: the fetch stops
// and the server connection is closed.
TEST_F(HttpFramingE2E, BrowserGoneBehindUnreadBytesEndsItsFetch) {
  OriginScript s;
  s.holdOpen = true;  // never answers; reads until the proxy closes
  ScriptedOrigin o(s);
  ASSERT_TRUE(o.ok());
  {
    RawBrowser b(port);
    ASSERT_TRUE(b.send(request("GET", o, "/slow") + "GET " + origin(o) + "/next HTTP/1.0\r\n"));
    ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return o.accepted() == 1; }));
  }
  EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return o.finished() == 1; }, 10000))
      << "the server connection is still held for a browser that left";
}

// ---- requests -----------------------------------------------------------------

TEST_F(HttpFramingE2E, EachRequestEndsWhereItsFramingSays) {
  OriginScript s;
  s.respond = [](const std::string& req) {
    const std::string path = req.substr(req.find(' ') + 1, req.find(' ', req.find(' ') + 1) - req.find(' ') - 1);
    return "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(path.size()) +
           "\r\n\r\n" + path;
  };
  s.answers = -1;
  ScriptedOrigin o(s);
  ASSERT_TRUE(o.ok());
  auto answer = [](const std::string& path) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(path.size()) +
           "\r\nConnection: keep-alive\r\n\r\n" + path;
  };
  RawBrowser b(port);
  // A POST with a body that starts with a line end, and a GET pipelined
  // behind it in the same segment.
  const std::string post = "POST " + origin(o) + "/post HTTP/1.0\r\n" + kKeep + "Content-Length: 4\r\n\r\n\r\nab";
  ASSERT_TRUE(b.send(post + request("GET", o, "/after")));
  EXPECT_EQ(readExactly(b, answer("/post").size() + answer("/after").size()).bytes,
            answer("/post") + answer("/after"));
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return o.bytesReceived(0) > 0; }));
  EXPECT_EQ(o.received(0), forwarded("POST", "/post", "Content-Length: 4\r\n") +
                               "\r\nab" + forwarded("GET", "/after"));
}

TEST_F(HttpFramingE2E, ChunkedAndExpectingUploadsReachTheOriginWhole) {
  OriginScript s;
  s.response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  s.requestEnd = "\r\n0\r\n\r\n";  // the answer waits for the whole body
  ScriptedOrigin o(s);
  ASSERT_TRUE(o.ok());
  RawBrowser b(port);
  const std::string head = "POST " + origin(o) + "/up HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n";
  ASSERT_TRUE(b.send(head));
  // Told to go on before anything of the body is sent.
  EXPECT_EQ(b.read(kReadMs, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(b.send("3;x=y\r\nabc\r\n4\nefgh\n0\r\nT: 1\r\n\r\n"));
  EXPECT_EQ(b.read(kReadMs), "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return o.finished() == 1; }));
  // HTTP/1.1 carries the chunks, re-written plainly (pieces that arrived
  // together may share a chunk); the Expect line stays here.
  const std::string head2 = "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                            "Connection: Keep-Alive\r\n\r\n";
  const std::string got = o.received(0);
  ASSERT_EQ(got.substr(0, head2.size()), head2);
  const std::string body = got.substr(head2.size());
  proxy::ChunkedDecoder d;
  std::string data(body.size(), '\0');
  const proxy::ChunkedDecoder::Step step = d.decode(body.data(), body.size(), data.data(), data.size());
  EXPECT_TRUE(d.done());
  EXPECT_EQ(step.consumed, body.size());
  EXPECT_EQ(data.substr(0, step.produced), "abcefgh");
  EXPECT_EQ(body.substr(body.size() - 5), "0\r\n\r\n") << "no trailer goes on";
}

TEST_F(HttpFramingE2E, AmbiguousFramingIsRefusedAndNothingReachesTheOrigin) {
  ScriptedOrigin o(OriginScript{});
  ASSERT_TRUE(o.ok());
  const std::string url = origin(o) + "/x";
  const std::string refusals[] = {
      "POST " + url + " HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
      "POST " + url + " HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 50\r\n\r\nhello",
      "POST " + url + " HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
      "POST " + url + " HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello",
      "POST " + url + " HTTP/1.1\r\nX: y\r\n Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
  };
  for (const std::string& r : refusals) {
    SCOPED_TRACE(r);
    RawBrowser b(port);
    ASSERT_TRUE(b.send(r));
    const std::string got = b.read(kReadMs);
    EXPECT_EQ(got.substr(0, 26), "HTTP/1.0 400 Bad Request\r\n");
    EXPECT_TRUE(b.closedByPeer());
  }
  EXPECT_EQ(o.accepted(), 0);
}

// ---- two browsers, one origin -------------------------------------------------

// Each browser pipelines its requests; the origin answers each with its path
// and follows some answers with bytes nobody asked for. Every browser gets
// exactly its own answers, in order.
TEST_F(HttpFramingE2E, PipeliningBrowsersEachGetTheirOwnAnswers) {
  OriginScript s;
  s.respond = [](const std::string& req) {
    const size_t a = req.find(' ') + 1;
    const std::string path = req.substr(a, req.find(' ', a) - a);
    std::string r = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(path.size()) +
                    "\r\n\r\n" + path;
    if (path.back() == '1') r += "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nWRONG";
    return r;
  };
  s.answers = -1;
  ScriptedOrigin o(s);
  ASSERT_TRUE(o.ok());
  auto answer = [](const std::string& path) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(path.size()) +
           "\r\nConnection: keep-alive\r\n\r\n" + path;
  };
  constexpr int kBrowsers = 2, kRounds = 5;
  std::vector<std::string> got(kBrowsers), want(kBrowsers);
  std::vector<std::thread> browsers;
  for (int i = 0; i < kBrowsers; ++i) {
    browsers.emplace_back([&, i] {
      RawBrowser b(port);
      const std::string who = i == 0 ? "/a" : "/b";
      for (int round = 0; round < kRounds; ++round) {
        std::string pipelined;
        for (int k = 1; k <= 2; ++k) {
          const std::string path = who + std::to_string(round) + "-" + std::to_string(k);
          pipelined += request("GET", o, path);
          want[static_cast<size_t>(i)] += answer(path);
        }
        if (!b.send(pipelined)) return;
        got[static_cast<size_t>(i)] += b.read(kReadMs, want[static_cast<size_t>(i)].size() - got[static_cast<size_t>(i)].size());
      }
    });
  }
  for (auto& t : browsers) t.join();
  for (int i = 0; i < kBrowsers; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], want[static_cast<size_t>(i)]) << "browser " << i;
}

}  // namespace
}  // namespace qv
