// The ICMP echo service the network tools send their echoes through. On
// Linux: an unprivileged ICMP datagram socket where
// net.ipv4.ping_group_range allows one of the user's groups, else a raw ICMP
// socket where the process may open one (root or CAP_NET_RAW), else none.
// An echo carries a time to live and a time-out; its answer is a status in
// the 11000-based IP status codes, the answering address, the
// round-trip time and the reply's time to live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv::icmp {

// ---- statuses ----
// 0 is success; every other status is an IP status code whose text is the
// status texts' entry at (status - 11000).
inline constexpr int kIpSuccess = 0;
inline constexpr int kIpStatusBase = 11000;
inline constexpr int kIpBufTooSmall = 11001;
inline constexpr int kIpDestNetUnreachable = 11002;
inline constexpr int kIpDestHostUnreachable = 11003;
inline constexpr int kIpDestProtUnreachable = 11004;
inline constexpr int kIpDestPortUnreachable = 11005;
inline constexpr int kIpNoResources = 11006;
inline constexpr int kIpBadOption = 11007;
inline constexpr int kIpHwError = 11008;
inline constexpr int kIpPacketTooBig = 11009;
inline constexpr int kIpReqTimedOut = 11010;
inline constexpr int kIpBadReq = 11011;
inline constexpr int kIpBadRoute = 11012;
inline constexpr int kIpTtlExpiredTransit = 11013;
inline constexpr int kIpTtlExpiredReassembly = 11014;
inline constexpr int kIpParamProblem = 11015;
inline constexpr int kIpSourceQuench = 11016;
inline constexpr int kIpOptionTooBig = 11017;
inline constexpr int kIpBadDestination = 11018;
// Anything else went wrong (also: the echo was cancelled).
inline constexpr int kIpGeneralFailure = 11050;

// How ICMP answers map to statuses (statusForIcmp):
//
//   type 3  destination unreachable, by code:
//           0 net, 6 net unknown, 9 net prohibited, 11 net for TOS  -> 11002
//           1 host, 7 host unknown, 8 source isolated, 10 host
//             prohibited, 12 host for TOS, 13 communication prohibited,
//             14 precedence violation, 15 precedence cut-off, others -> 11003
//           2 protocol                                              -> 11004
//           3 port                                                  -> 11005
//           4 fragmentation needed                                  -> 11009
//           5 source route failed                                   -> 11012
//   type 11 time exceeded: 0 in transit -> 11013, 1 reassembly      -> 11014
//   type 12 parameter problem                                       -> 11015
//   type 4  source quench                                           -> 11016
//   any other type                                                  -> 11050
//
// Local failures (statusForErrno: a refused send, or a local error from the
// socket's error queue): ENETUNREACH, ENETDOWN -> 11002; EHOSTUNREACH,
// EHOSTDOWN -> 11003; ECONNREFUSED -> 11005; EMSGSIZE -> 11009; ENOBUFS,
// ENOMEM -> 11006; EACCES, EPERM -> 11018; EINVAL, EDESTADDRREQ -> 11011;
// ETIMEDOUT -> 11010; anything else -> 11050. No answer within the time-out
// is 11010.
int statusForIcmp(int type, int code);
int statusForErrno(int err);

// ---- the service ----

struct EchoReply {
  int status = kIpReqTimedOut;
  uint32_t address = 0;      // who answered (network order): the host, or the router that reported
  uint32_t roundTripMs = 0;  // real milliseconds from the send to the answer
  int replyTtl = 0;          // the echo reply's time to live; 0 for every other answer
};

class EchoService {
 public:
  virtual ~EchoService() = default;
  // Sends one echo without data to `ip` (network order) with time to live
  // `ttl` (1 to 255) and waits up to `timeoutMs` (scaled by the clock's time
  // scale) for its answer. One thread at a time.
  virtual EchoReply echo(uint32_t ip, int ttl, uint32_t timeoutMs) = 0;
  // From any thread: the echo that waits ends at once, and every later one
  // fails at once, with kIpGeneralFailure.
  virtual void cancel() = 0;
};

enum class SocketKind { Datagram, Raw };

// Why there is no service: shown in the ping and traceroute windows.
inline constexpr char kIcmpUnavailable[] =
    "ICMP is not available:\nallow this user's group in net.ipv4.ping_group_range\nor run Quorvanta with CAP_NET_RAW";

// The system's service: a datagram socket, else a raw one; nullptr when
// neither opens, with *error (when given) kIcmpUnavailable, or a text naming
// the system's error when it was neither permission. *kind (when given) tells
// which one opened.
std::unique_ptr<EchoService> openEchoService(std::string* error = nullptr, SocketKind* kind = nullptr);
// One kind only; nullptr with *error kIcmpUnavailable when this kind is not
// permitted, else the system's error.
std::unique_ptr<EchoService> openEchoService(SocketKind kind, std::string* error);

// ---- packets (for the service and its tests) ----

// The Internet checksum of `len` bytes.
uint16_t checksum(const uint8_t* data, size_t len);

// What a packet received on a raw ICMP socket (IP header first) answers about
// the echo with `id` and `seq` sent to `dest`: an echo reply from dest, or an
// error about that echo; nothing for any other packet. roundTripMs stays 0.
std::optional<EchoReply> matchRawPacket(const uint8_t* packet, size_t len, uint16_t id, uint16_t seq, uint32_t dest);

}  // namespace qv::icmp
