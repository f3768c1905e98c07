// Runs the built program (or any command) as a child process for end-to-end
// tests: its output is collected, it can be signalled, and waiting for it
// has a time-out so that a hung child fails the test instead of the run.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::test {

class ChildProcess {
 public:
  // Starts argv[0] with the given arguments; `env` entries "NAME=value" are
  // added to (or replace) the test's own environment.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~ChildProcess();  // a child still running is killed and reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }  // while it runs: for a look at /proc/<pid>
  // Reads stdout and stderr until `text` has appeared in them or timeoutMs passed.
  bool waitForOutput(const std::string& text, int timeoutMs);
  void signal(int sig);
  // Exit code, 128 + signal number when killed by a signal, or -1 on time-out.
  int wait(int timeoutMs);
  const std::string& output() const { return out_; }

 private:
  void drain(int timeoutMs);
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  std::string out_;
};

}  // namespace qv::test
