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
// absolute-form prefix's punctuation and port, the HTTP version and the
// inserted keep-alive line.
inline constexpr size_t kRequestBuildSlack = 64;

// Writes the request for `target` (host, port and the path as it goes to the
// server) derived from the browser's request `text` into out[0..capacity)
// and returns its length. 0 (an empty request) when the method has 10 or more
// characters, the request line does not end, or the result would not fit.
// `absoluteForm` writes "http://host[:port]" before the path (upstream proxy).
size_t buildRequest(char* out, size_t capacity, std::string_view text, const REQUEST& target, bool absoluteForm);

}  // namespace qv::proxy
