// The header block as the browser gets it: the server's connection headers
// out, the proxy's keep-alive in only when the connection stays.
#include <gtest/gtest.h>

#include "proxy/browser_head.h"

namespace qv::proxy {
namespace {

TEST(BrowserHead, ServerConnectionHeadersAreReplaced) {
  struct {
    const char* head;
    bool keep;
    const char* sent;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\n", true,
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\nContent-Length: 3\r\n\r\n", false,
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\nconnection: close, X-Hop\r\nProxy-Connection: keep-alive\r\nX-Hop: 1\r\n\r\n", false,
       "HTTP/1.0 200 OK\r\nX-Hop: 1\r\n\r\n"},
      // A folded continuation goes with its line.
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive,\r\n X-Hop\r\nA: b\r\n\r\n", false, "HTTP/1.0 200 OK\r\nA: b\r\n\r\n"},
      // Names that only contain the word stay, and so does the renamed one.
      {"HTTP/1.0 200 OK\nX-Connection: 1\nRemovedHdr: keep-alive\n\n", true,
       "HTTP/1.0 200 OK\nX-Connection: 1\nRemovedHdr: keep-alive\nConnection: keep-alive\n\n"},
      {"HTTP/1.0 304 Not Modified\r\n\r\n", false, "HTTP/1.0 304 Not Modified\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(browserHead(c.head, c.keep), c.sent) << c.head;
}

}  // namespace
}  // namespace qv::proxy
