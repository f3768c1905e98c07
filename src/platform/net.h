// The sockets layer: IPv4 TCP sockets behind a small API with the semantics
// the proxy was built on (those of Windows Sockets 1.1): a per-thread numeric
// error code, sends that never raise SIGPIPE, timed waits that follow the
// clock's time scale, an inet_addr-style address parser and a host-name lookup
// that a hosts file named by QUORVANTA_HOSTS takes over completely.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::net {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

// parseAddress's answer for text that is no address; 255.255.255.255 parses
// to the same value, as it did with inet_addr.
inline constexpr uint32_t kNoneAddress = 0xFFFFFFFFu;

// The network-byte-order value of the address a.b.c.d.
constexpr uint32_t makeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  if constexpr (std::endian::native == std::endian::little)
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
  else
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}

inline constexpr uint32_t kAnyAddress = 0;  // bind to every local interface
inline constexpr uint32_t kLoopbackAddress = makeAddress(127, 0, 0, 1);

struct SockAddr {
  uint32_t ip = 0;    // network byte order
  uint16_t port = 0;  // host byte order
  friend bool operator==(const SockAddr&, const SockAddr&) = default;
};

// ---- errors ----

// What went wrong, in the terms the proxy reacts to.
enum class Error {
  None,
  WouldBlock,
  InProgress,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  TimedOut,
  HostUnreachable,
  NetworkUnreachable,
  NetworkDown,
  AddressInUse,
  AddressNotAvailable,
  NoBuffers,
  TooManyFiles,
  NotSupported,
  AccessDenied,
  Interrupted,
  NotConnected,
  Shutdown,
  HostNotFound,
  TryAgain,
  Other,
};

// Numeric codes are errno values, except that name-lookup failures take the
// numbers Windows Sockets gave them, above the errno range.
inline constexpr int kHostNotFoundCode = 11001;  // no such name
inline constexpr int kTryAgainCode = 11002;      // the resolver failed for now
inline constexpr int kNoRecoveryCode = 11003;    // the resolver failed for good
inline constexpr int kNoDataCode = 11004;        // the name exists but has no IPv4 address

int lastError();                      // code of this thread's last failed call (successes leave it)
Error lastErrorKind();                // errorKind(lastError())
Error errorKind(int code);            // the kind of an errno value or lookup code; 0 is None
const char* errorName(Error kind);    // "ConnectionRefused" and so on, for messages

// ---- sockets ----
// Every call returns its failure value (false, -1, kInvalidSocket) with
// lastError() set; none raises a signal or lets an exception out.

Socket createTcp();                                     // IPv4 stream socket, blocking, close-on-exec
bool bind(Socket s, SockAddr local);                    // port 0 lets the system choose
bool listen(Socket s, int backlog);                     // start accepting connections
Socket accept(Socket listener, SockAddr* peer);         // close-on-exec; takes the listener's blocking mode, as Windows Sockets did; peer may be null
bool setReuseAddr(Socket s, bool on);                   // SO_REUSEADDR: rebind a port whose old connections linger in TIME_WAIT
bool setLinger(Socket s, bool on, int seconds);         // SO_LINGER; on with 0 seconds makes close() reset the connection
bool setBlocking(Socket s, bool blocking);              // off: calls that would wait fail with WouldBlock instead
bool setNoDelay(Socket s, bool on);                     // TCP_NODELAY: send small writes at once
bool close(Socket s);                                   // plain close: unread received data makes the system reset the connection
bool shutdownSend(Socket s);                            // half-close: the peer reads end-of-stream, receiving goes on
// shutdownSend, then read and discard what the peer still sends until it
// closes its side or drainMs (scaled; sync::kInfinite waits for good) pass,
// then close: with nothing left unread the close is an orderly FIN, not a
// reset, so the peer gets every byte sent before it. Returns close's result.
bool gracefulClose(Socket s, uint32_t drainMs = 1000);
// The first half of gracefulClose: shutdownSend and the drain, leaving the
// socket open for the caller's own close.
void shutdownAndDrain(Socket s, uint32_t drainMs = 1000);
SockAddr localAddress(Socket s);                        // the bound address; {0, 0} on failure
SockAddr peerAddress(Socket s);                         // the connected peer's address; {0, 0} on failure

// Connecting: on a blocking socket connectStart waits for the outcome; on a
// non-blocking one it usually answers InProgress, and the attempt has ended
// when waitWritable is Ready, pendingError then telling how. Calling it again
// reports how the attempt stands (Connected once it has completed).
enum class ConnectResult { Connected, InProgress, Failed };
ConnectResult connectStart(Socket s, SockAddr remote);
int pendingError(Socket s);                             // SO_ERROR, cleared by reading: 0 or the code of an asynchronous failure

// Waits of `ms` program milliseconds (scaled by clock::scaledMs; 0 only looks,
// sync::kInfinite waits for good). A socket with an error or hang-up is ready
// for every wait, so the next call reports what happened. TimedOut sets
// lastError() to TimedOut; Failed means the wait itself failed (bad socket).
enum class Wait { Ready, TimedOut, Failed };
Wait waitReadable(Socket s, uint32_t ms);               // data, end-of-stream, or a connection to accept
Wait waitWritable(Socket s, uint32_t ms);               // room to send, or a connect attempt has ended
Wait waitException(Socket s, uint32_t ms);              // urgent data, or a failed connect attempt
// waitReadable and a look at once for what waitException reports (urgent
// data, an error, a hang-up), in one system call: *exception tells it.
Wait waitReadableOrException(Socket s, uint32_t ms, bool* exception);
// Waits on several sockets at once: each item names the events it wants
// (kReadable, kWritable) and gets back what is ready (those events, or
// kHangUp when the peer closed or the socket failed, which also answers any
// wish). Ready when at least one item has something; items with no wish
// (events 0) are skipped.
enum : unsigned { kReadable = 1, kWritable = 2, kHangUp = 4 };
struct PollItem {
  Socket s = kInvalidSocket;
  unsigned events = 0;
  unsigned ready = 0;
};
Wait waitAny(PollItem* items, size_t count, uint32_t ms);
// Whether the peer has closed its sending side (or the connection failed),
// even while received bytes still wait unread: a look that never blocks and
// never consumes anything. false for a socket that is still open both ways.
bool peerHungUp(Socket s);

// Data: bytes moved, 0 for end-of-stream (recv, peek), -1 on failure.
long send(Socket s, const void* data, size_t len);      // never SIGPIPE; a blocking socket takes all unless an error intervenes, a non-blocking one what fits
long recv(Socket s, void* buf, size_t len);             // what has arrived, up to len; blocks for the first byte unless non-blocking
long peek(Socket s, void* buf, size_t len);             // as recv, but the bytes stay to be read again
// The same, never blocking whatever the socket's mode: what fits (send) or
// what has arrived (peek), else -1 with Error::WouldBlock.
long sendNow(Socket s, const void* data, size_t len);
long peekNow(Socket s, void* buf, size_t len);
// Still open, and nothing has arrived to read: a look that never blocks and
// takes nothing (a connection kept for another request must be so, or the
// bytes waiting on it would be read as the next answer).
bool idleAndOpen(Socket s);

// ---- addresses and names ----

// inet_addr's reading of text: a.b.c.d, a.b.c (c 16 bits), a.b (b 24 bits)
// or a (32 bits), each part decimal, octal (leading 0) or hex (0x); the first
// whitespace ends the address. Network order, or kNoneAddress when invalid.
uint32_t parseAddress(const char* text);
std::string toString(uint32_t ipNetOrder);              // "127.0.0.1"
bool isLoopbackPeer(uint32_t ipNetOrder);               // 127.0.0.x, the addresses a local browser connects from
std::string hostName();                                 // this machine's name; "" on failure

// Up to 32 IPv4 addresses (network order) for host, in the resolver's order
// without repeats; empty on failure with *error (when given) and lastError()
// set to a lookup code, *error 0 on success. Text parseAddress accepts
// (255.255.255.255 included) answers itself without any resolver. Otherwise
// the resolver answers: when QUORVANTA_HOSTS is set, only the hosts(5) file it
// names, read afresh on each lookup (a name it lacks, or an unreadable file,
// is not found at once, so no query ever leaves the machine); else the
// system's getaddrinfo.
std::vector<uint32_t> lookup(const std::string& host, int* error = nullptr);
// A resolver fills its int* (never null) with a lookup code on failure.
using Resolver = std::function<std::vector<uint32_t>(const std::string& host, int* error)>;
// Replaces the resolver behind lookup (an empty one restores the default);
// returns the previous one, empty when it was the default.
Resolver setResolver(Resolver resolver);

}  // namespace qv::net
