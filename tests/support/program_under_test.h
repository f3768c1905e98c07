// The built program as a load or fault test runs it: a fresh home, a free
// port, debug lines on, an optional time scale; a look into /proc/<pid> for
// its threads, open descriptors and peak memory while it runs; and a clean
// stop whose shutdown lines prove that no entry, handle, progress record,
// worker or thread was left behind.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace qv::test {

class ProgramUnderTest {
 public:
  // binary: the built program; timeScale: QUORVANTA_TIME_SCALE for it ("" leaves it at 1);
  // hosts: the only names it can look up (QUORVANTA_HOSTS).
  explicit ProgramUnderTest(const std::string& binary, const std::string& timeScale = "",
                            const std::string& hosts = "/dev/null");
  ~ProgramUnderTest();  // stops the reader of its output; a program still running is killed
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

  bool up() const { return up_; }
  int port() const { return port_; }
  std::string output() const;

  int threads() const;     // its tasks now, -1 when unknown
  int openFiles() const;   // its descriptors now, -1 when unknown
  long peakRssKb() const;  // VmHWM, -1 when unknown
  // Waits up to waitMs (real) until its threads and descriptors are back at
  // the counts it had once up; false with the counts in *why when not.
  bool settled(int waitMs, std::string* why = nullptr) const;
  // Ctrl-C; then it must exit with 0 and print that nothing was left.
  // Returns an empty text, or what was wrong.
  std::string stop();

 private:
  void stopReader();

  TempHome home_;
  int port_;
  std::unique_ptr<ChildProcess> child_;
  bool up_ = false;
  int baseThreads_ = -1;
  int baseFiles_ = -1;
  // Its output is read all along, so that its debug lines never fill the pipe.
  mutable std::mutex outputLock_;
  std::atomic<bool> stopReading_{false};
  std::thread reader_;
};

}  // namespace qv::test
