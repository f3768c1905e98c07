// A desktop for tests that runs no browser: it says which services "run" as
// the test decides, records every page opened, window raised and program
// launched, and can hold a call until the test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/browser.h"

namespace qv::test {

class RecordingDesktop : public browser::Desktop {
 public:
  RecordingDesktop() { previous_ = browser::setDesktop(this); }
  ~RecordingDesktop() override { browser::setDesktop(previous_); }

  // ---- what the test decides ----
  void setRunning(std::set<std::string> services) {
    std::lock_guard<std::mutex> g(m_);
    running_ = std::move(services);
  }
  void setLaunchSucceeds(bool ok) {
    std::lock_guard<std::mutex> g(m_);
    launchOk_ = ok;
  }
  // A service that runs from the moment a launch succeeds.
  void setRunsAfterLaunch(std::string service) {
    std::lock_guard<std::mutex> g(m_);
    runsAfterLaunch_ = std::move(service);
  }
  void setDefaultBrowser(std::optional<std::string> path) {
    std::lock_guard<std::mutex> g(m_);
    default_ = std::move(path);
  }
  // While held, openUrl waits until release() (noting that it was entered).
  void hold() {
    std::lock_guard<std::mutex> g(m_);
    held_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> g(m_);
    held_ = false;
    cv_.notify_all();
  }
  bool waitUntilHeldCallEntered() {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [this] { return heldEntered_; });
  }

  // ---- what happened ----
  // "open <service> <url>", "activate <service>", "launch <command line>", in order.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }
  std::vector<std::string> queries() const {  // services asked for, in order
    std::lock_guard<std::mutex> g(m_);
    return queries_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    events_.clear();
    queries_.clear();
  }

  // ---- Desktop ----
  bool serviceRunning(const std::string& service) override {
    std::lock_guard<std::mutex> g(m_);
    queries_.push_back(service);
    return running_.count(service) > 0;
  }
  bool openUrl(const std::string& service, const std::string& url) override {
    std::unique_lock<std::mutex> lk(m_);
    events_.push_back("open " + service + " " + url);
    if (held_) {
      heldEntered_ = true;
      cv_.notify_all();
      cv_.wait(lk, [this] { return !held_; });
    }
    return running_.count(service) > 0;
  }
  bool activate(const std::string& service) override {
    std::lock_guard<std::mutex> g(m_);
    events_.push_back("activate " + service);
    return running_.count(service) > 0;
  }
  bool launch(const std::string& commandLine) override {
    std::lock_guard<std::mutex> g(m_);
    events_.push_back("launch " + commandLine);
    if (launchOk_ && !runsAfterLaunch_.empty()) running_.insert(runsAfterLaunch_);
    return launchOk_;
  }
  std::optional<std::string> defaultBrowserPath() override {
    std::lock_guard<std::mutex> g(m_);
    return default_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> running_;
  bool launchOk_ = true;
  std::string runsAfterLaunch_;
  std::optional<std::string> default_;
  bool held_ = false;
  bool heldEntered_ = false;
  std::vector<std::string> events_;
  std::vector<std::string> queries_;
  browser::Desktop* previous_ = nullptr;
};

}  // namespace qv::test
