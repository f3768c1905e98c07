// The listener on real loopback sockets: who is served, the default port,
// a port in use, the resume path and the shutdown wait for workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "proxy/network.h"
#include "settings/settings.h"
#include "support/responders.h"
#include "support/ports.h"
#include "support/temp_home.h"

namespace qv::proxy {
namespace {

// Long waits of the network layer run a hundred times faster here.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

class ListenerTest : public ::testing::Test {
 protected:
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  std::atomic<size_t> served{0};  // connections that reached a connection thread
  std::atomic<bool> holdWorkers{false};
  std::unique_ptr<Network> network;
  ui::WindowId window = 0;
  int port = test::freePort();

  void SetUp() override {
    ASSERT_EQ(kScaled, 0);
    ui::setUiThread();
    std::snprintf(settings.BindingPort, sizeof settings.BindingPort, "%d", port);
    EngineParts parts;
    parts.serveBrowser = [this](int s) {
      served.fetch_add(1);
      while (holdWorkers.load()) sync::sleep(10);
      closeConnection(s, 1);
    };
    network = std::make_unique<Network>(settings, parts);
    ASSERT_EQ(network->startUp(), 1);
    window = ui::createWindow("QuorvantaTest", "test", [this](ui::WindowId, uint32_t msg, uintptr_t w, intptr_t l) -> intptr_t {
      network->handleMessage(msg, w, l);
      return 0;
    });
    network->attachWindow(window);
  }

  void TearDown() override {
    holdWorkers = false;
    network->shutDown();
    ui::destroyWindow(window);
  }

  // Pumps the window's messages until pred holds or about 5 s passed.
  template <typename Pred>
  bool pumpUntil(Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ui::dispatchPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  size_t servedCount() { return served.load(); }

  // Connects from `from` to the listener; returns the client socket.
  net::Socket connectFrom(uint32_t from) {
    net::Socket c = net::createTcp();
    EXPECT_TRUE(net::bind(c, {from, 0}));
    net::setBlocking(c, false);
    net::connectStart(c, {net::kLoopbackAddress, static_cast<uint16_t>(port)});
    EXPECT_TRUE(pumpUntil([&] { return net::waitWritable(c, 0) == net::Wait::Ready; }));
    EXPECT_EQ(net::pendingError(c), 0);
    return c;
  }

  // True when the proxy closed the client's connection.
  bool closedByProxy(net::Socket c) {
    char b;
    bool closed = pumpUntil([&] { return net::waitReadable(c, 0) == net::Wait::Ready; }) && net::recv(c, &b, 1) <= 0;
    net::close(c);
    return closed;
  }
};

TEST_F(ListenerTest, ServesLoopbackPeersAndClosesOthersUnlessRemoteIsAllowed) {
  ui::send(window, MSG_START_LISTENING);
  ASSERT_TRUE(network->listening());
  EXPECT_EQ(network->listeningPort(), port);

  struct {
    uint32_t from;
    bool allowRemote;
    bool served;
  } cases[] = {
      {net::makeAddress(127, 0, 0, 1), false, true},
      {net::makeAddress(127, 0, 0, 5), false, true},
      {net::makeAddress(127, 1, 0, 1), false, false},  // loopback on this machine, but not a 127.0.0.x peer
      {net::makeAddress(127, 0, 1, 9), false, false},
      {net::makeAddress(127, 1, 0, 1), true, true},
  };
  for (const auto& c : cases) {
    settings.AllowRemote = c.allowRemote ? 1 : 0;
    size_t before = servedCount();
    net::Socket s = connectFrom(c.from);
    EXPECT_TRUE(closedByProxy(s)) << net::toString(c.from);
    if (c.served) {
      EXPECT_TRUE(pumpUntil([&] { return servedCount() == before + 1; })) << net::toString(c.from);
    } else {
      // Served connections are closed by their thread after it counted them;
      // a refused one never reaches a thread.
      EXPECT_TRUE(pumpUntil([&] { return network->gWorkerThreads.load() == 0; }));
      EXPECT_EQ(servedCount(), before) << net::toString(c.from);
    }
  }
}

// One listener message takes every connection waiting, not just the first,
// and a message with none waiting returns at once instead of waiting for one.
TEST_F(ListenerTest, OneMessageTakesEveryWaitingConnectionAndNeverWaits) {
  ui::send(window, MSG_START_LISTENING);
  ASSERT_TRUE(network->listening());
  constexpr size_t kClients = 5;
  std::vector<net::Socket> clients;
  for (size_t i = 0; i < kClients; ++i) {
    net::Socket c = net::createTcp();
    ASSERT_NE(c, net::kInvalidSocket);
    net::setBlocking(c, false);
    net::connectStart(c, {net::kLoopbackAddress, static_cast<uint16_t>(port)});
    // The handshake completes in the system's backlog; no message is pumped.
    ASSERT_EQ(net::waitWritable(c, 5000), net::Wait::Ready);
    clients.push_back(c);
  }
  network->handleMessage(MSG_LISTEN_SOCKET, 1, 0);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (servedCount() < kClients && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(servedCount(), kClients);
  network->handleMessage(MSG_LISTEN_SOCKET, 1, 0);  // nothing waits: returns
  EXPECT_EQ(servedCount(), kClients);
  for (net::Socket c : clients) EXPECT_TRUE(closedByProxy(c));
}

TEST_F(ListenerTest, EmptyOrNonNumericPortListensOn81AndStoresIt) {
  test::MessageBoxRecorder boxes;
  for (const char* bad : {"", "http"}) {
    std::strcpy(settings.BindingPort, bad);
    ui::send(window, MSG_START_LISTENING);
    EXPECT_STREQ(settings.BindingPort, "81");
    auto k = reg.open(registry::Hive::CurrentUser, settings::kProgramKey);
    ASSERT_TRUE(k.has_value());
    auto rec = k->get(settings::kRecordValue);
    ASSERT_TRUE(rec.has_value());
    EXPECT_STREQ(reinterpret_cast<const char*>(&rec->data[285]), "81");
    // Port 81 needs the right to bind a low port: either it listens there or
    // the bind failure was shown.
    if (network->listening())
      EXPECT_EQ(network->listeningPort(), 81);
    else
      EXPECT_FALSE(boxes.calls().empty());
    network->closeListener();
  }
}

TEST_F(ListenerTest, PortInUseShowsTheBindMessageAndLeavesNoListener) {
  net::Socket other = net::createTcp();
  ASSERT_TRUE(net::bind(other, {0, static_cast<uint16_t>(port)}));
  ASSERT_TRUE(net::listen(other, 1));
  test::MessageBoxRecorder boxes;
  ui::send(window, MSG_START_LISTENING);
  EXPECT_FALSE(network->listening());
  ASSERT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(boxes.calls()[0].caption, "Error");
  EXPECT_EQ(boxes.calls()[0].text, "Could not bind to the loopback device.\nTry chaning the Listening Port number in the setup.");
  EXPECT_EQ(boxes.calls()[0].icon, ui::Icon::Exclamation);
  net::close(other);
}

TEST_F(ListenerTest, ResumeMakesTheListenerAnewOnTheSamePort) {
  ui::send(window, MSG_START_LISTENING);
  ASSERT_TRUE(network->listening());
  ui::post(window, ui::kMsgPowerBroadcast, ui::kPowerResumeSuspend);
  ui::dispatchPending();  // the resume, then the start-listening it sends
  ASSERT_TRUE(network->listening());
  EXPECT_EQ(network->listeningPort(), port);
  net::Socket s = connectFrom(net::kLoopbackAddress);
  EXPECT_TRUE(closedByProxy(s));
  EXPECT_TRUE(pumpUntil([&] { return servedCount() == 1; }));
}

TEST_F(ListenerTest, ShutdownGivesUpOnAStuckWorker) {
  ui::send(window, MSG_START_LISTENING);
  holdWorkers = true;
  net::Socket s = connectFrom(net::kLoopbackAddress);
  ASSERT_TRUE(pumpUntil([&] { return servedCount() == 1; }));
  EXPECT_FALSE(network->shutDown());  // both 5 s waits pass (scaled) with the worker still there
  EXPECT_EQ(network->gWorkerThreads.load(), 1);
  EXPECT_FALSE(network->listening());
  holdWorkers = false;
  EXPECT_TRUE(pumpUntil([&] { return network->gWorkerThreads.load() == 0; }));
  EXPECT_TRUE(network->shutDown());
  net::close(s);
}

}  // namespace
}  // namespace qv::proxy
