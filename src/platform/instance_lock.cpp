// The home's lock file: opened read-write (so a home that cannot be written
// is found out at once), locked with flock, and stamped with the holder's pid.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace qv::instance {

HomeLock::~HomeLock() { release(); }

HomeLock::Take HomeLock::tryTake(const std::filesystem::path& file) {
  if (held_ && file == file_) return Take::Taken;
  if (file != file_) release();
  failure_.clear();
  readOnly_ = false;
  auto fail = [this](int code) {
    failure_ = std::strerror(code);
    readOnly_ = code == EROFS || code == EACCES || code == EPERM;
    return Take::Failed;
  };
  if (fd_ < 0) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail(errno);
    ::fchmod(fd_, 0600);  // whatever the umask left of it
    file_ = file;
  }
  int r;
  do {
    r = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return errno == EWOULDBLOCK ? Take::Busy : fail(errno);
  held_ = true;
  // The pid is a help for the others, not part of the lock: a failed write
  // leaves them the window as the only way to reach us.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_, 0) == 0) (void)!::pwrite(fd_, pid.data(), pid.size(), 0);
  return Take::Taken;
}

int HomeLock::holderPid() const {
  if (fd_ < 0) return 0;
  char buf[32];
  const ssize_t n = ::pread(fd_, buf, sizeof buf, 0);
  if (n <= 0) return 0;
  int pid = 0;
  const auto [end, err] = std::from_chars(buf, buf + n, pid);
  if (err != std::errc() || end == buf || pid <= 0) return 0;
  return pid;
}

void HomeLock::release() {
  // No pid of ours is left behind for a later holder's waiters to find.
  if (held_) (void)!::ftruncate(fd_, 0);
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor unlocks
  fd_ = -1;
  held_ = false;
  file_.clear();
}

}  // namespace qv::instance
