// A free TCP port for a test's proxy, below 10000 because the stored
// listening port holds at most four digits; and a loopback listener for a
// test's own servers.
#pragma once

namespace qv::test {

int freePort();

// A listening socket on 127.0.0.1 at a port of the system's choice (given
// out through *port), close-on-exec, non-blocking when asked; -1 on failure.
int listenLoopback(int backlog, bool nonBlocking, int* port);

}  // namespace qv::test
