// Creation of owner-only folders and log files. The mode is set explicitly
// after creating, so a permissive umask cannot widen it and a strict one
// cannot take the owner's own rights away.
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::files {
namespace fs = std::filesystem;

namespace {

bool isDir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool makePrivateDirs(const fs::path& dir, std::string* reason) {
  auto fail = [reason](int code) {
    if (reason) *reason = std::strerror(code);
    return false;
  };
  if (dir.empty()) return fail(ENOENT);
  if (isDir(dir)) return true;
  int code = 0;
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (isDir(at)) continue;
    if (::mkdir(at.c_str(), kPrivateDirMode) == 0) {
      ::chmod(at.c_str(), kPrivateDirMode);
      continue;
    }
    code = errno;
    // Something that is no folder stands there: the next step, or the
    // check below, says what that means for `dir`.
    if (code != EEXIST) return fail(code);
  }
  return isDir(dir) || fail(code ? code : ENOTDIR);
}

std::FILE* openPrivateAppend(const fs::path& file, bool readable) {
  const int access = (readable ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC;
  int fd = ::open(file.c_str(), access | O_CREAT | O_EXCL, kPrivateFileMode);
  if (fd >= 0)
    ::fchmod(fd, kPrivateFileMode);
  else if (errno == EEXIST)
    fd = ::open(file.c_str(), access);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, readable ? "a+b" : "ab");
  if (!f) ::close(fd);
  return f;
}

}  // namespace qv::files
