// The CONNECT tunnel: relays the bytes of a secure connection between the
// browser and the server without looking at them, one thread per tunnel.
// Tunnels keeps count of its live tunnel threads so that shutdown can stop
// them and wait for them before the engine they use goes away.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"

namespace qv::proxy {

struct Engine;
struct PROGRESS;
struct REQUEST;

// Each direction holds at most this many bytes between the receive from one
// side and the send to the other, so a peer that stops reading costs a
// tunnel no more memory than its two buffers.
inline constexpr size_t kTunnelBuffer = 64 * 1024;
// A side is read only when at least this much fits, so bytes move in large
// pieces even while the other side takes them slowly.
inline constexpr size_t kTunnelMinPiece = 16 * 1024;
// The longest one wait on both sides lasts (program time): a cancel is seen
// within it.
inline constexpr uint32_t kTunnelWaitMs = 100;
// Once a side has closed, the bytes still held go out to the other; this
// many waits in a row without any room (60 s) give them up.
inline constexpr int kTunnelFlushWaits = 600;
inline constexpr char kTunnelEstablished[] = "HTTP/1.0 200 OK\r\n\r\n";

class Tunnels {
 public:
  // `browserActivity` sets the resource bars' browser activity mark (empty:
  // nothing); it runs on tunnel threads.
  explicit Tunnels(Engine& engine, std::function<void()> browserActivity = {});
  ~Tunnels();  // stops every tunnel and waits until its thread has ended
  Tunnels(const Tunnels&) = delete;
  Tunnels& operator=(const Tunnels&) = delete;

  // Tunnel start: 0 when `text` does not begin with "CONNECT " (letter case
  // aside); otherwise the socket is the tunnel's from now on (closed at once
  // when no tunnel can be made) and the result is 1. `early`: what the
  // browser sent right behind its request, which goes to the server first.
  int start(const char* text, net::Socket browser, std::string_view early = {});

  // Cancels every live tunnel as the resource bars' cancel does; later
  // tunnels end at their first wait.
  void stopAll();
  // Waits until no tunnel thread is left or ms (real) passed; true when none is.
  bool waitAll(uint32_t ms);
  // Live tunnel threads, counted by start() before the thread runs and
  // uncounted as the thread's last act.
  int live() const { return live_.load(); }

 private:
  // The tunnel thread: owns `tunnel` (host, port, browser socket).
  void run(REQUEST* tunnel, const std::string& early);
  void enlist(PROGRESS* p);
  void delist(PROGRESS* p);

  Engine& engine_;
  std::function<void()> browserActivity_;
  std::atomic<int> live_{0};
  std::atomic<bool> stopping_{false};
  std::mutex m_;                 // guards progress_
  std::vector<PROGRESS*> progress_;  // records of the tunnels that have one
};

}  // namespace qv::proxy
