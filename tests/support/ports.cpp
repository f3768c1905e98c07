// Free ports are found by binding candidates on all interfaces (as the
// listener will) and letting go of the first that binds.
#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "platform/net.h"

namespace qv::test {

int freePort() {
  std::random_device rd;
  std::mt19937 rng(rd());
  std::uniform_int_distribution<int> pick(2000, 9999);
  for (int i = 0; i < 200; ++i) {
    int port = pick(rng);
    net::Socket s = net::createTcp();
    bool ok = net::bind(s, {0, static_cast<uint16_t>(port)});
    net::close(s);
    if (ok) return port;
  }
  return 0;
}

int listenLoopback(int backlog, bool nonBlocking, int* port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (s < 0) return -1;
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  if (port) *port = ntohs(a.sin_port);
  return s;
}

}  // namespace qv::test
