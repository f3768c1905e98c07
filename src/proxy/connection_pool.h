// The server-connection pool: 50 slots of persistent connections to servers,
// so that a request to a server whose connection is idle reuses it instead of
// connecting anew, and a request to a server whose only connection is busy
// may wait for it. The pool has its own critical section, held only around
// its table.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/net.h"
#include "platform/sync.h"
#include "proxy/progress.h"

namespace qv::settings {
class Settings;
}

namespace qv::proxy {

inline constexpr int kPoolSlots = 50;
inline constexpr uint32_t kPoolExpirySeconds = 30;  // a slot older than this is expired at the next registration
inline constexpr int kPoolWaitSteps = 300;          // a claim waits up to 30 s ...
inline constexpr uint32_t kPoolWaitStepMs = 100;    // ... in 100 ms steps

// Slot states.
enum : int32_t {
  POOL_FREE = 0,
  POOL_IN_USE = 1,   // registered, its transfer still running
  POOL_IDLE = 2,     // its transfer ended normally: reusable
  POOL_CLAIMED = 4,  // in use, and a waiting request has claimed it
};

// The connection a stored resource was fetched over: where it goes, its
// socket and its pool slot (-1 when it has none). Each resource entry keeps
// one; the pool fills in the slot when it registers the connection.
struct ServerConnection {
  net::SockAddr server;
  net::Socket socket = net::kInvalidSocket;
  int32_t slot = -1;
};

// What the pool does to sockets and where its time comes from; the default
// of each member that is left empty is the real thing. Tests give fakes.
struct PoolHooks {
  // Switches a pooled socket to non-blocking and peeks one byte: true when
  // nothing has arrived on it, false when the server has closed it, it
  // failed, or bytes wait on it that nobody asked for.
  std::function<bool(net::Socket)> alive;
  std::function<void(net::Socket)> close;
  // Seconds for the slots' stamps: the tick count / 1000, so that the time
  // scale shortens the 30 s expiry too.
  std::function<uint32_t()> seconds;
};

class ConnectionPool {
 public:
  // 1 while the transfer of a progress record may go on (see OriginConnector).
  using TransferCheck = std::function<int(PROGRESS*)>;

  ConnectionPool(settings::Settings& settings, TransferCheck check, PoolHooks hooks = {});
  ~ConnectionPool();  // closes the idle connections
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // 1 with a reusable connection to `server` in *out (now the caller's, its
  // slot free again), found idle and open as it was handed over; 0 when
  // there is none or persistent connections are off.
  // When the only matching connection is busy, claims it and waits up to
  // 30 s for its transfer to end, watching the progress record meanwhile.
  int acquire(net::Socket* out, net::SockAddr server, PROGRESS* progress);
  // Gives the descriptor's connection a slot in state 1 (the response said
  // keep-alive); expires slots older than 30 s on the way. Nothing when
  // persistent connections are off, the socket is invalid or no slot is free.
  void registerConnection(ServerConnection* conn);
  // End of a transfer that was not cancelled: a registered connection
  // becomes idle and reusable, any other is closed. The descriptor no longer
  // holds the socket afterwards.
  void release(net::Socket s, ServerConnection* conn);
  // End of a cancelled or failed transfer: closes the socket and frees its slot.
  void close(net::Socket s, ServerConnection* conn);
  // Shutdown: closes every idle connection and frees every slot (sockets in
  // use stay their transfers' to close).
  void closeAll();

  // For the diagnostics and tests.
  int32_t stateOf(int slot);
  net::Socket socketOf(int slot);
  int countIn(int32_t state);

  sync::CriticalSection& csPool() { return cs_; }

 private:
  struct Slot {
    net::SockAddr server;
    net::Socket socket = net::kInvalidSocket;
    int32_t state = POOL_FREE;
    uint32_t stamp = 0;
  };

  // The descriptor names socket s and its slot holds that same connection
  // in state 1 or 4. Under cs_.
  bool holds(const ServerConnection* conn, net::Socket s) const;
  uint32_t now() const;

  settings::Settings& settings_;
  TransferCheck check_;
  PoolHooks hooks_;
  sync::CriticalSection cs_;
  Slot slots_[kPoolSlots];
};

}  // namespace qv::proxy
