// Tests for the process helpers: the executable's path and folder and the
// process id against the kernel's own view, and starting, watching, ending,
// listing and replacing processes — only ever processes the test started.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "support/temp_home.h"

namespace qv::process {
namespace {

namespace fs = std::filesystem;

TEST(ProcessTest, ExecutablePathIsThisTestBinary) {
  const fs::path exe = executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.is_absolute()) << exe;
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
  // Equivalence compares device and inode, so a path that reaches the binary through links still
  // passes, while another file of the same name does not.
  EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe")) << exe;
  // The kernel names the main thread after the executable, cut to 15 chars.
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  ASSERT_FALSE(comm.empty());
  // Only as many characters as comm holds are compared: of a 20-character file name the first 15
  // have to match.
  EXPECT_EQ(exe.filename().string().substr(0, comm.size()), comm);
}

TEST(ProcessTest, ExecutableDirIsTheFolderHoldingIt) {
  const fs::path dir = executableDir();
  EXPECT_EQ(dir, executablePath().parent_path());
  EXPECT_TRUE(dir.is_absolute()) << dir;
  EXPECT_TRUE(fs::is_directory(dir)) << dir;
  EXPECT_TRUE(fs::exists(dir / executablePath().filename()));
}

TEST(ProcessTest, CurrentPidIsThisProcess) {
  EXPECT_EQ(currentPid(), static_cast<int>(::getpid()));
  EXPECT_EQ(fs::read_symlink("/proc/self").string(), std::to_string(currentPid()));
}

// The kernel's name of one of this process's threads.
std::string threadComm(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

TEST(ProcessThreads, OnlyThreadsTheProgramNamedAreCounted) {
  sync::Event release(true, false);
  std::atomic<pid_t> plainTid{0}, ownTid{0};
  // Later counts are compared with this one, because the test process may already have named
  // threads running.
  const size_t before = programThreadCount();
  // A thread started without a name, as a runtime or a library would: it
  // carries the name of the thread that started it.
  std::thread plain([&] {
    plainTid = ::gettid();
    release.wait();
  });
  // This holds whether or not the plain thread has run yet. Both threads wait on the event, so
  // neither can end while the counts are taken.
  EXPECT_EQ(programThreadCount(), before);
  // One of ours, named by the time it has started, its role cut to fit.
  sync::Thread own([&] {
    ownTid = ::gettid();
    release.wait();
  }, "a-role-longer-than-fits");
  EXPECT_EQ(programThreadCount(), before + 1);
  while (plainTid.load() == 0 || ownTid.load() == 0) std::this_thread::yield();
  // Linux keeps 15 characters of a thread name, so the prefix "qv-" leaves 12 for the role:
  // "a-role-longe". The loop above waits until both ids are set, as id 0 would name no thread.
  EXPECT_EQ(threadComm(ownTid), "qv-a-role-longe");
  EXPECT_EQ(threadComm(plainTid), threadComm(::gettid()));
  EXPECT_EQ(sync::threadName("fetch"), "qv-fetch");

  release.set();
  plain.join();
  own.join();
  // A joined thread can linger in the kernel's task list for a moment, so the last count goes
  // through the variant that is told which number to expect.
  EXPECT_EQ(settledProgramThreadCount(before), before);
}

TEST(ProcessTest, ForkedChildReportsItsOwnPid) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // An id remembered from before the fork would be wrong in the child, which is what this test
  // would catch. The child leaves through _exit so that it does not run the rest of the test
  // program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int pid = currentPid();
    const bool ok = ::write(fds[1], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  int reported = 0;
  // The parent has closed its write end, so a child that dies without writing makes this read
  // return 0 instead of blocking. The result is checked after waitpid, so even a short read leaves
  // no zombie.
  const ssize_t n = ::read(fds[0], &reported, sizeof reported);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof reported));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(reported, static_cast<int>(child));
  EXPECT_NE(reported, currentPid());
}

// ---- starting and ending processes ----

std::string procFile(int pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the text after the field's name, colon and blanks, or an empty string if there is no
// such line. The colon is part of the match, so a field is not mistaken for a longer one that
// begins with the same letters.
std::string statusField(int pid, const std::string& field) {
  std::istringstream in(procFile(pid, "status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) {
      size_t i = field.size() + 1;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      return line.substr(i);
    }
  return {};
}

// Waits up to 10 s for a condition about a process the test started; a
// bound on hangs, not a claim about speed.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the final sleep, so a condition that became true during it still counts.
  return pred();
}

// A zombie keeps its /proc entry until its parent has waited for it, so this is true only once the
// process is reaped as well as ended.
bool gone(int pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// The name changes when the child executes its program, so waiting for it tells a test that the
// new program has taken over from the copy of this one.
bool commIs(int pid, const std::string& comm) {
  auto p = info(pid);
  return p && p->comm == comm;
}

// Ends a started process whatever happens in the test.
struct Started {
  int pid;
  explicit Started(int p) : pid(p) {}
  ~Started() {
    // A failed start gives -1, which the first check keeps away from the process calls. A test
    // that has ended its process already makes this do nothing.
    if (pid > 0 && isRunning(pid)) terminate(pid, 100);
  }
};

TEST(ProcessStart, ChildRunsDetachedWithNothingOfOurs) {
  // A descriptor of ours without close-on-exec and a blocked stop signal
  // must not reach the child.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The link text carries the pipe's inode, which both ends share, so this one value is enough to
  // recognise either end in the child.
  const fs::path ourPipe = fs::read_symlink("/proc/self/fd/" + std::to_string(fds[1]));
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A blocked signal mask is inherited through fork and exec, so start has to clear it. The old
  // mask comes back right after the start, before an assertion can leave the test.
  pthread_sigmask(SIG_BLOCK, &term, &old);
  Started s(start("/bin/sleep", {"30"}));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_GT(s.pid, 0);
  // Until sleep has settled (it opens its locale files first) its
  // descriptors and command line are in flux.
  const std::string cmdline("/bin/sleep\0" "30\0", 14);
  // The expected command line is 11 bytes for "/bin/sleep" and 3 for "30", each with its NUL, 14
  // in all. Its literal is split because "\030" would be read as one octal escape.
  ASSERT_TRUE(eventually([&] {
    const auto p = info(s.pid);
    return p && p->state == 'S' && procFile(s.pid, "cmdline") == cmdline;
  }));
  ::close(fds[0]);
  ::close(fds[1]);

  EXPECT_TRUE(isRunning(s.pid));
  EXPECT_EQ(::getsid(s.pid), s.pid) << "a session of its own";
  const fs::path fdDir = "/proc/" + std::to_string(s.pid) + "/fd";
  for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(fs::read_symlink(fdDir / fd), "/dev/null") << fd;
  for (const auto& e : fs::directory_iterator(fdDir)) EXPECT_NE(fs::read_symlink(e.path()), ourPipe);
  // The mask is printed as 16 hex digits, one bit for each signal, so all zeros means that nothing
  // is blocked.
  EXPECT_EQ(statusField(s.pid, "SigBlk"), "0000000000000000");

  EXPECT_TRUE(terminate(s.pid));
  EXPECT_FALSE(isRunning(s.pid));
  EXPECT_TRUE(eventually([&] { return gone(s.pid); })) << "reaped, not left a zombie";
}

TEST(ProcessStart, FindsBareNamesOnPath) {
  Started s(start("sleep", {"30"}));
  ASSERT_GT(s.pid, 0);
  EXPECT_TRUE(eventually([&] { return commIs(s.pid, "sleep"); }));
  EXPECT_TRUE(terminate(s.pid));
}

TEST(ProcessStart, FailsForWhatCannotRun) {
  test::TempDir tmp;
  test::writeFile(tmp.path() / "data", "not a program");
  fs::permissions(tmp.path() / "data", fs::perms::owner_all);
  EXPECT_EQ(start(tmp.path() / "absent", {}), -1);
  // This file may be executed but has no format the kernel can run. The failure comes from the
  // exec itself, and start still has to report it as -1 rather than return the id of a child about
  // to die.
  EXPECT_EQ(start(tmp.path() / "data", {}), -1);
  EXPECT_EQ(start(tmp.path(), {}), -1);
  EXPECT_EQ(start("", {}), -1);
  EXPECT_EQ(start("qv-no-such-program-anywhere", {}), -1);
}

TEST(ProcessStart, AProgramThatEndsIsReaped) {
  const int pid = start("/bin/true", {});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(waitExit(pid, 10000));
  // waitExit also counts a zombie as ended, so the /proc entry may outlive its return briefly.
  EXPECT_TRUE(eventually([&] { return gone(pid); }));
  EXPECT_FALSE(isRunning(pid));
  EXPECT_FALSE(terminate(pid)) << "nothing left to end";
}

TEST(ProcessEnd, WaitExitGivesUpOnARunningProcess) {
  Started s(start("/bin/sleep", {"30"}));
  ASSERT_GT(s.pid, 0);
  EXPECT_FALSE(waitExit(s.pid, 50));
  EXPECT_TRUE(isRunning(s.pid));
}

TEST(ProcessEnd, TerminateKillsAProgramThatIgnoresSigterm) {
  // A fixed script of the test's own; the exec keeps SIGTERM ignored.
  Started s(start("/bin/sh", {"-c", "trap '' TERM; exec sleep 30"}));
  ASSERT_GT(s.pid, 0);
  // Before the exec the process is still the shell and may not have set its trap yet; the name
  // "sleep" shows that the trap is in place.
  ASSERT_TRUE(eventually([&] { return commIs(s.pid, "sleep"); }));
  const unsigned long long ignored = std::stoull(statusField(s.pid, "SigIgn"), nullptr, 16);
  // Signal n is bit n - 1 of the mask, so SIGTERM, 15, is bit 14, or 0x4000.
  EXPECT_TRUE(ignored & (1ull << (SIGTERM - 1))) << "the stand-in ignores SIGTERM";
  EXPECT_TRUE(terminate(s.pid, 100));
  EXPECT_FALSE(isRunning(s.pid));
}

TEST(ProcessEnd, RefusesThisProcessAndNonProcesses) {
  EXPECT_FALSE(terminate(currentPid()));
  // To the kill system call 0 means the whole process group and -1 every process it may signal, so
  // these values must be turned away before they get that far.
  EXPECT_FALSE(terminate(0));
  EXPECT_FALSE(terminate(-1));
  EXPECT_FALSE(isRunning(0));
  EXPECT_FALSE(isRunning(-5));
  EXPECT_TRUE(isRunning(currentPid()));
}

TEST(ProcessEnd, AZombieHasEnded) {
  // Forked directly rather than through start, so that the child stays a zombie until the waitpid
  // at the end collects it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  EXPECT_TRUE(eventually([&] { return info(child) && info(child)->state == 'Z'; }));
  EXPECT_FALSE(isRunning(child));
  // With no time to wait, the state still has to be looked at once.
  EXPECT_TRUE(waitExit(child, 0));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}

TEST(ProcessList, ShowsThisProcessAndAStartedOne) {
  Started s(start("/bin/sleep", {"30"}));
  ASSERT_GT(s.pid, 0);
  ASSERT_TRUE(eventually([&] { return commIs(s.pid, "sleep"); }));
  const std::vector<ProcessInfo> all = list();
  bool self = false, child = false;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) {
      // Strictly rising ids prove both the order and that no process is listed twice.
      EXPECT_LT(all[i - 1].pid, all[i].pid);
    }
    if (all[i].pid == currentPid()) {
      self = true;
      EXPECT_EQ(all[i].exeName, executablePath().filename().string());
      EXPECT_EQ(all[i].uid, static_cast<unsigned>(::getuid()));
      EXPECT_NE(all[i].state, 'Z');
    }
    if (all[i].pid == s.pid) {
      child = true;
      EXPECT_EQ(all[i].comm, "sleep");
      EXPECT_EQ(all[i].exeName, "sleep");
      EXPECT_EQ(all[i].uid, static_cast<unsigned>(::getuid()));
    }
  }
  EXPECT_TRUE(self);
  EXPECT_TRUE(child);
  // The kernel reports the resolved file, and /bin is often a link, so the expected path is
  // resolved too.
  EXPECT_EQ(exePathOf(s.pid), fs::canonical("/bin/sleep"));
  EXPECT_TRUE(terminate(s.pid));
  EXPECT_TRUE(eventually([&] { return !info(s.pid); }));
}

TEST(ProcessReplace, FailureLeavesTheProcessAsItWas) {
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  EXPECT_FALSE(replaceWith("/qv-no-such-dir/program", {"x"}));
  EXPECT_FALSE(replaceWith("", {}));
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
}

TEST(ProcessReplace, ForkedChildBecomesTheProgramWithItsArguments) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first word after the script becomes $0, so $# counts only "a" and "b" and the exit code
    // is 2 + 40 = 42, which cannot be confused with the 99 below.
    replaceWith("/bin/sh", {"-c", "exit $(($# + 40))", "sh", "a", "b"});
    ::_exit(99);  // only reached when the replacement failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(ProcessOutput, ReadsWhatAProgramWrites) {
  EXPECT_EQ(readOutput("/bin/echo", {"hello", "two words"}, 10000), "hello two words\n");
  EXPECT_EQ(readOutput("echo", {"on", "path"}, 10000), "on path\n");
  // The limit cuts the output to its first 3 bytes and the call still succeeds.
  EXPECT_EQ(readOutput("/bin/echo", {"abcdef"}, 10000, 3), "abc");
  // No output from a program that succeeded is an empty string, which differs from the empty
  // optional that the failures below give.
  EXPECT_EQ(readOutput("/bin/true", {}, 10000), "");
  EXPECT_FALSE(readOutput("/bin/false", {}, 10000)) << "a failing program answers nothing";
  EXPECT_FALSE(readOutput("/qv-no-such-dir/program", {}, 10000));
  EXPECT_FALSE(readOutput("/bin/sleep", {"30"}, 100)) << "killed after the time-out";
}

}  // namespace
}  // namespace qv::process
