// A loopback HTTP/1.x origin for upload tests. It reads each request's body
// as it arrives, with a Content-Length or chunked (whose framing it checks
// strictly), and keeps only its length and a running hash, so that a body of
// any size costs it one buffer. It records every request's head and which
// connection carried it, answers with what the test's responder returns (any
// head, then a patterned body of any length), keeps a connection for further
// requests unless told to close it, bounds every wait, and joins its threads
// in its destructor. Also the byte pattern and the hash that senders share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::test {

// The byte pattern of large bodies: the bytes at [offset, offset + n) into
// out. Word-wise pseudo-random (no two 8-byte words alike), so that a body
// that loses, repeats or reorders bytes hashes differently.
void fillPattern(uint64_t offset, char* out, size_t n);

// A running hash of a byte stream: the same value whatever pieces the stream
// arrives in (64-bit FNV-1a over its 8-byte words, then its tail and length).
class StreamHash {
 public:
  void update(const char* data, size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  uint64_t value() const;
  uint64_t bytes() const { return count_; }

 private:
  uint64_t h_ = 1469598103934665603ull;
  uint64_t pending_ = 0;  // bytes of the word not yet complete, little-endian
  unsigned have_ = 0;     // how many
  uint64_t count_ = 0;
};

// The hash of the first n bytes of the pattern.
uint64_t patternHash(uint64_t n);

// One request as the origin read it.
struct ReceivedRequest {
  int connection = -1;  // the accepted connection that carried it, 0-based
  int onConnection = 0; // 0 for a connection's first request
  std::string head;     // the request line and headers, through the blank line
  std::string requestLine;
  std::string method, target;
  // The first value of the header `name` (any case), "" when absent; and
  // whether it is present at all.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;

  bool chunked = false;   // sent with "Transfer-Encoding: chunked"
  uint64_t chunks = 0;    // data chunks of a chunked body
  std::string fault;      // what was wrong with the framing; "" when nothing
  bool complete = false;  // the body was read to its end (a chunked one through its trailer)
  uint64_t bodyBytes = 0; // the body, de-chunked
  uint64_t bodyHash = 0;  // StreamHash::value() of it
};

// What the origin sends for a request, once its body has been read.
struct Reply {
  std::string bytes;          // the head (and any body bytes) as they go
  uint64_t patternBytes = 0;  // then this many bytes of the pattern, as fast as the peer takes them
  bool close = false;         // then close the connection; otherwise read the next request on it
};

class UploadOrigin {
 public:
  using Responder = std::function<Reply(const ReceivedRequest&)>;

  explicit UploadOrigin(Responder responder);  // listens on 127.0.0.1, a port of the system's choice
  ~UploadOrigin();                             // closes every connection and joins every thread
  UploadOrigin(const UploadOrigin&) = delete;
  UploadOrigin& operator=(const UploadOrigin&) = delete;

  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }

  int accepted() const { return accepted_.load(); }
  // The requests so far, in arrival order; the last may still be arriving.
  std::vector<ReceivedRequest> requests() const;
  // Every request's head, for failure messages.
  std::string describe() const;

  // Waits up to ms real milliseconds for pred; returns its last value.
  static bool waitUntil(const std::function<bool()>& pred, uint32_t ms = 10000);

 private:
  class Reader;
  void acceptLoop();
  void serve(int fd, int connection);
  // Updates request `index` under the lock.
  void update(size_t index, const std::function<void(ReceivedRequest&)>& change);

  Responder responder_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex m_;
  std::vector<ReceivedRequest> requests_;
  std::list<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qv::test
