// Listener, accept path, the network's start-up and shut-down steps and the
// end of idle browser connections at shutdown.
#include "proxy/network.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/fixed_text.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "proxy/report_error.h"
#include "settings/settings.h"

namespace qv::proxy {
namespace {

constexpr char kBadWinsock[] =
    "Your Windows Sockets implementation does not properly support the operations required by this program.\n"
    "This probably means you are not using the standard Windows 95/NT WINSOCK.DLL.\n";
constexpr char kNetDown[] = "The Network subsystem has failed. Try rebooting.\n";
constexpr char kNoFiles[] = "There are no more file descriptors are available. Try rebooting\n";
constexpr char kNoSocket[] = "Could not create listening sock.\n\nError Code = %d";
constexpr char kNoBind[] = "Could not bind to the loopback device.\nTry chaning the Listening Port number in the setup.";
constexpr char kNoListen[] = "Could not listen to the Socket. Try rebooting.";
constexpr char kNoAsync[] = "Network Error on WSAAsyncSelect(): %d. Try rebooting.";
// Connections the system queues for accept. A full queue does not refuse a
// browser here: its handshake completes on its side and the connection is
// then silently lost, so a burst of browser connections must fit. The
// system caps the number at its own maximum.
constexpr int kListenBacklog = 4096;
// Connections taken for one listener message at most: browsers open several
// at once, and each message costs a wake-up of the main window's thread.
constexpr int kAcceptBatch = 64;
constexpr uint32_t kWorkerWaitStepMs = 250;

void call(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace

Network::Network(settings::Settings& settings, EngineParts parts) : settings_(settings), parts_(std::move(parts)) {}

Network::~Network() { closeListener(); }

int Network::startUp() {
  // Sockets need no start-up of their own here; the engine's tables do.
  call(parts_.initStore);
  call(parts_.initProgress);
  call(parts_.initFetchSlots);
  call(parts_.initResolve);
  return 1;
}

void Network::attachWindow(ui::WindowId mainWindow) {
  window_ = mainWindow;
  call(parts_.mainWindowCreated);
}

bool Network::handleMessage(uint32_t msg, uintptr_t wParam, intptr_t) {
  switch (msg) {
    case MSG_START_LISTENING:
      startListening();
      return true;
    case MSG_LISTEN_SOCKET:
      onListenSocket(wParam);
      return true;
    case ui::kMsgPowerBroadcast:
      if (wParam == ui::kPowerResumeSuspend) onResume();
      return true;
    default:
      return false;
  }
}

void Network::startListening() {
  closeListener();
  int s = net::createTcp();
  if (s == net::kInvalidSocket) {
    ui::setForeground(window_);
    int code = net::lastError();
    char text[512];
    switch (net::lastErrorKind()) {
      case net::Error::NotSupported: copyText(text, kBadWinsock); break;
      case net::Error::NetworkDown: copyText(text, kNetDown); break;
      case net::Error::TooManyFiles: copyText(text, kNoFiles); break;
      default: std::snprintf(text, sizeof text, kNoSocket, code); break;
    }
    ui::messageBox(text, "Quorvanta", ui::Buttons::Ok, ui::Icon::Exclamation);
    return;
  }
  // An empty or non-numeric port means the default, which is stored.
  int port = std::atoi(settings_.text(settings_.BindingPort).c_str());
  if (port == 0) {
    settings_.setText(settings_.BindingPort, "81");
    settings_.SaveSettings();
    port = 81;
  }
  net::setReuseAddr(s, true);
  if (!net::bind(s, net::SockAddr{0, static_cast<uint16_t>(port)})) {
    net::close(s);
    reportError(1, "startListening", kNoBind);
    return;
  }
  net::setLinger(s, false, 0);
  if (!net::listen(s, kListenBacklog)) {
    net::close(s);
    reportError(1, "startListening", kNoListen);
    return;
  }
  // Accepts never wait: a message takes what is waiting and no more.
  net::setBlocking(s, false);
  watcher_ = std::make_unique<net::AcceptWatcher>(s, window_, MSG_LISTEN_SOCKET);
  if (!watcher_->running()) {
    watcher_.reset();
    net::close(s);
    reportError(1, "startListening", kNoAsync, errno);
    return;
  }
  listenSocket_ = s;
  port_ = port;
}

void Network::closeListener() {
  watcher_.reset();
  if (listenSocket_ >= 0) net::close(listenSocket_);
  listenSocket_ = -1;
}

void Network::onListenSocket(uintptr_t socket) {
  if (socket == 0 || socket == static_cast<uintptr_t>(-1) || listenSocket_ < 0) return;
  // Every connection waiting now is taken (up to kAcceptBatch).
  for (int n = 0; n < kAcceptBatch; ++n) {
    net::SockAddr peer{};
    int s = net::accept(listenSocket_, &peer);
    if (s == net::kInvalidSocket) {
      if (net::lastErrorKind() != net::Error::WouldBlock)
        reportError(0, "WndProc", "Network Error on accept(): %d", net::lastError());
      break;
    }
    // Only this machine's browsers are served unless remote use is allowed.
    if (!net::isLoopbackPeer(peer.ip) && !settings_.AllowRemote) {
      net::close(s);
      continue;
    }
    net::setBlocking(s, false);
    // A response goes out in pieces as they come (its header block, then its
    // body): a small piece must not wait for the browser's delayed
    // acknowledgement of the one before, which costs up to 40 ms a request.
    net::setNoDelay(s, true);
    serveBrowser(s);
  }
  if (watcher_) watcher_->rearm();
}

void Network::serveBrowser(int socket) {
  gWorkerThreads.fetch_add(1);
  bool started = sync::Thread::start([this, socket] {
    if (parts_.serveBrowser)
      parts_.serveBrowser(socket);
    else
      closeConnection(socket, 1);
    gWorkerThreads.fetch_sub(1);
  }, "browser");
  if (!started) {
    // No thread for this connection: it is given up at once.
    closeConnection(socket, 0);
    gWorkerThreads.fetch_sub(1);
  }
}

void Network::onResume() {
  closeListener();
  // Sockets need no restart after a resume; only the listener is made anew.
  ui::send(window_, MSG_START_LISTENING);
}

uint32_t Network::shutdownMsLeft() const {
  if (!shuttingDown.load()) return kShutdownMs;
  const uint32_t gone = clock::tickCount() - shutdownStart_.load();
  return gone >= kShutdownMs ? 0 : kShutdownMs - gone;
}

void Network::beginRequestWait(int socket) {
  std::lock_guard<std::mutex> g(waitsLock_);
  if (waitsEnded_) {
    net::shutdownSend(socket);
    return;
  }
  waitingSockets_.push_back(socket);
}

void Network::endRequestWait(int socket) {
  std::lock_guard<std::mutex> g(waitsLock_);
  auto it = std::find(waitingSockets_.begin(), waitingSockets_.end(), socket);
  if (it != waitingSockets_.end()) waitingSockets_.erase(it);
}

void Network::endRequestWaits() {
  // The browser reads the end of its connection now; the thread's read ends
  // at its next look at the shutting-down flag, or at once when the browser
  // closes in turn. The sockets stay registered until their threads leave.
  std::lock_guard<std::mutex> g(waitsLock_);
  waitsEnded_ = true;
  for (int s : waitingSockets_) net::shutdownSend(s);
}

bool Network::waitForWorkers() {
  for (;;) {
    if (gWorkerThreads.load() <= 0) return true;
    const uint32_t left = shutdownMsLeft();
    if (left == 0) return false;
    sync::sleep(std::min(kWorkerWaitStepMs, left));
    ui::dispatchPending();
  }
}

bool Network::shutDown() {
  shutdownStart_.store(clock::tickCount());
  shuttingDown.store(true);
  closeListener();
  endRequestWaits();
  // The store asks every transfer to stop, drops the prefetched and crawler
  // entries and waits for the workers, all within the time limit; workers
  // still there then get their connections closed and the rest of it.
  call(parts_.stopTransfers);
  if (gWorkerThreads.load() > 0) call(parts_.closeRemaining);
  if (!waitForWorkers()) return false;
  call(parts_.releaseEngine);
  return true;
}

void closeConnection(int socket, int graceful) {
  if (graceful) {
    net::setBlocking(socket, true);
    net::setLinger(socket, true, 60);
  }
  if (!net::close(socket)) reportError(0, "closeConnection", "Network Error on closesocket(): %d", net::lastError());
}

}  // namespace qv::proxy
