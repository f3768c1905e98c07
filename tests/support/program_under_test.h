// The built program as a load or fault test runs it: a fresh home, a free
// port, debug lines on, an optional time scale; a look into /proc/<pid> for
// its threads, open descriptors and peak memory while it runs; and a clean
// stop whose shutdown lines prove that no entry, handle, progress record,
// worker or thread was left behind. Also the plain start, stop and curl of
// the feature tests that run it in a home of their own.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace qv::test {

// What a clean stop prints: nothing of the store and no thread left.
inline constexpr char kNothingLeft[] = "shutdown: 0 entries, 0 handles, 0 progress records, 0 workers left";
inline constexpr char kNoThreadLeft[] = "shutdown: 0 thread(s) left beyond those at start";

// Starts `binary` in `home` on `port`, with `env` ("NAME=value", the hosts
// file among them) added to the test's environment and no browser opened;
// the test fails unless it comes up running and listening. Tests run side
// by side, so another may take the port between its choice and the start:
// the program is then started again on another free port, which `port`
// names afterwards.
void startProgram(std::unique_ptr<ChildProcess>& program, const std::string& binary, const std::filesystem::path& home,
                  int& port, const std::vector<std::string>& env);
// Ctrl-C; the test fails unless it exits with 0.
void stopProgram(ChildProcess& program);
// curl (found on the PATH) through the proxy at `port`, with every proxy
// variable emptied so that nothing but loopback is asked; `args` follow the
// proxy options. Returns curl's exit code, its output in *out.
int curlThroughProxy(int port, const std::vector<std::string>& args, std::string* out = nullptr);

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

  // Its tasks now, -1 when unknown. Threads waiting for reuse do not count:
  // they end by themselves once nothing needs them.
  int threads() const;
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
