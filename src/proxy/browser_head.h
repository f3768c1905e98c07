// The header block of a response as it goes to the browser: the server's
// own connection headers concern the proxy's connection to the server, not
// the browser's to the proxy, so they are replaced by the proxy's word on
// whether the browser's connection stays open.
#pragma once

#include <string>
#include <string_view>

namespace qv::proxy {

inline constexpr char kKeepAliveLine[] = "Connection: keep-alive";

// `head` is a whole header block (through its blank line). Returns it
// without its Connection, Keep-Alive and Proxy-Connection lines and, when
// the connection stays, with one "Connection: keep-alive" line before the
// blank line, in the block's own line ends. Without it the response, which
// always says HTTP/1.0, ends the connection.
std::string browserHead(std::string_view head, bool keepAlive);

}  // namespace qv::proxy
