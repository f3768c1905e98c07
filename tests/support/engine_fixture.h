// A real engine and listener inside the test process, on a free loopback
// port, for integration tests that play the browser on a thread while the
// test thread runs the main window. Owns the settings in a temporary home,
// the network, engine, response headers and browser service, and their
// orderly shutdown.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "platform/net.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "proxy/connection_loop.h"
#include "proxy/engine.h"
#include "proxy/network.h"
#include "settings/settings.h"
#include "store/response_headers.h"
#include "support/ports.h"
#include "support/temp_home.h"

namespace qv::test {

class EngineFixture : public ::testing::Test {
 protected:
  static constexpr int kPumpRealMs = 20000;  // the longest pumpUntil waits (real time)

  TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  int port = freePort();
  std::unique_ptr<proxy::Network> network;
  std::unique_ptr<proxy::Engine> engine;
  std::unique_ptr<store::ResponseHeaders> headers;
  std::unique_ptr<proxy::BrowserService> service;
  ui::WindowId window = 0;
  net::Resolver previousResolver;

  // Builds the parts with `resolver` as the only name lookup and starts
  // listening on `port` through a window of class `windowClass`. Settings
  // changed before this call hold for the whole engine. bindParts runs once
  // every part exists and before the listener starts, to bind service hooks
  // and build what they call. registerConnections: keep-alive responses give
  // their server connection a pool slot.
  void startEngine(const char* windowClass, net::Resolver resolver, bool registerConnections,
                   const std::function<void()>& bindParts = {}) {
    ui::setUiThread();
    previousResolver = net::setResolver(std::move(resolver));
    std::snprintf(settings.BindingPort, sizeof settings.BindingPort, "%d", port);
    network = std::make_unique<proxy::Network>(settings, proxy::EngineParts{});
    engine = std::make_unique<proxy::Engine>(settings, *network);
    store::ResponseHeaderHooks hh;
    if (registerConnections) hh.registerConnection = store::registerWithPool(engine->origin.pool());
    headers = std::make_unique<store::ResponseHeaders>(settings, engine->store, hh);
    headers->attach();
    service = std::make_unique<proxy::BrowserService>(*engine);
    if (bindParts) bindParts();
    network->setParts(service->networkParts());
    ASSERT_EQ(network->startUp(), 1);
    window = ui::createWindow(windowClass, "test", [this](ui::WindowId, uint32_t msg, uintptr_t w, intptr_t l) -> intptr_t {
      network->handleMessage(msg, w, l);
      return 0;
    });
    network->attachWindow(window);
    ui::send(window, proxy::MSG_START_LISTENING);
    ASSERT_TRUE(network->listening());
  }

  // Nothing is left of any transfer once the workers are gone (and
  // alsoIdle holds, when given): no store entry, handle or progress record.
  void expectIdle(const std::function<bool()>& alsoIdle = {}) {
    EXPECT_TRUE(pumpUntil([&] { return network->gWorkerThreads.load() == 0 && (!alsoIdle || alsoIdle()); }));
    EXPECT_TRUE(pumpUntil([&] { return engine->store.entriesInUse() == 0; }));
    EXPECT_EQ(engine->store.handlesInUse(), 0);
    EXPECT_EQ(engine->progress.inUse(), 0);
  }

  // Shuts the listener down and frees the parts, newest first;
  // releaseParts frees what bindParts built, after the service and
  // before the engine.
  void stopEngine(const std::function<void()>& releaseParts = {}) {
    EXPECT_TRUE(network->shutDown());
    ui::destroyWindow(window);
    service.reset();
    if (releaseParts) releaseParts();
    headers.reset();
    engine.reset();
    network.reset();
    net::setResolver(previousResolver);
  }

  // Plays the browser on its own thread while this one runs the window.
  void asBrowser(const std::function<void()>& browser) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      browser();
      done = true;
    });
    bool finished = pumpUntil([&] { return done.load(); });
    t.join();
    EXPECT_TRUE(finished);
  }

  // Runs the window's messages until pred holds; false after kPumpRealMs.
  template <typename Pred>
  bool pumpUntil(Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPumpRealMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ui::dispatchPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

}  // namespace qv::test
