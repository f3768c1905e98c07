// The raw browser connection: POSIX sockets with poll-bounded waits, so that
// a proxy that never answers costs a test its time-out, never a hang.
#include "support/raw_browser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative: poll() takes a negative time-out as "wait for ever", so a deadline already past
// becomes 0, a plain look.
int msLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// The socket is non-blocking, so connect() only starts the handshake and the poll below bounds it.
// A failure at any step leaves fd_ at -1, which is what connected() reports. `ip` is in host byte
// order.
RawBrowser::RawBrowser(int port, uint32_t ip) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(ip);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close();
    return;
  }
  // A full listen queue drops SYNs and the system retries them: allow for that.
  pollfd p{fd_, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  // A failed connect makes the socket writable too, so poll() alone proves nothing: SO_ERROR holds
  // the real outcome.
  if (::poll(&p, 1, 30000) != 1 || ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) close();
  closed_ = false;
}

RawBrowser::~RawBrowser() { close(); }

// One deadline covers the whole text, however many partial sends it takes.
bool RawBrowser::send(std::string_view bytes, int waitMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, msLeft(end)) != 1) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the whole test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return fd_ >= 0 && done == bytes.size();
}

// Once the peer's end was seen, later calls return empty at once. With waitMs 0 it still takes
// what has already arrived.
std::string RawBrowser::read(int waitMs, size_t max) {
  std::string got;
  const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
  char buf[65536];
  while (fd_ >= 0 && !closed_ && got.size() < max) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, msLeft(end));
    if (r == 0) break;  // time is up
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Never takes more than `max` allows; the rest stays in the socket for the next call. With max
    // 100000 and a full first read of 65536, the second asks for 34464.
    const size_t want = std::min(sizeof buf, max - got.size());
    const ssize_t n = ::recv(fd_, buf, want, 0);
    if (n > 0) {
      got.append(buf, size_t(n));
    } else if (n == 0) {
      closed_ = true;
    } else if (errno != EAGAIN && errno != EINTR) {
      // Any other error also ends the stream, but only ECONNRESET counts as a reset.
      closed_ = true;
      reset_ = errno == ECONNRESET;
    }
  }
  return got;
}

void RawBrowser::close(bool reset) {
  if (fd_ < 0) return;
  if (reset) {
    // Lingering switched on with a time of zero makes close() send a reset and drop unsent data.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(fd_);
  // Makes a second close(), the destructor's included, do nothing.
  fd_ = -1;
}

Exchange exchange(int port, std::string_view request, int waitMs) {
  Exchange x;
  RawBrowser b(port);
  x.connected = b.connected();
  if (!x.connected) return x;
  // A proxy may refuse a request before taking all of it, so after a failed send its answer is
  // still collected, briefly.
  if (b.send(request, waitMs)) x.received = b.read(waitMs);
  else x.received = b.read(100);
  x.closed = b.closedByPeer();
  return x;
}

Response splitResponse(const std::string& bytes) {
  Response r;
  // For "HTTP/1.0 200 OK\r\n\r\nhi" the match is at 15: the head is the first 19 bytes and the
  // body is "hi".
  const size_t blank = bytes.find("\r\n\r\n");
  if (blank == std::string::npos) {
    r.body = bytes;
    return r;
  }
  r.hasHead = true;
  r.head = bytes.substr(0, blank + 4);
  r.body = bytes.substr(blank + 4);
  return r;
}

}  // namespace qv::test
