// Integration tests for the sockets layer on real sockets, all on 127.0.0.1:
// listening, accepting and moving data, connect outcomes, timed waits, the
// ways a connection ends (orderly, reset, half-closed, graceful) and port
// reuse. Every wait is bounded, so a fault fails a test instead of hanging it.
#include "platform/net.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"

namespace qv::net {
namespace {

using namespace std::chrono_literals;

// Generous bound for "this will happen": about ten real seconds whatever the
// time scale, so only a hang trips it.
const uint32_t kEventually = static_cast<uint32_t>(std::min(4.0e9, 10000.0 / clock::timeScale()));

// Closes the socket it holds when it goes.
class Owned {
 public:
  // Takes over the socket: from here on this object closes it, and the caller must not. The
  // default holds nothing.
  explicit Owned(Socket s = kInvalidSocket) : s_(s) {}
  ~Owned() { reset(); }
  // The source is left with kInvalidSocket, so its destructor closes nothing and the descriptor is
  // closed once.
  Owned(Owned&& o) noexcept : s_(std::exchange(o.s_, kInvalidSocket)) {}
  Owned& operator=(Owned&& o) noexcept {
    // Without this test, moving an object onto itself would close its socket and then keep the
    // invalid value.
    if (this != &o) {
      reset();
      s_ = std::exchange(o.s_, kInvalidSocket);
    }
    return *this;
  }
  Socket get() const { return s_; }
  // Gives the socket up without closing it. Tests that check the result of close or gracefulClose
  // pass it on this way, so the destructor does not close the same number again.
  Socket release() { return std::exchange(s_, kInvalidSocket); }
  void reset() {
    if (s_ != kInvalidSocket) net::close(s_);
    // Clearing the value makes a second reset harmless. Otherwise it might close an unrelated
    // socket that had meanwhile been given the same number.
    s_ = kInvalidSocket;
  }

 private:
  Socket s_;
};

// A listener on 127.0.0.1 on a port of the system's choosing.
Owned listenLoopback(bool reuse = false) {
  Owned l(createTcp());
  EXPECT_NE(l.get(), kInvalidSocket) << errorName(lastErrorKind());
  // The option is consulted by bind, so it has to be set before it.
  if (reuse) {
    EXPECT_TRUE(setReuseAddr(l.get(), true));
  }
  // Port 0 lets the system pick a free port, so tests running side by side do not collide;
  // addressOf reads the choice back.
  EXPECT_TRUE(bind(l.get(), {kLoopbackAddress, 0})) << errorName(lastErrorKind());
  EXPECT_TRUE(listen(l.get(), 8)) << errorName(lastErrorKind());
  return l;
}

SockAddr addressOf(Socket listener) { return {kLoopbackAddress, localAddress(listener).port}; }

struct Pair {
  Owned client;
  Owned server;
};

// A blocking connection through `listener`.
Pair connectedPair(Socket listener) {
  Pair p;
  p.client = Owned(createTcp());
  // A blocking connect finishes here although accept has not been called yet: the kernel completes
  // the handshake and queues the connection on the listener. That is why one thread can play both
  // sides.
  EXPECT_EQ(connectStart(p.client.get(), addressOf(listener)), ConnectResult::Connected)
      << errorName(lastErrorKind());
  // accept on a blocking listener has no time limit of its own, so the bounded wait goes first.
  EXPECT_EQ(waitReadable(listener, kEventually), Wait::Ready);
  p.server = Owned(accept(listener, nullptr));
  EXPECT_NE(p.server.get(), kInvalidSocket) << errorName(lastErrorKind());
  return p;
}

// Receives until n bytes have come, the stream ends or fails, or nothing
// arrives for a long while.
std::string recvUpTo(Socket s, size_t n) {
  std::string out;
  std::vector<char> buf(65536);
  while (out.size() < n) {
    if (waitReadable(s, kEventually) != Wait::Ready) break;
    // Asking for no more than is still missing leaves any later bytes in the socket for the next
    // call.
    const long got = recv(s, buf.data(), std::min(buf.size(), n - out.size()));
    // End of stream, an error and a timeout all return what has come so far, so callers notice
    // them by comparing the text.
    if (got <= 0) break;
    out.append(buf.data(), static_cast<size_t>(got));
  }
  return out;
}

// Receives everything up to the end of the stream; returns the last recv
// result (0 end-of-stream, -1 failure) or -2 when nothing came for too long.
long recvToEnd(Socket s, std::string* got) {
  std::vector<char> buf(65536);
  for (;;) {
    // -2 lies outside what recv returns, so a test can tell silence from a reset.
    if (waitReadable(s, kEventually) != Wait::Ready) return -2;
    const long n = recv(s, buf.data(), buf.size());
    if (n <= 0) return n;
    got->append(buf.data(), static_cast<size_t>(n));
  }
}

// i * 7 alone repeats every 256 bytes; adding i / 251 shifts the later rounds. Byte 0 is 0, but
// byte 256 is (1792 + 1) % 256 = 1, so a lost or swapped block of 256 bytes shows up.
char patternByte(size_t i) { return static_cast<char>((i * 7 + i / 251) % 256); }

// The bytes depend on their place in the whole stream, so pieces made with consecutive from values
// join into the same text as one large call.
std::string pattern(size_t from, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = patternByte(from + i);
  return s;
}

// Sends from `s` without blocking until the connection's buffers are full
// (the peer is not reading); returns what was sent.
std::string fillBuffers(Socket s) {
  EXPECT_TRUE(setBlocking(s, false));
  std::string sent;
  // Stops at 256 MiB in case the socket never reports full, so the loop is bounded.
  while (sent.size() < (256u << 20)) {
    // Each chunk starts where the accepted bytes end. After a partial send the unsent tail is
    // simply generated again, so the stream has no gap and no repeat.
    const std::string chunk = pattern(sent.size(), 65536);
    const long n = send(s, chunk.data(), chunk.size());
    if (n < 0) {
      EXPECT_EQ(lastErrorKind(), Error::WouldBlock);
      break;
    }
    // Only the n bytes the socket took count as sent.
    sent.append(chunk, 0, static_cast<size_t>(n));
  }
  EXPECT_TRUE(setBlocking(s, true));
  return sent;
}

// Waits until n bytes sent by the peer have all arrived at s, unread.
bool waitUnread(Socket s, size_t n) {
  std::vector<char> buf(n);
  // waitReadable returns at once when even a single byte is there, so it cannot bound the wait for
  // all n. This deadline does, and the short sleep below keeps the loop from spinning.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < limit) {
    if (waitReadable(s, kEventually) != Wait::Ready) return false;
    // Peeking leaves the bytes queued, which is what callers need: they go on to test a socket
    // with unread data. n has to fit in the receive buffer, or the count is never reached.
    if (peek(s, buf.data(), n) == static_cast<long>(n)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

bool isCloseOnExec(Socket s) {
  const int flags = ::fcntl(s, F_GETFD);
  // A failed fcntl returns -1, which has all bits set and would look like the flag being on, so
  // the sign is checked first.
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

bool isNonBlocking(Socket s) {
  // O_NONBLOCK is a file status flag, read with F_GETFL; close-on-exec belongs to the descriptor
  // and needs F_GETFD.
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// ---- sockets and data ----

TEST(NetSocketTest, ListensAcceptsAndCarriesDataBothWays) {
  Owned listener = listenLoopback();
  const SockAddr bound = localAddress(listener.get());
  EXPECT_EQ(bound.ip, kLoopbackAddress);
  ASSERT_NE(bound.port, 0);

  Owned client(createTcp());
  ASSERT_EQ(connectStart(client.get(), bound), ConnectResult::Connected) << errorName(lastErrorKind());
  ASSERT_EQ(waitReadable(listener.get(), kEventually), Wait::Ready);
  SockAddr peer;
  Owned server(accept(listener.get(), &peer));
  ASSERT_NE(server.get(), kInvalidSocket) << errorName(lastErrorKind());
  // The checks from here on compare both ends: what accept reports as the peer must be the
  // client's own address, and each side's peer must be the other side's local address.
  EXPECT_EQ(peer, localAddress(client.get()));
  EXPECT_TRUE(isLoopbackPeer(peer.ip));
  EXPECT_EQ(localAddress(server.get()), bound);
  EXPECT_EQ(peerAddress(server.get()), peer);
  EXPECT_EQ(peerAddress(client.get()), bound);
  EXPECT_EQ(peerAddress(listener.get()), SockAddr{});  // a listener has no peer

  ASSERT_EQ(send(client.get(), "hello", 5), 5);
  ASSERT_EQ(waitReadable(server.get(), kEventually), Wait::Ready);
  char buf[16] = {};
  ASSERT_TRUE(setBlocking(server.get(), false));  // a faulty peek fails instead of hanging
  // Peeking leaves the bytes in place, however often and however much.
  for (int round = 0; round < 2; ++round) {
    // Wiped before each round so that the second comparison cannot pass on bytes left by the
    // first.
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(peek(server.get(), buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
  }
  ASSERT_EQ(peek(server.get(), buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "hel");
  // All five bytes are still there after three peeks.
  EXPECT_EQ(recvUpTo(server.get(), 5), "hello");

  ASSERT_EQ(send(server.get(), "world!", 6), 6);
  EXPECT_EQ(recvUpTo(client.get(), 6), "world!");
}

TEST(NetSocketTest, BlockingSendTakesEverything) {
  Owned listener = listenLoopback();
  Pair p = connectedPair(listener.get());
  const size_t kSize = 8u << 20;  // well beyond what the socket buffers hold
  const std::string data = pattern(0, kSize);
  std::string received;
  // The reader must run alongside the send: once the buffers are full, a blocking send waits for
  // someone to read. received belongs to that thread until the join.
  std::thread reader([&] { received = recvUpTo(p.server.get(), kSize); });
  const long sent = send(p.client.get(), data.data(), data.size());
  reader.join();
  EXPECT_EQ(sent, static_cast<long>(kSize)) << errorName(lastErrorKind());
  EXPECT_EQ(received.size(), kSize);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 8 MiB.
  EXPECT_TRUE(received == data) << "bytes arrived changed or out of order";
}

// An empty handler and not SIG_IGN, because an ignored signal does not interrupt a blocked call.
void ignoreSignal(int) {}

TEST(NetSocketTest, ABlockingSendInterruptedBySignalsStillTakesEverything) {
  Owned listener = listenLoopback();
  Pair p = connectedPair(listener.get());
  const auto previous = std::signal(SIGUSR1, ignoreSignal);
  const size_t kSize = 8u << 20;
  const std::string data = pattern(0, kSize);
  std::atomic<bool> done{false};
  long sent = 0;
  std::thread sender([&] {
    // A system send interrupted after taking some bytes returns a short count, so the full size
    // can only come back if the wrapper carries on with the rest.
    sent = send(p.client.get(), data.data(), data.size());
    done = true;
  });
  // Interrupt the sender while it is blocked on full buffers, then read.
  for (int i = 0; i < 20 && !done; ++i) {
    // At most 20 rounds of 5 ms, about 100 ms with no reader running, so the sender has time to
    // fill the buffers and block.
    std::this_thread::sleep_for(5ms);
    ::pthread_kill(sender.native_handle(), SIGUSR1);
  }
  std::string received;
  std::thread reader([&] { received = recvUpTo(p.server.get(), kSize); });
  // The signals go on while the data drains, which also hits sends that are partly done. The
  // thread is not joined until afterwards, so its handle stays valid here even once it has
  // finished.
  while (!done) {
    ::pthread_kill(sender.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(1ms);
  }
  sender.join();
  reader.join();
  // Restored only after the sender has been joined: with the default action back in place, a late
  // SIGUSR1 would end the whole process.
  std::signal(SIGUSR1, previous);
  EXPECT_EQ(sent, static_cast<long>(kSize)) << errorName(lastErrorKind());
  EXPECT_TRUE(received == data) << "got " << received.size() << " bytes";
}

TEST(NetSocketTest, SocketsAreCloseOnExec) {
  Owned listener = listenLoopback();
  EXPECT_TRUE(isCloseOnExec(listener.get()));
  // Covers both origins of a socket, createTcp for the client and accept for the server, since
  // each has to set the flag itself.
  Pair p = connectedPair(listener.get());
  EXPECT_TRUE(isCloseOnExec(p.client.get()));
  EXPECT_TRUE(isCloseOnExec(p.server.get()));
}

TEST(NetSocketTest, AcceptedSocketsTakeTheListenersBlockingMode) {
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking listener" : "non-blocking listener");
    Owned listener = listenLoopback();
    ASSERT_TRUE(setBlocking(listener.get(), blocking));
    EXPECT_EQ(isNonBlocking(listener.get()), !blocking);
    if (!blocking) {
      // Nobody has connected yet. Only the non-blocking listener can be asked this, as a blocking
      // one would wait here for good.
      EXPECT_EQ(accept(listener.get(), nullptr), kInvalidSocket);
      EXPECT_EQ(lastErrorKind(), Error::WouldBlock);
    }
    Owned client(createTcp());
    // The client stays blocking in both rounds, so the connection is complete before accept is
    // tried.
    ASSERT_EQ(connectStart(client.get(), addressOf(listener.get())), ConnectResult::Connected);
    ASSERT_EQ(waitReadable(listener.get(), kEventually), Wait::Ready);
    Owned server(accept(listener.get(), nullptr));
    ASSERT_NE(server.get(), kInvalidSocket) << errorName(lastErrorKind());
    ASSERT_EQ(isNonBlocking(server.get()), !blocking);  // before a recv that would then hang
    if (!blocking) {
      char c;
      EXPECT_EQ(recv(server.get(), &c, 1), -1);
      EXPECT_EQ(lastErrorKind(), Error::WouldBlock);
    }
  }
}

TEST(NetSocketTest, NoDelaySwitchesNagleOffAndOn) {
  Owned s(createTcp());
  // Starts and ends with on, so both changes are seen, from on to off and back again.
  for (const bool on : {true, false, true}) {
    ASSERT_TRUE(setNoDelay(s.get(), on));
    int value = -1;
    socklen_t len = sizeof value;
    // Asks the kernel directly instead of relying on what setNoDelay returned.
    ASSERT_EQ(::getsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
    EXPECT_EQ(value != 0, on);
  }
}

TEST(NetSocketTest, CallsOnAnInvalidSocketFailCleanly) {
  const Socket bad = kInvalidSocket;
  char buf[4];
  struct Case {
    const char* what;
    // Returns true when the call reported failure in its own way, be it false, -1, kInvalidSocket,
    // an empty address or a Failed result.
    std::function<bool()> failed;
  };
  const Case cases[] = {
      {"bind", [&] { return !bind(bad, {kLoopbackAddress, 0}); }},
      {"listen", [&] { return !listen(bad, 1); }},
      {"accept", [&] { return accept(bad, nullptr) == kInvalidSocket; }},
      {"setReuseAddr", [&] { return !setReuseAddr(bad, true); }},
      {"setLinger", [&] { return !setLinger(bad, true, 0); }},
      {"setBlocking", [&] { return !setBlocking(bad, false); }},
      {"setNoDelay", [&] { return !setNoDelay(bad, true); }},
      {"close", [&] { return !close(bad); }},
      {"shutdownSend", [&] { return !shutdownSend(bad); }},
      {"gracefulClose", [&] { return !gracefulClose(bad, 0); }},
      {"localAddress", [&] { return localAddress(bad) == SockAddr{}; }},
      {"connectStart", [&] { return connectStart(bad, {kLoopbackAddress, 1}) == ConnectResult::Failed; }},
      {"send", [&] { return send(bad, "x", 1) == -1; }},
      {"recv", [&] { return recv(bad, buf, sizeof buf) == -1; }},
      {"peek", [&] { return peek(bad, buf, sizeof buf) == -1; }},
      {"waitReadable", [&] { return waitReadable(bad, 0) == Wait::Failed; }},
      {"waitWritable", [&] { return waitWritable(bad, 0) == Wait::Failed; }},
      {"waitException", [&] { return waitException(bad, 0) == Wait::Failed; }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.failed()) << c.what;
    // Read right after the call, before anything else can replace the error. Even calls whose
    // return value carries no reason, such as localAddress, must leave EBADF behind.
    EXPECT_EQ(lastError(), EBADF) << c.what;
  }
}

// ---- connecting ----

TEST(NetConnectTest, AClosedPortRefuses) {
  // Bound but not listening: the port stays ours and refuses connections.
  Owned holder(createTcp());
  ASSERT_TRUE(bind(holder.get(), {kLoopbackAddress, 0}));
  const SockAddr closed{kLoopbackAddress, localAddress(holder.get()).port};
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    Owned c(createTcp());
    ASSERT_TRUE(setBlocking(c.get(), blocking));
    const ConnectResult r = connectStart(c.get(), closed);
    // A non-blocking connect over loopback may be refused at once or only later, so both outcomes
    // are accepted; a blocking one has to fail right here.
    ASSERT_NE(r, ConnectResult::Connected);
    if (r == ConnectResult::Failed) {
      EXPECT_EQ(lastErrorKind(), Error::ConnectionRefused);
      continue;
    }
    ASSERT_FALSE(blocking) << "a blocking connect waits for the outcome";
    EXPECT_EQ(lastErrorKind(), Error::InProgress);
    // A refused attempt also makes the socket writable, so readiness alone does not mean
    // connected. The pending error read below gives the actual outcome.
    EXPECT_EQ(waitWritable(c.get(), kEventually), Wait::Ready);
    EXPECT_EQ(waitException(c.get(), kEventually), Wait::Ready);
    EXPECT_EQ(errorKind(pendingError(c.get())), Error::ConnectionRefused);
    EXPECT_EQ(pendingError(c.get()), 0) << "reading the error clears it";
  }
}

TEST(NetConnectTest, ANonBlockingConnectCompletes) {
  Owned listener = listenLoopback();
  Owned c(createTcp());
  ASSERT_TRUE(setBlocking(c.get(), false));
  const ConnectResult r = connectStart(c.get(), addressOf(listener.get()));
  ASSERT_NE(r, ConnectResult::Failed) << errorName(lastErrorKind());
  if (r == ConnectResult::InProgress) {
    EXPECT_EQ(lastErrorKind(), Error::InProgress);
    ASSERT_EQ(waitWritable(c.get(), kEventually), Wait::Ready);
  }
  // Writable only says that the attempt is over; an error of 0 says that it succeeded.
  EXPECT_EQ(pendingError(c.get()), 0);
  // A system connect on a finished attempt can report success the first time and "already
  // connected" after that. Asking twice makes sure that both come out as Connected.
  for (int again = 0; again < 2; ++again)
    EXPECT_EQ(connectStart(c.get(), addressOf(listener.get())), ConnectResult::Connected)
        << "asking again reports the finished attempt (" << again << ")";
  ASSERT_EQ(waitReadable(listener.get(), kEventually), Wait::Ready);
  Owned server(accept(listener.get(), nullptr));
  ASSERT_NE(server.get(), kInvalidSocket);
  ASSERT_EQ(send(c.get(), "ping", 4), 4);
  EXPECT_EQ(recvUpTo(server.get(), 4), "ping");
}

// ---- waiting ----

TEST(NetWaitTest, IdleSocketsTimeOut) {
  Owned listener = listenLoopback();
  Pair p = connectedPair(listener.get());
  struct Case {
    const char* what;
    Socket s;
    // The three waits share this signature, so one table can drive them all.
    Wait (*wait)(Socket, uint32_t);
  };
  const Case cases[] = {
      {"readable, idle connection", p.client.get(), waitReadable},
      {"readable, idle accepted connection", p.server.get(), waitReadable},
      {"exception, idle connection", p.client.get(), waitException},
      {"readable, listener with nobody connecting", listener.get(), waitReadable},
  };
  for (const Case& c : cases) {
    // 0 asks without waiting and 30 really waits; both must end the same way and leave TimedOut as
    // the last error.
    for (const uint32_t ms : {0u, 30u}) {
      EXPECT_EQ(c.wait(c.s, ms), Wait::TimedOut) << c.what << ", " << ms << " ms";
      EXPECT_EQ(lastErrorKind(), Error::TimedOut) << c.what << ", " << ms << " ms";
    }
  }
  EXPECT_EQ(waitWritable(p.client.get(), kEventually), Wait::Ready) << "an idle connection has room to send";
}

TEST(NetWaitTest, AnEndlessWaitWakesWhenDataArrives) {
  Owned listener = listenLoopback();
  Pair p = connectedPair(listener.get());
  std::thread sender([&] {
    // The pause makes it likely that the main thread is already waiting when the byte is sent, so
    // this is about waking up and not about finding data there.
    std::this_thread::sleep_for(50ms);
    send(p.server.get(), "!", 1);
  });
  EXPECT_EQ(waitReadable(p.client.get(), sync::kInfinite), Wait::Ready);
  sender.join();
  EXPECT_EQ(recvUpTo(p.client.get(), 1), "!");
}

TEST(NetWaitTest, WaitAnyReportsWhichSocketIsReady) {
  Owned listener = listenLoopback();
  Pair a = connectedPair(listener.get());
  Pair b = connectedPair(listener.get());
  PollItem items[2] = {{a.client.get(), kReadable, 0}, {b.client.get(), kReadable, 0}};
  EXPECT_EQ(waitAny(items, 2, 20), Wait::TimedOut) << "nothing has arrived on either";
  ASSERT_EQ(send(b.server.get(), "x", 1), 1);
  ASSERT_EQ(waitAny(items, 2, kEventually), Wait::Ready);
  // The socket with nothing to report must have no bits set, so a caller can go through the items
  // and serve only those that are ready.
  EXPECT_EQ(items[0].ready, 0u);
  EXPECT_EQ(items[1].ready, unsigned{kReadable});
  // A wish to write is answered by room to send; an item without wishes is skipped.
  PollItem write[2] = {{a.client.get(), kWritable, 0}, {kInvalidSocket, 0, 0}};
  ASSERT_EQ(waitAny(write, 2, kEventually), Wait::Ready);
  EXPECT_EQ(write[0].ready, unsigned{kWritable});
  // A peer that closed answers a read wish with its hang-up.
  ASSERT_TRUE(close(a.server.release()));
  // The count of 1 leaves out the second item, whose byte is still unread and would make the wait
  // ready by itself.
  ASSERT_EQ(waitAny(items, 1, kEventually), Wait::Ready);
  EXPECT_NE(items[0].ready & kHangUp, 0u);
  PollItem bad{kInvalidSocket, kReadable, 0};
  // The same invalid socket that was skipped without wishes is an error once something is asked of
  // it.
  EXPECT_EQ(waitAny(&bad, 1, 0), Wait::Failed);
}

TEST(NetWaitTest, PeerHungUpSeesACloseBehindUnreadBytes) {
  Owned listener = listenLoopback();
  Pair p = connectedPair(listener.get());
  EXPECT_FALSE(peerHungUp(p.client.get())) << "open both ways";
  ASSERT_EQ(send(p.server.get(), "left", 4), 4);
  // Waits for the bytes to arrive first; otherwise the next check might run on a connection that
  // is still empty.
  ASSERT_TRUE(waitUnread(p.client.get(), 4));
  EXPECT_FALSE(peerHungUp(p.client.get())) << "unread bytes alone are no hang-up";
  ASSERT_TRUE(close(p.server.release()));
  // The close reaches the other end a little later, so the test polls, for at most ten seconds.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!peerHungUp(p.client.get()) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(peerHungUp(p.client.get())) << "the close shows although the bytes wait unread";
  char c;
  EXPECT_EQ(peek(p.client.get(), &c, 1), 1) << "and nothing was consumed";
}

// On a blocking connection the "now" calls never wait: a send takes what
// fits and then reports WouldBlock, a peek finds nothing without blocking,
// and the idle look tells a quiet connection from one with bytes waiting or
// one the peer closed.
TEST(NetWaitTest, NowCallsNeverBlockAndTheIdleLookSeesBytesAndCloses) {
  Owned listener = listenLoopback();
  Pair p = connectedPair(listener.get());
  char c;
  // The socket is in blocking mode, so an ordinary peek would hang here.
  EXPECT_EQ(peekNow(p.client.get(), &c, 1), -1);
  EXPECT_EQ(lastErrorKind(), Error::WouldBlock);
  EXPECT_TRUE(idleAndOpen(p.client.get()));
  const std::string block(1u << 20, 'x');
  long total = 0;
  // The peer does not read, so the buffers fill and a send fails long before the limit of 1000
  // blocks of 1 MiB. Partial sends count towards total.
  for (int i = 0; i < 1000; ++i) {
    const long n = sendNow(p.client.get(), block.data(), block.size());
    if (n < 0) break;
    total += n;
  }
  // Still the error of the sendNow that ended the loop, as no other socket call has come in
  // between.
  EXPECT_EQ(lastErrorKind(), Error::WouldBlock) << "the buffers filled without a send blocking";
  EXPECT_GT(total, 0);
  // The other direction has its own buffers, so this send goes through although the client's side
  // is full.
  ASSERT_EQ(send(p.server.get(), "!", 1), 1);
  ASSERT_TRUE(waitUnread(p.client.get(), 1));
  EXPECT_FALSE(idleAndOpen(p.client.get())) << "a byte waits";
  EXPECT_EQ(recvUpTo(p.client.get(), 1), "!");
  EXPECT_TRUE(idleAndOpen(p.client.get()));
  // The server still has the client's bytes unread, so this close resets the connection instead of
  // ending it in order. The idle look must answer false for that too.
  ASSERT_TRUE(close(p.server.release()));
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (idleAndOpen(p.client.get()) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(idleAndOpen(p.client.get())) << "the peer closed";
}

// One poll for a request: data is readable without an exception, urgent
// data is an exception, and an idle connection times out with neither.
TEST(NetWaitTest, ReadableOrExceptionTellsUrgentDataFromData) {
  Owned listener = listenLoopback();
  Pair p = connectedPair(listener.get());
  // Starts as true so that the checks show the call clearing it, on a timeout as well as on plain
  // data.
  bool exception = true;
  EXPECT_EQ(waitReadableOrException(p.client.get(), 20, &exception), Wait::TimedOut);
  EXPECT_FALSE(exception);
  ASSERT_EQ(send(p.server.get(), "GET", 3), 3);
  EXPECT_EQ(waitReadableOrException(p.client.get(), kEventually, &exception), Wait::Ready);
  EXPECT_FALSE(exception);
  // Takes the plain bytes away so that the next wait is answered by the urgent byte alone.
  EXPECT_EQ(recvUpTo(p.client.get(), 3), "GET");
  ASSERT_EQ(::send(p.server.get(), "!", 1, MSG_OOB), 1);
  EXPECT_EQ(waitReadableOrException(p.client.get(), kEventually, &exception), Wait::Ready);
  EXPECT_TRUE(exception);
  EXPECT_EQ(waitReadableOrException(kInvalidSocket, 0, &exception), Wait::Failed);
}

// ---- ending connections ----

TEST(NetCloseTest, AnOrderlyCloseReadsAsEndOfStream) {
  Owned listener = listenLoopback();
  Pair p = connectedPair(listener.get());
  ASSERT_EQ(send(p.server.get(), "bye", 3), 3);
  // The server has nothing unread, so this close is orderly: the queued "bye" still arrives,
  // followed by the end of the stream.
  ASSERT_TRUE(close(p.server.release()));
  EXPECT_EQ(recvUpTo(p.client.get(), 3), "bye");
  ASSERT_EQ(waitReadable(p.client.get(), kEventually), Wait::Ready);
  char c;
  EXPECT_EQ(recv(p.client.get(), &c, 1), 0);
  EXPECT_EQ(recv(p.client.get(), &c, 1), 0) << "end-of-stream stays";
  EXPECT_EQ(peek(p.client.get(), &c, 1), 0);
}

// A signal handler may only touch a few kinds of variable, and this type is one of them.
volatile std::sig_atomic_t gSigpipes = 0;
void countSigpipe(int) { gSigpipes = gSigpipes + 1; }

TEST(NetCloseTest, SendingToAResetPeerFailsWithoutSigpipe) {
  gSigpipes = 0;
  // Counted rather than ignored: a SIGPIPE that got through would show in the final check, whereas
  // the default action would kill the test program.
  const auto previous = std::signal(SIGPIPE, countSigpipe);
  for (const bool readFirst : {true, false}) {
    SCOPED_TRACE(readFirst ? "reset seen by recv first" : "reset seen by send first");
    Owned listener = listenLoopback();
    Pair p = connectedPair(listener.get());
    // Has to come before the close; without it the client would see an orderly end instead of a
    // reset.
    ASSERT_TRUE(setLinger(p.server.get(), true, 0));
    p.server.reset();  // with a zero linger, close resets the connection
    ASSERT_EQ(waitReadable(p.client.get(), kEventually), Wait::Ready);
    if (readFirst) {
      char c;
      EXPECT_EQ(recv(p.client.get(), &c, 1), -1);
      EXPECT_EQ(lastErrorKind(), Error::ConnectionReset) << errorName(lastErrorKind());
    }
    // The system reports the reset once and a broken pipe afterwards, so repeated sends show that
    // the wrapper keeps saying ConnectionReset. When recv has already taken the reset, this
    // applies from the first send on.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(send(p.client.get(), "x", 1), -1) << "send " << i;
      EXPECT_EQ(lastErrorKind(), Error::ConnectionReset) << "send " << i << ": " << errorName(lastErrorKind());
    }
  }
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(gSigpipes, 0);
}

TEST(NetCloseTest, ShutdownSendHalfCloses) {
  Owned listener = listenLoopback();
  Pair p = connectedPair(listener.get());
  ASSERT_EQ(send(p.client.get(), "last", 4), 4);
  ASSERT_TRUE(shutdownSend(p.client.get()));
  std::string got;
  EXPECT_EQ(recvToEnd(p.server.get(), &got), 0);
  EXPECT_EQ(got, "last");
  // The other direction still works.
  ASSERT_EQ(send(p.server.get(), "reply", 5), 5);
  EXPECT_EQ(recvUpTo(p.client.get(), 5), "reply");
  EXPECT_EQ(send(p.client.get(), "x", 1), -1);
  // The system error is again a broken pipe, but here this side ended the sending itself, so it
  // must come out as Shutdown and not as ConnectionReset.
  EXPECT_EQ(lastErrorKind(), Error::Shutdown) << errorName(lastErrorKind());
}

// The server has unread data from the client and more to send than the
// buffers hold when it closes: the case where a plain close loses data.
struct CloseScene {
  // Declared before p because members are initialised in this order and p connects through the
  // listener.
  Owned listener = listenLoopback();
  Pair p = connectedPair(listener.get());
  std::string sent;

  // An ASSERT in here only leaves this function, so the tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void prepare() {
    const std::string unread(32768, 'u');
    ASSERT_EQ(send(p.client.get(), unread.data(), unread.size()), static_cast<long>(unread.size()));
    // The bytes must have reached the server before it closes, since it is unread data that turns
    // a plain close into a reset.
    ASSERT_TRUE(waitUnread(p.server.get(), unread.size()));
    sent = fillBuffers(p.server.get());
    ASSERT_FALSE(sent.empty());
  }
};

TEST(NetCloseTest, GracefulCloseDeliversEverythingBeforeEndOfStream) {
  CloseScene scene;
  ASSERT_NO_FATAL_FAILURE(scene.prepare());
  // The client starts reading only after this call has returned, all in one thread, so the
  // graceful close cannot depend on the peer emptying its buffers in the meantime.
  EXPECT_TRUE(gracefulClose(scene.p.server.release(), 200));
  std::string got;
  const long last = recvToEnd(scene.p.client.get(), &got);
  EXPECT_EQ(last, 0) << errorName(lastErrorKind());
  EXPECT_EQ(got.size(), scene.sent.size());
  EXPECT_TRUE(got == scene.sent) << "bytes arrived changed or out of order";
}

TEST(NetCloseTest, PlainCloseWithUnreadDataResets) {
  CloseScene scene;
  ASSERT_NO_FATAL_FAILURE(scene.prepare());
  EXPECT_TRUE(close(scene.p.server.release()));
  std::string got;
  EXPECT_EQ(recvToEnd(scene.p.client.get(), &got), -1);
  EXPECT_EQ(lastErrorKind(), Error::ConnectionReset) << errorName(lastErrorKind());
  // The reset throws away what was still waiting in the server's send buffer, so the client gets
  // less than was sent.
  EXPECT_LT(got.size(), scene.sent.size());
}

// ---- ports ----

TEST(NetBindTest, ReuseAddrRebindsAPortLeftInTimeWait) {
  Owned listener = listenLoopback(/*reuse=*/true);
  const SockAddr at = addressOf(listener.get());
  {
    // The server side closes first, so its end of the port lingers on.
    Pair p = connectedPair(listener.get());
    // The side that closes first is the one whose address stays in TIME_WAIT after both ends are
    // closed.
    p.server.reset();
    std::string got;
    // Reading to the end confirms that the server's close has arrived. The client then closes at
    // the end of this block, which completes the shutdown.
    ASSERT_EQ(recvToEnd(p.client.get(), &got), 0);
  }
  // With the listener gone, only the lingering connection is left to hold the port, which is what
  // the next bind has to run into.
  listener.reset();

  Owned plain(createTcp());
  EXPECT_FALSE(bind(plain.get(), at)) << "without SO_REUSEADDR the lingering connection holds the port";
  EXPECT_EQ(lastErrorKind(), Error::AddressInUse) << errorName(lastErrorKind());

  Owned again(createTcp());
  ASSERT_TRUE(setReuseAddr(again.get(), true));
  ASSERT_TRUE(bind(again.get(), at)) << errorName(lastErrorKind());
  ASSERT_TRUE(listen(again.get(), 4));
  Pair q = connectedPair(again.get());
  ASSERT_EQ(send(q.client.get(), "again", 5), 5);
  EXPECT_EQ(recvUpTo(q.server.get(), 5), "again");
}

TEST(NetBindTest, APortWithAListenerIsInUse) {
  // SO_REUSEADDR gets past a lingering connection but not past a live listener, so the bind has to
  // fail with and without it.
  for (const bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "both with SO_REUSEADDR" : "plain");
    Owned listener = listenLoopback(reuse);
    Owned other(createTcp());
    if (reuse) {
      ASSERT_TRUE(setReuseAddr(other.get(), true));
    }
    EXPECT_FALSE(bind(other.get(), addressOf(listener.get())));
    EXPECT_EQ(lastErrorKind(), Error::AddressInUse) << errorName(lastErrorKind());
  }
}

// ---- names ----

TEST(NetHostTest, HostNameIsKnown) {
  const std::string name = hostName();
  EXPECT_FALSE(name.empty());
  // A NUL inside the string would mean that part of the fixed-size buffer behind the name had come
  // along.
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace qv::net
