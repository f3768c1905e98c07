// Response delivery: streams one stored resource to the browser through a
// reader handle while its fetcher may still be filling it, and tells the
// connection loop whether the browser connection may stay open afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net.h"
#include "proxy/progress.h"

namespace qv::proxy {

struct Engine;
struct REQUEST;

inline constexpr size_t kSendBufferSize = 102401;  // one read from the store plus its terminator
inline constexpr int kSendChunk = 102400;          // bytes taken from the store at a time
// A piece sent straight from the store costs no copy, so it may be larger:
// fewer, longer sends keep a fast browser's connection full.
inline constexpr int kSendInPlaceMax = 1024 * 1024;

// One response on its way to the browser: the bytes of the entry behind
// copy.handle (a reader MEMHANDLE) are sent as the store has them ready.
// copy.progress, when set, is the record whose cancel the sends obey;
// without one the sends follow the entry itself (a discard stops them). The
// response's header block reaches the browser with the proxy's own
// connection header in place of the server's. The socket is never closed.
//
// sendResource drives a delivery alone, waiting for each piece; a fetch on
// the connection's own thread drives it between its receives, never waiting.
class Delivery {
 public:
  // `peer`, when given, is the browser's address (ResourceStore::
  // browserAddress of its socket), else it is asked.
  Delivery(Engine& engine, net::Socket browser, REQUEST& copy, const uint32_t* peer = nullptr);
  ~Delivery();
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Sends every byte the entry has ready now; with `wait` it first waits up
  // to 500 ms on the handle's event when none is. false once the response
  // has ended: sent whole, the browser gone, or the entry discarded.
  bool pump(bool wait);
  // Closes the reader handle (copy.handle becomes -1). Returns 1 when the
  // response allows keeping the connection (the server offered keep-alive,
  // and the browser can tell where the response ended), else 0, also when
  // nothing could be sent: a browser left without an answer must not wait
  // on an open connection.
  int finish();

 private:
  enum class Step { Sent, Nothing, Ended };
  Step step();
  bool sendAll(const char* data, int32_t count);

  Engine& engine_;
  net::Socket browser_;
  REQUEST& copy_;
  int handle_;
  char* buffer_;
  bool ended_;
  PROGRESS own_;         // the record the sends watch when the caller gave none
  PROGRESS* progress_;
  int answer_;           // -1 until the first header block tells
  bool headPending_ = true;
  std::string head_;     // the header block, gathered from the store's first blocks
  bool anySent_ = false;
};

// Streams the whole response behind copy.handle to `browser` (a Delivery
// pumped with waits until it ends) and returns its finish().
int sendResource(Engine& engine, net::Socket browser, REQUEST& copy);

}  // namespace qv::proxy
