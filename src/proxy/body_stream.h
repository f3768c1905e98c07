// The body of a browser's request that is too large to hold (or chunked),
// read from the browser connection while the fetcher sends it on to the
// server, piece by piece, so that an upload of any size costs a few buffers.
// The connection thread and the fetcher thread share it: the fetcher reads,
// and the connection thread learns whether the body was read to its end (the
// next request may then follow on the connection) or takes the socket back
// from it before closing the connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/net.h"
#include "proxy/chunked.h"
#include "proxy/request_framing.h"

namespace qv::proxy {

class BodyStream {
 public:
  static constexpr uint32_t kWaitMs = 250;    // one wait for the browser (scaled)
  static constexpr int kMaxTimeouts = 240;    // 60 s without a byte end the upload
  static constexpr size_t kInputBuffer = 65536;

  // `prefix`: the body's bytes that arrived with the header block (for a
  // Length body, no more than the body).
  BodyStream(net::Socket browser, RequestFrame::Body kind, uint64_t length, std::string prefix);

  // The next piece of the body as it goes to the server (a chunked body
  // re-written in plain chunks), up to `room` bytes (at least 64): > 0 bytes
  // written to `out`, 0 at the body's end, -1 when it cannot go on (the
  // browser went away or stalled, a chunk was malformed, the stream was
  // taken back, or keepGoing said stop).
  long next(char* out, size_t room, const std::function<bool()>& keepGoing = {});

  bool complete() const { return complete_.load(); }
  // Whether any of it was given out: the request can no longer be sent again.
  bool started() const { return started_.load(); }
  // What the browser sent after the body's end: the start of its next request.
  std::string takeSurplus();
  // From its return on, the stream never touches the socket again.
  void abandon();

 private:
  long nextLength(char* out, size_t room, const std::function<bool()>& keepGoing);
  long nextChunked(char* out, size_t room, const std::function<bool()>& keepGoing);
  // Receives into `into` (under the lock); waits for the browser in slices.
  long receive(char* into, size_t room, const std::function<bool()>& keepGoing);

  std::mutex m_;  // held around every use of the socket
  net::Socket browser_;
  bool abandoned_ = false;
  RequestFrame::Body kind_;
  uint64_t left_;  // of a Length body still to give out
  std::string input_;  // received and not yet decoded
  size_t inputAt_ = 0;
  ChunkedDecoder decoder_;
  bool lastChunkSent_ = false;
  std::string surplus_;
  int timeouts_ = 0;
  std::atomic<bool> complete_{false};
  std::atomic<bool> started_{false};
};

}  // namespace qv::proxy
