// The request text a fetcher sends: derived from the browser's request,
// in origin form for a server or absolute form for the upstream proxy, with
// the compression, proxy-connection and connection headers taken out and
// "Connection: Keep-Alive" put in, so that server connections can be pooled.
#pragma once

#include <cstddef>
#include <string_view>

#include "proxy/request.h"

namespace qv::proxy {

// Room the builder may need beyond the browser's text, host and path: the
// absolute-form prefix's punctuation and port, the HTTP version, the
// inserted keep-alive line and a Host line with its port.
inline constexpr size_t kRequestBuildSlack = 64;

// Writes the request for `target` (host, port and the path as it goes to the
// server) derived from the browser's request `text` into out[0..capacity)
// and returns its length. 0 (an empty request) when the method has 10 or more
// characters, the request line does not end, or the result would not fit.
// `absoluteForm` writes "http://host[:port]" before the path (upstream proxy).
// The browser's "Expect" line goes too: the proxy answers it itself.
// `chunkedBody`: a chunked body follows the text, which HTTP/1.0 cannot
// carry, so the request says HTTP/1.1 and names its host.
size_t buildRequest(char* out, size_t capacity, std::string_view text, const REQUEST& target, bool absoluteForm,
                    bool chunkedBody = false);

}  // namespace qv::proxy
