// Wiring of the engine's parts to each other: the origin connections ask the
// store whether the entry they work for was discarded, and a browser
// connection closes only once no transfer watches its socket.
#include "proxy/engine.h"

#include "platform/clock.h"

#include "proxy/network.h"

namespace qv::proxy {
namespace {

OriginHooks originHooks(store::ResourceStore* store) {
  OriginHooks h;
  h.entryDiscarded = [store](int32_t idx) { return store->isDiscardedIndex(idx) != 0; };
  return h;
}

}  // namespace

Engine::Engine(settings::Settings& s, Network& n)
    : settings(s), network(n), origin(s, originHooks(&store)), store(s) {}

void Engine::addBytes(uint64_t n) {
  std::lock_guard<sync::CriticalSection> g(bytesCS);
  gTotalBytes += n;
  statLastTransferTick = clock::tickCount();
}

void closeBrowser(Engine& engine, net::Socket s, int graceful) {
  engine.origin.forgetBrowserSocket(engine.progress, s);
  // Bytes the browser sent that nobody read (a pipelined request, the rest
  // of an upload) would make the close a reset, which can cost the browser
  // the end of the answer it is still reading: the end of sending goes
  // first, then what still arrives is read away.
  if (graceful) net::shutdownAndDrain(s, kCloseDrainMs);
  closeConnection(s, graceful);
}

}  // namespace qv::proxy
