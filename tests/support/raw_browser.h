// A raw browser connection for load and fault tests: it sends exact bytes
// (all at once or trickled), reads everything the proxy answers with bounded
// real-time waits, tells an orderly close from a reset, and can vanish with
// either. One socket, owned and closed by the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::test {

class RawBrowser {
 public:
  explicit RawBrowser(int port, uint32_t ip = 0x7f000001u);  // connects at once (bounded)
  ~RawBrowser();
  RawBrowser(const RawBrowser&) = delete;
  RawBrowser& operator=(const RawBrowser&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all bytes within waitMs (real); false when that failed.
  bool send(std::string_view bytes, int waitMs = 10000);
  // Reads until the proxy closes, `max` bytes have arrived in this call, or
  // waitMs (real) passed; returns what arrived in this call.
  std::string read(int waitMs, size_t max = SIZE_MAX);
  bool closedByPeer() const { return closed_; }  // end of stream or reset seen
  bool resetByPeer() const { return reset_; }
  // This end goes away now, with a reset when asked.
  void close(bool reset = false);

 private:
  int fd_ = -1;
  bool closed_ = false;
  bool reset_ = false;
};

// What one whole exchange gave: the bytes, and whether the proxy closed.
struct Exchange {
  bool connected = false;
  std::string received;
  bool closed = false;
};
Exchange exchange(int port, std::string_view request, int waitMs);

// A response split at its first blank line (CRLF CRLF).
struct Response {
  bool hasHead = false;
  std::string head;  // through the blank line
  std::string body;
};
Response splitResponse(const std::string& bytes);

}  // namespace qv::test
