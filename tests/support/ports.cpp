// Free ports are found by binding candidates on all interfaces (as the
// listener will) and letting go of the first that binds.
#include "support/ports.h"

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

}  // namespace qv::test
