// readAll on real loopback connections: a reply read until the server
// closes (in blocks, the progress told after each), an empty reply and a
// reset as nothing, a silence cut by the (scaled) 60-second wait, the limit
// that keeps what fits, and a stop that ends a wait at once.
#include "proxy/read_all.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "support/ports.h"

namespace qv::proxy {
namespace {

// The 60-second silence passes in 0.6 s.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

// A connected pair on 127.0.0.1: the test's "server" end writes, readAll
// reads the client end.
struct Pair {
  net::Socket client = net::kInvalidSocket;
  net::Socket server = net::kInvalidSocket;
  Pair() {
    int port = 0;
    const int l = test::listenLoopback(1, false, &port);
    EXPECT_GE(l, 0);
    client = net::createTcp();
    EXPECT_EQ(net::connectStart(client, {net::kLoopbackAddress, static_cast<uint16_t>(port)}),
              net::ConnectResult::Connected);
    server = net::accept(l, nullptr);
    EXPECT_NE(server, net::kInvalidSocket);
    net::close(l);
  }
  ~Pair() {
    if (client != net::kInvalidSocket) net::close(client);
    if (server != net::kInvalidSocket) net::close(server);
  }
  void closeServer() {
    net::close(server);
    server = net::kInvalidSocket;
  }
  void send(const std::string& bytes) { ASSERT_EQ(net::send(server, bytes.data(), bytes.size()), long(bytes.size())); }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(ReadAll, ReadsUntilTheServerClosesAndTellsTheTotalAfterEachBlock) {
  ASSERT_EQ(kScaled, 0);
  Pair p;
  const std::string reply = pattern(25000);  // past two growth steps
  std::thread writer([&] {
    p.send(reply);
    p.closeServer();
  });
  std::vector<size_t> totals;
  ReadAllOptions o;
  o.progress = [&](size_t total) { totals.push_back(total); };
  const ReadAllResult r = readAll(p.client, o);
  writer.join();
  EXPECT_EQ(r.end, ReadEnd::Closed);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.bytes, reply);
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.back(), reply.size());
  EXPECT_GE(totals.size(), reply.size() / kReadAllBlock);  // 1024 bytes at a time at most
  for (size_t i = 1; i < totals.size(); ++i) {
    EXPECT_GT(totals[i], totals[i - 1]);
    EXPECT_LE(totals[i] - totals[i - 1], kReadAllBlock);
  }
}

TEST(ReadAll, ANonBlockingSocketReadsTheSame) {
  Pair p;
  ASSERT_TRUE(net::setBlocking(p.client, false));
  std::thread writer([&] {
    p.send("first part, ");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.send("second part");
    p.closeServer();
  });
  const ReadAllResult r = readAll(p.client);
  writer.join();
  EXPECT_EQ(r.end, ReadEnd::Closed);
  EXPECT_EQ(r.bytes, "first part, second part");
}

TEST(ReadAll, AnEmptyReplyIsNothing) {
  Pair p;
  p.closeServer();
  const ReadAllResult r = readAll(p.client);
  EXPECT_EQ(r.end, ReadEnd::Closed);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.bytes.empty());
}

TEST(ReadAll, AReceiveErrorDiscardsWhatWasRead) {
  Pair p;
  p.send("some bytes");
  const ReadAllResult first = [&] {
    ReadAllOptions o;
    o.limit = 4;  // keeps four, drops the rest of the block
    return readAll(p.client, o);
  }();
  EXPECT_EQ(first.end, ReadEnd::Limit);
  EXPECT_EQ(first.bytes, "some");
  // The server resets the connection: what it sent before is dropped.
  ASSERT_TRUE(net::setLinger(p.server, true, 0));
  p.closeServer();
  const ReadAllResult r = readAll(p.client);
  EXPECT_EQ(r.end, ReadEnd::Failed);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.bytes.empty());
}

TEST(ReadAll, SilenceOfTheScaledSixtySecondsIsNothing) {
  ASSERT_DOUBLE_EQ(clock::timeScale(), 0.01);
  for (bool stoppable : {false, true}) {
    SCOPED_TRACE(stoppable ? "in slices" : "in one wait");
    Pair p;
    p.send("part of a reply");
    ReadAllOptions o;
    if (stoppable) o.stopped = [] { return false; };
    const auto start = std::chrono::steady_clock::now();
    const ReadAllResult r = readAll(p.client, o);
    const auto real = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.end, ReadEnd::Silence);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_GE(real, std::chrono::milliseconds(500));  // 60 s at 0.01, give or take a tick
    EXPECT_LT(real, std::chrono::seconds(10));
  }
}

TEST(ReadAll, MoreThanTheLimitKeepsWhatFitsAndStopsReading) {
  Pair p;
  const std::string reply = pattern(5000);
  p.send(reply);  // and the server keeps the connection open
  ReadAllOptions o;
  o.limit = 3000;
  std::vector<size_t> totals;
  o.progress = [&](size_t total) { totals.push_back(total); };
  const ReadAllResult r = readAll(p.client, o);
  EXPECT_EQ(r.end, ReadEnd::Limit);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.bytes, reply.substr(0, 3000));
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.back(), 3000u);
}

TEST(ReadAll, ExactlyTheLimitAndAClosedConnectionIsWhole) {
  Pair p;
  const std::string reply = pattern(2048);
  p.send(reply);
  p.closeServer();
  ReadAllOptions o;
  o.limit = 2048;
  const ReadAllResult r = readAll(p.client, o);
  EXPECT_EQ(r.end, ReadEnd::Closed);
  EXPECT_EQ(r.bytes, reply);
}

TEST(ReadAll, TheDefaultLimitIsOneMebibyte) {
  EXPECT_EQ(ReadAllOptions().limit, 1048576u);
  EXPECT_EQ(ReadAllOptions().silenceMs, 60000u);
  Pair p;
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    const std::string chunk = pattern(65536);
    // Far more than the limit; stops once the reader has closed its end.
    for (int i = 0; i < 40 && writing; ++i)
      if (net::send(p.server, chunk.data(), chunk.size()) <= 0) break;
  });
  const ReadAllResult r = readAll(p.client);
  EXPECT_EQ(r.end, ReadEnd::Limit);
  EXPECT_EQ(r.bytes.size(), kReadAllLimit);
  writing = false;
  net::close(p.client);
  p.client = net::kInvalidSocket;
  writer.join();
}

TEST(ReadAll, AStopEndsTheWaitWithNothing) {
  Pair p;
  p.send("half a reply");
  std::atomic<bool> stop{false};
  ReadAllOptions o;
  o.silenceMs = 3600000;  // an hour: only the stop can end it
  o.stopped = [&] { return stop.load(); };
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const ReadAllResult r = readAll(p.client, o);
  stopper.join();
  EXPECT_EQ(r.end, ReadEnd::Stopped);
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ReadAll, AFailedWaitIsNothing) {
  const ReadAllResult r = readAll(net::kInvalidSocket);
  EXPECT_EQ(r.end, ReadEnd::Failed);
  EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace qv::proxy
