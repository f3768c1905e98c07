// Notice of the machine waking up from suspend, from systemd-logind's
// PrepareForSleep signal on the system bus when there is one.
#pragma once

#include <functional>
#include <memory>

namespace qv::power {

class ResumeWatcher {
 public:
  // Calls onResume (on the watcher's own thread) each time the machine
  // resumes. Without a system bus it watches nothing and says so in debug output.
  explicit ResumeWatcher(std::function<void()> onResume);
  ~ResumeWatcher();  // stops and joins the watcher thread
  ResumeWatcher(const ResumeWatcher&) = delete;
  ResumeWatcher& operator=(const ResumeWatcher&) = delete;
  bool watching() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::power
