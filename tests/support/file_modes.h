// For tests of what the program creates readable by its owner only: the
// permission bits of a file or folder, and a umask set for one scope (a
// permissive 000 shows that the modes do not come from the umask).
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace qv::test {

// The permission bits (07777) of `p`, following links; 0 when it is missing.
inline unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace qv::test
