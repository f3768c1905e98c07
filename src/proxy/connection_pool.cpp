// The pool's slot table: acquiring an idle connection (or claiming a busy one
// and waiting for it), registering keep-alive connections with the 30-second
// expiry, and handing connections back or closing them at a transfer's end.
#include "proxy/connection_pool.h"

#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "settings/settings.h"

namespace qv::proxy {
namespace {

// An idle connection is reusable only while the server has neither closed
// it nor sent anything on it: unsolicited bytes would be taken for the next
// request's answer.
bool realAlive(net::Socket s) { return net::idleAndOpen(s); }

void realClose(net::Socket s) { net::close(s); }

uint32_t realSeconds() { return clock::tickCount() / 1000; }

}  // namespace

ConnectionPool::ConnectionPool(settings::Settings& settings, TransferCheck check, PoolHooks hooks)
    : settings_(settings), check_(std::move(check)), hooks_(std::move(hooks)) {
  if (!hooks_.alive) hooks_.alive = realAlive;
  if (!hooks_.close) hooks_.close = realClose;
  if (!hooks_.seconds) hooks_.seconds = realSeconds;
}

ConnectionPool::~ConnectionPool() { closeAll(); }

uint32_t ConnectionPool::now() const { return hooks_.seconds(); }

int ConnectionPool::acquire(net::Socket* out, net::SockAddr server, PROGRESS* progress) {
  if (!settings_.PersistentCon) return 0;
  int claimed = -1;
  for (;;) {
    // An idle one is taken out of its slot under the lock and looked at
    // after it: the look is a system call, and every transfer's start and
    // end waits on this lock.
    net::Socket idle = net::kInvalidSocket;
    {
      std::lock_guard<sync::CriticalSection> g(cs_);
      for (int i = 0; i < kPoolSlots && idle == net::kInvalidSocket; ++i) {
        Slot& slot = slots_[i];
        if ((slot.state != POOL_IN_USE && slot.state != POOL_IDLE) || !(slot.server == server)) continue;
        if (slot.state == POOL_IDLE) {
          if (claimed >= 0) {  // an idle one is better than waiting for a busy one
            slots_[claimed].state = POOL_IN_USE;
            claimed = -1;
          }
          idle = slot.socket;
          slot.state = POOL_FREE;
          slot.socket = net::kInvalidSocket;
          slot.stamp = now();
        } else if (claimed < 0) {
          slot.state = POOL_CLAIMED;
          claimed = i;
        }
      }
    }
    if (idle == net::kInvalidSocket) break;
    if (hooks_.alive(idle)) {
      *out = idle;
      return 1;
    }
    hooks_.close(idle);  // the server closed it while it was idle: look again
  }
  if (claimed < 0) return 0;

  // Wait for the busy connection's transfer to end.
  for (int step = 0; step < kPoolWaitSteps; ++step) {
    net::Socket freed = net::kInvalidSocket;
    {
      std::lock_guard<sync::CriticalSection> g(cs_);
      Slot& slot = slots_[claimed];
      if (slot.state == POOL_IDLE) {
        freed = slot.socket;
        slot.state = POOL_FREE;
        slot.socket = net::kInvalidSocket;
        slot.stamp = now();
      } else if (slot.state != POOL_CLAIMED) {
        return 0;  // closed, or expired and reused
      }
    }
    if (freed != net::kInvalidSocket) {
      if (hooks_.alive(freed)) {
        *out = freed;
        return 1;
      }
      hooks_.close(freed);  // the server closed it meanwhile: a new one is made
      return 0;
    }
    if (progress && check_ && !check_(progress)) break;
    sync::sleep(kPoolWaitStepMs);
  }
  std::lock_guard<sync::CriticalSection> g(cs_);
  if (slots_[claimed].state == POOL_CLAIMED) slots_[claimed].state = POOL_IN_USE;
  return 0;
}

void ConnectionPool::registerConnection(ServerConnection* conn) {
  if (!conn || !settings_.PersistentCon || conn->socket < 0) return;
  std::lock_guard<sync::CriticalSection> g(cs_);
  const uint32_t t = now();
  int chosen = -1;
  for (int i = 0; i < kPoolSlots; ++i) {
    Slot& slot = slots_[i];
    if ((slot.state == POOL_IN_USE || slot.state == POOL_IDLE) && t - slot.stamp > kPoolExpirySeconds) {
      // In use: its transfer keeps the socket and closes it when it ends,
      // since the slot no longer matches. Idle: nobody else holds it.
      if (slot.state == POOL_IDLE) hooks_.close(slot.socket);
      slot.state = POOL_FREE;
      slot.socket = net::kInvalidSocket;
    }
    if (slot.state == POOL_FREE && chosen < 0) chosen = i;
  }
  if (chosen < 0) return;
  Slot& slot = slots_[chosen];
  slot.state = POOL_IN_USE;
  slot.socket = conn->socket;
  slot.server = conn->server;
  slot.stamp = t;
  conn->slot = chosen;
}

bool ConnectionPool::holds(const ServerConnection* conn, net::Socket s) const {
  if (!conn || conn->socket != s || conn->slot < 0 || conn->slot >= kPoolSlots) return false;
  const Slot& slot = slots_[conn->slot];
  return (slot.state == POOL_IN_USE || slot.state == POOL_CLAIMED) && slot.socket == s && slot.server == conn->server;
}

void ConnectionPool::release(net::Socket s, ServerConnection* conn) {
  bool kept = false;
  {
    std::lock_guard<sync::CriticalSection> g(cs_);
    if (holds(conn, s)) {
      Slot& slot = slots_[conn->slot];
      slot.state = POOL_IDLE;
      slot.stamp = now();
      kept = true;
    }
  }
  if (!kept && s >= 0) hooks_.close(s);
  if (conn && conn->socket == s) {
    conn->socket = net::kInvalidSocket;
    conn->slot = -1;
  }
}

void ConnectionPool::close(net::Socket s, ServerConnection* conn) {
  {
    std::lock_guard<sync::CriticalSection> g(cs_);
    if (holds(conn, s)) {
      Slot& slot = slots_[conn->slot];
      slot.state = POOL_FREE;
      slot.socket = net::kInvalidSocket;
      slot.stamp = now();
    }
  }
  if (s >= 0) hooks_.close(s);
  if (conn && conn->socket == s) {
    conn->socket = net::kInvalidSocket;
    conn->slot = -1;
  }
}

void ConnectionPool::closeAll() {
  std::lock_guard<sync::CriticalSection> g(cs_);
  for (Slot& slot : slots_) {
    if (slot.state == POOL_IDLE) hooks_.close(slot.socket);
    slot.state = POOL_FREE;
    slot.socket = net::kInvalidSocket;
  }
}

int32_t ConnectionPool::stateOf(int slot) {
  if (slot < 0 || slot >= kPoolSlots) return POOL_FREE;
  std::lock_guard<sync::CriticalSection> g(cs_);
  return slots_[slot].state;
}

net::Socket ConnectionPool::socketOf(int slot) {
  if (slot < 0 || slot >= kPoolSlots) return net::kInvalidSocket;
  std::lock_guard<sync::CriticalSection> g(cs_);
  return slots_[slot].socket;
}

int ConnectionPool::countIn(int32_t state) {
  std::lock_guard<sync::CriticalSection> g(cs_);
  int n = 0;
  for (const Slot& slot : slots_) n += slot.state == state;
  return n;
}

}  // namespace qv::proxy
