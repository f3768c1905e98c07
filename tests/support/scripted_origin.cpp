// The scripted origin's accept loop and connection threads, and the stalled
// listener. Every wait is short and sliced, in real time whatever the time
// scale, so the destructor's stop is noticed at once and no test can hang here.
#include "support/scripted_origin.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/clock.h"

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSliceMs = 5;                        // real ms per wait slice
constexpr auto kConnectionLimit = std::chrono::seconds(60);  // no connection is served longer

// Program milliseconds that the platform layer turns into realMs of real time.
uint32_t programMs(uint32_t realMs) {
  const double ms = realMs / clock::timeScale();
  return ms < 1 ? 1 : static_cast<uint32_t>(std::min(ms, 3.6e6));
}

}  // namespace

std::string httpResponse(std::string_view body, bool keepAlive) {
  std::string r = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (keepAlive) r += "Connection: keep-alive\r\n";
  r += "\r\n";
  r += body;
  return r;
}

ScriptedOrigin::ScriptedOrigin(OriginScript byDefault, uint32_t ip, uint16_t port) : ip_(ip), default_(std::move(byDefault)) {
  listener_ = net::createTcp();
  if (listener_ == net::kInvalidSocket) return;
  net::setReuseAddr(listener_, true);
  if (!net::bind(listener_, {ip, port}) || !net::listen(listener_, 64)) {
    std::fprintf(stderr, "ScriptedOrigin: cannot listen on %s:%u (%d)\n", net::toString(ip).c_str(), port, net::lastError());
    net::close(listener_);
    listener_ = net::kInvalidSocket;
    return;
  }
  port_ = net::localAddress(listener_).port;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedOrigin::~ScriptedOrigin() {
  stop_ = true;
  stopListening_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so the list no longer grows.
  for (Connection& c : connections_)
    if (c.thread.joinable()) c.thread.join();
}

void ScriptedOrigin::add(OriginScript script) {
  std::lock_guard<std::mutex> g(m_);
  scripts_.push_back(std::move(script));
}

void ScriptedOrigin::setDefault(OriginScript script) {
  std::lock_guard<std::mutex> g(m_);
  default_ = std::move(script);
}

void ScriptedOrigin::stopListening() {
  stopListening_ = true;
  if (acceptor_.joinable()) acceptor_.join();  // it closes the listener on its way out
}

std::string ScriptedOrigin::received(int i) const {
  std::lock_guard<std::mutex> g(m_);
  return i >= 0 && size_t(i) < connections_.size() ? connections_[size_t(i)].received : std::string();
}

size_t ScriptedOrigin::bytesReceived(int i) const {
  std::lock_guard<std::mutex> g(m_);
  return i >= 0 && size_t(i) < connections_.size() ? connections_[size_t(i)].received.size() : 0;
}

bool ScriptedOrigin::waitUntil(const std::function<bool()>& pred, uint32_t ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool ScriptedOrigin::sleepFor(uint32_t realMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(realMs);
  while (Clock::now() < end) {
    if (stop_) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(kSliceMs), end - Clock::now()));
  }
  return !stop_;
}

void ScriptedOrigin::acceptLoop() {
  while (!stopListening_) {
    if (net::waitReadable(listener_, programMs(kSliceMs)) != net::Wait::Ready) continue;
    // The next script is taken only once a connection was accepted: an
    // accept that fails (a client that gave up first) must not use it up,
    // or every later connection would get the script meant for the one
    // before it. Only this thread takes scripts, so the one looked at here
    // is still the first after the accept.
    uint32_t acceptDelayMs = 0;
    {
      std::lock_guard<std::mutex> g(m_);
      acceptDelayMs = scripts_.empty() ? default_.acceptDelayMs : scripts_.front().acceptDelayMs;
    }
    if (acceptDelayMs && !sleepFor(acceptDelayMs)) break;
    const net::Socket s = net::accept(listener_, nullptr);
    if (s == net::kInvalidSocket) continue;
    OriginScript script;
    {
      std::lock_guard<std::mutex> g(m_);
      if (!scripts_.empty()) {
        script = std::move(scripts_.front());
        scripts_.pop_front();
      } else {
        script = default_;
      }
    }
    Connection* c;
    {
      std::lock_guard<std::mutex> g(m_);
      c = &connections_.emplace_back();
    }
    accepted_ += 1;
    c->thread = std::thread([this, c, s, script = std::move(script)] { serve(c, s, script); });
  }
  net::close(listener_);
  listener_ = net::kInvalidSocket;
}

bool ScriptedOrigin::readSome(Connection* c, net::Socket s, size_t max, const Clock::time_point& end) {
  char buf[65536];
  max = std::min(max, sizeof buf);
  while (!stop_ && Clock::now() < end) {
    if (net::waitReadable(s, programMs(kSliceMs)) != net::Wait::Ready) continue;
    const long n = net::recv(s, buf, max);
    if (n < 0 && net::lastErrorKind() == net::Error::WouldBlock) continue;
    if (n <= 0) return false;  // the peer closed, or the connection failed
    std::lock_guard<std::mutex> g(m_);
    c->received.append(buf, size_t(n));
    return true;
  }
  return false;
}

bool ScriptedOrigin::sendAll(net::Socket s, const std::string& bytes, const Clock::time_point& end) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (stop_ || Clock::now() >= end) return false;
    if (net::waitWritable(s, programMs(kSliceMs)) != net::Wait::Ready) continue;
    const long n = net::send(s, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (net::lastErrorKind() == net::Error::WouldBlock) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool ScriptedOrigin::sendStream(net::Socket s, uint64_t count, uint32_t pauseMs, const Clock::time_point& end) {
  // The pattern repeats every kStreamPeriod bytes: blocks are cut from one
  // copy of it, so that gigabytes cost no time of their own to make.
  static const std::string pattern = [] {
    std::string p(kStreamPeriod + 65536, '\0');
    for (size_t i = 0; i < p.size(); ++i) p[i] = streamByte(i);
    return p;
  }();
  std::string block;
  for (uint64_t at = 0; at < count;) {
    const uint64_t n = std::min<uint64_t>(count - at, 65536);
    block.assign(pattern, size_t(at % kStreamPeriod), size_t(n));
    if (!sendAll(s, block, end)) return false;
    at += n;
    if (pauseMs && at < count && !sleepFor(pauseMs)) return false;
  }
  return true;
}

void ScriptedOrigin::serve(Connection* c, net::Socket s, OriginScript script) {
  const auto end = Clock::now() + kConnectionLimit;
  net::setBlocking(s, false);
  bool open = !script.closeOnAccept;
  size_t scanned = 0;  // received bytes already searched for a request's end
  for (int n = 0; open && (script.answers < 0 || n < script.answers); ++n) {
    std::string request;
    if (script.readRequest) {
      for (;;) {
        size_t blank;
        {
          std::lock_guard<std::mutex> g(m_);
          blank = c->received.find(script.requestEnd, scanned);
          if (blank != std::string::npos) {
            request = c->received.substr(scanned, blank + script.requestEnd.size() - scanned);
            scanned = blank + script.requestEnd.size();
          }
        }
        if (blank != std::string::npos) break;
        if (!readSome(c, s, 65536, end)) {
          open = false;
          break;
        }
      }
      if (!open) break;
    }
    if (script.answerDelayMs && !sleepFor(script.answerDelayMs)) open = false;
    const std::string answer = script.respond ? script.respond(request) : script.response;
    if (open && !answer.empty() && !sendAll(s, answer, end)) open = false;
    if (open && script.streamBytes && !sendStream(s, script.streamBytes, script.streamPauseMs, end)) open = false;
  }
  while (open && script.holdOpen) {
    if (script.readDelayMs && !sleepFor(script.readDelayMs)) break;
    if (!readSome(c, s, std::max<size_t>(script.readChunk, 1), end)) break;
  }
  if (script.resetAtEnd) {
    net::setLinger(s, true, 0);
    net::close(s);
  } else if (script.closeOnAccept) {
    net::close(s);
  } else {
    net::gracefulClose(s, programMs(50));  // the peer gets every byte sent, then end-of-stream
  }
  finished_ += 1;
}

StalledListener::StalledListener(uint32_t ip, uint16_t port) : ip_(ip) {
  listener_ = net::createTcp();
  if (listener_ == net::kInvalidSocket) return;
  net::setReuseAddr(listener_, true);
  if (!net::bind(listener_, {ip, port}) || !net::listen(listener_, 0)) {
    std::fprintf(stderr, "StalledListener: cannot listen on %s:%u (%d)\n", net::toString(ip).c_str(), port, net::lastError());
    return;
  }
  port_ = net::localAddress(listener_).port;
  // Connect until one stays in progress: from then on the accept queue is
  // full and the system drops every new SYN.
  for (int i = 0; i < 8 && !ok_; ++i) {
    const net::Socket c = net::createTcp();
    if (c == net::kInvalidSocket) return;
    net::setBlocking(c, false);
    if (net::connectStart(c, {ip_, port_}) == net::ConnectResult::Failed) {
      net::close(c);
      return;
    }
    const bool up = ScriptedOrigin::waitUntil([&] { return net::waitWritable(c, 0) == net::Wait::Ready; }, 200);
    if (up) {
      fillers_.push_back(c);
    } else {
      net::close(c);
      ok_ = !fillers_.empty();
    }
  }
}

StalledListener::~StalledListener() {
  for (net::Socket c : fillers_) net::close(c);
  if (listener_ != net::kInvalidSocket) net::close(listener_);
}

}  // namespace qv::test
