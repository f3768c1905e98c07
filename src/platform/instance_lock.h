// The lock that decides which copy of the program runs for a home: an
// exclusive flock on a file in the home, held from start-up until the
// process ends. Two starts at the same moment can never both hold it, and a
// copy that ended (however it ended) holds it no more. The holder writes its
// pid into the file for the copies that cannot reach its window.
#pragma once

#include <filesystem>
#include <string>

namespace qv::instance {

inline constexpr char kLockFileName[] = "quorvanta.lock";

class HomeLock {
 public:
  enum class Take { Taken, Busy, Failed };

  HomeLock() = default;
  ~HomeLock();  // gives the home up
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;

  // Tries once to take the lock of `file` (created with mode 0600 when
  // missing) without waiting: Taken (also when already held), Busy while
  // another process (or another HomeLock) holds it, Failed when the file
  // cannot be opened for writing or locked (see failure()). The descriptor
  // closes on exec, so a program that replaces this process takes it anew.
  Take tryTake(const std::filesystem::path& file);
  bool held() const { return held_; }
  // The pid the holder wrote into the file; 0 when there is none.
  int holderPid() const;
  void release();

  // Why the last tryTake failed, as the system says it.
  const std::string& failure() const { return failure_; }
  // Whether it failed because the home cannot be written.
  bool readOnly() const { return readOnly_; }

 private:
  int fd_ = -1;
  bool held_ = false;
  std::filesystem::path file_;
  std::string failure_;
  bool readOnly_ = false;
};

}  // namespace qv::instance
