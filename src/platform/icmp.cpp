// ICMP echoes on Linux sockets. A datagram ICMP socket (IPPROTO_ICMP with
// SOCK_DGRAM) needs no privilege where net.ipv4.ping_group_range allows the
// user's group: the kernel sets the echo's identifier and hands it only its
// own replies, the reply's time to live comes as IP_RECVTTL ancillary data,
// and the ICMP errors about its echoes (time exceeded, unreachable) arrive
// on the socket's error queue (IP_RECVERR). A raw ICMP socket sees every ICMP
// packet of the host with its IP header: replies and errors are matched by
// our identifier, sequence and destination.
#include "platform/icmp.h"

#include <errno.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/clock.h"

namespace qv::icmp {
namespace {

using Steady = std::chrono::steady_clock;

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestUnreachable = 3;
constexpr uint8_t kSourceQuench = 4;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kParameterProblem = 12;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t raw32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool isErrorType(uint8_t type) {
  return type == kDestUnreachable || type == kSourceQuench || type == kTimeExceeded || type == kParameterProblem;
}

std::string systemError(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

class SocketEcho final : public EchoService {
 public:
  SocketEcho(int fd, int wake, SocketKind kind) : fd_(fd), wake_(wake), kind_(kind) {
    std::random_device rd;
    id_ = static_cast<uint16_t>(rd() ^ static_cast<unsigned>(::getpid()));
    seq_ = static_cast<uint16_t>(rd());
  }
  ~SocketEcho() override {
    ::close(fd_);
    ::close(wake_);
  }

  EchoReply echo(uint32_t ip, int ttl, uint32_t timeoutMs) override {
    EchoReply failed;
    failed.status = kIpGeneralFailure;
    if (cancelled_.load()) return failed;
    ttl = ttl < 1 ? 1 : (ttl > 255 ? 255 : ttl);
    if (::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) return failed;
    drainStale();
    const uint16_t seq = ++seq_;
    uint8_t packet[8] = {kEchoRequest, 0, 0, 0, uint8_t(id_ >> 8), uint8_t(id_), uint8_t(seq >> 8), uint8_t(seq)};
    const uint16_t sum = checksum(packet, sizeof packet);
    std::memcpy(packet + 2, &sum, 2);  // already in network order: the sum is over the bytes as they are
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    const Steady::time_point start = Steady::now();
    if (::sendto(fd_, packet, sizeof packet, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      EchoReply r;
      r.status = statusForErrno(errno);
      return r;
    }
    const Steady::time_point deadline = start + std::chrono::milliseconds(clock::scaledMs(timeoutMs));
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) break;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int n = ::poll(fds, 2, static_cast<int>(left + 1));
      if (n < 0 && errno != EINTR) return failed;
      if (cancelled_.load() || (fds[1].revents & POLLIN)) return failed;
      if (n <= 0) continue;
      std::optional<EchoReply> got;
      if (fds[0].revents & POLLERR) got = kind_ == SocketKind::Datagram ? readErrorQueue(ip, seq) : clearError();
      if (!got && (fds[0].revents & POLLIN)) got = kind_ == SocketKind::Datagram ? readDatagram(ip, seq) : readRaw(ip, seq);
      if (got) {
        got->roundTripMs = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
        return *got;
      }
    }
    return EchoReply{};  // timed out
  }

  void cancel() override {
    cancelled_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }

 private:
  // Answers to earlier echoes that came after their time-out, and errors
  // left on the queue, must not be taken for the next echo's.
  void drainStale() {
    uint8_t buf[1500];
    for (int i = 0; i < 64; ++i) {
      if (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) < 0 && errno != EINTR) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      }
    }
    if (kind_ == SocketKind::Datagram) {
      for (int i = 0; i < 64; ++i) {
        uint8_t control[512];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
      }
    }
    clearError();
  }

  std::optional<EchoReply> clearError() {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    return std::nullopt;
  }

  // A message header for recvmsg: the peer's address, one buffer and room
  // for ancillary data.
  static msghdr message(sockaddr_in* peer, iovec* iov, uint8_t* control, size_t controlSize) {
    msghdr msg{};
    msg.msg_name = peer;
    msg.msg_namelen = sizeof *peer;
    msg.msg_iov = iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = controlSize;
    return msg;
  }

  // A reply on the datagram socket: the ICMP header without the IP header,
  // the sender in msg_name and its time to live as ancillary data.
  std::optional<EchoReply> readDatagram(uint32_t dest, uint16_t seq) {
    uint8_t buf[1500];
    uint8_t control[512];
    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    msghdr msg = message(&from, &iov, control, sizeof control);
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
    if (n < 8) return std::nullopt;  // a failure (the error queue tells) or a runt
    if (buf[0] != kEchoReply || be16(buf + 6) != seq || from.sin_addr.s_addr != dest) return std::nullopt;
    EchoReply r;
    r.status = kIpSuccess;
    r.address = from.sin_addr.s_addr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
        int ttl = 0;
        std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        r.replyTtl = ttl;
      }
    }
    return r;
  }

  // An error about one of our echoes: the echo's own ICMP header as data,
  // its destination in msg_name, the answer in sock_extended_err.
  std::optional<EchoReply> readErrorQueue(uint32_t dest, uint16_t seq) {
    for (int i = 0; i < 64; ++i) {
      uint8_t buf[576];
      uint8_t control[512];
      sockaddr_in to{};
      iovec iov{buf, sizeof buf};
      msghdr msg = message(&to, &iov, control, sizeof control);
      const ssize_t n = ::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (n < 0) break;
      const sock_extended_err* ee = nullptr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR)
          ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
      if (ee == nullptr) continue;
      if (n < 8 || buf[0] != kEchoRequest || be16(buf + 6) != seq || to.sin_addr.s_addr != dest) continue;
      EchoReply r;
      if (ee->ee_origin == SO_EE_ORIGIN_ICMP) {
        r.status = statusForIcmp(ee->ee_type, ee->ee_code);
        const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(ee));
        if (offender->sin_family == AF_INET) r.address = offender->sin_addr.s_addr;
      } else {
        r.status = statusForErrno(static_cast<int>(ee->ee_errno));
      }
      clearError();
      return r;
    }
    clearError();
    return std::nullopt;
  }

  std::optional<EchoReply> readRaw(uint32_t dest, uint16_t seq) {
    for (int i = 0; i < 256; ++i) {
      uint8_t buf[1500];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) return std::nullopt;
      if (auto r = matchRawPacket(buf, static_cast<size_t>(n), id_, seq, dest)) return r;
    }
    return std::nullopt;
  }

  int fd_;
  int wake_;
  SocketKind kind_;
  uint16_t id_;
  uint16_t seq_;
  std::atomic<bool> cancelled_{false};
};

// The socket of one kind, set up; -1 with errno on failure.
int openSocket(SocketKind kind) {
  const int type = (kind == SocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW) | SOCK_CLOEXEC;
  const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
  if (fd < 0) return -1;
  const int on = 1;
  bool ok = true;
  if (kind == SocketKind::Datagram) {
    // The reply's time to live as ancillary data; errors on the error queue.
    ok = ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
  } else {
    // Only the answers an echo can get; never our own requests looped back.
    icmp_filter filter{};
    filter.data = ~((1u << kEchoReply) | (1u << kDestUnreachable) | (1u << kSourceQuench) | (1u << kTimeExceeded) |
                    (1u << kParameterProblem));
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  if (!ok) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool isPermission(int err) { return err == EACCES || err == EPERM || err == EPROTONOSUPPORT; }

}  // namespace

int statusForIcmp(int type, int code) {
  switch (type) {
    case kDestUnreachable:
      switch (code) {
        case 0: case 6: case 9: case 11:
          return kIpDestNetUnreachable;
        case 2:
          return kIpDestProtUnreachable;
        case 3:
          return kIpDestPortUnreachable;
        case 4:
          return kIpPacketTooBig;
        case 5:
          return kIpBadRoute;
        default:
          return kIpDestHostUnreachable;
      }
    case kTimeExceeded:
      return code == 1 ? kIpTtlExpiredReassembly : kIpTtlExpiredTransit;
    case kParameterProblem:
      return kIpParamProblem;
    case kSourceQuench:
      return kIpSourceQuench;
    default:
      return kIpGeneralFailure;
  }
}

int statusForErrno(int err) {
  switch (err) {
    case ENETUNREACH: case ENETDOWN:
      return kIpDestNetUnreachable;
    case EHOSTUNREACH: case EHOSTDOWN:
      return kIpDestHostUnreachable;
    case ECONNREFUSED:
      return kIpDestPortUnreachable;
    case EMSGSIZE:
      return kIpPacketTooBig;
    case ENOBUFS: case ENOMEM:
      return kIpNoResources;
    case EACCES: case EPERM:
      return kIpBadDestination;
    case EINVAL: case EDESTADDRREQ:
      return kIpBadReq;
    case ETIMEDOUT:
      return kIpReqTimedOut;
    default:
      return kIpGeneralFailure;
  }
}

uint16_t checksum(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) {
    uint16_t word;
    std::memcpy(&word, data + i, 2);
    sum += word;
  }
  if (len & 1) {
    uint16_t last = 0;
    std::memcpy(&last, data + len - 1, 1);
    sum += last;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::optional<EchoReply> matchRawPacket(const uint8_t* p, size_t len, uint16_t id, uint16_t seq, uint32_t dest) {
  if (len < 20 || (p[0] >> 4) != 4) return std::nullopt;
  const size_t ihl = size_t(p[0] & 0x0F) * 4;
  if (ihl < 20 || len < ihl + 8 || p[9] != IPPROTO_ICMP) return std::nullopt;
  const uint32_t source = raw32(p + 12);
  const uint8_t* icmp = p + ihl;
  if (icmp[0] == kEchoReply) {
    if (be16(icmp + 4) != id || be16(icmp + 6) != seq || source != dest) return std::nullopt;
    EchoReply r;
    r.status = kIpSuccess;
    r.address = source;
    r.replyTtl = p[8];
    return r;
  }
  if (!isErrorType(icmp[0])) return std::nullopt;
  // The error quotes our echo: its IP header and at least its first 8 bytes.
  const uint8_t* inner = icmp + 8;
  const size_t innerLen = len - ihl - 8;
  if (innerLen < 20 || (inner[0] >> 4) != 4) return std::nullopt;
  const size_t innerIhl = size_t(inner[0] & 0x0F) * 4;
  if (innerIhl < 20 || innerLen < innerIhl + 8 || inner[9] != IPPROTO_ICMP || raw32(inner + 16) != dest)
    return std::nullopt;
  const uint8_t* echo = inner + innerIhl;
  if (echo[0] != kEchoRequest || be16(echo + 4) != id || be16(echo + 6) != seq) return std::nullopt;
  EchoReply r;
  r.status = statusForIcmp(icmp[0], icmp[1]);
  r.address = source;
  return r;
}

std::unique_ptr<EchoService> openEchoService(SocketKind kind, std::string* error) {
  const int fd = openSocket(kind);
  if (fd < 0) {
    const int err = errno;
    if (error) *error = isPermission(err) ? kIcmpUnavailable : systemError("ICMP socket", err);
    return nullptr;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    if (error) *error = systemError("ICMP socket", err);
    return nullptr;
  }
  if (error) error->clear();
  return std::make_unique<SocketEcho>(fd, wake, kind);
}

std::unique_ptr<EchoService> openEchoService(std::string* error, SocketKind* kind) {
  // Both refused for want of permission: say how to grant it. Any other
  // failure says what the system said.
  std::string why = kIcmpUnavailable;
  for (SocketKind k : {SocketKind::Datagram, SocketKind::Raw}) {
    std::string e;
    if (auto s = openEchoService(k, &e)) {
      if (kind) *kind = k;
      if (error) error->clear();
      return s;
    }
    if (e != kIcmpUnavailable) why = e;
  }
  if (error) *error = why;
  return nullptr;
}

}  // namespace qv::icmp
