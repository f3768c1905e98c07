// The test site's accept loop and connection threads. Every wait is sliced
// in real time, so a stopping site never hangs on a connection.
#include "support/site_origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/ports.h"

namespace qv::test {
namespace {

// The longest single wait on a socket or gate before stop_ is looked at again.
constexpr int kSliceMs = 20;
// Checked before each read, so a request can exceed it by up to one buffer less a byte.
constexpr size_t kRequestMax = 65536;
constexpr int kReadLimitMs = 10000;

// Also true on a hang-up or error, which the following recv() or accept then reports.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// The path of the request line, in origin form (an absolute URL loses its
// scheme and host).
std::string pathOf(const std::string& request) {
  size_t sp = request.find(' ');
  if (sp == std::string::npos) return {};
  size_t end = request.find(' ', sp + 1);
  std::string target = request.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
  if (target.rfind("http://", 0) == 0) {
    size_t slash = target.find('/', 7);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  return target;
}

}  // namespace

// The acceptor starts last because it uses listener_ at once; if listening failed, no thread
// exists.
SiteOrigin::SiteOrigin(uint32_t delayMs) : delayMs_(delayMs) {
  int port = 0;
  listener_ = listenLoopback(128, false, &port);
  if (listener_ < 0) return;
  port_ = static_cast<uint16_t>(port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters: the acceptor polls listener_ and adds to threads_, so it must end before the
// threads are joined and the listener is closed.
SiteOrigin::~SiteOrigin() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended: the list of threads no longer grows.
  for (std::thread& t : threads_) t.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string SiteOrigin::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void SiteOrigin::setPage(const std::string& path, SitePage page) {
  std::lock_guard<std::mutex> g(m_);
  pages_[path] = std::move(page);
}

// A gate stays open once released: later requests for the path pass it too, and it may be released
// before the first one comes.
void SiteOrigin::release(const std::string& path) {
  std::lock_guard<std::mutex> g(m_);
  released_[path] = true;
}

bool SiteOrigin::atGate(const std::string& path) const {
  std::lock_guard<std::mutex> g(m_);
  auto it = waiting_.find(path);
  return it != waiting_.end() && it->second > 0;
}

// Counts exact matches, unknown paths answered with 404 included.
int SiteOrigin::requests(const std::string& path) const {
  std::lock_guard<std::mutex> g(m_);
  int n = 0;
  for (const std::string& p : log_) n += p == path ? 1 : 0;
  return n;
}

std::vector<std::string> SiteOrigin::log() const {
  std::lock_guard<std::mutex> g(m_);
  return log_;
}

// Runs without m_, so `pred` may call the locking getters. It is asked once more after the
// deadline, to catch a change during the last sleep.
bool SiteOrigin::waitUntil(const std::function<bool()>& pred, uint32_t ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void SiteOrigin::acceptLoop() {
  while (!stop_) {
    if (!readable(listener_, kSliceMs)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // threads_ needs no lock: only this thread adds to it, and the destructor touches it after
    // joining this one.
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Sleeps in slices, and a pause shorter than a slice sleeps only its own length. False means the
// site is stopping.
bool SiteOrigin::pause(uint32_t ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (stop_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(kSliceMs, ms)));
  }
  return !stop_;
}

// Returns false only when the site stopped before the gate was seen open.
bool SiteOrigin::waitGate(const std::string& path) {
  {
    std::lock_guard<std::mutex> g(m_);
    waiting_[path] += 1;
  }
  bool go = false;
  while (!stop_) {
    {
      std::lock_guard<std::mutex> g(m_);
      // Read under the lock, but the sleep below is outside it, or release() could not get in.
      go = released_[path];
    }
    if (go) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
  std::lock_guard<std::mutex> g(m_);
  waiting_[path] -= 1;
  return go;
}

// An empty range succeeds at once unless work is left, which matters for the empty first half of a
// one-byte body.
bool SiteOrigin::sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    if (stop_) return false;
    ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

void SiteOrigin::serve(int fd) {
  std::string request;
  char buf[4096];
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadLimitMs);
  // Whatever ends this loop, be it the blank line, the size, the time, a stop or the peer's close,
  // the text read so far goes to pathOf().
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kRequestMax && !stop_ &&
         std::chrono::steady_clock::now() < end) {
    if (!readable(fd, kSliceMs)) continue;
    ssize_t k = ::recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    request.append(buf, static_cast<size_t>(k));
  }
  std::string path = pathOf(request);
  SitePage page;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(m_);
    // Logged before any delay or gate, so a test can see a request while its answer is still held
    // back.
    if (!path.empty()) log_.push_back(path);
    auto it = pages_.find(path);
    if (it != pages_.end()) {
      // A copy, so a later setPage() does not change an answer already under way.
      page = it->second;
      found = true;
    }
  }
  // From here until the answer's last bytes are handed over the request is
  // being answered. It stops counting just before those bytes go, so that
  // the count never includes an answer its client may already have whole.
  int now = open_.fetch_add(1) + 1;
  // A failed exchange reloads `peak`. With now 3 and peak 2, if another thread stores 4 first, the
  // reload gives 4 and the loop ends without lowering it.
  int peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
  // Lets leave() be called on every path while open_ drops only once per request.
  bool counted = true;
  auto leave = [&] {
    if (counted) open_.fetch_sub(1);
    counted = false;
  };
  bool going = !path.empty() && pause(delayMs_.load());
  if (going && found && page.gate == Gate::BeforeAnswer) going = waitGate(path);
  if (going) {
    std::string status = found ? "200 OK" : "404 Not Found";
    if (!found) page.body = "<html><body>Not found</body></html>";
    std::string head = "HTTP/1.0 " + status + "\r\nContent-Type: " + page.type +
                       "\r\nContent-Length: " + std::to_string(page.body.size()) + "\r\n\r\n";
    // The head already promises the full length, so the client keeps waiting while the rest is
    // held. A body of 5 bytes goes as 2, then 3 after the release; an empty body never waits at
    // the gate.
    if (page.gate == Gate::MidBody) {
      const size_t half = page.body.size() / 2;
      going = sendAll(fd, head.data(), head.size()) && sendAll(fd, page.body.data(), half);
      if (going && half < page.body.size() && waitGate(path)) {
        leave();
        sendAll(fd, page.body.data() + half, page.body.size() - half);
      }
    } else {
      const std::string whole = head + page.body;
      // The last byte is kept back until leave() has run. The head is never empty, so size() - 1
      // cannot wrap.
      going = sendAll(fd, whole.data(), whole.size() - 1);
      leave();
      if (going) sendAll(fd, whole.data() + whole.size() - 1, 1);
    }
  }
  // Covers the paths that sent nothing or broke off before their own leave().
  leave();
  ::shutdown(fd, SHUT_WR);
  // Let the peer take the answer before the close (a close with unread
  // bytes would reset the connection).
  auto drainEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  // Ends early when the peer closes or fails; a peer that stays connected is given up after a
  // second.
  while (!stop_ && std::chrono::steady_clock::now() < drainEnd) {
    if (!readable(fd, kSliceMs)) continue;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  ::close(fd);
}

}  // namespace qv::test
