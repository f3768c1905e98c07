// Tunnel start and the tunnel thread: connect to the server, tell the
// browser "200 OK", then relay in passes that alternate between the server
// and the browser, at most 1024 bytes each, until either side closes, fails
// or the tunnel is cancelled. A tunnel never touches the store or the logs.
#include "proxy/tunnel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "common/text_search.h"
#include "platform/sync.h"
#include "proxy/engine.h"
#include "proxy/network.h"
#include "proxy/request.h"
#include "proxy/url_parser.h"

namespace qv::proxy {
namespace {

// Whether a side may still be read: a peeked byte, or nothing there yet.
bool sideOpen(net::Socket s) {
  char b;
  long n = net::peek(s, &b, 1);
  if (n > 0) return true;
  return n < 0 && net::lastErrorKind() == net::Error::WouldBlock;
}

}  // namespace

Tunnels::Tunnels(Engine& engine, std::function<void()> browserActivity)
    : engine_(engine), browserActivity_(std::move(browserActivity)) {}

Tunnels::~Tunnels() {
  stopAll();
  // A cancelled tunnel ends within one pass or one connect round; its last
  // send may still wait for a peer that does not read, so the wait is open.
  while (!waitAll(1000)) stopAll();
}

int Tunnels::start(const char* text, net::Socket browser) {
  if (!text || !startsWithNoCase(text, "CONNECT ")) return 0;
  REQUEST* tunnel = new (std::nothrow) REQUEST;
  if (!tunnel) {
    closeBrowser(engine_, browser, 0);
    return 1;
  }
  tunnel->browserSocket = browser;
  // Kept for an upstream proxy, which is asked with the browser's own CONNECT.
  tunnel->text = strdup(text);
  tunnel->length = tunnel->text ? static_cast<uint32_t>(std::strlen(tunnel->text)) : 0;
  if (!tunnel->text || !stripTarget(text, *tunnel, nullptr, nullptr)) {
    delete tunnel;
    closeBrowser(engine_, browser, 1);
    return 1;
  }
  // Counted before the thread exists, so that a shutdown that waits for
  // tunnels can never miss one that is about to start.
  live_.fetch_add(1);
  if (!sync::Thread::start([this, tunnel] { run(tunnel); }, "tunnel")) {
    delete tunnel;
    closeBrowser(engine_, browser, 0);
    live_.fetch_sub(1);
  }
  return 1;
}

void Tunnels::enlist(PROGRESS* p) {
  std::lock_guard<std::mutex> g(m_);
  progress_.push_back(p);
  if (stopping_.load()) p->idx = IDX_CANCEL_EARLY;
}

void Tunnels::delist(PROGRESS* p) {
  std::lock_guard<std::mutex> g(m_);
  progress_.erase(std::remove(progress_.begin(), progress_.end(), p), progress_.end());
}

void Tunnels::stopAll() {
  std::lock_guard<std::mutex> g(m_);
  stopping_.store(true);
  for (PROGRESS* p : progress_) p->idx = IDX_CANCEL_EARLY;
}

bool Tunnels::waitAll(uint32_t ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (live_.load() > 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Tunnels::run(REQUEST* tunnel) {
  const net::Socket browser = tunnel->browserSocket;
  net::Socket server = net::kInvalidSocket;
  PROGRESS* p = engine_.progress.take(tunnel->host.c_str());
  if (p) {
    p->terminate = 1;
    p->S = 0;
    p->idx = IDX_NONE;
    ProgressTable::classify(p, tunnel->path.c_str());
    enlist(p);
    server = engine_.origin.connectServer(tunnel->host.c_str(), tunnel->port, p, false, 0);
  }
  if (server != net::kInvalidSocket) {
    if (p->reason & REASON_VIA_FIREWALL) {
      // Through an upstream proxy the tunnel is that proxy's to open: it gets
      // the browser's CONNECT and its answer reaches the browser by the relay.
      engine_.origin.sendToSocket(server, tunnel->text, tunnel->length, nullptr, p);
    } else {
      engine_.origin.sendToSocket(browser, kTunnelEstablished, sizeof kTunnelEstablished - 1, nullptr, p);
    }
    p->status = PROGRESS_RECEIVING;
    char buffer[kTunnelBuffer];
    long total = 0;
    bool fromServer = true;  // the first pass reads the server
    for (;; fromServer = !fromServer) {
      if (p->idx == IDX_CANCEL_EARLY) break;
      const net::Socket from = fromServer ? server : browser;
      const net::Socket to = fromServer ? browser : server;
      if (!sideOpen(from)) break;
      const net::Wait w = net::waitReadable(from, kTunnelWaitMs);
      if (w == net::Wait::Failed) break;
      if (w == net::Wait::TimedOut) continue;  // the other side's pass
      const long n = net::recv(from, buffer, sizeof buffer);
      if (n <= 0) break;
      total += n;
      if (fromServer) {
        p->nbytSent = static_cast<int32_t>(total);
        p->qv_status = QV_RECEIVING;
        p->uptodate = 0;
      } else if (browserActivity_) {
        browserActivity_();
      }
      // The record only lets a cancel end a send that waits; a failed send
      // shows at the next peek of that side.
      engine_.origin.sendToSocket(to, buffer, static_cast<size_t>(n), nullptr, p);
    }
  }
  if (p) {
    delist(p);
    engine_.progress.release(p);
  }
  if (server != net::kInvalidSocket) net::close(server);
  closeBrowser(engine_, browser, 1);
  delete tunnel;
  live_.fetch_sub(1);  // the last act: the engine may go away from here on
}

}  // namespace qv::proxy
