// The connection and name-resolution counters of the proxy engine. The origin
// connector, the resolver and the pool only ever increase them; the statistics
// panels read them at any time without a lock, so each is a relaxed atomic.
#pragma once

#include <cstdint>

#include "common/relaxed.h"

namespace qv::proxy {

struct EngineStats {
  Relaxed<uint32_t> statConnects;        // sockets created for a connection attempt
  Relaxed<uint32_t> statConnectWaitMs;   // 250 for each quarter second spent waiting for a connect
  Relaxed<uint32_t> statNewConnects;     // connections handed out that were opened anew
  Relaxed<uint32_t> statReusedConnects;  // connections handed out that came from the pool
  Relaxed<uint32_t> statDnsCached;       // connections whose address came from the DNS cache
  Relaxed<uint32_t> statDnsLooked;       // connections whose address did not come from the cache
  Relaxed<uint32_t> statResolves;        // host names, not numbers, that needed resolving
  Relaxed<uint32_t> statDnsWaitMs;       // 100 for each 100 ms spent waiting for a lookup
};

}  // namespace qv::proxy
