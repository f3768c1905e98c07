// Tunnel start and the tunnel thread: connect to the server, tell the
// browser "200 OK", then relay both directions at once until either side
// closes, fails or the tunnel is cancelled. One wait covers both sockets, and
// each direction has a buffer of its own, so neither direction ever waits for
// the other. A tunnel never touches the store or the logs.
#include "proxy/tunnel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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

// The bytes of one direction that were received from one side and not yet
// sent to the other. Receives go to the end, sends take from the front; the
// held bytes move back to the front when the end has too little room left.
class Pipe {
 public:
  bool allocate() {
    data_.reset(new (std::nothrow) char[kTunnelBuffer]);
    return data_ != nullptr;
  }
  size_t held() const { return end_ - begin_; }
  // Whether a receive of a whole piece fits.
  bool hasRoom() const { return kTunnelBuffer - held() >= kTunnelMinPiece; }

  // Receives what `from` has, as much as fits: bytes received, 0 at its end
  // of stream, -1 on failure (WouldBlock among them). *emptied tells that
  // fewer bytes came than fitted, so `from` has nothing more for now.
  long receive(net::Socket from, bool* emptied) {
    if (begin_ == end_) {
      begin_ = end_ = 0;
    } else if (kTunnelBuffer - end_ < kTunnelMinPiece) {
      std::memmove(data_.get(), data_.get() + begin_, held());
      end_ -= begin_;
      begin_ = 0;
    }
    const size_t room = kTunnelBuffer - end_;
    const long n = net::recv(from, data_.get() + end_, room);
    if (n > 0) end_ += static_cast<size_t>(n);
    *emptied = n >= 0 && static_cast<size_t>(n) < room;
    return n;
  }
  // Sends what is held, as much as `to` takes now: bytes sent or -1.
  long send(net::Socket to) {
    const long n = net::send(to, data_.get() + begin_, held());
    if (n > 0) begin_ += static_cast<size_t>(n);
    return n;
  }
  void drop() { begin_ = end_ = 0; }

  // Reads and discards what `s` sent after the tunnel stopped reading it:
  // closing a socket with unread bytes resets the connection, and the reset
  // throws away what is still on its way to that peer. Bounded, so a peer
  // that keeps sending cannot hold the tunnel.
  void discardUnread(net::Socket s) {
    for (int i = 0; i < 64 && net::recv(s, data_.get(), kTunnelBuffer) > 0; ++i) {
    }
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

enum class RelayEnd {
  Closed,     // a side closed or failed, and what the other had sent was delivered
  Failed,     // the relay could not go on, or held bytes could not be delivered
  Cancelled,  // the progress record asked for it
};

bool wouldBlock() { return net::lastErrorKind() == net::Error::WouldBlock; }

// Relays between the two non-blocking sockets until the tunnel ends. Side 0
// is the server and side 1 the browser; pipes[i] holds what side i sent.
// While both sides are open, a side is read whenever its pipe has room and
// held bytes go out whenever the other side can take them. Once a side has
// closed or failed nothing more is read, and the bytes still held are
// delivered before the tunnel ends.
//
// Receives and sends are tried until each either would block or has nothing
// to do; only then does the relay wait, on both sockets at once, for what
// would let it go on. A side that would block is tried again only once the
// wait says it is ready, so the relay never spins.
RelayEnd relay(net::Socket server, net::Socket browser, PROGRESS* p, const std::function<void()>& browserActivity) {
  constexpr int kServer = 0;
  constexpr int kBrowser = 1;
  const net::Socket sockets[2] = {server, browser};
  Pipe pipes[2];
  if (!pipes[0].allocate() || !pipes[1].allocate()) return RelayEnd::Failed;
  // A relay adds no delay of its own to the small records of a handshake:
  // each end has already decided how to pack what it sends.
  for (net::Socket s : sockets) {
    net::setBlocking(s, false);
    net::setNoDelay(s, true);
  }

  int64_t total = 0;    // bytes received from both sides together
  bool ending = false;  // a side closed or failed: read no more, deliver what is held
  int idleWaits = 0;    // waits in a row that passed with nothing ready, while ending
  // Whether a receive from / a send to side i may find something to do
  // without a wait first.
  bool mayRead[2] = {true, true};
  bool mayWrite[2] = {true, true};
  for (;;) {
    if (p->idx == IDX_CANCEL_EARLY) return RelayEnd::Cancelled;
    bool tried = false;
    for (int i = 0; i < 2; ++i) {
      if (ending || !mayRead[i] || !pipes[i].hasRoom()) continue;
      tried = true;
      bool emptied = false;
      const long n = pipes[i].receive(sockets[i], &emptied);
      if (n < 0 && wouldBlock()) {
        mayRead[i] = false;
        continue;
      }
      if (n <= 0) {
        ending = true;  // end of stream or failure: the tunnel ends
        continue;
      }
      mayRead[i] = !emptied;
      total += n;
      if (i == kServer) {
        p->nbytSent = total;
        p->qv_status = QV_RECEIVING;
        p->uptodate = 0;
      } else if (browserActivity) {
        browserActivity();
      }
    }
    for (int i = 0; i < 2; ++i) {
      Pipe& out = pipes[1 - i];  // what the other side sent, for side i
      if (!mayWrite[i] || out.held() == 0) continue;
      tried = true;
      const size_t want = out.held();
      const long n = out.send(sockets[i]);
      if (n < 0 && !wouldBlock()) {
        // Side i is gone: what it was owed is lost, and the tunnel ends.
        out.drop();
        ending = true;
      } else if (n < static_cast<long>(want)) {
        mayWrite[i] = false;  // its buffer is full
      }
    }
    if (tried) continue;

    // Nothing can go on without a wait.
    net::PollItem items[2];
    for (int i = 0; i < 2; ++i) {
      items[i].s = sockets[i];
      items[i].events = (!ending && pipes[i].hasRoom() ? net::kReadable : 0u) |
                        (pipes[1 - i].held() > 0 ? net::kWritable : 0u);
    }
    // Nothing to wait for happens only once the tunnel ends: a pipe without
    // room holds bytes, so its destination is always waited on.
    if (items[0].events == 0 && items[1].events == 0) {
      pipes[kServer].discardUnread(server);
      pipes[kBrowser].discardUnread(browser);
      return RelayEnd::Closed;
    }
    const net::Wait w = net::waitAny(items, 2, kTunnelWaitMs);
    if (w == net::Wait::Failed) return RelayEnd::Failed;
    if (w == net::Wait::TimedOut) {
      if (ending && ++idleWaits >= kTunnelFlushWaits) return RelayEnd::Failed;
      continue;
    }
    idleWaits = 0;
    // A hang-up is tried too: the receive or send then tells end-of-stream,
    // a failure, or the last bytes before them.
    for (int i = 0; i < 2; ++i) {
      if (items[i].events & net::kReadable) mayRead[i] = (items[i].ready & (net::kReadable | net::kHangUp)) != 0;
      if (items[i].events & net::kWritable) mayWrite[i] = (items[i].ready & (net::kWritable | net::kHangUp)) != 0;
    }
  }
}

}  // namespace

Tunnels::Tunnels(Engine& engine, std::function<void()> browserActivity)
    : engine_(engine), browserActivity_(std::move(browserActivity)) {}

Tunnels::~Tunnels() {
  stopAll();
  // A cancelled tunnel ends within one wait or one connect round; its close
  // may still linger for a browser that does not read, so the wait is open.
  while (!waitAll(1000)) stopAll();
}

int Tunnels::start(const char* text, net::Socket browser, std::string_view early) {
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
  std::string first;
  try {
    first.assign(early);
  } catch (...) {
    delete tunnel;
    closeBrowser(engine_, browser, 0);
    live_.fetch_sub(1);
    return 1;
  }
  if (!sync::Thread::start([this, tunnel, first = std::move(first)] { run(tunnel, first); }, "tunnel")) {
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

void Tunnels::run(REQUEST* tunnel, const std::string& early) {
  const net::Socket browser = tunnel->browserSocket;
  net::Socket server = net::kInvalidSocket;
  PROGRESS* p = engine_.progress.take(tunnel->host.c_str());
  if (p) {
    p->terminate = 1;
    p->S = 0;
    p->idx = IDX_NONE;
    engine_.progress.classify(p, tunnel->path.c_str());
    enlist(p);
    server = engine_.origin.connectServer(tunnel->host.c_str(), tunnel->port, p, false, 0);
  }
  // A tunnel that ended in order (or never connected) closes the browser
  // gracefully, lingering until its last bytes are taken; a cancelled or
  // broken one lets go of the browser at once.
  bool orderly = false;
  if (server != net::kInvalidSocket) {
    if (p->reason & REASON_VIA_FIREWALL) {
      // Through an upstream proxy the tunnel is that proxy's to open: it gets
      // the browser's CONNECT and its answer reaches the browser by the relay.
      engine_.origin.sendToSocket(server, tunnel->text, tunnel->length, nullptr, p);
    } else {
      engine_.origin.sendToSocket(browser, kTunnelEstablished, sizeof kTunnelEstablished - 1, nullptr, p);
    }
    // What the browser sent right behind its CONNECT is the tunnel's first data.
    const bool sent = early.empty() || engine_.origin.sendToSocket(server, early.data(), early.size(), nullptr, p);
    p->status = PROGRESS_RECEIVING;
    orderly = sent && relay(server, browser, p, browserActivity_) == RelayEnd::Closed;
  }
  if (p) {
    delist(p);
    engine_.progress.release(p);
  }
  if (server != net::kInvalidSocket) net::close(server);
  closeBrowser(engine_, browser, (server == net::kInvalidSocket || orderly) ? 1 : 0);
  delete tunnel;
  live_.fetch_sub(1);  // the last act: the engine may go away from here on
}

}  // namespace qv::proxy
