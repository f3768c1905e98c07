// Load and faults through the built program: hundreds of browsers at once
// against small, large and slow resources (more than the store's tables
// hold), origins that misbehave in every way a server can, and browsers that
// do. Each case shows what the browser receives, and afterwards that the
// program's threads and descriptors are back where they were and that its
// shutdown finds nothing left behind. Loopback only, every wait bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/program_under_test.h"
#include "support/raw_browser.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv {
namespace {

using test::OriginScript;
using test::RawBrowser;
using test::ScriptedOrigin;

constexpr int kSettleMs = 15000;
// The program's time scale for the cases that wait out its long time-outs:
// its 60 seconds take 3.
constexpr char kFastClock[] = "0.05";
constexpr double kFastScale = 0.05;

std::string pattern(size_t n, uint32_t seed) {
  std::string b(n, '\0');
  for (auto& c : b) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return b;
}

std::string head(size_t contentLength, std::string_view type = "application/octet-stream") {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

std::string get(const ScriptedOrigin& o, const std::string& path, std::string_view extra = "") {
  return "GET http://127.0.0.1:" + std::to_string(o.port()) + path + " HTTP/1.0\r\n" + std::string(extra) + "\r\n";
}

class LoadFaultE2E : public ::testing::Test {
 protected:
  // slowLookups: the program's names come from a pipe, so that each lookup
  // waits until the test answers it (answerLookup).
  explicit LoadFaultE2E(const std::string& scale = "", bool slowLookups = false)
      : hosts(slowLookups ? makePipe(hostsDir.dir() / "hosts") : "/dev/null"), program(QV_BINARY, scale, hosts) {}

  static std::string makePipe(const std::filesystem::path& p) {
    return ::mkfifo(p.c_str(), 0600) == 0 ? p.string() : "/dev/null";
  }
  // Answers the lookup that waits on the pipe with these hosts lines;
  // false when none came to be answered within waitMs (real).
  bool answerLookup(const std::string& lines, int waitMs = 10000) {
    int fd = -1;
    ScriptedOrigin::waitUntil([&] { return (fd = ::open(hosts.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, waitMs);
    if (fd < 0) return false;
    const bool all = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    return all;
  }

  void SetUp() override { ASSERT_TRUE(program.up()) << program.output(); }

  // Whatever the case did, it left no handle behind, and then the program
  // stops with nothing left.
  void TearDown() override {
    if (program.up()) expectAllHandlesFree();
    const std::string wrong = program.stop();
    EXPECT_EQ(wrong, "") << program.output().substr(program.output().size() > 4000 ? program.output().size() - 4000 : 0);
  }

  void expectSettled(const char* what) {
    std::string why;
    EXPECT_TRUE(program.settled(kSettleMs, &why)) << what << ": " << why;
  }

  // Every handle of the store is free: 100 transfers held open at once (a
  // writer and a reader each, 200 in all) are all served.
  void expectAllHandlesFree() {
    const std::string body = pattern(3000, 9);
    OriginScript s;
    s.response = head(body.size()) + body;
    s.answerDelayMs = 1000;
    ScriptedOrigin origin(s);
    std::vector<test::Exchange> got(100);
    std::vector<std::thread> browsers;
    for (size_t i = 0; i < got.size(); ++i)
      browsers.emplace_back([&, i] { got[i] = test::exchange(program.port(), get(origin, "/free" + std::to_string(i)), 30000); });
    for (auto& t : browsers) t.join();
    int whole = 0;
    for (const auto& x : got) whole += test::splitResponse(x.received).body == body ? 1 : 0;
    EXPECT_EQ(whole, 100) << "a handle was left behind";
    expectSettled("after the handle check");
  }

  test::TempDir hostsDir{"qvhosts"};
  std::string hosts;
  test::ProgramUnderTest program;
};

class ScaledFaultE2E : public LoadFaultE2E {
 protected:
  ScaledFaultE2E() : LoadFaultE2E(kFastClock) {}
};

class SlowLookupE2E : public LoadFaultE2E {
 protected:
  SlowLookupE2E() : LoadFaultE2E("", true) {}
};

// ---- load -------------------------------------------------------------------

// One wave of browsers at once, each asking one of the origins for its
// resource; every answer is checked against what that origin sends.
struct Wave {
  int complete = 0;
  int closedEarly = 0;
};

Wave browseAtOnce(int port, int browsers, const std::vector<const ScriptedOrigin*>& origins,
                  const std::vector<const std::string*>& bodies, const std::string& tag) {
  std::vector<test::Exchange> results(static_cast<size_t>(browsers));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  auto kindOf = [&](int i) { return i % 10 < 5 ? 0 : i % 10 < 8 ? 2 : 1; };  // half small, 30% slow, 20% large
  for (int i = 0; i < browsers; ++i) {
    threads.emplace_back([&, i] {
      // Some keys are asked for by several browsers at once.
      const std::string request = get(*origins[size_t(kindOf(i))], "/" + tag + std::to_string(i % 7 == 0 ? 0 : i));
      ready += 1;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      results[size_t(i)] = test::exchange(port, request, 60000);
    });
  }
  ScriptedOrigin::waitUntil([&] { return ready == browsers; }, 30000);
  go = true;
  for (auto& t : threads) t.join();

  Wave w;
  for (int i = 0; i < browsers; ++i) {
    const test::Exchange& x = results[size_t(i)];
    const std::string& expected = *bodies[size_t(kindOf(i))];
    EXPECT_TRUE(x.connected) << i;
    EXPECT_TRUE(x.closed) << "browser " << i << " was left waiting with " << x.received.size() << " bytes";
    const test::Response got = test::splitResponse(x.received);
    if (got.hasHead && got.body.size() == expected.size()) {
      EXPECT_EQ(got.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << i << ": " << got.head;
      EXPECT_TRUE(got.body == expected) << "browser " << i << " got a wrong body of the right length";
      w.complete += 1;
    } else {
      // Cut short (or refused) is allowed; wrong bytes are not.
      EXPECT_LE(got.body.size(), expected.size()) << i;
      EXPECT_TRUE(expected.compare(0, got.body.size(), got.body) == 0) << "browser " << i << " got wrong bytes";
      w.closedEarly += 1;
    }
  }
  return w;
}

TEST_F(LoadFaultE2E, FiveHundredBrowsersGetWholeResponsesOrClosedConnections) {
  const std::string small = pattern(2000, 1), large = pattern(3u << 20, 2), slow = pattern(5000, 3);
  OriginScript s;
  s.response = head(small.size()) + small;
  ScriptedOrigin smallOrigin(s);
  s.response = head(large.size()) + large;
  ScriptedOrigin largeOrigin(s);
  s.response = head(slow.size()) + slow;
  s.answerDelayMs = 1500;
  ScriptedOrigin slowOrigin(s);
  ASSERT_TRUE(smallOrigin.ok() && largeOrigin.ok() && slowOrigin.ok());
  const std::vector<const ScriptedOrigin*> origins = {&smallOrigin, &largeOrigin, &slowOrigin};
  const std::vector<const std::string*> bodies = {&small, &large, &slow};

  // More browsers than the store has entries: the rest are refused.
  const auto started = std::chrono::steady_clock::now();
  const Wave first = browseAtOnce(program.port(), 500, origins, bodies, "a");
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_GT(first.complete, 0);
  expectSettled("after the load");
  const auto drained = std::chrono::steady_clock::now();
  using Ms = std::chrono::milliseconds;
  std::printf("[ load ] 500 at once: %d complete, %d closed early, all answered in %lld ms, drained %lld ms later, "
              "peak RSS %ld kB\n",
              first.complete, first.closedEarly,
              static_cast<long long>(std::chrono::duration_cast<Ms>(answered - started).count()),
              static_cast<long long>(std::chrono::duration_cast<Ms>(drained - answered).count()), program.peakRssKb());
  // Generous: every large body at once would be about 600 MB.
  EXPECT_LT(program.peakRssKb(), 1000L * 1024);
}

// A page with something for every filter on, in every chunk: scripts,
// blinking text, links, images and tables, about 200 KB. Its links
// lead to a host no name lookup finds.
std::string filteredPage() {
  std::string page = "<!DOCTYPE html><html><head><title>Load</title></head><body onload=\"start()\">";
  for (int i = 0; page.size() < 200000; ++i) {
    const std::string n = std::to_string(i);
    page += "<p>Paragraph " + n + " <blink>new</blink> <a href=\"http://elsewhere.invalid/next" + n + ".html\">next " + n +
            "</a> <img src=\"/pic" + n + ".gif\" width=10 height=10>";
    page += "<script>if (a < b) { document.write('<b>" + n + "</b>'); }</script>";
    page += "<table><tr><td class=\"c" + n + "\">cell</td></tr></table></p>\n";
  }
  return page + "</body></html>";
}

// Many pages scanned at once come out exactly as one scanned alone: each
// writer scans its own page, none sees or changes another's.
TEST_F(LoadFaultE2E, PagesScannedAtOnceComeOutAsOneScannedAlone) {
  const std::string page = filteredPage();
  OriginScript s;
  s.response = head(page.size(), "text/html") + page;
  ScriptedOrigin origin(s);
  ASSERT_TRUE(origin.ok());
  const std::string pagePath = "/dir/page.html";
  const test::Response alone = test::splitResponse(test::exchange(program.port(), get(origin, pagePath), 30000).received);
  ASSERT_TRUE(alone.hasHead);
  ASSERT_GT(alone.body.size(), 100000u);
  ASSERT_NE(alone.body, page) << "nothing on the page was filtered";

  // Each browser asks with its own query, so that every page is an entry of
  // its own and scanned by its own writer.
  constexpr int kBrowsers = 40;
  std::vector<test::Exchange> results(kBrowsers);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kBrowsers; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      results[size_t(i)] = test::exchange(program.port(), get(origin, pagePath + "?" + std::to_string(i)), 60000);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  int same = 0;
  for (int i = 0; i < kBrowsers; ++i) {
    const test::Response got = test::splitResponse(results[size_t(i)].received);
    EXPECT_TRUE(got.body == alone.body) << "browser " << i << " got " << got.body.size() << " bytes, not the "
                                        << alone.body.size() << " of the page scanned alone";
    same += got.body == alone.body ? 1 : 0;
  }
  EXPECT_EQ(same, kBrowsers);
  expectSettled("after the pages");
  // Every link of the pages leads to a host no lookup finds, so each page's
  // prefetches fail at once. Failed prefetches must not fill the store:
  // the browser after them is served.
  OriginScript small;
  small.response = head(5) + "hello";
  ScriptedOrigin after(small);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(test::splitResponse(test::exchange(program.port(), get(after, "/after"), 30000).received).body, "hello");
}

// ---- origin faults ----------------------------------------------------------

struct OriginFault {
  const char* name;
  OriginScript script;
  int browserWaitMs;
  // What the browser must have received: a check on the bytes and whether
  // the proxy closed; returns an empty text or what was wrong.
  std::function<std::string(const test::Exchange&)> check;
  int connections = 1;  // the origin connections the proxy makes
};

TEST_F(ScaledFaultE2E, OriginFaultsEndInAClosedConnectionWithNothingLeft) {
  const std::string body = pattern(200000, 4);
  auto prefixOf = [](const std::string& whole, const std::string& part) {
    return whole.compare(0, part.size(), part) == 0;
  };
  std::vector<OriginFault> cases;
  {
    OriginScript s;  // a reset half way through the body
    s.response = head(body.size()) + body.substr(0, body.size() / 2);
    s.answerDelayMs = 0;
    s.resetAtEnd = true;
    cases.push_back({"reset in the body", s, 20000, [&](const test::Exchange& x) -> std::string {
                       const auto r = test::splitResponse(x.received);
                       if (!x.closed) return "left open";
                       if (r.body.size() >= body.size()) return "a whole body from a cut one";
                       if (!prefixOf(body, r.body)) return "wrong bytes";
                       return "";
                     }});
  }
  {
    OriginScript s;  // closes as soon as the request is in
    cases.push_back({"close before the headers", s, 20000, [](const test::Exchange& x) -> std::string {
                       if (!x.closed) return "left open";
                       // The request went out four times; then the program's own explanation.
                       const auto r = test::splitResponse(x.received);
                       if (!r.hasHead || r.head.rfind("HTTP/1.0 ", 0) != 0) return "no error page";
                       if (r.head.find("text/html") == std::string::npos) return "not a page";
                       return "";
                     }, 4});
  }
  {
    OriginScript s;  // garbage where the status line belongs
    s.response = "\x01\x02 this is no status line\r\n\r\n<garbage>";
    cases.push_back({"garbage status line", s, 20000, [s](const test::Exchange& x) -> std::string {
                       if (!x.closed) return "left open";
                       // Not HTTP: passed on as it came, once it has ended.
                       if (x.received != s.response) return "changed bytes";
                       return "";
                     }});
  }
  {
    OriginScript s;  // promises more than it sends, then closes
    s.response = head(body.size()) + body.substr(0, 1000);
    cases.push_back({"short body", s, 20000, [&](const test::Exchange& x) -> std::string {
                       const auto r = test::splitResponse(x.received);
                       if (!x.closed) return "left open";
                       if (r.body != body.substr(0, 1000)) return "body of " + std::to_string(r.body.size());
                       return "";
                     }});
  }
  {
    OriginScript s;  // a header block that never ends: 8 MB of header lines, then it waits
    std::string lines = "HTTP/1.0 200 OK\r\n";
    while (lines.size() < (8u << 20)) lines += "X-Filler: " + std::string(100, 'f') + "\r\n";
    s.response = lines;
    s.holdOpen = true;
    cases.push_back({"header block without end", s, 20000, [](const test::Exchange& x) -> std::string {
                       if (!x.closed) return "left open";
                       if (!x.received.empty()) return "bytes of an unfinished header block";
                       return "";
                     }});
  }
  {
    OriginScript s;  // takes the request and never answers
    s.holdOpen = true;
    cases.push_back({"never answers", s, 3000, [](const test::Exchange& x) -> std::string {
                       // The proxy waits as long as its browser does; this one gives up.
                       if (x.closed) return "closed while the server may still answer";
                       if (!x.received.empty()) return "bytes from nowhere: " + x.received;
                       return "";
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOrigin origin(c.script);
    ASSERT_TRUE(origin.ok());
    const test::Exchange x = test::exchange(program.port(), get(origin, "/fault"), c.browserWaitMs);
    ASSERT_TRUE(x.connected);
    std::printf("[ %s ] %zu bytes, %s: %s\n", c.name, x.received.size(), x.closed ? "closed" : "open",
                x.received.substr(0, 160).c_str());
    EXPECT_EQ(c.check(x), "") << x.received.substr(0, 300);
    // The browser has gone (it gave up, or it was closed): so has everything.
    expectSettled(c.name);
    EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return origin.finished() == origin.accepted(); }, kSettleMs))
        << "the proxy still holds a connection to the origin";
    EXPECT_EQ(origin.accepted(), c.connections);
  }
}

// Bytes that no browser can be shown yet are not gathered without end: a
// header line that never ends is given up, and the browser sees its
// connection closed.
TEST_F(ScaledFaultE2E, EndlessUnreadableResponsesAreGivenUp) {
  constexpr uint64_t kEndless = 1ull << 30;
  struct Case {
    const char* name;
    std::string start;
  } cases[] = {
      {"header line without end", "HTTP/1.0 200 OK\r\nX-Endless: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OriginScript s;
    s.response = c.start;
    s.streamBytes = kEndless;
    ScriptedOrigin origin(s);
    const long before = program.peakRssKb();
    const test::Exchange x = test::exchange(program.port(), get(origin, "/endless"), 20000);
    std::printf("[ %s ] %zu bytes, %s; peak RSS %ld kB before, %ld kB after\n", c.name, x.received.size(),
                x.closed ? "closed" : "open", before, program.peakRssKb());
    EXPECT_TRUE(x.closed);
    EXPECT_EQ(x.received, "");
    EXPECT_LT(program.peakRssKb() - before, 64L * 1024);
    EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return origin.finished() == 1; }, kSettleMs))
        << "the origin connection is still held";
    expectSettled(c.name);
    EXPECT_EQ(program.output().find("Error: "), std::string::npos) << program.output();
  }
}

// An endless answer that is not HTTP (an HTTP/0.9 server, say) has no
// header block to wait for: it streams to the browser as it comes, in flat
// memory, and stops when the browser goes.
TEST_F(ScaledFaultE2E, EndlessAnswerThatIsNotHttpStreamsAsItComes) {
  OriginScript s;
  s.response = "ICY 200 OK\r\n";
  s.streamBytes = 1ull << 30;
  ScriptedOrigin origin(s);
  const long before = program.peakRssKb();
  {
    RawBrowser b(program.port());
    ASSERT_TRUE(b.connected());
    ASSERT_TRUE(b.send(get(origin, "/endless")));
    const std::string got = b.read(20000, 4u << 20);
    ASSERT_GE(got.size(), 4u << 20) << "the bytes did not flow";
    EXPECT_EQ(got.substr(0, s.response.size()), s.response);
    EXPECT_EQ(got[s.response.size() + 1000], test::streamByte(1000));
    EXPECT_FALSE(b.closedByPeer());
  }
  EXPECT_LT(program.peakRssKb() - before, 64L * 1024);
  EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return origin.finished() == 1; }, kSettleMs))
      << "the origin connection is still held after the browser left";
  expectSettled("not HTTP");
}

TEST_F(LoadFaultE2E, HugeBodyToABrowserThatStopsReadingOrLeavesIsNotHeldInMemory) {
  constexpr uint64_t kGigabyte = 1ull << 30;
  for (bool stalls : {true, false}) {
    SCOPED_TRACE(stalls ? "the browser stops reading, then goes" : "the browser goes while reading");
    OriginScript s;
    s.response = head(kGigabyte);
    s.streamBytes = kGigabyte;
    ScriptedOrigin origin(s);
    ASSERT_TRUE(origin.ok());
    const long before = program.peakRssKb();
    {
      RawBrowser b(program.port());
      ASSERT_TRUE(b.connected());
      ASSERT_TRUE(b.send(get(origin, "/huge.bin")));
      const std::string first = b.read(20000, 8u << 20);
      const auto r = test::splitResponse(first);
      ASSERT_TRUE(r.hasHead) << first.substr(0, 200);
      EXPECT_NE(r.head.find("Content-Length: 1073741824\r\n"), std::string::npos) << r.head;
      size_t wrong = r.body.size();
      for (size_t i = 0; i < r.body.size() && wrong == r.body.size(); ++i)
        if (r.body[i] != test::streamByte(i)) wrong = i;
      EXPECT_EQ(wrong, r.body.size()) << "a wrong byte";
      if (stalls) std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      std::printf("[ huge ] peak RSS %ld kB before, %ld kB at the browser's end\n", before, program.peakRssKb());
      EXPECT_LT(program.peakRssKb() - before, 64L * 1024);
      b.close(!stalls);  // goes away, in the second round with a reset
    }
    EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return origin.finished() == 1; }, kSettleMs))
        << "the origin connection is still held";
    expectSettled("after the browser left");
    EXPECT_LT(program.peakRssKb() - before, 64L * 1024);
    // A browser that leaves is no error of the program's: no message for it.
    EXPECT_EQ(program.output().find("Error: "), std::string::npos) << program.output();
  }
}

// ---- browser faults ---------------------------------------------------------

TEST_F(ScaledFaultE2E, TricklingRequestIsDroppedAtTheRequestTimeLimit) {
  ScriptedOrigin origin(OriginScript{});
  const std::string request = get(origin, "/slow", "X-Slow: " + std::string(400, 's') + "\r\n");
  RawBrowser b(program.port());
  ASSERT_TRUE(b.connected());
  // One byte per second of the program's clock; the request would take
  // minutes to complete.
  const auto perByte = std::chrono::microseconds(static_cast<long>(1e6 * kFastScale));
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (sent < request.size() - 1 && b.send(request.substr(sent, 1), 1000)) {
    ++sent;
    b.read(0);
    if (b.closedByPeer()) break;
    std::this_thread::sleep_for(perByte);
  }
  if (!b.closedByPeer()) b.read(2000);
  const double programSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFastScale;
  EXPECT_TRUE(b.closedByPeer());
  // Dropped after 240 waits of a quarter second that saw nothing: with a
  // byte every second that is between 60 and 80 of the program's seconds.
  EXPECT_GE(programSeconds, 55) << sent << " bytes sent";
  EXPECT_LT(sent, request.size() - 1);
  EXPECT_EQ(origin.accepted(), 0);
  b.close();
  expectSettled("after the trickle");
}

// A request has no size limit of its own: a very long request line and very
// large headers go to the server whole, and its answer comes back.
TEST_F(LoadFaultE2E, OversizedRequestsAreServedWhole) {
  const std::string body = "fine";
  OriginScript s;
  s.response = head(body.size(), "text/plain") + body;
  ScriptedOrigin origin(s);
  const std::string longPath = "/" + std::string(100 * 1024, 'p');
  const std::string bigHeader = "X-Big: " + std::string(1u << 20, 'h') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string reachesOrigin;
  } cases[] = {
      {"request line of 100 kB", get(origin, longPath), "GET " + longPath + " HTTP/1.0\r\n"},
      {"headers of 1 MB", get(origin, "/big-headers", bigHeader), bigHeader},
  };
  const long before = program.peakRssKb();
  for (int i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const test::Exchange x = test::exchange(program.port(), c.request, 30000);
    ASSERT_TRUE(x.connected);
    EXPECT_TRUE(x.closed);
    EXPECT_EQ(test::splitResponse(x.received).body, body) << x.received.substr(0, 300);
    ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return origin.finished() == i + 1; }));
    EXPECT_NE(origin.received(i).find(c.reachesOrigin), std::string::npos);
    expectSettled(c.name);
  }
  std::printf("[ big requests ] peak RSS %ld kB before, %ld kB after\n", before, program.peakRssKb());
  EXPECT_LT(program.peakRssKb() - before, 200L * 1024);
}

TEST_F(ScaledFaultE2E, BrowserThatLeavesWhileTheConnectWaitsLeavesNothing) {
  test::StalledListener stalled;
  ASSERT_TRUE(stalled.ok());
  for (bool reset : {false, true}) {
    RawBrowser b(program.port());
    ASSERT_TRUE(b.connected());
    ASSERT_TRUE(b.send("GET http://127.0.0.1:" + std::to_string(stalled.port()) + "/wait HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(b.read(300), "");  // the connect is still in progress
    b.close(reset);
    expectSettled(reset ? "after a reset" : "after a close");
  }
}

// A browser that leaves while its server's name is being looked up leaves
// nothing once the lookup ends; one that stays gets its page.
TEST_F(SlowLookupE2E, BrowserThatLeavesWhileTheLookupWaitsLeavesNothing) {
  ASSERT_NE(hosts, "/dev/null");
  const std::string body = pattern(4000, 5);
  OriginScript s;
  s.response = head(body.size()) + body;
  ScriptedOrigin origin(s);
  const std::string names = "127.0.0.1 leaves.test stays.test\n";
  auto request = [&](const char* host) {
    return "GET http://" + std::string(host) + ":" + std::to_string(origin.port()) + "/page HTTP/1.0\r\n\r\n";
  };
  {
    RawBrowser b(program.port());
    ASSERT_TRUE(b.send(request("leaves.test")));
    EXPECT_EQ(b.read(500), "");  // the lookup waits
    b.close();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(answerLookup(names));
  expectSettled("after the abandoned lookup");
  EXPECT_EQ(origin.accepted(), 0);  // nobody wanted the page any more
  {
    RawBrowser b(program.port());
    ASSERT_TRUE(b.send(request("stays.test")));
    EXPECT_EQ(b.read(500), "");
    EXPECT_TRUE(answerLookup(names));
    const auto r = test::splitResponse(b.read(20000));
    EXPECT_TRUE(b.closedByPeer());
    EXPECT_TRUE(r.body == body) << r.body.size() << " bytes";
  }
  expectSettled("after the answered lookup");
}

TEST_F(LoadFaultE2E, ConnectToAClosedPortClosesTheBrowserConnection) {
  int closedPort;
  {
    ScriptedOrigin gone(OriginScript{});
    closedPort = gone.port();
    gone.stopListening();
  }
  RawBrowser b(program.port());
  ASSERT_TRUE(b.connected());
  ASSERT_TRUE(b.send("CONNECT 127.0.0.1:" + std::to_string(closedPort) + " HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(b.read(20000), "");  // no "200" for a tunnel that never was
  EXPECT_TRUE(b.closedByPeer());
  b.close();
  expectSettled("after the refused tunnel");
}

}  // namespace
}  // namespace qv
