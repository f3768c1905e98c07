// A scriptable origin server for integration tests: listens on loopback
// (port 0 unless told), and for each connection it accepts follows a script:
// delay, close at once, read requests and answer with any bytes, keep the
// connection open, read slowly. It counts and records what happens, runs on
// its own threads, bounds every wait, and joins everything in its destructor.
// StalledListener is a listener whose connects never complete.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace qv::test {

// What the origin does with one connection. Delays are real milliseconds,
// whatever the program's time scale.
struct OriginScript {
  uint32_t acceptDelayMs = 0;  // wait this long after a connection arrives before accepting it
  bool closeOnAccept = false;  // close it the moment it is accepted
  bool readRequest = true;     // read a request (through its blank line) before each answer
  std::string requestEnd = "\r\n\r\n";  // what ends a request (a body's last chunk, say)
  uint32_t answerDelayMs = 0;  // between reading a request and answering it
  std::string response;        // the answer: any bytes; empty sends nothing
  // When set, the answer to each request instead, made from the request's
  // header block (through its blank line).
  std::function<std::string(const std::string& request)> respond;
  int answers = 1;             // answers given; -1: one per request until the peer closes
  // After the answers: keep the connection and read what arrives until the
  // peer closes, pausing readDelayMs before each read of at most readChunk
  // bytes (a slow reader). Without it the origin closes the connection.
  bool holdOpen = false;
  uint32_t readDelayMs = 0;
  size_t readChunk = 65536;
  // After each answer, this many more bytes of a fixed pattern (see
  // streamByte), sent in blocks as fast as the peer takes them: a body of
  // any size without holding it in the test.
  uint64_t streamBytes = 0;
  // A pause of this many real milliseconds after each 64 KiB block of the
  // stream: a slow server.
  uint32_t streamPauseMs = 0;
  // End the connection with a reset (no orderly close) instead of a
  // graceful close.
  bool resetAtEnd = false;
};

// The byte at offset i of a streamed body; the pattern repeats every
// kStreamPeriod bytes.
inline char streamByte(uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 4093) % 26); }
inline constexpr size_t kStreamPeriod = 26 * 4093;

// "HTTP/1.0 200 OK" with the body, its Content-Length and, when asked,
// "Connection: keep-alive".
std::string httpResponse(std::string_view body, bool keepAlive = false);

class ScriptedOrigin {
 public:
  explicit ScriptedOrigin(OriginScript byDefault = {}, uint32_t ip = net::kLoopbackAddress, uint16_t port = 0);
  ~ScriptedOrigin();  // stops every connection and joins every thread
  ScriptedOrigin(const ScriptedOrigin&) = delete;
  ScriptedOrigin& operator=(const ScriptedOrigin&) = delete;

  bool ok() const { return port_ != 0; }  // it could listen
  uint16_t port() const { return port_; }
  uint32_t ip() const { return ip_; }
  net::SockAddr address() const { return {ip_, port_}; }

  // Scripts for the next connections, in order; the default for the rest.
  void add(OriginScript script);
  void setDefault(OriginScript script);
  // Closes the listener: later connects are refused.
  void stopListening();

  int accepted() const { return accepted_.load(); }
  int finished() const { return finished_.load(); }  // connections closed (by either side) and done with
  // Bytes received on the i-th accepted connection (0-based).
  std::string received(int i) const;
  size_t bytesReceived(int i) const;
  // Waits up to ms real milliseconds for pred; returns its last value.
  static bool waitUntil(const std::function<bool()>& pred, uint32_t ms = 10000);

 private:
  struct Connection {
    std::thread thread;
    std::string received;
  };

  void acceptLoop();
  void serve(Connection* c, net::Socket s, OriginScript script);
  bool sleepFor(uint32_t realMs);                                  // false when stopping
  bool readSome(Connection* c, net::Socket s, size_t max, const std::chrono::steady_clock::time_point& end);
  bool sendAll(net::Socket s, const std::string& bytes, const std::chrono::steady_clock::time_point& end);
  bool sendStream(net::Socket s, uint64_t count, uint32_t pauseMs, const std::chrono::steady_clock::time_point& end);

  uint32_t ip_;
  uint16_t port_ = 0;
  net::Socket listener_ = net::kInvalidSocket;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stopListening_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  mutable std::mutex m_;
  OriginScript default_;
  std::deque<OriginScript> scripts_;
  std::deque<Connection> connections_;  // deque: addresses stay put as it grows
  std::thread acceptor_;
};

// A listener that never accepts, with its one-connection backlog filled, so
// that every further connect to it stays in progress (its SYNs are dropped).
class StalledListener {
 public:
  explicit StalledListener(uint32_t ip = net::kLoopbackAddress, uint16_t port = 0);
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  net::SockAddr address() const { return {ip_, port_}; }

 private:
  uint32_t ip_;
  uint16_t port_ = 0;
  bool ok_ = false;
  net::Socket listener_ = net::kInvalidSocket;
  std::vector<net::Socket> fillers_;
};

}  // namespace qv::test
