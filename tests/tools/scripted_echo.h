// A scripted ICMP service for the tools' tests: each echo takes the next
// step of the script (its reply, after its action), and records what was
// asked. When the script runs out it answers with the fallback reply when
// there is one, else waits until it is cancelled (a time-out that never
// ends by itself), so no test depends on real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp.h"
#include "platform/net.h"

namespace qv::tools::test {

struct EchoCall {
  uint32_t ip = 0;
  int ttl = 0;
  uint32_t timeoutMs = 0;
};

struct Step {
  icmp::EchoReply reply;
  std::function<void()> action;  // runs before the reply is given
};

inline icmp::EchoReply reply(int status, const char* from, uint32_t ms = 0, int ttl = 0) {
  icmp::EchoReply r;
  r.status = status;
  r.address = from ? net::parseAddress(from) : 0;
  r.roundTripMs = ms;
  r.replyTtl = ttl;
  return r;
}
inline icmp::EchoReply timedOut() { return reply(icmp::kIpReqTimedOut, nullptr); }

class Script : public std::enable_shared_from_this<Script> {
 public:
  void add(icmp::EchoReply r, std::function<void()> action = {}) {
    std::lock_guard<std::mutex> g(m_);
    steps_.push_back(Step{r, std::move(action)});
  }
  // Answers once the steps are used up; address 0 means "the destination".
  void setFallback(std::optional<icmp::EchoReply> r) {
    std::lock_guard<std::mutex> g(m_);
    fallback_ = r;
  }
  // Opening fails with this text (empty: opens).
  void refuse(std::string why) {
    std::lock_guard<std::mutex> g(m_);
    refuse_ = std::move(why);
  }

  std::vector<EchoCall> calls() const {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }
  std::vector<int> ttls() const {
    std::vector<int> out;
    for (const EchoCall& c : calls()) out.push_back(c.ttl);
    return out;
  }
  int opens() const {
    std::lock_guard<std::mutex> g(m_);
    return opens_;
  }
  int open() const {
    std::lock_guard<std::mutex> g(m_);
    return open_;
  }
  bool exhausted() const {
    std::lock_guard<std::mutex> g(m_);
    return steps_.empty();
  }
  // Waits (real time, a bound for a broken test only) until `pred` holds,
  // looking every 2 ms.
  static bool waitFor(const std::function<bool()>& pred, int realMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // The service factory for ToolServices::openIcmp.
  std::function<std::unique_ptr<icmp::EchoService>(std::string*)> factory() {
    auto self = shared_from_this();
    return [self](std::string* whyNot) -> std::unique_ptr<icmp::EchoService> {
      std::lock_guard<std::mutex> g(self->m_);
      if (!self->refuse_.empty()) {
        if (whyNot) *whyNot = self->refuse_;
        return nullptr;
      }
      ++self->opens_;
      ++self->open_;
      return std::make_unique<Service>(self);
    };
  }

 private:
  class Service final : public icmp::EchoService {
   public:
    explicit Service(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    ~Service() override {
      std::lock_guard<std::mutex> g(s_->m_);
      --s_->open_;
      s_->cv_.notify_all();
    }
    icmp::EchoReply echo(uint32_t ip, int ttl, uint32_t timeoutMs) override {
      std::unique_lock<std::mutex> g(s_->m_);
      icmp::EchoReply failed;
      failed.status = icmp::kIpGeneralFailure;
      if (cancelled_) return failed;
      s_->calls_.push_back(EchoCall{ip, ttl, timeoutMs});
      s_->cv_.notify_all();
      if (!s_->steps_.empty()) {
        Step step = std::move(s_->steps_.front());
        s_->steps_.pop_front();
        s_->cv_.notify_all();
        g.unlock();
        if (step.action) step.action();
        return step.reply;
      }
      if (s_->fallback_) {
        icmp::EchoReply r = *s_->fallback_;
        if (r.address == 0) r.address = ip;
        return r;
      }
      s_->cv_.wait(g, [this] { return cancelled_; });
      return failed;
    }
    void cancel() override {
      std::lock_guard<std::mutex> g(s_->m_);
      cancelled_ = true;
      s_->cv_.notify_all();
    }

   private:
    std::shared_ptr<Script> s_;
    bool cancelled_ = false;  // under s_->m_
  };

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::deque<Step> steps_;
  std::optional<icmp::EchoReply> fallback_;
  std::vector<EchoCall> calls_;
  std::string refuse_;
  int opens_ = 0;
  int open_ = 0;
};

}  // namespace qv::tools::test
