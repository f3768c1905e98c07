// The proxy engine's shared state for one program: the progress table, the
// origin connections (DNS cache, pool, statistics), the resource store and
// the engine-wide counters, as the fetcher, delivery and connection-loop
// threads use them. The program owns one Engine; tests make their own.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/relaxed.h"
#include "platform/sync.h"
#include "proxy/fetch_hooks.h"
#include "proxy/origin.h"
#include "proxy/progress.h"
#include "store/resource_store.h"

namespace qv::settings {
class Settings;
}

namespace qv::proxy {

class Network;

struct Engine {
  Engine(settings::Settings& settings, Network& network);

  settings::Settings& settings;
  Network& network;  // gWorkerThreads, the shutting-down flag
  ProgressTable progress;
  OriginConnector origin;
  store::ResourceStore store;

  // Request and response bytes moved, under bytesCS, and the tick of the
  // last such move (the transfer-rate window closes after a pause).
  sync::CriticalSection bytesCS;
  uint64_t gTotalBytes = 0;
  Relaxed<uint32_t> statLastTransferTick;
  void addBytes(uint64_t n);
  // The resource bars' receiving mark: set to 3 when data arrives from a
  // server, lowered once per refresh by the bars.
  Relaxed<int32_t> receivingActivity;
  uint64_t totalBytes() {
    std::lock_guard<sync::CriticalSection> g(bytesCS);
    return gTotalBytes;
  }

  // Fetcher statistics.
  Relaxed<uint32_t> statRequestsSent;
  Relaxed<uint32_t> statServerWaitMs;

  // The fetcher's calls out and its background slots and daily check.
  FetchHooks fetchHooks;
};

// How long a graceful close of a browser connection reads what the browser
// still sends after the end of the answer (scaled).
inline constexpr uint32_t kCloseDrainMs = 1000;

// Closes a browser connection (gracefully or not, as closeConnection does)
// after taking its socket off every progress record, so that no transfer
// goes on watching a number the next connection may get.
void closeBrowser(Engine& engine, net::Socket s, int graceful);

}  // namespace qv::proxy
