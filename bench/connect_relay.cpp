// The yardstick of bench/tunnel.sh: the least a CONNECT tunnel must do. It
// reads the client's CONNECT head, connects to the address it names,
// answers "HTTP/1.0 200 OK", then gives each direction a thread of its own
// that receives and sends with blocking calls, so neither direction ever
// waits for the other; no progress records, no cancel, no time-outs. What
// this reaches shows the download rate and handshake time the machine
// leaves to any tunnel between two of its loopback connections.
//
// Usage: qv_bench_connect_relay PORT (0: any free one; the port is printed as
// "port N"). It listens on 127.0.0.1 and serves every connection at once.
// The CONNECT target must be a numeric IPv4 address, as the benchmark's are.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPiece = 256 * 1024;  // the most one receive asks for
constexpr char kEstablished[] = "HTTP/1.0 200 OK\r\n\r\n";

bool sendAll(int s, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(s, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// One direction until its sender closes or either side fails; the close is
// passed on as a half-close, so the other direction goes on to its own end.
void pump(int from, int to) {
  std::vector<char> buf(kPiece);
  for (;;) {
    const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
    if (n <= 0 || !sendAll(to, buf.data(), static_cast<size_t>(n))) break;
  }
  ::shutdown(to, SHUT_WR);
  ::shutdown(from, SHUT_RD);
}

// "CONNECT a.b.c.d:port ..." to an address; false for anything else.
bool target(const std::string& head, sockaddr_in* out) {
  if (head.compare(0, 8, "CONNECT ") != 0) return false;
  const size_t colon = head.find(':', 8);
  const size_t space = head.find(' ', 8);
  if (colon == std::string::npos || space == std::string::npos || colon > space) return false;
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(std::atoi(head.c_str() + colon + 1)));
  return ::inet_pton(AF_INET, head.substr(8, colon - 8).c_str(), &out->sin_addr) == 1;
}

void serve(int client) {
  // The head, and whatever the client sent after it in the same reads.
  std::string head;
  size_t end = std::string::npos;
  char buf[4096];
  while (end == std::string::npos && head.size() < 16384) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
    end = head.find("\r\n\r\n");
  }
  sockaddr_in to{};
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  if (end != std::string::npos && target(head, &to) &&
      ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      sendAll(client, kEstablished, sizeof kEstablished - 1) &&
      sendAll(server, head.data() + end + 4, head.size() - end - 4)) {
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread down(pump, server, client);
    pump(client, server);
    down.join();
  }
  ::close(server);
  ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 64) != 0) {
    std::perror("connect relay: listen");
    return 1;
  }
  socklen_t len = sizeof at;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  std::printf("port %d\n", ntohs(at.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client >= 0) std::thread(serve, client).detach();
  }
}
