// A small Web site for prefetch tests and benchmarks: serves pages by path on
// loopback (HTTP/1.0, one answer per connection), optionally after a fixed
// delay, and can hold a page's answer (before it, or halfway through its
// body) until the test lets it go. It records which paths were asked for and
// how many requests it was answering at once, and joins its threads when it
// goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

enum class Gate { None, BeforeAnswer, MidBody };

struct SitePage {
  std::string body;
  std::string type = "text/html";
  Gate gate = Gate::None;
};

class SiteOrigin {
 public:
  explicit SiteOrigin(uint32_t delayMs = 0);  // listens on 127.0.0.1, a port of the system's choice
  ~SiteOrigin();
  SiteOrigin(const SiteOrigin&) = delete;
  SiteOrigin& operator=(const SiteOrigin&) = delete;

  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:port" and the path.
  std::string url(const std::string& path) const;

  // Paths begin with "/"; an unknown path gets 404.
  void setPage(const std::string& path, SitePage page);
  void setDelay(uint32_t ms) { delayMs_ = ms; }
  // Lets a held answer of this path go on (now and for later requests).
  void release(const std::string& path);
  // Whether an answer of this path is waiting at its gate.
  bool atGate(const std::string& path) const;

  int requests(const std::string& path) const;
  std::vector<std::string> log() const;  // the paths asked for, in arrival order
  // Requests between their arrival and the end of their answer: now, and the most at once.
  int answering() const { return open_.load(); }
  int peakAnswering() const { return peak_.load(); }

  // Waits up to ms real milliseconds for pred; its last value.
  static bool waitUntil(const std::function<bool()>& pred, uint32_t ms = 10000);

 private:
  void acceptLoop();
  void serve(int fd);
  bool pause(uint32_t ms);                     // false when stopping
  bool waitGate(const std::string& path);      // false when stopping
  bool sendAll(int fd, const char* data, size_t n);

  std::atomic<uint32_t> delayMs_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<int> peak_{0};
  mutable std::mutex m_;
  std::map<std::string, SitePage> pages_;
  std::map<std::string, bool> released_;
  std::map<std::string, int> waiting_;
  std::vector<std::string> log_;
  std::list<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace qv::test
