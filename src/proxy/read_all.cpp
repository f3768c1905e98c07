// readAll: waits for data (in slices when it can be stopped, the silence
// measured on the program's tick count, so the time scale applies), receives
// a block at a time and appends it to a buffer that grows in fixed steps.
#include "proxy/read_all.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "platform/clock.h"

namespace qv::proxy {
namespace {

enum class Waited { Data, Silence, Failed, Stopped };

// Waits until `s` is readable (data, the peer's close or an error), at most
// the silence period.
Waited waitForData(net::Socket s, const ReadAllOptions& o) {
  if (!o.stopped) {
    switch (net::waitReadable(s, o.silenceMs)) {
      case net::Wait::Ready: return Waited::Data;
      case net::Wait::TimedOut: return Waited::Silence;
      case net::Wait::Failed: return Waited::Failed;
    }
    return Waited::Failed;
  }
  const uint32_t start = clock::tickCount();
  for (;;) {
    if (o.stopped()) return Waited::Stopped;
    const uint32_t waited = clock::tickCount() - start;
    if (waited >= o.silenceMs) return Waited::Silence;
    const uint32_t slice = std::min(kReadAllSliceMs, o.silenceMs - waited);
    switch (net::waitReadable(s, slice)) {
      case net::Wait::Ready: return o.stopped() ? Waited::Stopped : Waited::Data;
      case net::Wait::TimedOut: break;
      case net::Wait::Failed: return Waited::Failed;
    }
  }
}

ReadAllResult nothing(ReadEnd end) {
  ReadAllResult r;
  r.end = end;
  return r;
}

}  // namespace

ReadAllResult readAll(net::Socket s, const ReadAllOptions& options) {
  ReadAllResult r;
  char block[kReadAllBlock];
  try {
    r.bytes.reserve(kReadAllGrowth);
    for (;;) {
      switch (waitForData(s, options)) {
        case Waited::Data: break;
        case Waited::Silence: return nothing(ReadEnd::Silence);
        case Waited::Failed: return nothing(ReadEnd::Failed);
        case Waited::Stopped: return nothing(ReadEnd::Stopped);
      }
      const long n = net::recv(s, block, sizeof block);
      if (n == 0) {
        r.end = ReadEnd::Closed;
        return r;
      }
      if (n < 0) {
        const net::Error e = net::lastErrorKind();
        // A non-blocking socket that had nothing after all, or a signal.
        if (e == net::Error::WouldBlock || e == net::Error::Interrupted) continue;
        return nothing(ReadEnd::Failed);
      }
      size_t take = static_cast<size_t>(n);
      const bool over = r.bytes.size() + take > options.limit;
      if (over) take = options.limit - std::min(options.limit, r.bytes.size());
      if (r.bytes.size() + take > r.bytes.capacity()) r.bytes.reserve(r.bytes.capacity() + kReadAllGrowth);
      r.bytes.append(block, take);
      if (options.progress) options.progress(r.bytes.size());
      if (over) {
        r.end = ReadEnd::Limit;
        return r;
      }
      if (options.stopped && options.stopped()) return nothing(ReadEnd::Stopped);
    }
  } catch (const std::bad_alloc&) {
    return nothing(ReadEnd::Failed);  // the buffer could not grow
  } catch (const std::length_error&) {
    return nothing(ReadEnd::Failed);
  }
}

}  // namespace qv::proxy
