// replaceFile: write beside, optionally sync, rename over; the private form
// gives the new file the owner-only mode before any byte is in it.
#include "platform/file_replace.h"

#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace qv::files {
namespace fs = std::filesystem;

std::string temporaryPrefix(const fs::path& file) { return file.filename().string() + ".tmp"; }

namespace {

enum class Access {
  Keep,     // a new file gets the umask's mode, an existing one keeps its own
  Private,  // 0600 at most
};

// The file to replace: a link's target, so that the link stays a link.
fs::path replacedPath(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_symlink(file, ec)) return file;
  fs::path target = fs::canonical(file, ec);
  return ec ? file : target;
}

bool replace(const fs::path& given, std::string_view bytes, bool durable, std::string* error, Access access) {
  auto fail = [error](int code) {
    if (error) *error = std::strerror(code);
    return false;
  };
  const fs::path file = replacedPath(given);
  const fs::path dir = file.parent_path();
  // A name of its own for each write, so two writers never share one.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = dir / (temporaryPrefix(file) + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  const bool owner = access == Access::Private;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner ? kPrivateFileMode : 0666);
  if (fd < 0) return fail(errno);
  struct stat old {};
  const bool existed = ::stat(file.c_str(), &old) == 0;
  if (owner)
    ::fchmod(fd, existed ? (old.st_mode & kPrivateFileMode) : kPrivateFileMode);
  else if (existed)
    ::fchmod(fd, old.st_mode & 07777);

  int code = 0;
  for (size_t done = 0; code == 0 && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) code = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  if (code == 0 && durable && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(tmp.c_str(), file.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(tmp.c_str());
    return fail(code);
  }
  if (durable) {
    // The rename itself; a failure here still leaves a good file.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return true;
}

}  // namespace

bool replaceFile(const fs::path& file, std::string_view bytes, bool durable, std::string* error) {
  return replace(file, bytes, durable, error, Access::Keep);
}

bool replacePrivateFile(const fs::path& file, std::string_view bytes, bool durable, std::string* error) {
  return replace(file, bytes, durable, error, Access::Private);
}

void removeLeftovers(const fs::path& given) {
  std::error_code ec;
  const fs::path file = replacedPath(given);  // where replaceFile wrote them
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string prefix = temporaryPrefix(file);
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) fs::remove(it->path(), ec);
  }
}

}  // namespace qv::files
