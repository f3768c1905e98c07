// Child processes for end-to-end tests, with their output on one pipe.
#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawns a command with stdout and stderr on one pipe and gathers what it prints in out_. Nothing
// reads the pipe in the background: drain does it, and runs only inside waitForOutput and wait, so
// a caller must keep calling one of them or a talkative child blocks on a full pipe. status_ stays
// negative until the child is reaped, and only until then may pid_ be signalled, since the system
// can reuse the number afterwards.
extern char** environ;

namespace qv::test {
namespace {

// The test's environment with `extra` in place of what it names. A child
// never sees the tester's desktop unless a test gives it one: it would show
// its windows and its tray icon there.
std::vector<std::string> mergedEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    bool replaced = s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0;
    // The comparison includes the '=', so PATH=/x replaces PATH but leaves PATHEXT alone. Each
    // extra entry must therefore contain one.
    for (const auto& x : extra)
      if (s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    if (!replaced) env.push_back(s);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into the strings of v, which must outlive the result unchanged; the null at
// the end is the terminator posix_spawn expects.
std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of this and other children; the copies made by adddup2
  // on 1 and 2 do not inherit the flag and stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no blocked signals whatever the test runner does.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = mergedEnv(env);
  auto a = cstrs(args);
  auto e = cstrs(envs);
  if (posix_spawn(&pid_, a[0], &fa, &attr, a.data(), e.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must give up its write end, or read would never report the end of the output and
  // the last loop in wait would not finish.
  close(fds[1]);
  fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

void ChildProcess::drain(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0 || poll(&p, 1, timeoutMs) <= 0) return;
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n > 0) out_.append(buf, static_cast<size_t>(n));
  else if (n == 0) {
    close(fd_);
    fd_ = -1;
  }
}

bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The search covers all output so far, so text printed before the call counts, as does text
  // split between two reads.
  while (out_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0 || fd_ < 0) return out_.find(text) != std::string::npos;
    drain(static_cast<int>(left < 100 ? left : 100));
  }
  return true;
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && status_ < 0) kill(pid_, sig);
}

int ChildProcess::wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (status_ < 0) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL (9) gives 137. The value is never negative, so later calls
      // return it without another waitpid.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    // Reading while waiting lets a child with more output than the pipe holds get to its exit.
    drain(20);
  }
  while (fd_ >= 0) drain(100);
  return status_;
}

}  // namespace qv::test
