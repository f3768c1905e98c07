// BSD-sockets implementation of qv::net: the errno bookkeeping per thread,
// the sockaddr_in conversions, poll()-based waits on the program's time scale,
// our own inet_addr parser, and the lookup path with its hosts-file mode and
// replaceable resolver. Only this file sees the system's socket headers.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/clock.h"

namespace qv::net {

namespace {

constexpr uint32_t kInfiniteMs = 0xFFFFFFFFu;  // sync::kInfinite, without the include
constexpr size_t kMaxAddresses = 32;

thread_local int tLastError = 0;

using SteadyClock = std::chrono::steady_clock;

void setError(int code) { tLastError = code; }

// Records errno and yields false, for the calls that answer with a bool.
bool failWithErrno() {
  setError(errno);
  return false;
}

sockaddr_in toSockaddr(SockAddr a) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(a.port);
  sin.sin_addr.s_addr = a.ip;
  return sin;
}

SockAddr fromSockaddr(const sockaddr_in& sin) {
  return SockAddr{sin.sin_addr.s_addr, ntohs(sin.sin_port)};
}

bool setIntOption(Socket s, int level, int name, int value) {
  if (::setsockopt(s, level, name, &value, sizeof value) != 0) return failWithErrno();
  return true;
}

// poll() on `fds` until one of them reports something or the scaled time
// runs out. Error and hang-up count as ready so the caller's next call can
// report them, and so a dead socket never makes this spin.
Wait pollUntil(pollfd* fds, nfds_t count, uint32_t ms) {
  const uint32_t real = clock::scaledMs(ms);
  const bool forever = real == kInfiniteMs;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(forever ? 0 : real);
  for (;;) {
    int timeout = -1;
    if (!forever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    const int n = ::poll(fds, count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      setError(errno);
      return Wait::Failed;
    }
    if (n == 0) {
      if (!forever && SteadyClock::now() >= deadline) {
        setError(ETIMEDOUT);
        return Wait::TimedOut;
      }
      continue;  // a wait longer than poll() can take in one go
    }
    for (nfds_t k = 0; k < count; ++k)
      if (fds[k].revents & POLLNVAL) {
        setError(EBADF);
        return Wait::Failed;
      }
    return Wait::Ready;  // events, POLLERR or POLLHUP: all we asked for or can get
  }
}

// poll() for `events` on one socket, as pollUntil.
Wait pollFor(Socket s, short events, uint32_t ms) {
  if (s < 0) {  // poll() would quietly ignore a negative descriptor
    setError(EBADF);
    return Wait::Failed;
  }
  pollfd pfd{};
  pfd.fd = s;
  pfd.events = events;
  return pollUntil(&pfd, 1, ms);
}

long receive(Socket s, void* buf, size_t len, int flags) {
  for (;;) {
    const ssize_t n = ::recv(s, buf, len, flags);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    setError(errno);
    return -1;
  }
}

// Linux answers a send on a connection that can no longer send with EPIPE,
// whether the peer reset it or we shut our side; Windows Sockets told the two
// apart, and so does the proxy. A connection the peer reset is CLOSED.
int sendFailureCode(Socket s, int code) {
  if (code != EPIPE) return code;
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_CLOSE)
    return ECONNRESET;
  return ESHUTDOWN;
}

// Reads and drops whatever arrives until the peer's end-of-stream, an error
// or the scaled time-out, leaving lastError() as it was.
void drain(Socket s, uint32_t drainMs) {
  const int saved = tLastError;
  const uint32_t real = clock::scaledMs(drainMs);
  const bool forever = real == kInfiniteMs;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(forever ? 0 : real);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      // A peer that never stops sending cannot hold us past the deadline.
      if (!forever && SteadyClock::now() >= deadline) break;
      continue;
    }
    if (n == 0) break;  // the peer has closed its side too
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    int timeout = -1;
    if (!forever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) break;
      timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd pfd{};
    pfd.fd = s;
    pfd.events = POLLIN;
    if (::poll(&pfd, 1, timeout) < 0 && errno != EINTR) break;
  }
  tLastError = saved;
}

// ---- address text ----

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The classic address forms; nullopt when invalid. Kept apart from
// parseAddress so that lookup can tell 255.255.255.255 from an error.
std::optional<uint32_t> parseClassic(const char* text) {
  if (text == nullptr) return std::nullopt;
  uint32_t parts[4] = {};
  int count = 0;
  const char* p = text;
  for (;;) {
    if (*p < '0' || *p > '9') return std::nullopt;  // every part starts with a digit
    int base = 10;
    bool sawDigit = false;
    if (*p == '0') {
      ++p;
      if (*p == 'x' || *p == 'X') {
        base = 16;
        ++p;
      } else {
        base = 8;
        sawDigit = true;  // the 0 itself
      }
    }
    uint64_t value = 0;
    for (;;) {
      const int d = digitValue(*p);
      if (d < 0 || (base != 16 && d > 9)) break;
      if (d >= base) return std::nullopt;  // 8 or 9 in an octal part
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      if (value > 0xFFFFFFFFu) return std::nullopt;
      sawDigit = true;
      ++p;
    }
    if (!sawDigit) return std::nullopt;  // a bare "0x"
    if (*p == '.') {
      if (count == 3 || value > 0xFF) return std::nullopt;
      parts[count++] = static_cast<uint32_t>(value);
      ++p;
      continue;
    }
    parts[count++] = static_cast<uint32_t>(value);
    break;
  }
  if (*p != '\0' && !isAsciiSpace(*p)) return std::nullopt;
  // The last part fills whatever the earlier ones left.
  static constexpr uint32_t kLastMax[] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
  const uint32_t last = parts[count - 1];
  if (last > kLastMax[count - 1]) return std::nullopt;
  uint32_t host = last;
  for (int i = 0; i < count - 1; ++i) host |= parts[i] << (24 - 8 * i);
  return htonl(host);
}

// The address column of a hosts file: strict dotted decimal, as inet_pton
// reads it (no octal, hex or short forms, no leading zeros).
std::optional<uint32_t> parseDottedQuad(std::string_view s) {
  uint32_t host = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t digits = 0;
    uint32_t value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 4) {
      value = value * 10 + static_cast<uint32_t>(s[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    if (digits > 1 && s.front() == '0') return std::nullopt;
    host = host << 8 | value;
    s.remove_prefix(digits);
  }
  if (!s.empty()) return std::nullopt;
  return htonl(host);
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void addUnique(std::vector<uint32_t>& out, uint32_t ip) {
  if (out.size() < kMaxAddresses && std::find(out.begin(), out.end(), ip) == out.end())
    out.push_back(ip);
}

// ---- resolvers ----

// hosts(5): "address name [aliases...]", '#' to the end of a line a comment,
// names without regard to case, lines whose address is not IPv4 skipped.
std::vector<uint32_t> hostsFileLookup(const char* path, const std::string& host, int* error) {
  std::vector<uint32_t> out;
  *error = kHostNotFoundCode;
  if (host.empty() || *path == '\0') return out;
  std::ifstream in(path);
  const std::string wanted = asciiLower(host);
  std::string line;
  while (out.size() < kMaxAddresses && std::getline(in, line)) {
    std::string_view rest(line);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::vector<std::string_view> fields;
    for (;;) {
      const auto start = rest.find_first_not_of(" \t\r\f\v");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const auto end = std::min(rest.find_first_of(" \t\r\f\v"), rest.size());
      fields.push_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    if (fields.size() < 2) continue;
    const auto ip = parseDottedQuad(fields[0]);
    if (!ip) continue;
    for (size_t i = 1; i < fields.size(); ++i) {
      if (asciiLower(fields[i]) == wanted) {
        addUnique(out, *ip);
        break;
      }
    }
  }
  if (!out.empty()) *error = 0;
  return out;
}

int lookupCodeFor(int gaiError) {
  switch (gaiError) {
    case EAI_NONAME:
      return kHostNotFoundCode;
    case EAI_AGAIN:
      return kTryAgainCode;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return kNoDataCode;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return kNoDataCode;
#endif
    case EAI_MEMORY:
      return ENOMEM;
    case EAI_SYSTEM:
      return errno != 0 ? errno : kNoRecoveryCode;
    default:
      return kNoRecoveryCode;
  }
}

std::vector<uint32_t> systemLookup(const std::string& host, int* error) {
  std::vector<uint32_t> out;
  *error = kHostNotFoundCode;
  if (host.empty()) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  errno = 0;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    *error = lookupCodeFor(rc);
    return out;
  }
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    addUnique(out, reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
  }
  ::freeaddrinfo(list);
  *error = out.empty() ? kNoDataCode : 0;
  return out;
}

// The default resolver: the hosts file alone whenever QUORVANTA_HOSTS is set.
std::vector<uint32_t> defaultLookup(const std::string& host, int* error) {
  if (const char* hosts = std::getenv("QUORVANTA_HOSTS")) return hostsFileLookup(hosts, host, error);
  return systemLookup(host, error);
}

std::mutex& resolverMutex() {
  static std::mutex m;
  return m;
}

Resolver& resolverSlot() {
  static Resolver r;
  return r;
}

}  // namespace

// ---- errors ----

int lastError() { return tLastError; }

Error lastErrorKind() { return errorKind(tLastError); }

Error errorKind(int code) {
  switch (code) {
    case 0:
      return Error::None;
    case EAGAIN:  // EWOULDBLOCK is the same number here
      return Error::WouldBlock;
    case EINPROGRESS:
    case EALREADY:
      return Error::InProgress;
    case ECONNREFUSED:
      return Error::ConnectionRefused;
    case ECONNRESET:
      return Error::ConnectionReset;
    case ECONNABORTED:
      return Error::ConnectionAborted;
    case ETIMEDOUT:
      return Error::TimedOut;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return Error::HostUnreachable;
    case ENETUNREACH:
      return Error::NetworkUnreachable;
    case ENETDOWN:
      return Error::NetworkDown;
    case EADDRINUSE:
      return Error::AddressInUse;
    case EADDRNOTAVAIL:
      return Error::AddressNotAvailable;
    case ENOBUFS:
    case ENOMEM:
      return Error::NoBuffers;
    case EMFILE:
    case ENFILE:
      return Error::TooManyFiles;
    case EOPNOTSUPP:  // ENOTSUP is the same number here
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
    case EPFNOSUPPORT:
    case ENOPROTOOPT:
      return Error::NotSupported;
    case EACCES:
    case EPERM:
      return Error::AccessDenied;
    case EINTR:
      return Error::Interrupted;
    case ENOTCONN:
      return Error::NotConnected;
    case ESHUTDOWN:
    case EPIPE:
      return Error::Shutdown;
    case kHostNotFoundCode:
    case kNoDataCode:
      return Error::HostNotFound;
    case kTryAgainCode:
      return Error::TryAgain;
    default:
      return Error::Other;
  }
}

const char* errorName(Error kind) {
  switch (kind) {
    case Error::None: return "None";
    case Error::WouldBlock: return "WouldBlock";
    case Error::InProgress: return "InProgress";
    case Error::ConnectionRefused: return "ConnectionRefused";
    case Error::ConnectionReset: return "ConnectionReset";
    case Error::ConnectionAborted: return "ConnectionAborted";
    case Error::TimedOut: return "TimedOut";
    case Error::HostUnreachable: return "HostUnreachable";
    case Error::NetworkUnreachable: return "NetworkUnreachable";
    case Error::NetworkDown: return "NetworkDown";
    case Error::AddressInUse: return "AddressInUse";
    case Error::AddressNotAvailable: return "AddressNotAvailable";
    case Error::NoBuffers: return "NoBuffers";
    case Error::TooManyFiles: return "TooManyFiles";
    case Error::NotSupported: return "NotSupported";
    case Error::AccessDenied: return "AccessDenied";
    case Error::Interrupted: return "Interrupted";
    case Error::NotConnected: return "NotConnected";
    case Error::Shutdown: return "Shutdown";
    case Error::HostNotFound: return "HostNotFound";
    case Error::TryAgain: return "TryAgain";
    case Error::Other: return "Other";
  }
  return "Other";
}

// ---- sockets ----

Socket createTcp() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) setError(errno);
  return s < 0 ? kInvalidSocket : s;
}

bool bind(Socket s, SockAddr local) {
  const sockaddr_in sin = toSockaddr(local);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) return failWithErrno();
  return true;
}

bool listen(Socket s, int backlog) {
  if (::listen(s, backlog) != 0) return failWithErrno();
  return true;
}

Socket accept(Socket listener, SockAddr* peer) {
  const int mode = ::fcntl(listener, F_GETFL);
  if (mode < 0) {
    setError(errno);
    return kInvalidSocket;
  }
  const int flags = SOCK_CLOEXEC | ((mode & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
  for (;;) {
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&sin), &len, flags);
    if (s >= 0) {
      if (peer != nullptr) *peer = fromSockaddr(sin);
      return s;
    }
    if (errno == EINTR) continue;
    setError(errno);
    return kInvalidSocket;
  }
}

bool setReuseAddr(Socket s, bool on) { return setIntOption(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

bool setLinger(Socket s, bool on, int seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = std::clamp(seconds, 0, 65535);
  if (::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return failWithErrno();
  return true;
}

bool setBlocking(Socket s, bool blocking) {
  const int mode = ::fcntl(s, F_GETFL);
  if (mode < 0) return failWithErrno();
  const int wanted = blocking ? (mode & ~O_NONBLOCK) : (mode | O_NONBLOCK);
  if (wanted != mode && ::fcntl(s, F_SETFL, wanted) != 0) return failWithErrno();
  return true;
}

bool setNoDelay(Socket s, bool on) { return setIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

bool close(Socket s) {
  if (::close(s) == 0) return true;
  // Linux has released the descriptor even when interrupted; retrying could
  // close one another thread has just been given.
  if (errno == EINTR) return true;
  return failWithErrno();
}

bool shutdownSend(Socket s) {
  if (::shutdown(s, SHUT_WR) != 0) return failWithErrno();
  return true;
}

void shutdownAndDrain(Socket s, uint32_t drainMs) {
  // A socket that was never connected cannot be shut down; nothing to drain.
  if (::shutdown(s, SHUT_WR) == 0) drain(s, drainMs);
}

bool gracefulClose(Socket s, uint32_t drainMs) {
  shutdownAndDrain(s, drainMs);
  return close(s);
}

namespace {

// One end's address through getsockname or getpeername.
SockAddr addressOf(Socket s, int (*query)(int, sockaddr*, socklen_t*)) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (query(s, reinterpret_cast<sockaddr*>(&sin), &len) != 0 || sin.sin_family != AF_INET) {
    setError(errno != 0 ? errno : EAFNOSUPPORT);
    return SockAddr{};
  }
  return fromSockaddr(sin);
}

}  // namespace

SockAddr localAddress(Socket s) { return addressOf(s, ::getsockname); }
SockAddr peerAddress(Socket s) { return addressOf(s, ::getpeername); }

ConnectResult connectStart(Socket s, SockAddr remote) {
  const sockaddr_in sin = toSockaddr(remote);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) return ConnectResult::Connected;
  switch (errno) {
    case EISCONN:
      return ConnectResult::Connected;
    case EINPROGRESS:
    case EALREADY:
    case EINTR:  // an interrupted connect goes on in the background
      setError(EINPROGRESS);
      return ConnectResult::InProgress;
    default:
      setError(errno);
      return ConnectResult::Failed;
  }
}

int pendingError(Socket s) {
  int code = 0;
  socklen_t len = sizeof code;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &code, &len) != 0) return errno;
  return code;
}

Wait waitReadable(Socket s, uint32_t ms) { return pollFor(s, POLLIN, ms); }

Wait waitWritable(Socket s, uint32_t ms) { return pollFor(s, POLLOUT, ms); }

Wait waitException(Socket s, uint32_t ms) { return pollFor(s, POLLPRI, ms); }

Wait waitReadableOrException(Socket s, uint32_t ms, bool* exception) {
  *exception = false;
  if (s < 0) {
    setError(EBADF);
    return Wait::Failed;
  }
  pollfd pfd{};
  pfd.fd = s;
  pfd.events = POLLIN | POLLPRI;
  const Wait w = pollUntil(&pfd, 1, ms);
  if (w == Wait::Ready) *exception = (pfd.revents & (POLLPRI | POLLERR | POLLHUP)) != 0;
  return w;
}

Wait waitAny(PollItem* items, size_t count, uint32_t ms) {
  pollfd fds[8];
  size_t map[8];
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    items[i].ready = 0;
    if (items[i].events == 0) continue;
    if (items[i].s < 0 || n == std::size(fds)) {
      setError(EBADF);
      return Wait::Failed;
    }
    fds[n].fd = items[i].s;
    fds[n].events = static_cast<short>(((items[i].events & kReadable) ? POLLIN | POLLRDHUP : 0) |
                                       ((items[i].events & kWritable) ? POLLOUT : 0));
    fds[n].revents = 0;
    map[n++] = i;
  }
  if (n == 0) {
    setError(EINVAL);
    return Wait::Failed;
  }
  const Wait w = pollUntil(fds, n, ms);
  if (w != Wait::Ready) return w;
  for (size_t k = 0; k < n; ++k) {
    const short re = fds[k].revents;
    unsigned got = 0;
    if (re & POLLIN) got |= kReadable;
    if (re & POLLOUT) got |= kWritable;
    if (re & (POLLHUP | POLLERR | POLLRDHUP)) got |= kHangUp;
    items[map[k]].ready = got;
  }
  return Wait::Ready;
}

bool peerHungUp(Socket s) {
  if (s < 0) return true;
  pollfd pfd{};
  pfd.fd = s;
  pfd.events = POLLRDHUP;
  for (;;) {
    const int r = ::poll(&pfd, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;
    return r > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
}

namespace {

long sendWith(Socket s, const void* data, size_t len, int flags) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  do {
    const ssize_t n = ::send(s, p + done, len - done, MSG_NOSIGNAL | flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Part sent: report that; the error, if lasting, shows on the next call.
      if (done > 0) return static_cast<long>(done);
      setError(sendFailureCode(s, errno));
      return -1;
    }
    done += static_cast<size_t>(n);
  } while (done < len);
  return static_cast<long>(done);
}

}  // namespace

long send(Socket s, const void* data, size_t len) { return sendWith(s, data, len, 0); }

long sendNow(Socket s, const void* data, size_t len) { return sendWith(s, data, len, MSG_DONTWAIT); }

long recv(Socket s, void* buf, size_t len) { return receive(s, buf, len, 0); }

long peek(Socket s, void* buf, size_t len) { return receive(s, buf, len, MSG_PEEK); }

long peekNow(Socket s, void* buf, size_t len) { return receive(s, buf, len, MSG_PEEK | MSG_DONTWAIT); }

bool idleAndOpen(Socket s) {
  char b;
  return peekNow(s, &b, 1) < 0 && lastErrorKind() == Error::WouldBlock;
}

// ---- addresses and names ----

uint32_t parseAddress(const char* text) { return parseClassic(text).value_or(kNoneAddress); }

std::string toString(uint32_t ipNetOrder) {
  const uint32_t h = ntohl(ipNetOrder);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", h >> 24, (h >> 16) & 0xFF, (h >> 8) & 0xFF, h & 0xFF);
  try {
    return buf;
  } catch (...) {
    return {};
  }
}

bool isLoopbackPeer(uint32_t ipNetOrder) { return (ntohl(ipNetOrder) >> 8) == 0x7F0000u; }

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    setError(errno);
    return {};
  }
  try {
    return buf;
  } catch (...) {
    setError(ENOMEM);
    return {};
  }
}

std::vector<uint32_t> lookup(const std::string& host, int* error) {
  std::vector<uint32_t> out;
  int code = 0;
  try {
    const std::optional<uint32_t> numeric =
        host.find('\0') == std::string::npos ? parseClassic(host.c_str()) : std::nullopt;
    if (numeric) {
      out.push_back(*numeric);
    } else {
      Resolver replaced;
      {
        std::lock_guard<std::mutex> lock(resolverMutex());
        replaced = resolverSlot();
      }
      // Called without the lock, so a slow resolver holds up nobody else.
      const std::vector<uint32_t> found = replaced ? replaced(host, &code) : defaultLookup(host, &code);
      for (uint32_t ip : found) addUnique(out, ip);
    }
  } catch (...) {
    out.clear();
    code = kNoRecoveryCode;
  }
  if (!out.empty()) {
    code = 0;
  } else if (code == 0) {
    code = kHostNotFoundCode;
  }
  if (code != 0) setError(code);
  if (error != nullptr) *error = code;
  return out;
}

Resolver setResolver(Resolver resolver) {
  std::lock_guard<std::mutex> lock(resolverMutex());
  std::swap(resolverSlot(), resolver);
  return resolver;
}

}  // namespace qv::net
