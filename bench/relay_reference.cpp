// The yardstick of bench/load.sh's download rows: the least any relay between
// a browser and a server must do. One thread receives from the server into a
// ring, another sends from it to the client, handing over through a
// condition variable; no store, no parsing, no filtering. What this reaches
// shows how much of the direct rate the machine leaves to any relay between
// two of its loopback connections.
//
// Usage: qv_bench_relay PORT ORIGIN_PORT (PORT 0: any free one; the port is
// printed as "port N"). It serves one connection at a time on 127.0.0.1: the
// client's first read is passed to the origin as it
// is, and the origin's answer relayed back until the origin closes (so the
// client asks with "Connection: close").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr size_t kRing = 4u << 20;    // bytes between the receiver and the sender
constexpr size_t kPiece = 512u << 10;  // the most one receive asks for

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

struct Ring {
  std::vector<char> bytes = std::vector<char>(kRing);
  std::mutex m;
  std::condition_variable changed;
  uint64_t head = 0;  // bytes received so far
  uint64_t tail = 0;  // bytes sent so far
  bool ended = false;
};

void receive(int server, Ring& r) {
  for (;;) {
    uint64_t head;
    {
      std::unique_lock<std::mutex> lk(r.m);
      r.changed.wait(lk, [&] { return r.head - r.tail + kPiece <= kRing; });
      head = r.head;
    }
    const size_t at = head % kRing;
    const ssize_t n = ::recv(server, r.bytes.data() + at, std::min(kPiece, kRing - at), 0);
    std::lock_guard<std::mutex> lk(r.m);
    if (n <= 0) {
      r.ended = true;
      r.changed.notify_all();
      return;
    }
    r.head += static_cast<uint64_t>(n);
    r.changed.notify_all();
  }
}

void send(int client, Ring& r) {
  for (;;) {
    uint64_t tail, head;
    {
      std::unique_lock<std::mutex> lk(r.m);
      r.changed.wait(lk, [&] { return r.head != r.tail || r.ended; });
      if (r.head == r.tail) return;
      tail = r.tail;
      head = r.head;
    }
    const size_t at = tail % kRing;
    const ssize_t n = ::send(client, r.bytes.data() + at, std::min<uint64_t>(head - tail, kRing - at), MSG_NOSIGNAL);
    std::lock_guard<std::mutex> lk(r.m);
    if (n <= 0) {
      r.ended = true;  // the client went away: the receiver stops at its next piece
      r.tail = r.head;
      r.changed.notify_all();
      return;
    }
    r.tail += static_cast<uint64_t>(n);
    r.changed.notify_all();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT ORIGIN_PORT\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int originPort = std::atoi(argv[2]);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at = loopback(port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 16) != 0) {
    std::perror("relay: listen");
    return 1;
  }
  socklen_t len = sizeof at;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  std::printf("port %d\n", ntohs(at.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    char request[16384];
    const ssize_t n = ::recv(client, request, sizeof request, 0);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in origin = loopback(originPort);
    if (n > 0 && ::connect(server, reinterpret_cast<sockaddr*>(&origin), sizeof origin) == 0 &&
        ::send(server, request, static_cast<size_t>(n), MSG_NOSIGNAL) == n) {
      Ring ring;
      std::thread receiver(receive, server, std::ref(ring));
      send(client, ring);
      ::shutdown(server, SHUT_RDWR);  // a receiver still waiting on the server ends
      receiver.join();
    }
    ::close(server);
    ::close(client);
  }
}
