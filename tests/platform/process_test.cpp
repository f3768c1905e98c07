// Tests for the running-process queries: the executable's path and folder
// checked against the kernel's own view of this process, and the process id
// checked in this process and in a forked child.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace qv::process {
namespace {

namespace fs = std::filesystem;

TEST(ProcessTest, ExecutablePathIsThisTestBinary) {
  const fs::path exe = executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(exe.is_absolute()) << exe;
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
  EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe")) << exe;
  // The kernel names the main thread after the executable, cut to 15 chars.
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  ASSERT_FALSE(comm.empty());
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

TEST(ProcessTest, ForkedChildReportsItsOwnPid) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int pid = currentPid();
    const bool ok = ::write(fds[1], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  int reported = 0;
  const ssize_t n = ::read(fds[0], &reported, sizeof reported);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof reported));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(reported, static_cast<int>(child));
  EXPECT_NE(reported, currentPid());
}

}  // namespace
}  // namespace qv::process
