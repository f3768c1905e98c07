// The upload origin's accept loop and connection threads, its request parser
// (heads, Content-Length and chunked bodies) and the shared pattern and hash.
// Sockets are non-blocking and every wait is sliced, so a stopping origin
// never hangs on a connection, and a connection that stays silent for
// kIdleMs is given up.
#include "support/upload_origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/ports.h"

namespace qv::test {
namespace {

// Accepts loopback connections on one thread and serves each on a thread of its own, where a
// Reader turns socket bytes into heads, lines and hashed body pieces. A request is recorded as
// soon as its head is parsed, then updated in place through its index while the body arrives, so a
// test can watch it grow. The responder is called only after a complete body, and its reply goes
// out before the next head is read. The request list is shared under one mutex; the stop flag is
// atomic and ends every wait.
static_assert(std::endian::native == std::endian::little, "the pattern's words are copied as they lie in memory");

// The longest single poll, and so about the longest a waiting thread takes to notice stop_.
constexpr int kSliceMs = 50;
constexpr int kIdleMs = 30000;            // a connection silent this long is given up
constexpr size_t kBufferSize = 256 * 1024;
// This and kLineMax must stay below kBufferSize: a buffer full of unread bytes would leave recv no
// room, and its 0 would pass for the end of the stream.
constexpr size_t kHeadMax = 65536;
constexpr size_t kLineMax = 4096;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Each step (adding, xor with a right shift, multiplying by an odd number) can be undone modulo
// 2^64, so different w always give different words.
uint64_t patternWord(uint64_t w) {
  uint64_t z = w + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Byte i is byte i % 8 of word i / 8, lowest first: i = 10 takes word 1 shifted right by 16. This
// must agree with the memcpy of whole words in fillPattern.
char patternByte(uint64_t i) { return static_cast<char>(patternWord(i / 8) >> (8 * (i % 8))); }

// The casts matter: tolower is undefined for a negative char.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Each header line of a head (after its request line) as name and value.
template <typename F>
void forEachHeader(std::string_view head, F&& f) {
  // The first CRLF ends the request line, so the walk starts behind it.
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    pos += 2;
    const size_t end = head.find("\r\n", pos);
    // An empty line is the end of the head. A line without a colon is passed over, and f ends the
    // walk by returning true.
    if (end == std::string_view::npos || end == pos) return;
    const std::string_view line = head.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && f(line.substr(0, colon), trim(line.substr(colon + 1)))) return;
    // Stays on this line's CRLF, which the next round steps over.
    pos = end;
  }
}

}  // namespace

// Goes bytewise up to a word boundary, then by whole words, then bytewise again, so any split of a
// range gives the same bytes. With offset 5 and n 20 that is 3 bytes, two words and 1 byte.
void fillPattern(uint64_t offset, char* out, size_t n) {
  while (n > 0 && offset % 8 != 0) {
    *out++ = patternByte(offset++);
    --n;
  }
  for (; n >= 8; n -= 8, out += 8, offset += 8) {
    const uint64_t w = patternWord(offset / 8);
    std::memcpy(out, &w, 8);
  }
  while (n > 0) {
    *out++ = patternByte(offset++);
    --n;
  }
}

// Completes the pending word before taking whole words, so words are cut at multiples of 8 of the
// stream, not of the piece. Pieces of 3 and 7 bytes: the first leaves 3 pending, the second adds 5
// to finish the word and leaves 2.
void StreamHash::update(const char* data, size_t n) {
  count_ += n;
  while (n > 0 && have_ != 0) {
    pending_ |= uint64_t(static_cast<unsigned char>(*data++)) << (8 * have_);
    --n;
    if (++have_ == 8) {
      h_ = (h_ ^ pending_) * kFnvPrime;
      pending_ = 0;
      have_ = 0;
    }
  }
  for (; n >= 8; n -= 8, data += 8) {
    uint64_t w;
    std::memcpy(&w, data, 8);
    h_ = (h_ ^ w) * kFnvPrime;
  }
  // At most 7 bytes are left here, and have_ is 0 if there are any, so the shift stays within the
  // word.
  while (n > 0) {
    pending_ |= uint64_t(static_cast<unsigned char>(*data++)) << (8 * have_++);
    --n;
  }
}

// Works on a copy of h_, so it can be asked in mid-stream and updating can go on. Folding in the
// count tells a tail from the same tail with zero bytes added, which leave pending_ alike.
uint64_t StreamHash::value() const {
  uint64_t h = h_;
  if (have_ != 0) h = (h ^ pending_) * kFnvPrime;
  return (h ^ count_) * kFnvPrime;
}

uint64_t patternHash(uint64_t n) {
  std::vector<char> block(1 << 20);
  StreamHash hash;
  for (uint64_t done = 0; done < n;) {
    // The minimum is taken in 64 bits; only the result, at most 1 MiB, is narrowed.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(block.size(), n - done));
    fillPattern(done, block.data(), piece);
    hash.update(block.data(), piece);
    done += piece;
  }
  return hash.value();
}

std::string ReceivedRequest::header(std::string_view name) const {
  std::string value;
  forEachHeader(head, [&](std::string_view n, std::string_view v) {
    if (!equalsNoCase(n, name)) return false;
    value = std::string(v);
    return true;
  });
  return value;
}

bool ReceivedRequest::hasHeader(std::string_view name) const {
  bool found = false;
  // The assignment is also the lambda's result, so the walk stops at the first match and found is
  // not overwritten by a later header.
  forEachHeader(head, [&](std::string_view n, std::string_view) { return found = equalsNoCase(n, name); });
  return found;
}

// One connection's bytes: a buffer in front of a non-blocking socket, with
// the bounded waits of reading and sending.
class UploadOrigin::Reader {
 public:
  Reader(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop), buf_(kBufferSize) {}

  size_t buffered() const { return end_ - begin_; }

  // At least one more byte in the buffer; false at end of stream, on an
  // error, when stopping or after kIdleMs of silence.
  bool more() {
    // Rewinding an empty buffer costs nothing and mostly spares the memmove below.
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == buf_.size()) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // The count starts afresh with each call, so it limits one silence and not the whole request.
    // recv comes before poll, so bytes already waiting are taken at once.
    for (int waited = 0; !stop_ && waited < kIdleMs; waited += kSliceMs) {
      const ssize_t n = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
      if (n > 0) {
        end_ += size_t(n);
        return true;
      }
      // 0 means the peer has finished sending. Only "nothing yet" and an interrupted call are
      // worth another try.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, kSliceMs);
    }
    return false;
  }

  // Bytes through the first CRLF CRLF, at most kHeadMax. *nothing: the
  // stream ended (or went silent) before its first byte.
  bool head(std::string* out, bool* nothing) {
    *nothing = false;
    for (;;) {
      // Made anew each round, since more() can move the bytes and changes end_.
      const std::string_view have(buf_.data() + begin_, end_ - begin_);
      const size_t end = have.find("\r\n\r\n");
      if (end != std::string_view::npos) {
        out->assign(have.substr(0, end + 4));
        // Bytes behind the head stay buffered: they are the body's start or the next request.
        begin_ += end + 4;
        return true;
      }
      if (have.size() > kHeadMax) return false;
      // Noted before waiting: a kept connection that closes between requests is normal, while one
      // that closes inside a head is a fault.
      const bool empty = have.empty();
      if (!more()) {
        *nothing = empty;
        return false;
      }
    }
  }

  // A line through its CRLF, which is left off; false when none came.
  bool line(std::string* out) {
    for (;;) {
      const std::string_view have(buf_.data() + begin_, end_ - begin_);
      const size_t end = have.find("\r\n");
      if (end != std::string_view::npos) {
        out->assign(have.substr(0, end));
        begin_ += end + 2;
        return true;
      }
      // The limit is tested only while no CRLF is in sight. On failure *out is left as it was,
      // which the trailer check in serve relies on.
      if (have.size() > kLineMax || !more()) return false;
    }
  }

  // The next n bytes into the hash; false when the stream ended first.
  // `progress` learns each piece's size.
  bool body(uint64_t n, StreamHash& hash, const std::function<void(size_t)>& progress) {
    while (n > 0) {
      // Uses up what came along with the head before it touches the socket. With n = 0 nothing is
      // read and the body is complete.
      if (begin_ == end_ && !more()) return false;
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, end_ - begin_));
      hash.update(buf_.data() + begin_, piece);
      begin_ += piece;
      n -= piece;
      progress(piece);
    }
    return true;
  }

  bool send(const char* data, size_t n) {
    for (int waited = 0; n > 0;) {
      if (stop_ || waited >= kIdleMs) return false;
      // MSG_NOSIGNAL turns a vanished peer into an error return; a SIGPIPE would by default end
      // the whole test process.
      const ssize_t sent = ::send(fd_, data, n, MSG_NOSIGNAL);
      if (sent > 0) {
        data += sent;
        n -= size_t(sent);
        // Any progress renews the allowance, so a slow peer may take as long as it likes if it
        // keeps reading.
        waited = 0;
        continue;
      }
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, kSliceMs);
      waited += kSliceMs;
    }
    return true;
  }

  // Starts at pattern offset 0 for each reply, so a client can check what it received against
  // patternHash(n).
  bool sendPattern(uint64_t n) {
    std::vector<char> block(kBufferSize);
    for (uint64_t done = 0; done < n;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(block.size(), n - done));
      fillPattern(done, block.data(), piece);
      if (!send(block.data(), piece)) return false;
      done += piece;
    }
    return true;
  }

 private:
  // Borrowed: serve closes it.
  int fd_;
  const std::atomic<bool>& stop_;
  std::vector<char> buf_;
  // The unread bytes are [begin_, end_) of buf_.
  size_t begin_ = 0, end_ = 0;
};

UploadOrigin::UploadOrigin(Responder responder) : responder_(std::move(responder)) {
  int port = 0;
  listener_ = listenLoopback(64, true, &port);
  // port_ stays 0, so ok() is false, and no thread is started.
  if (listener_ < 0) return;
  port_ = static_cast<uint16_t>(port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters: the acceptor must end before threads_ is walked, and the listener is closed
// last so that no poll or accept4 still uses its descriptor.
UploadOrigin::~UploadOrigin() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so the list no longer grows.
  for (std::thread& t : threads_) t.join();
  if (listener_ >= 0) ::close(listener_);
}

std::vector<ReceivedRequest> UploadOrigin::requests() const {
  std::lock_guard<std::mutex> g(m_);
  return requests_;
}

std::string UploadOrigin::describe() const {
  // Reads requests_ directly: calling requests() here would lock the same mutex twice.
  std::lock_guard<std::mutex> g(m_);
  std::string s = std::to_string(accepted_.load()) + " connection(s), " + std::to_string(requests_.size()) +
                  " request(s)\n";
  for (const ReceivedRequest& r : requests_)
    s += "-- connection " + std::to_string(r.connection) + ", body " + std::to_string(r.bodyBytes) + " bytes" +
         (r.complete ? "" : " (incomplete)") + (r.fault.empty() ? "" : ", fault: " + r.fault) + "\n" + r.head;
  return s;
}

bool UploadOrigin::waitUntil(const std::function<bool()>& pred, uint32_t ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    // Asks once more, so a condition met during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void UploadOrigin::acceptLoop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    // The accepted socket needs its own SOCK_NONBLOCK; without it Reader's recv could block past a
    // stop.
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    const int connection = accepted_++;
    // Only this thread touches threads_ until the destructor has joined it, so the list needs no
    // lock. Finished threads stay in it until then.
    threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

// Takes an index because other connections' push_back may move the elements. change runs with m_
// held, so it must not call requests() or describe().
void UploadOrigin::update(size_t index, const std::function<void(ReceivedRequest&)>& change) {
  std::lock_guard<std::mutex> g(m_);
  change(requests_[index]);
}

void UploadOrigin::serve(int fd, int connection) {
  Reader in(fd, stop_);
  for (int onConnection = 0;; ++onConnection) {
    ReceivedRequest r;
    bool nothing = false;
    if (!in.head(&r.head, &nothing)) {
      if (!nothing) {
        // Bytes that never became a head are recorded as a request with a fault.
        r.connection = connection;
        r.onConnection = onConnection;
        r.fault = "no complete head";
        std::lock_guard<std::mutex> g(m_);
        requests_.push_back(r);
      }
      break;
    }
    r.connection = connection;
    r.onConnection = onConnection;
    r.requestLine = r.head.substr(0, r.head.find("\r\n"));
    // "GET /up HTTP/1.1" has sp1 = 3 and sp2 = 7, so the target is 3 characters from 4. With no
    // space at all the whole line becomes the method and the target stays empty.
    const size_t sp1 = r.requestLine.find(' '), sp2 = r.requestLine.find(' ', sp1 + 1);
    r.method = r.requestLine.substr(0, sp1);
    if (sp1 != std::string::npos) r.target = r.requestLine.substr(sp1 + 1, sp2 == std::string::npos ? sp2 : sp2 - sp1 - 1);
    const std::string te = r.header("Transfer-Encoding"), cl = r.header("Content-Length");
    // Only the end of the value is compared, so "gzip, chunked" counts as chunked, and its body is
    // hashed still compressed.
    r.chunked = te.size() >= 7 && equalsNoCase(std::string_view(te).substr(te.size() - 7), "chunked");
    uint64_t length = 0;
    if (!te.empty() && r.hasHeader("Content-Length")) r.fault = "both Transfer-Encoding and Content-Length";
    if (!te.empty() && !r.chunked) r.fault = "a transfer coding other than chunked";
    if (!r.chunked && !cl.empty()) {
      // 18 digits always fit in 64 bits, so stoull cannot throw. With neither header, length stays
      // 0 and the request has no body.
      if (cl.find_first_not_of("0123456789") != std::string::npos || cl.size() > 18)
        r.fault = "Content-Length is not a number";
      else
        length = std::stoull(cl);
    }
    size_t index;
    {
      std::lock_guard<std::mutex> g(m_);
      index = requests_.size();
      requests_.push_back(r);
    }
    // With unclear framing there is no telling where the next request starts, so the connection
    // ends unanswered.
    if (!r.fault.empty()) break;

    StreamHash hash;
    uint64_t chunks = 0;
    std::string fault;
    auto progress = [&](size_t piece) { update(index, [&](ReceivedRequest& x) { x.bodyBytes += piece; }); };
    bool ok = true;
    if (!r.chunked) {
      ok = in.body(length, hash, progress);
      if (!ok) fault = "the body ended early";
    } else {
      // chunk = size [";" extension] CRLF data CRLF; the last has size 0 and
      // is followed by trailer lines and an empty line.
      for (;;) {
        std::string line;
        if (!in.line(&line)) {
          fault = "no chunk-size line";
          break;
        }
        const std::string size = line.substr(0, line.find(';'));
        // 15 hex digits are 60 bits, so stoull below cannot overflow. "1a;x=1" gives the size
        // "1a", a chunk of 26 bytes.
        if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          fault = "bad chunk-size line \"" + line + "\"";
          break;
        }
        const uint64_t n = std::stoull(size, nullptr, 16);
        if (n == 0) {
          while (in.line(&line) && !line.empty()) {
          }
          // When a read fails, line still holds the last non-empty line (at first the size line
          // itself), which shows that the closing empty line never came.
          if (!line.empty()) fault = "no end of the trailer";
          break;
        }
        ++chunks;
        std::string crlf;
        if (!in.body(n, hash, progress)) {
          fault = "a chunk ended early";
          break;
        }
        // body() took exactly n bytes, so the CRLF must follow at once; any text before it means
        // the data and its stated size disagree.
        if (!in.line(&crlf) || !crlf.empty()) {
          fault = "no CRLF after a chunk's data";
          break;
        }
      }
      ok = fault.empty();
    }
    // Set together under one lock, so whoever sees complete also sees the final hash and chunk
    // count. After a fault the hash covers what did arrive.
    update(index, [&](ReceivedRequest& x) {
      x.chunks = chunks;
      x.fault = fault;
      x.complete = ok;
      x.bodyHash = hash.value();
    });
    if (!ok) break;

    // Copied so that the responder runs without the lock and may itself call requests().
    // Connections call it from their own threads, possibly at the same time.
    ReceivedRequest done;
    {
      std::lock_guard<std::mutex> g(m_);
      done = requests_[index];
    }
    const Reply reply = responder_(done);
    if (!in.send(reply.bytes.data(), reply.bytes.size()) || !in.sendPattern(reply.patternBytes) || reply.close) break;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace qv::test
