// Reading a whole reply: the read-until-close routine of the program's small
// requests (the domain lookup's whois answers, the clock's time service and
// the like). It reads in 1024-byte blocks into a buffer that grows by 10240
// bytes, gives up after 60 seconds of silence, and bounds the total so that
// a hostile server cannot fill the memory. It owns nothing beyond the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/net.h"

namespace qv::proxy {

inline constexpr size_t kReadAllBlock = 1024;       // one receive
inline constexpr size_t kReadAllGrowth = 10240;     // the buffer grows in these steps
inline constexpr uint32_t kReadAllSilenceMs = 60000;  // program time (scaled)
inline constexpr size_t kReadAllLimit = 1048576;    // 1 MiB: more is not read
// The slices a wait runs in when the caller can stop it (program time).
inline constexpr uint32_t kReadAllSliceMs = 100;

struct ReadAllOptions {
  // Told the total so far after every block that arrived (the information
  // window's "Reading Information: %d bytes").
  std::function<void(size_t total)> progress;
  // Asked between the slices of every wait and after every block: true ends
  // the read at once with nothing. Empty: the read is never stopped, and each
  // wait for data is one wait of the whole silence.
  std::function<bool()> stopped;
  size_t limit = kReadAllLimit;
  uint32_t silenceMs = kReadAllSilenceMs;
};

// How a read ended.
enum class ReadEnd {
  Closed,   // the peer closed the connection: everything it sent
  Limit,    // more than the limit arrived: the first `limit` bytes, the rest left unread
  Silence,  // nothing arrived for the silence period: nothing
  Failed,   // a failed wait or receive, or a failed growth: nothing
  Stopped,  // the caller stopped it: nothing
};

struct ReadAllResult {
  ReadEnd end = ReadEnd::Failed;
  std::string bytes;  // empty unless end is Closed or Limit
  // Whether there is a reply to show: one that ended in one piece
  // (closed, or cut at the limit) and is not empty.
  bool ok() const { return (end == ReadEnd::Closed || end == ReadEnd::Limit) && !bytes.empty(); }
};

// Reads from `s` (blocking or not) until the peer closes, the limit is
// passed, a silence, an error or a stop.
ReadAllResult readAll(net::Socket s, const ReadAllOptions& options = {});

}  // namespace qv::proxy
