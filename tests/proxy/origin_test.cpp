// The origin connector's parts that need no network: the DNS cache's order,
// overwrite, growth and flush; the reading of numeric host names; the
// connection pool's slot states with fake sockets and a fake clock; and the
// reason bits the transfer check records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/registry.h"
#include "proxy/connection_pool.h"
#include "proxy/dns_cache.h"
#include "proxy/origin.h"
#include "proxy/progress.h"
#include "proxy/resolver.h"
#include "settings/settings.h"
#include "support/temp_home.h"

namespace qv::proxy {
namespace {

constexpr uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return net::makeAddress(a, b, c, d); }

// ---- DNS cache ----

TEST(DnsCacheTest, KeepsNamesSortedByteWiseAndFindsEachOne) {
  DnsCache cache;
  // The set mixes near neighbours: "Host" and "host" differ only in case and must stay two
  // entries, and "a" is a prefix of "a-b" and "a.b". As '-' is 0x2D and '.' is 0x2E, the expected
  // order runs B, Host, a, a-b, a.b, host and so on.
  const std::vector<std::pair<std::string, uint32_t>> entries = {
      {"www.example.com", ip(10, 0, 0, 1)}, {"Host", ip(10, 0, 0, 2)},   {"host", ip(10, 0, 0, 3)},
      {"a", ip(10, 0, 0, 4)},               {"a.b", ip(10, 0, 0, 5)},    {"B", ip(10, 0, 0, 6)},
      {"\xe4ther.example", ip(10, 0, 0, 7)}, {"zz", ip(10, 0, 0, 8)},   {"a-b", ip(10, 0, 0, 9)},
  };
  for (const auto& [name, addr] : entries) ASSERT_EQ(cache.add(name.c_str(), addr), 1) << name;

  std::vector<std::string> expected;
  for (const auto& e : entries) expected.push_back(e.first);
  // Byte-wise and case-sensitive: upper case before lower, bytes above 127 last.
  std::sort(expected.begin(), expected.end(), [](const std::string& x, const std::string& y) {
    // strcmp compares bytes as unsigned char, so 0xE4 sorts after 'z' (0x7A) even on platforms
    // where plain char is signed.
    return std::strcmp(x.c_str(), y.c_str()) < 0;
  });
  EXPECT_EQ(cache.names(), expected);
  EXPECT_EQ(cache.names().front(), "B");
  EXPECT_EQ(cache.names().back(), "\xe4ther.example");

  for (const auto& [name, addr] : entries) {
    uint32_t found = 0;
    EXPECT_EQ(cache.find(name.c_str(), &found), 1) << name;
    EXPECT_EQ(found, addr) << name;
  }
  uint32_t found = 0;
  // Near misses of stored names: another case of "host", a stored name short of its last letter,
  // the empty name, and the lower case of "B".
  for (const char* absent : {"HOST", "www.example.co", "", "b"}) EXPECT_EQ(cache.find(absent, &found), 0) << absent;
}

TEST(DnsCacheTest, AddOverwritesTheAddressOfAKnownName) {
  DnsCache cache;
  ASSERT_EQ(cache.add("stale.example", ip(10, 0, 0, 1)), 1);
  ASSERT_EQ(cache.add("other.example", ip(10, 0, 0, 2)), 1);
  // Overwriting returns 1 just as inserting does, so the size check below is what shows that no
  // second entry was made.
  ASSERT_EQ(cache.add("stale.example", ip(10, 0, 0, 9)), 1);
  EXPECT_EQ(cache.size(), 2u);
  uint32_t found = 0;
  ASSERT_EQ(cache.find("stale.example", &found), 1);
  EXPECT_EQ(found, ip(10, 0, 0, 9));
  ASSERT_EQ(cache.find("other.example", &found), 1);
  EXPECT_EQ(found, ip(10, 0, 0, 2));
}

TEST(DnsCacheTest, FlushDropsEverythingAndTheCacheFillsAgain) {
  // Both flush modes must look the same from outside: empty at once, and usable again without any
  // further setup.
  for (bool recreate : {true, false}) {
    DnsCache cache;
    for (int i = 0; i < 100; ++i) cache.add(("h" + std::to_string(i)).c_str(), ip(10, 0, 0, uint8_t(i)));
    cache.flush(recreate);
    EXPECT_EQ(cache.size(), 0u) << recreate;
    uint32_t found = 0;
    EXPECT_EQ(cache.find("h1", &found), 0) << recreate;
    ASSERT_EQ(cache.add("h1", ip(10, 1, 1, 1)), 1) << recreate;
    ASSERT_EQ(cache.find("h1", &found), 1) << recreate;
    EXPECT_EQ(found, ip(10, 1, 1, 1));
    EXPECT_EQ(cache.size(), 1u);
  }
}

TEST(DnsCacheTest, GrowsPastItsFirstTableAndManyArenaBlocks) {
  DnsCache cache;
  // More than three times kDnsTableStep entries, so the table has to grow repeatedly while it
  // already holds names.
  std::vector<int> order(3 * int(kDnsTableStep) + 17);
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  // Shuffled so that inserts land in the middle of the sorted names, not just at the end. The
  // constant seed keeps the order repeatable with a given standard library.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  // Long names, so the arena needs hundreds of blocks.
  auto name = [](int i) { return std::string(200, 'x') + "." + std::to_string(i) + ".example"; };
  // Each name is 209 characters plus its digits, and its address is its own index, so a lookup
  // that lands on a neighbour returns a wrong number.
  for (int i : order) ASSERT_EQ(cache.add(name(i).c_str(), uint32_t(i)), 1) << i;
  EXPECT_EQ(cache.size(), order.size());
  const std::vector<std::string> names = cache.names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (int i : order) {
    uint32_t found = 0;
    ASSERT_EQ(cache.find(name(i).c_str(), &found), 1) << i;
    EXPECT_EQ(found, uint32_t(i));
  }
}

TEST(DnsCacheTest, HoldsNamesOfUpTo255Characters) {
  DnsCache cache;
  // The limit counts characters without the terminating zero: exactly kDnsNameMax fits, one more
  // does not.
  const std::string longest(kDnsNameMax, 'a'), tooLong(kDnsNameMax + 1, 'a');
  EXPECT_EQ(cache.add(longest.c_str(), ip(10, 0, 0, 1)), 1);
  EXPECT_EQ(cache.add(tooLong.c_str(), ip(10, 0, 0, 2)), 0);
  EXPECT_EQ(cache.add(nullptr, ip(10, 0, 0, 2)), 0);
  uint32_t found = 0;
  EXPECT_EQ(cache.find(longest.c_str(), &found), 1);
  // Cut to the limit, this name would equal the stored one, so a lookup that truncated its
  // argument would wrongly find it.
  EXPECT_EQ(cache.find(tooLong.c_str(), &found), 0);
  EXPECT_EQ(cache.size(), 1u);
}

// ---- numeric host names ----

TEST(NumericHostTest, DecimalNumbersAndDottedQuadsAreAddresses) {
  // A single number is the address in host-value form: 167772161 is 10 * 2^24 + 1, hence 10.0.0.1.
  // 4294967295 is the largest that fits in 32 bits, and one more is no longer numeric.
  struct {
    const char* host;
    bool numeric;
    uint32_t address;
  } cases[] = {
      {"10.0.0.1", true, ip(10, 0, 0, 1)},
      {"167772161", true, ip(10, 0, 0, 1)},  // the same address as one number
      {"2130706433", true, ip(127, 0, 0, 1)},
      {"4294967295", true, ip(255, 255, 255, 255)},
      {"0", true, 0},
      {"", true, 0},
      {"010.000.0.01", true, ip(10, 0, 0, 1)},  // decimal octets, not octal
      {"4294967296", false, 0},                 // no 32-bit number
      {"1.2.3", false, 0},                      // not three dots
      {"1.2.3.4.5", false, 0},
      {"256.1.1.1", false, 0},
      {"1..2.3", false, 0},
      {"1.2.3.", false, 0},
      {".1.2.3", false, 0},
      {"1.2.3.4 ", false, 0},
      {"0x7f.0.0.1", false, 0},
      {"www.example.com", false, 0},
  };
  for (const auto& c : cases) {
    // The filler matches no address in the table, so a numeric result that left the output
    // unwritten fails, even where the address is 0. After a non-numeric result the output is not
    // checked.
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(numericHost(c.host, &out), c.numeric) << c.host;
    if (c.numeric) { EXPECT_EQ(out, c.address) << c.host; }
  }
}

// ---- connection pool ----

// Fake sockets: numbers with a liveness flag; closing is recorded.
struct FakeSockets {
  // Guards the fields below, because the hooks can run on a waiting thread while the test thread
  // changes liveness or the clock.
  std::mutex m;
  std::map<net::Socket, bool> alive;
  std::vector<net::Socket> closed;
  // Time moves only through advance(), so expiry tests do not depend on how long they really take.
  uint32_t seconds = 1000;

  // The hooks capture this object by pointer, so it must outlive the pool that holds them.
  PoolHooks hooks() {
    PoolHooks h;
    h.alive = [this](net::Socket s) {
      std::lock_guard<std::mutex> g(m);
      // A socket that was not announced through make() counts as dead, because the map inserts
      // false for an unknown key.
      return alive[s];
    };
    h.close = [this](net::Socket s) {
      std::lock_guard<std::mutex> g(m);
      closed.push_back(s);
    };
    h.seconds = [this] {
      std::lock_guard<std::mutex> g(m);
      return seconds;
    };
    return h;
  }
  // Calling this again for a known socket changes its liveness; tests use that to play a server
  // closing its end.
  net::Socket make(net::Socket s, bool live = true) {
    std::lock_guard<std::mutex> g(m);
    alive[s] = live;
    return s;
  }
  // Returns a count, not a flag, so that closing the same socket twice is noticed.
  int timesClosed(net::Socket s) {
    std::lock_guard<std::mutex> g(m);
    return int(std::count(closed.begin(), closed.end(), s));
  }
  void advance(uint32_t by) {
    std::lock_guard<std::mutex> g(m);
    seconds += by;
  }
};

class ConnectionPoolTest : public ::testing::Test {
 protected:
  // Declaration order matters from here on: the registry lives in the temporary directory, the
  // settings use the registry, and the pool, declared after the settings, the fake sockets and the
  // check result, is destroyed before them.
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  FakeSockets fake;
  // What the pool's transfer check returns: 1 lets a waiting acquire go on, 0 stops it. Atomic
  // because a test changes it while another thread is polling.
  std::atomic<int> checkResult{1};
  std::unique_ptr<ConnectionPool> pool;
  PROGRESS progress;
  const net::SockAddr server{ip(10, 0, 0, 1), 80};

  void SetUp() override {
    settings.PersistentCon = 1;
    pool = std::make_unique<ConnectionPool>(settings, [this](PROGRESS*) { return checkResult.load(); }, fake.hooks());
  }

  // Registers a live fake socket and returns the descriptor by value, with the slot the pool wrote
  // into it, or -1 if it was not taken. The caller's copy may sit at another address than the one
  // registered, so release and close have to work from its contents.
  ServerConnection registered(net::Socket s, net::SockAddr to) {
    ServerConnection c{to, fake.make(s), -1};
    pool->registerConnection(&c);
    return c;
  }
};

TEST_F(ConnectionPoolTest, RegisteredConnectionBecomesIdleAndIsHandedOutOnce) {
  ServerConnection c = registered(100, server);
  ASSERT_EQ(c.slot, 0);
  EXPECT_EQ(pool->stateOf(0), POOL_IN_USE);
  pool->release(100, &c);
  EXPECT_EQ(pool->stateOf(0), POOL_IDLE);
  EXPECT_EQ(c.slot, -1);  // the descriptor no longer holds it
  EXPECT_EQ(fake.timesClosed(100), 0);

  net::Socket out = net::kInvalidSocket;
  // Acquiring hands ownership of the socket to the caller: the slot becomes free without a close,
  // and a second acquire finds nothing.
  ASSERT_EQ(pool->acquire(&out, server, &progress), 1);
  EXPECT_EQ(out, 100);
  EXPECT_EQ(pool->stateOf(0), POOL_FREE);
  EXPECT_EQ(pool->acquire(&out, server, &progress), 0);
  EXPECT_EQ(fake.timesClosed(100), 0);
}

TEST_F(ConnectionPoolTest, AcquireWantsTheSameAddressAndPort) {
  ServerConnection c = registered(100, server);
  pool->release(100, &c);
  // Each candidate differs from the registered server in one part only, first the address, then
  // the port.
  for (net::SockAddr other : {net::SockAddr{ip(10, 0, 0, 2), 80}, net::SockAddr{ip(10, 0, 0, 1), 8080}}) {
    net::Socket out = net::kInvalidSocket;
    EXPECT_EQ(pool->acquire(&out, other, &progress), 0) << net::toString(other.ip) << ":" << other.port;
  }
  EXPECT_EQ(pool->stateOf(0), POOL_IDLE);
}

TEST_F(ConnectionPoolTest, DeadIdleConnectionIsClosedAndTheWalkGoesOn) {
  ServerConnection a = registered(100, server), b = registered(101, server);
  pool->release(100, &a);
  pool->release(101, &b);
  // The dead connection is in the lower slot, so the walk meets it before the live one.
  fake.make(100, false);  // the server closed the first one meanwhile
  net::Socket out = net::kInvalidSocket;
  ASSERT_EQ(pool->acquire(&out, server, &progress), 1);
  EXPECT_EQ(out, 101);
  EXPECT_EQ(fake.timesClosed(100), 1);
  EXPECT_EQ(pool->countIn(POOL_FREE), kPoolSlots);
}

// Looking at an idle connection is a system call: other transfers reach the
// pool meanwhile (its lock is not held across the look).
TEST_F(ConnectionPoolTest, AnIdleConnectionIsLookedAtWithoutThePoolsLock) {
  std::atomic<bool> reached{false};
  bool reachedDuringLook = false;
  std::thread other;
  PoolHooks hooks = fake.hooks();
  auto alive = hooks.alive;
  // Runs while acquire examines the idle connection. It starts a second thread that calls into the
  // pool and gives it up to 500 * 10 ms = 5 s to get through. The limit turns a held lock into a
  // failed expectation instead of a deadlock.
  hooks.alive = [&](net::Socket s) {
    other = std::thread([&] {
      pool->countIn(POOL_IDLE);
      reached = true;
    });
    for (int i = 0; i < 500 && !reached; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Sampled before the hook returns: once the look is over, the other thread could get in anyway
    // and the flag would prove nothing.
    reachedDuringLook = reached;
    return alive(s);
  };
  pool = std::make_unique<ConnectionPool>(settings, [](PROGRESS*) { return 1; }, hooks);
  // One idle connection means one look. A second look would assign to a thread that is still
  // joinable, which terminates the program.
  ServerConnection c = registered(100, server);
  pool->release(100, &c);
  net::Socket out = net::kInvalidSocket;
  ASSERT_EQ(pool->acquire(&out, server, &progress), 1);
  other.join();
  EXPECT_EQ(out, 100);
  EXPECT_TRUE(reachedDuringLook);
}

TEST_F(ConnectionPoolTest, IdleConnectionIsTakenRatherThanClaimingABusyOne) {
  // The busy connection takes slot 0 and the idle one slot 1, so a walk in slot order passes the
  // busy one first.
  ServerConnection busy = registered(100, server), idle = registered(101, server);
  pool->release(101, &idle);
  net::Socket out = net::kInvalidSocket;
  ASSERT_EQ(pool->acquire(&out, server, &progress), 1);
  EXPECT_EQ(out, 101);
  EXPECT_EQ(pool->stateOf(busy.slot), POOL_IN_USE);  // its claim was given back
}

TEST_F(ConnectionPoolTest, ReleaseOrCloseOfAConnectionThePoolDoesNotHoldClosesIt) {
  struct {
    const char* what;
    // Changes one field of a good descriptor so that it no longer matches what the pool recorded
    // for the slot.
    std::function<void(ServerConnection&)> spoil;
  } cases[] = {
      {"unregistered", [](ServerConnection& c) { c.slot = -1; }},
      {"slot out of range", [](ServerConnection& c) { c.slot = kPoolSlots; }},
      {"other port", [](ServerConnection& c) { c.server.port = 81; }},
      {"other address", [](ServerConnection& c) { c.server.ip = ip(10, 9, 9, 9); }},
      {"other socket in the descriptor", [](ServerConnection& c) { c.socket = 555; }},
  };
  for (bool release : {true, false}) {
    for (const auto& c : cases) {
      ServerConnection conn = registered(200, server);
      // Saved before spoiling, because two of the cases overwrite the slot in the descriptor.
      const int slot = conn.slot;
      c.spoil(conn);
      if (release)
        pool->release(200, &conn);
      else
        pool->close(200, &conn);
      // The socket passed as the argument is the one closed, even where the descriptor names 555.
      EXPECT_EQ(fake.timesClosed(200), 1) << c.what << (release ? " release" : " close");
      EXPECT_EQ(pool->stateOf(slot), POOL_IN_USE) << c.what;  // left alone
      // A fresh descriptor that agrees with the pool's record in address, port, socket and slot,
      // so this close is accepted.
      ServerConnection fix{server, 200, slot};
      pool->close(200, &fix);  // frees the slot for the next case
      EXPECT_EQ(pool->stateOf(slot), POOL_FREE);
      // Socket 200 is reused in the next round, whose count must start at zero again.
      fake.closed.clear();
    }
  }
  pool->release(300, nullptr);
  EXPECT_EQ(fake.timesClosed(300), 1);
}

TEST_F(ConnectionPoolTest, CloseFreesTheSlotOfARegisteredConnection) {
  ServerConnection c = registered(100, server);
  const int slot = c.slot;
  pool->close(100, &c);
  EXPECT_EQ(fake.timesClosed(100), 1);
  EXPECT_EQ(pool->stateOf(slot), POOL_FREE);
  // The descriptor loses its socket too, so it no longer names a closed one.
  EXPECT_EQ(c.socket, net::kInvalidSocket);
}

TEST_F(ConnectionPoolTest, RegistrationExpiresSlotsOlderThanThirtySeconds) {
  ServerConnection busy = registered(100, server), idle = registered(101, server);
  pool->release(101, &idle);
  // The clock goes from 1000 to 1030. Expiry needs an age above 30, so slots 0 and 1 survive and
  // the next registration gets slot 2.
  fake.advance(kPoolExpirySeconds);  // exactly 30 s: not yet
  ServerConnection c = registered(102, server);
  EXPECT_EQ(c.slot, 2);
  fake.advance(1);  // slots 0 and 1 are now older than 30 s; slot 2 is 1 s old
  // At 1031 the first two slots are 31 s old. Registration itself does the expiring, and the new
  // connection moves into slot 0.
  ServerConnection d = registered(103, server);
  EXPECT_EQ(d.slot, 0);                     // the first slot that expired
  EXPECT_EQ(fake.timesClosed(100), 0);      // still its transfer's
  EXPECT_EQ(fake.timesClosed(101), 1);      // idle: closed by the pool
  EXPECT_EQ(pool->stateOf(1), POOL_FREE);
  EXPECT_EQ(pool->stateOf(2), POOL_IN_USE);
  // The old descriptor still says slot 0, but that slot now records socket 103. The mismatch makes
  // the pool close 100 directly and leave the new owner's slot alone.
  pool->release(100, &busy);  // its slot is someone else's now
  EXPECT_EQ(fake.timesClosed(100), 1);
  EXPECT_EQ(pool->stateOf(0), POOL_IN_USE);
  EXPECT_EQ(pool->socketOf(0), 103);
}

TEST_F(ConnectionPoolTest, FullPoolRegistersNothing) {
  for (int i = 0; i < kPoolSlots; ++i) EXPECT_EQ(registered(1000 + i, server).slot, i);
  // The clock has not moved, so no slot can expire to make room. The connection stays usable but
  // unregistered, and its release closes it.
  ServerConnection extra = registered(2000, server);
  EXPECT_EQ(extra.slot, -1);
  pool->release(2000, &extra);
  EXPECT_EQ(fake.timesClosed(2000), 1);
}

TEST_F(ConnectionPoolTest, PersistentConnectionsOffMeansNoPool) {
  // Switched off after the pool was built, so this also shows that registration reads the setting
  // at the time of the call.
  settings.PersistentCon = 0;
  ServerConnection c = registered(100, server);
  EXPECT_EQ(c.slot, -1);
  EXPECT_EQ(pool->countIn(POOL_FREE), kPoolSlots);
  ServerConnection invalid{server, net::kInvalidSocket, -1};
  // Back on, so that the refusal below is due to the invalid socket and not to the setting.
  settings.PersistentCon = 1;
  pool->registerConnection(&invalid);
  EXPECT_EQ(invalid.slot, -1);
  net::Socket out = net::kInvalidSocket;
  EXPECT_EQ(pool->acquire(&out, server, &progress), 0);
}

// A claimed busy connection: the waiting acquire gets it when its transfer
// ends normally (unless the server has closed it by then: it is closed, not
// handed out), gives up when it is closed, and stops when its own transfer
// stops (the claim then goes back).
TEST_F(ConnectionPoolTest, ClaimWaitsForTheBusyConnection) {
  enum class End { Release, ReleaseClosedByServer, Close, TransferStops };
  for (End end : {End::Release, End::ReleaseClosedByServer, End::Close, End::TransferStops}) {
    // Reset for each round, since a stopped transfer leaves it at 0.
    checkResult = 1;
    ServerConnection busy = registered(100, server);
    if (end == End::ReleaseClosedByServer) fake.make(100, false);
    const int slot = busy.slot;
    // Starts at a value that acquire is not expected to return, so 0 and 1 are both real results.
    std::atomic<int> got{-1};
    net::Socket out = net::kInvalidSocket;
    std::thread waiter([&] { got = pool->acquire(&out, server, &progress); });
    while (pool->stateOf(slot) != POOL_CLAIMED) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The slot is claimed by now, so each ending meets an acquire that is already waiting, not one
    // that has yet to reach the connection.
    switch (end) {
      case End::Release:
      case End::ReleaseClosedByServer: pool->release(100, &busy); break;
      case End::Close: pool->close(100, &busy); break;
      case End::TransferStops: checkResult = 0; break;
    }
    // After the join, the plain variable out can be read and the closed list cleared without a
    // lock.
    waiter.join();
    if (end == End::Release) {
      EXPECT_EQ(got.load(), 1);
      EXPECT_EQ(out, 100);
      EXPECT_EQ(pool->stateOf(slot), POOL_FREE);
    } else if (end == End::ReleaseClosedByServer) {
      EXPECT_EQ(got.load(), 0);
      EXPECT_EQ(fake.timesClosed(100), 1);
      EXPECT_EQ(pool->stateOf(slot), POOL_FREE);
    } else if (end == End::Close) {
      EXPECT_EQ(got.load(), 0);
      EXPECT_EQ(pool->stateOf(slot), POOL_FREE);
    } else {
      EXPECT_EQ(got.load(), 0);
      EXPECT_EQ(pool->stateOf(slot), POOL_IN_USE);
      // Works with the original descriptor because the claim went back and the slot still belongs
      // to the busy transfer.
      pool->close(100, &busy);
    }
    fake.closed.clear();
  }
}

// ---- the transfer check ----

TEST(TransferCheckTest, CancelledTransfersStopWithReasonSixAndKeepOtherBits) {
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  // Starts at -100, which stands for no discarded entry in the cases below.
  std::atomic<int32_t> discarded{-100};
  OriginHooks hooks;
  hooks.entryDiscarded = [&](int32_t idx) { return idx == discarded.load(); };
  OriginConnector origin(settings, hooks);

  // Without a progress record there is nothing to cancel, so the answer is to go on.
  EXPECT_EQ(origin.transferCheck(nullptr), 1);
  // Index 7 appears with and without its entry discarded, to show that the hook decides. Index 0
  // is an ordinary entry that can be discarded too.
  struct {
    int32_t idx;
    int32_t discardedIdx;
    int result;
    uint32_t reason;
  } cases[] = {
      {IDX_NONE, -100, 1, REASON_VIA_FIREWALL},
      {IDX_CANCEL_EARLY, -100, 0, REASON_VIA_FIREWALL | REASON_CANCELLED},
      {7, -100, 1, REASON_VIA_FIREWALL},
      {7, 7, 0, REASON_VIA_FIREWALL | REASON_CANCELLED},
      {0, 0, 0, REASON_VIA_FIREWALL | REASON_CANCELLED},
  };
  for (const auto& c : cases) {
    PROGRESS p;
    p.idx = c.idx;
    // A bit set beforehand must survive: cancelling adds its own bit to the reason instead of
    // replacing it.
    p.reason = REASON_VIA_FIREWALL;
    p.uptodate = 1;
    discarded = c.discardedIdx;
    EXPECT_EQ(origin.transferCheck(&p), c.result) << c.idx;
    EXPECT_EQ(p.reason.load(), c.reason) << c.idx;
    EXPECT_EQ(p.failure(), c.reason & REASON_MASK);
    if (c.result == 0) {
      EXPECT_EQ(p.uptodate.load(), 0u);  // marked changed
    }
  }
}

}  // namespace
}  // namespace qv::proxy
