// A small, fast HTTP/1.1 origin server on 127.0.0.1 for the load benchmark
// (bench/load.sh): `GET /small` answers a 1 KB body, `GET /bytes/N` streams N
// bytes of a fixed pattern in 64 KB writes without holding them in memory.
// A few epoll worker threads share one listening socket, so the origin is
// never the bottleneck of a measurement of the proxy in front of it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr size_t kChunk = 64 * 1024;      // one body write, and the pattern's period
constexpr size_t kSmallSize = 1024;       // the body of GET /small
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kWorkers = 4;

char gPattern[kChunk];                    // body byte p is gPattern[p % kChunk]

struct Conn {
  int fd = -1;
  std::string in;                         // bytes received, not yet parsed
  std::string head;                       // response header (and small body) still to send
  size_t headSent = 0;
  uint64_t bodyLeft = 0;                  // pattern bytes still to send
  uint64_t bodyPos = 0;                   // pattern bytes sent so far
  bool closeAfter = false;                // the response ends the connection
  bool waitingWrite = false;              // EPOLLOUT is armed
};

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

bool containsToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (equalsNoCase(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// Builds the answer to one request head into c.head / c.bodyLeft; returns
// the request body length to skip (a GET normally has none).
uint64_t answer(Conn& c, std::string_view request) {
  size_t eol = request.find("\r\n");
  std::string_view line = request.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  std::string_view method = sp1 == std::string_view::npos ? line : line.substr(0, sp1);
  std::string_view target = sp1 != std::string_view::npos && sp2 > sp1 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : "";
  std::string_view version = sp2 != std::string_view::npos ? line.substr(sp2 + 1) : "";

  // An absolute-form target (a client that thinks we are a proxy) is served too.
  if (target.substr(0, 7) == "http://") {
    size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
  }

  bool keepAlive = version == "HTTP/1.1";
  uint64_t requestBody = 0;
  std::string_view rest = eol == std::string_view::npos ? "" : request.substr(eol + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(h.substr(0, colon)), value = trim(h.substr(colon + 1));
    if (equalsNoCase(name, "Connection") || equalsNoCase(name, "Proxy-Connection")) {
      if (containsToken(value, "close")) keepAlive = false;
      if (containsToken(value, "keep-alive")) keepAlive = true;
    } else if (equalsNoCase(name, "Content-Length")) {
      requestBody = std::strtoull(std::string(value).c_str(), nullptr, 10);
    }
  }

  const bool head = method == "HEAD";
  int status = 200;
  uint64_t length = 0;
  bool small = false;
  if (method != "GET" && !head) {
    status = 405;
  } else if (target == "/small") {
    small = true;
    length = kSmallSize;
  } else if (target.substr(0, 7) == "/bytes/" && target.size() > 7 &&
             target.find_first_not_of("0123456789", 7) == std::string_view::npos) {
    length = std::strtoull(std::string(target.substr(7)).c_str(), nullptr, 10);
  } else {
    status = 404;
  }

  char header[256];
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Method Not Allowed";
  int n = std::snprintf(header, sizeof header,
                        "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %llu\r\nConnection: %s\r\n\r\n",
                        status, reason, status == 200 ? "application/octet-stream" : "text/plain",
                        static_cast<unsigned long long>(length), keepAlive ? "keep-alive" : "close");
  c.head.append(header, static_cast<size_t>(n));
  if (!head && status == 200) {
    if (small)
      c.head.append(gPattern, kSmallSize);  // small enough to go with the header
    else
      c.bodyLeft = length;
  }
  c.bodyPos = 0;
  c.closeAfter = !keepAlive;
  return requestBody;
}

class Worker {
 public:
  explicit Worker(int listenFd) : listen_(listenFd) {}
  void run();

 private:
  void accept();
  void readable(Conn* c);
  bool flush(Conn* c);  // false: the connection was closed
  void parse(Conn* c);
  void close(Conn* c);
  void arm(Conn* c, bool wantWrite);

  int listen_;
  int ep_ = -1;
};

void Worker::run() {
  ep_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;  // one worker woken per new connection
  ev.data.ptr = nullptr;
  epoll_ctl(ep_, EPOLL_CTL_ADD, listen_, &ev);
  epoll_event events[128];
  for (;;) {
    int n = epoll_wait(ep_, events, 128, -1);
    for (int i = 0; i < n; ++i) {
      Conn* c = static_cast<Conn*>(events[i].data.ptr);
      if (!c) {
        accept();
        continue;
      }
      if (events[i].events & (EPOLLERR | EPOLLHUP)) {
        close(c);
        continue;
      }
      if (events[i].events & EPOLLOUT) {
        if (!flush(c)) continue;
      }
      if (events[i].events & EPOLLIN) readable(c);
    }
  }
}

void Worker::accept() {
  for (;;) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: another worker took it, or none left
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Conn* c = new Conn;
    c->fd = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
  }
}

void Worker::close(Conn* c) {
  epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  delete c;
}

void Worker::arm(Conn* c, bool wantWrite) {
  if (c->waitingWrite == wantWrite) return;
  epoll_event ev{};
  ev.events = wantWrite ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
  ev.data.ptr = c;
  epoll_ctl(ep_, EPOLL_CTL_MOD, c->fd, &ev);
  c->waitingWrite = wantWrite;
}

void Worker::readable(Conn* c) {
  char buf[16 * 1024];
  for (;;) {
    ssize_t r = ::recv(c->fd, buf, sizeof buf, 0);
    if (r == 0) {
      close(c);
      return;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      close(c);
      return;
    }
    c->in.append(buf, static_cast<size_t>(r));
    if (c->in.size() > kMaxHeaderBytes && c->in.find("\r\n\r\n") == std::string::npos) {
      close(c);  // no request head that long is coming
      return;
    }
  }
  // Requests are answered one at a time: the next waits until this one is sent.
  if (c->head.empty() && c->bodyLeft == 0) parse(c);
  if (!c->head.empty() || c->bodyLeft) flush(c);
}

void Worker::parse(Conn* c) {
  size_t end = c->in.find("\r\n\r\n");
  if (end == std::string::npos) return;
  uint64_t body = answer(*c, std::string_view(c->in).substr(0, end));
  size_t consumed = std::min<uint64_t>(c->in.size(), end + 4 + body);
  c->in.erase(0, consumed);
  c->headSent = 0;
}

// One send of what is pending: the bytes sent, 0 when the socket is full for
// now (EINTR is retried), -1 on a failure.
static ssize_t sendSome(int fd, const char* data, size_t len) {
  for (;;) {
    ssize_t w = ::send(fd, data, len, MSG_NOSIGNAL);
    if (w >= 0) return w;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

bool Worker::flush(Conn* c) {
  for (;;) {
    while (c->headSent < c->head.size() || c->bodyLeft > 0) {
      const bool head = c->headSent < c->head.size();
      size_t off = c->bodyPos % kChunk;
      ssize_t w = head ? sendSome(c->fd, c->head.data() + c->headSent, c->head.size() - c->headSent)
                       : sendSome(c->fd, gPattern + off, static_cast<size_t>(std::min<uint64_t>(c->bodyLeft, kChunk - off)));
      if (w < 0) {
        close(c);
        return false;
      }
      if (w == 0) {
        arm(c, true);  // full: go on when the socket is writable again
        return true;
      }
      if (head) {
        c->headSent += static_cast<size_t>(w);
      } else {
        c->bodyPos += static_cast<uint64_t>(w);
        c->bodyLeft -= static_cast<uint64_t>(w);
      }
    }
    // The response is out.
    c->head.clear();
    c->headSent = 0;
    if (c->closeAfter) {
      // Half-close first so that the client reads everything before the FIN.
      shutdown(c->fd, SHUT_WR);
      close(c);
      return false;
    }
    arm(c, false);
    parse(c);  // a pipelined request already received
    if (c->head.empty() && c->bodyLeft == 0) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0' || std::strspn(argv[1], "0123456789") != std::strlen(argv[1])) {
    std::fprintf(stderr, "usage: %s PORT   (0 = choose one, printed as \"port N\"); the origin server of bench/load.sh\n",
                 argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-\n";
  for (size_t i = 0; i < kChunk; ++i) gPattern[i] = digits[i % 64];

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1024) != 0) {
    std::perror("origin_server: bind/listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("port %u\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) threads.emplace_back([fd] { Worker(fd).run(); });
  for (auto& t : threads) t.join();
  return 0;
}
