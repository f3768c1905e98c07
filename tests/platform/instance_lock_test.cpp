// Tests for the home's lock: one holder at a time, the holder's pid for the
// others, nothing of it left once given up, no descriptor handed to programs
// we start, and a lock file that cannot be made reported as such.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/instance_lock.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace qv::instance {
namespace {

namespace fs = std::filesystem;
using Take = HomeLock::Take;

TEST(HomeLock, OneHolderAtATimeAndTheOthersKnowItsPid) {
  test::TempDir dir("qvlock");
  const fs::path file = dir.path() / kLockFileName;
  HomeLock first, second;
  ASSERT_EQ(first.tryTake(file), Take::Taken);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(first.tryTake(file), Take::Taken);  // taking it again changes nothing
  EXPECT_EQ(second.tryTake(file), Take::Busy);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.holderPid(), process::currentPid());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(second.holderPid(), 0);  // a holder that left leaves no pid behind
  EXPECT_EQ(second.tryTake(file), Take::Taken);
  EXPECT_EQ(first.tryTake(file), Take::Busy);
  EXPECT_EQ(first.holderPid(), process::currentPid());
}

TEST(HomeLock, TheDescriptorClosesOnExec) {
  test::TempDir dir("qvlock");
  const fs::path file = dir.path() / kLockFileName;
  HomeLock lock;
  ASSERT_EQ(lock.tryTake(file), Take::Taken);
  int found = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) != file) continue;
    ++found;
    const int fd = std::stoi(e.path().filename().string());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  }
  EXPECT_EQ(found, 1);
}

TEST(HomeLock, AFileThatCannotBeOpenedFails) {
  test::TempDir dir("qvlock");
  test::writeFile(dir.path() / "plain", "x");
  fs::create_directory(dir.path() / "locked");
  struct Case {
    const char* what;
    fs::path file;
    bool readOnly;
  } cases[] = {
      {"missing folder", dir.path() / "missing" / kLockFileName, false},
      {"a file where the folder should be", dir.path() / "plain" / kLockFileName, false},
      {"a folder nobody may write", dir.path() / "locked" / kLockFileName, true},
  };
  fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  for (const Case& c : cases) {
    // The permission bits do not stop root.
    if (c.readOnly && ::geteuid() == 0) continue;
    HomeLock lock;
    EXPECT_EQ(lock.tryTake(c.file), Take::Failed) << c.what;
    EXPECT_FALSE(lock.held()) << c.what;
    EXPECT_FALSE(lock.failure().empty()) << c.what;
    EXPECT_EQ(lock.readOnly(), c.readOnly) << c.what;
    EXPECT_EQ(lock.holderPid(), 0) << c.what;
  }
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace qv::instance
