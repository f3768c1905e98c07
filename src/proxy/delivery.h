// Response delivery: streams one stored resource to the browser through a
// reader handle while its fetcher may still be filling it, and tells the
// connection loop whether the browser connection may stay open afterwards.
#pragma once

#include <cstddef>

#include "platform/net.h"

namespace qv::proxy {

struct Engine;
struct REQUEST;

inline constexpr size_t kSendBufferSize = 102401;  // one read from the store plus its terminator
inline constexpr int kSendChunk = 102400;          // bytes taken from the store at a time
// A piece sent straight from the store costs no copy, so it may be larger:
// fewer, longer sends keep a fast browser's connection full.
inline constexpr int kSendInPlaceMax = 1024 * 1024;

// Streams the entry behind copy.handle (a reader MEMHANDLE) to `browser`,
// waiting up to 500 ms on the handle's event whenever every ready byte has
// been sent. copy.progress, when set, is the record whose cancel the sends
// obey; without one the sends follow the entry itself (a discard stops them).
// Closes the reader handle (copy.handle becomes -1) but never the socket.
// The response's header block reaches the browser with the proxy's own
// connection header in place of the server's.
// Returns 1 when the response allows keeping the connection (the server
// offered keep-alive, and the browser can tell where the response ended),
// else 0, also when nothing could be sent: a browser left without an answer
// must not wait on an open connection.
int sendResource(Engine& engine, net::Socket browser, REQUEST& copy);

}  // namespace qv::proxy
