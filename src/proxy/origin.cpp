// connectServer, sendToSocket and the transfer check. A connection attempt
// runs in rounds of a quarter second; between rounds it looks at the transfer
// it works for, so a cancel or a browser that left ends the wait at once.
#include "proxy/origin.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/fixed_text.h"
#include "proxy/report_error.h"
#include "settings/settings.h"

namespace qv::proxy {
namespace {

constexpr char kFn[] = "connectServer";

// One byte peeked from a connected socket: false when the peer has closed
// it or it failed.
bool peerOpen(net::Socket s) {
  char b;
  const long n = net::peekNow(s, &b, 1);
  return n > 0 || (n < 0 && net::lastErrorKind() == net::Error::WouldBlock);
}

}  // namespace

OriginConnector::OriginConnector(settings::Settings& settings, OriginHooks hooks)
    : settings_(settings),
      hooks_(std::move(hooks)),
      pool_(settings, [this](PROGRESS* p) { return transferCheck(p); }, hooks_.pool),
      resolver_(settings, cache_, stats_, [this](PROGRESS* p) { return transferCheck(p); }, hooks_.pumpMessages) {}

bool OriginConnector::cancelled(const PROGRESS* progress) const {
  const int32_t idx = progress->idx;
  if (idx == IDX_CANCEL_EARLY) return true;
  return idx >= 0 && hooks_.entryDiscarded && hooks_.entryDiscarded(idx);
}

int OriginConnector::transferCheck(PROGRESS* progress) {
  if (!progress) return 1;
  if (cancelled(progress)) {
    progress->addReason(REASON_CANCELLED);
    return 0;
  }
  std::lock_guard<sync::CriticalSection> g(browserSockets_);
  const int browser = progress->S;
  if (browser > 0) {
    // A close shows even behind unread bytes of the browser's; the look
    // never blocks.
    if (net::peerHungUp(browser)) {
      progress->addReason(REASON_BROWSER_GONE);
      return 0;
    }
  }
  return 1;
}

void OriginConnector::forgetBrowserSocket(ProgressTable& records, net::Socket s) {
  std::lock_guard<sync::CriticalSection> g(browserSockets_);
  for (int i = 0; i < kProgressRecords; ++i)
    if (records[i].S == s) records[i].S = 0;
}

net::Socket OriginConnector::connectServer(const char* host, uint32_t port, PROGRESS* progress, bool forceResolve,
                                           int firstAttempt, ServerConnection* conn) {
  auto failWith = [&](uint32_t reason) {
    if (progress) progress->addReason(reason);
    return net::kInvalidSocket;
  };
  const bool usePool = firstAttempt != -1;
  int index = firstAttempt < 0 ? 0 : firstAttempt;
  bool force = forceResolve;
  int quickCloses = 0;  // new connections the server closed at once, in a row

  for (;;) {  // each pass picks the target anew
    char firewallHost[sizeof settings_.FirewallHost];
    copyText(firewallHost, settings_.text(settings_.FirewallHost));
    const bool viaFirewall = settings_.UseFirewall && firewallHost[0] != '\0';
    const char* name = host ? host : "";
    uint32_t targetPort = port;
    if (viaFirewall) {
      name = firewallHost;
      char portText[sizeof settings_.FirewallPort];
      copyText(portText, settings_.text(settings_.FirewallPort));
      targetPort = static_cast<uint32_t>(std::strtoul(portText, nullptr, 10));
      if (progress) progress->addReason(REASON_VIA_FIREWALL);
    }
    if (targetPort > 0xFFFF) return failWith(REASON_CONNECT_ERROR);  // would wrap to some other port

    Resolution res;
    if (!resolver_.resolveName(name, progress, force, index, &res)) return net::kInvalidSocket;
    const net::SockAddr addr{res.ip, static_cast<uint16_t>(targetPort)};
    if (progress) {
      progress->status = PROGRESS_CONNECTING;
      progress->uptodate = 0;
    }

    net::Socket s = net::kInvalidSocket;
    bool reused = false;
    if (usePool) {
      reused = pool_.acquire(&s, addr, progress) == 1;
      // A claim that ended because the transfer stopped must not connect anew.
      if (!reused && progress && !transferCheck(progress)) return net::kInvalidSocket;
    }

    bool restart = false;
    while (!restart) {
      if (s != net::kInvalidSocket) {
        // A pooled connection (the pool has just found it idle and open),
        // or one that has just come up: a server that has closed that one
        // already gets a new socket.
        if (reused || peerOpen(s)) break;
        net::close(s);
        s = net::kInvalidSocket;
        if (reused) {
          reused = false;
        } else if (++quickCloses > kImmediateReconnects) {
          return failWith(REASON_CONNECT_ERROR);
        }
      }

      stats_.statConnects += 1;
      s = net::createTcp();
      if (s == net::kInvalidSocket) {
        reportError(0, kFn, "Network error on Socket: %d", net::lastError());
        return failWith(REASON_SOCKET_ERROR);
      }
      if (!net::setReuseAddr(s, true)) {
        reportError(0, kFn, "Network error on setsockopt(): %d", net::lastError());
        net::close(s);
        return failWith(REASON_SOCKET_ERROR);
      }
      net::setBlocking(s, false);
      // A request and its body go out as separate pieces: the body must not
      // wait for the server's delayed acknowledgement of the request.
      net::setNoDelay(s, true);
      const net::ConnectResult started = net::connectStart(s, addr);
      if (started == net::ConnectResult::Failed) {
        const int error = net::lastError();
        net::close(s);
        reportError(0, kFn, "Network error on connect(): %d", error);
        return failWith(REASON_CONNECT_ERROR);
      }
      if (started == net::ConnectResult::Connected) continue;  // to the peek

      for (int rounds = 1;; ++rounds) {
        if (rounds > kCachedAddressRounds && res.fromCache) {
          net::close(s);
          force = true;  // the cached address may be stale: look the name up again
          restart = true;
          break;
        }
        if ((viaFirewall && rounds > kFirewallRounds) || rounds > kConnectRounds) {
          net::close(s);
          return failWith(REASON_CONNECT_TIMEOUT);
        }
        const net::Wait w = net::waitWritable(s, kConnectRoundMs);
        if (w == net::Wait::Failed) {
          reportError(0, kFn, "Network error on select(): %d", net::lastError());
          net::close(s);
          return failWith(REASON_CONNECT_ERROR);
        }
        if (w == net::Wait::Ready) {
          if (net::pendingError(s) == 0) break;  // up: to the peek
          net::close(s);
          s = net::kInvalidSocket;
          if (index + 1 < res.addressCount) {  // the name has another address to try
            ++index;
            force = true;
            restart = true;
            break;
          }
          reportError(0, kFn, "Error Set triggered on connect");
          return failWith(REASON_CONNECT_ERROR);
        }
        stats_.statConnectWaitMs += kConnectRoundMs;
        if (!transferCheck(progress)) {
          net::close(s);
          return net::kInvalidSocket;
        }
      }
    }
    if (restart) continue;

    if (reused)
      stats_.statReusedConnects += 1;
    else
      stats_.statNewConnects += 1;
    if (res.fromCache)
      stats_.statDnsCached += 1;
    else
      stats_.statDnsLooked += 1;
    if (progress) {
      progress->serverIp = addr.ip;
      progress->serverPort = addr.port;
      progress->uptodate = 0;
    }
    if (res.fresh) cache_.add(name, res.ip);
    if (conn) {
      conn->server = addr;
      conn->socket = s;
      conn->slot = -1;
    }
    return s;
  }
}

int OriginConnector::sendToSocket(net::Socket s, const void* buffer, size_t len, long* sent, PROGRESS* progress) {
  const char* data = static_cast<const char*>(buffer);
  size_t total = 0;
  int timeouts = 0;
  while (total < len) {
    // What fits goes at once; the wait for room comes only when none is
    // left, so a send that fits (nearly every one) costs one system call.
    const long n = net::sendNow(s, data + total, len - total);
    if (n > 0) {
      total += static_cast<size_t>(n);
      if (sent) *sent += n;
    } else if (n < 0 && net::lastErrorKind() != net::Error::WouldBlock) {
      reportError(0, "sendToSocket", "Network error on send(): %d", net::lastError());
      if (sent) *sent = -1;
      return 0;
    } else {
      const net::Wait w = net::waitWritable(s, kSendSliceMs);
      if (w == net::Wait::Failed) return 0;
      if (w == net::Wait::TimedOut && ++timeouts > kSendTimeouts) return 0;
    }
    if (progress && cancelled(progress)) {
      progress->addReason(REASON_CANCELLED);
      return 0;
    }
  }
  return 1;
}

}  // namespace qv::proxy
