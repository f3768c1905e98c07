// The stop signals (SIGINT, SIGTERM, SIGHUP): Ctrl-C, a service manager's
// stop and a closed terminal all ask the program to close in order. The
// signals are blocked in every thread and taken by one watcher thread, which
// hands each to a callback (the shell posts the close message to its window).
#pragma once

#include <functional>
#include <memory>

namespace qv::signals {

// Blocks the stop signals in the calling thread, and so in every thread it
// starts afterwards. Call first thing in main.
void blockStopSignals();

class StopSignalWatcher {
 public:
  // onSignal runs on the watcher thread with the signal number.
  explicit StopSignalWatcher(std::function<void(int)> onSignal);
  ~StopSignalWatcher();  // stops and joins the watcher thread
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::signals
