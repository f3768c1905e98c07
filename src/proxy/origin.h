// Connections to origin servers and to the upstream proxy (the "firewall" of
// the settings): the target, name resolution through the DNS cache, reuse of
// pooled connections, the non-blocking connect with its quarter-second rounds
// and time-outs, bounded sends, and the check every wait makes on the
// transfer it works for. One OriginConnector owns the resolver, the DNS
// cache, the connection pool and the engine's connection statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/net.h"
#include "platform/sync.h"
#include "proxy/connection_pool.h"
#include "proxy/dns_cache.h"
#include "proxy/engine_stats.h"
#include "proxy/progress.h"
#include "proxy/resolver.h"

namespace qv::settings {
class Settings;
}

namespace qv::proxy {

inline constexpr uint32_t kConnectRoundMs = 250;
inline constexpr int kCachedAddressRounds = 20;   // 5 s: a cached address is looked up again
inline constexpr int kFirewallRounds = 240;       // 60 s: the upstream proxy has timed out
inline constexpr int kConnectRounds = 480;        // 120 s: a server has timed out
inline constexpr int kImmediateReconnects = 3;    // servers that close at once get this many new sockets
inline constexpr uint32_t kSendSliceMs = 250;
inline constexpr int kSendTimeouts = 240;         // 60 s without room to send

// What the connector asks of the rest of the engine; each may be left empty.
struct OriginHooks {
  // The store's answer for a progress record's entry index: true when that
  // entry was discarded or is missing (the transfer was cancelled). Empty:
  // every entry is present.
  std::function<bool(int32_t idx)> entryDiscarded;
  // Handles the calling thread's pending window messages during lookup
  // waits. Empty: dispatches them when called on the UI thread.
  std::function<void()> pumpMessages;
  // Replaces the pool's socket operations and clock (tests).
  PoolHooks pool;
};

class OriginConnector {
 public:
  explicit OriginConnector(settings::Settings& settings, OriginHooks hooks = {});
  OriginConnector(const OriginConnector&) = delete;
  OriginConnector& operator=(const OriginConnector&) = delete;

  // A connected non-blocking socket to host:port, or to the upstream proxy
  // when one is set (reason bit 128 then). `firstAttempt` 0 lets a pooled
  // connection be used, -1 opens a new one. Returns net::kInvalidSocket
  // after recording the reason in the progress record. The server address
  // goes into the progress record and, when given, into *conn (slot -1).
  net::Socket connectServer(const char* host, uint32_t port, PROGRESS* progress, bool forceResolve,
                            int firstAttempt, ServerConnection* conn = nullptr);
  // Sends all `len` bytes in quarter-second waits; 1 when all went, 0 after a
  // send error (*sent then -1), 60 s without progress, or a cancel (reason 6).
  // *sent, when given, grows by what was sent.
  int sendToSocket(net::Socket s, const void* buffer, size_t len, long* sent, PROGRESS* progress);
  // 1 while the transfer may go on; 0 once it was cancelled (reason 6) or its
  // browser closed its connection (reason 5). No record: always 1.
  int transferCheck(PROGRESS* progress);
  // Takes the browser socket `s` off every record of `records` before its
  // connection closes. The checks above look at a record's socket under the
  // same section, so once this returns none is looking at `s`, nor will one
  // look at the connection that gets its number next.
  void forgetBrowserSocket(ProgressTable& records, net::Socket s);
  // Name resolution, as connectServer does it.
  int resolveName(const char* host, PROGRESS* progress, bool force, int addressIndex, Resolution* out) {
    return resolver_.resolveName(host, progress, force, addressIndex, out);
  }

  EngineStats& stats() { return stats_; }
  DnsCache& dnsCache() { return cache_; }
  ConnectionPool& pool() { return pool_; }
  Resolver& resolver() { return resolver_; }

 private:
  // Cancelled: the entry index is -2, or names an entry the store has dropped.
  bool cancelled(const PROGRESS* progress) const;

  settings::Settings& settings_;
  OriginHooks hooks_;
  sync::CriticalSection browserSockets_;  // around every look at a record's browser socket
  EngineStats stats_;
  DnsCache cache_;
  ConnectionPool pool_;
  Resolver resolver_;  // last: its waits use the members above
};

}  // namespace qv::proxy
