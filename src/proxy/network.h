// The proxy's network front: the listening socket on the main window's
// thread, the accept path that gives each browser connection its own thread,
// the network start-up and shut-down steps with the shutdown's one time
// limit, the end of idle browser connections at shutdown, the graceful close
// of browser sockets and the count of live worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/accept_watcher.h"
#include "platform/ui.h"

namespace qv::settings {
class Settings;
}

namespace qv::proxy {

inline constexpr uint32_t MSG_LISTEN_SOCKET = 1035;
inline constexpr uint32_t MSG_START_LISTENING = 1223;
// The time limit of the whole shutdown (program milliseconds, scaled as
// every wait is): every wait in it shares this one limit, so that a
// transfer or a browser that does not stop makes no wait add to another.
inline constexpr uint32_t kShutdownMs = 10000;

// Calls into the engine's other parts, made at the network's start-up and
// shut-down steps. Each is optional until the part that answers it exists.
struct EngineParts {
  std::function<void()> initStore, initProgress, initFetchSlots, initResolve;
  std::function<void()> mainWindowCreated;  // browser-idle event, bytesCS, the connection pool
  // Asks every running transfer to stop (first phase of the shutdown wait).
  std::function<void()> stopTransfers;
  // Closes the connections still open (second phase) and drops stored entries.
  std::function<void()> closeRemaining;
  std::function<void()> releaseEngine;  // pool, timers, sections, the store mutex
  // Serves one accepted browser connection on its own thread; the socket is
  // the thread's to close. Until the connection loop exists it is closed at once.
  std::function<void(int socket)> serveBrowser;
};

class Network {
 public:
  Network(settings::Settings& settings, EngineParts parts);
  ~Network();

  // Replaces the engine's calls; for an owner whose engine is made after the
  // network (the engine needs the network), before start-up.
  void setParts(EngineParts parts) { parts_ = std::move(parts); }

  // Network start-up before the main window exists. Returns 0 when the
  // program cannot start.
  int startUp();
  // The main window exists: the socket notifications go to it.
  void attachWindow(ui::WindowId mainWindow);
  // The main window's messages of this part; returns true when handled.
  bool handleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);

  void startListening();
  void closeListener();
  // The machine woke up: the listener is made anew.
  void onResume();
  // Network shut-down. Starts the shutdown's time limit, ends the sending
  // side of every browser connection waiting for a request, stops the
  // transfers and waits for the workers within the limit. Returns whether
  // every worker ended in time (only then are the engine's resources
  // released).
  bool shutDown();
  // What is left of the shutdown's time limit, for every later wait of the
  // shutdown: all of it before shutdown starts, 0 once it has passed.
  uint32_t shutdownMsLeft() const;

  // A connection thread waits for its browser's next request on `socket`
  // between these two calls (see RequestWait); the socket stays open
  // meanwhile. Once shutdown has begun the socket's sending side is ended at
  // once, so that the idle browser sees its connection end.
  void beginRequestWait(int socket);
  void endRequestWait(int socket);

  // Starts a browser connection thread for an accepted socket.
  void serveBrowser(int socket);
  bool listening() const { return listenSocket_ >= 0; }
  int listeningPort() const { return port_; }

  // Live connection and fetcher threads; changed only atomically.
  std::atomic<int> gWorkerThreads{0};
  std::atomic<bool> shuttingDown{false};
  std::atomic<int> fatalErrors{0};

 private:
  void onListenSocket(uintptr_t socket);
  // Waits until no worker is left or the shutdown's time limit has passed,
  // in 250 ms steps that keep the window messages flowing.
  bool waitForWorkers();
  // Ends the sending side of the connections waiting for a request, and of
  // every one that starts waiting from now on.
  void endRequestWaits();

  settings::Settings& settings_;
  EngineParts parts_;
  ui::WindowId window_ = 0;
  int listenSocket_ = -1;
  int port_ = 0;
  std::unique_ptr<net::AcceptWatcher> watcher_;
  std::atomic<uint32_t> shutdownStart_{0};  // tick count when shutdown began

  std::mutex waitsLock_;             // guards the two below
  std::vector<int> waitingSockets_;  // connections waiting for a request
  bool waitsEnded_ = false;          // shutdown ended them: no new wait is kept
};

// A connection thread's wait for its browser's next request, for as long as
// the object lives; the socket must stay open until it is gone.
class RequestWait {
 public:
  RequestWait(Network& network, int socket) : network_(network), socket_(socket) {
    network_.beginRequestWait(socket_);
  }
  ~RequestWait() { network_.endRequestWait(socket_); }
  RequestWait(const RequestWait&) = delete;
  RequestWait& operator=(const RequestWait&) = delete;

 private:
  Network& network_;
  int socket_;
};

// Closes a browser socket; a graceful close first stops its notifications,
// makes it blocking and lingers up to 60 seconds for unsent data.
void closeConnection(int socket, int graceful);

}  // namespace qv::proxy
