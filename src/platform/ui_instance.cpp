// Windows that other processes of the same user can reach: a published window
// listens on a socket named after its home and class, and a window found
// there is a kRemoteWindow id through which post and send travel as one small
// binary record per connection. This is how a second start finds the first.
// The socket lives in a short folder of the user's, not in the home, so that
// a home path of any length gives an address that fits.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "platform/ui_instance.h"
#include "platform/ui_internal.h"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// One request: uint32 msg, uint64 wParam, int64 lParam, uint8 isSend, in this
// machine's byte order (both ends are on the same machine). A send is answered
// with an int64 result; no answer (the connection just closes) means 0.
constexpr size_t kRequestSize = 4 + 8 + 8 + 1;
constexpr size_t kReplySize = 8;

// How long the listener waits for a connection's request, and a sender for
// its answer (program milliseconds, scaled).
constexpr uint32_t kRequestWaitMs = 2000;
constexpr uint32_t kReplyWaitMs = 10000;

struct Published {
  WindowId window = 0;
  fs::path path;
  int listenFd = -1;
  int wakeFd = -1;
  ino_t inode = 0;
  std::thread listener;
};

struct Remote {
  fs::path path;
  std::string cls;
  int pid = 0;
};

struct Instance {
  std::mutex m;
  fs::path folder;            // where the sockets are; empty: nothing is published or found
  bool folderShared = false;  // the folder lies in the shared /tmp
  std::string home;           // the home the windows belong to, as one canonical path
  std::map<WindowId, std::unique_ptr<Published>> published;
  std::vector<Remote> remotes;  // remote id = kRemoteWindow | (index + 1)
};

void unpublishAll();

// Never destroyed, like the window registry; published windows still open
// when the process exits are taken down by the static below.
Instance& inst() {
  static Instance* i = new Instance;
  static struct AtExit {
    ~AtExit() { unpublishAll(); }
  } atExit;
  return *i;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int msLeft(SteadyClock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool fillAddress(const fs::path& p, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  const std::string& s = p.native();
  if (s.empty() || s.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Connects to a published window's socket; the peer must run as this user.
// Returns the connection and the peer's pid, or -1.
int connectTo(const fs::path& p, int* pid) {
  sockaddr_un a;
  if (!fillAddress(p, a)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } while (r != 0 && errno == EINTR);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (r != 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  if (pid) *pid = static_cast<int>(cred.pid);
  return fd;
}

bool writeAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes before `end`; a readable wakeFd (when given) gives up.
// `between` runs each time a short poll passes without data.
bool readAll(int fd, unsigned char* p, size_t n, SteadyClock::time_point end, int wakeFd,
             const std::function<void()>& between = {}) {
  while (n > 0) {
    const int left = msLeft(end);
    if (left == 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int slice = between ? std::min(left, 20) : left;
    const int r = ::poll(fds, wakeFd >= 0 ? 2 : 1, slice);
    if (r < 0 && errno != EINTR) return false;
    if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return false;
    if (r <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (between) between();
      continue;
    }
    ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void encodeRequest(unsigned char* b, uint32_t msg, uint64_t wParam, int64_t lParam, bool isSend) {
  std::memcpy(b, &msg, 4);
  std::memcpy(b + 4, &wParam, 8);
  std::memcpy(b + 12, &lParam, 8);
  b[20] = isSend ? 1 : 0;
}

// Serves one connection: a probe (findWindow, isWindow) sends nothing and
// just closes; a post is queued; a send is queued too and answered from the
// window's thread once its handler has run. The listener never waits for the
// window, whose handler may be the one destroying it (and so joining us).
void serve(WindowId w, int c, int wakeFd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    debug::out("ui: window %u refuses a connection from uid %u\n", w, static_cast<unsigned>(cred.uid));
    ::close(c);
    return;
  }
  unsigned char req[kRequestSize];
  const auto end = SteadyClock::now() + std::chrono::milliseconds(clock::scaledMs(kRequestWaitMs));
  if (!readAll(c, req, sizeof req, end, wakeFd)) {
    ::close(c);
    return;
  }
  uint32_t msg;
  uint64_t wParam;
  int64_t lParam;
  std::memcpy(&msg, req, 4);
  std::memcpy(&wParam, req + 4, 8);
  std::memcpy(&lParam, req + 12, 8);
  if (req[20] == 0) {
    post(w, msg, static_cast<uintptr_t>(wParam), static_cast<intptr_t>(lParam));
    ::close(c);
    return;
  }
  auto answer = [c](intptr_t result, bool handled) {
    if (handled) {
      int64_t r = result;
      unsigned char b[kReplySize];
      std::memcpy(b, &r, sizeof b);
      writeAll(c, b, sizeof b);
    }
    ::close(c);
  };
  if (!detail::sendAsync(w, msg, static_cast<uintptr_t>(wParam), static_cast<intptr_t>(lParam), answer)) ::close(c);
}

void listenLoop(WindowId w, int listenFd, int wakeFd) {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
    const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) serve(w, c, wakeFd);
  }
}

// Stops the listener, then removes the socket file if it is still ours.
void takeDown(std::unique_ptr<Published> p) {
  const uint64_t one = 1;
  if (::write(p->wakeFd, &one, sizeof one) < 0) debug::out("ui: cannot wake the listener of window %u\n", p->window);
  if (p->listener.joinable()) p->listener.join();
  closeFd(p->listenFd);
  closeFd(p->wakeFd);
  struct stat st;
  if (::lstat(p->path.c_str(), &st) == 0 && st.st_ino == p->inode) ::unlink(p->path.c_str());
}

void unpublishAll() {
  std::map<WindowId, std::unique_ptr<Published>> all;
  {
    Instance& i = inst();
    std::lock_guard<std::mutex> g(i.m);
    all.swap(i.published);
  }
  for (auto& [w, p] : all) takeDown(std::move(p));
}

// "quorvanta-" + 16 hexadecimal digits + ".sock": the file name of a socket.
constexpr size_t kSocketNameLength = 10 + 16 + 5;

// FNV-1a (64 bits) of the home and the class: two homes, or two classes of
// one home, get sockets of their own.
uint64_t scopeHash(const std::string& home, const std::string& cls) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  };
  for (char c : home) mix(static_cast<unsigned char>(c));
  mix(0);
  for (char c : cls) mix(static_cast<unsigned char>(c));
  return h;
}

fs::path socketPath(const Instance& i, const std::string& cls) {
  char name[kSocketNameLength + 1];
  std::snprintf(name, sizeof name, "quorvanta-%016llx.sock",
                static_cast<unsigned long long>(scopeHash(i.home, cls)));
  return i.folder / name;
}

bool fitsAddress(const fs::path& folder) {
  return folder.native().size() + 1 + kSocketNameLength < sizeof(sockaddr_un::sun_path);
}

// The folder of this user's sockets: $XDG_RUNTIME_DIR when its sockets fit
// an address, else /tmp/quorvanta-<uid> (*shared: in a folder everyone writes).
fs::path socketFolder(bool* shared) {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  *shared = !(rt && rt[0] == '/' && fitsAddress(rt));
  if (!*shared) return fs::path(rt);
  return fs::path("/tmp") / ("quorvanta-" + std::to_string(::getuid()));
}

// Makes sure the socket folder is a folder of ours before a socket goes into
// it: created (0700) when missing, refused when another user's (or a link put
// there), and tightened when it lies in the shared /tmp.
bool socketFolderReady(const Instance& i) {
  const char* folder = i.folder.c_str();
  if (::mkdir(folder, 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    debug::out("ui: %s is not a folder of ours: no window is published there\n", folder);
    return false;
  }
  if (i.folderShared && (st.st_mode & 077) != 0) ::chmod(folder, 0700);
  return true;
}

bool remoteEntry(WindowId w, Remote& out) {
  const uint32_t index = w & ~kRemoteWindow;
  Instance& i = inst();
  std::lock_guard<std::mutex> g(i.m);
  if (index == 0 || index > i.remotes.size()) return false;
  out = i.remotes[index - 1];
  return true;
}

// A connection to the remote window, provided the process that published it
// is still the one we found (a restarted instance is a different window).
int connectRemote(WindowId w) {
  Remote r;
  if (!remoteEntry(w, r)) return -1;
  int pid = 0;
  const int fd = connectTo(r.path, &pid);
  if (fd >= 0 && pid != r.pid) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void setInstanceFolder(const std::filesystem::path& dir) {
  Instance& i = inst();
  std::lock_guard<std::mutex> g(i.m);
  i.folder = dir;
  i.folderShared = false;
}

void setInstanceHome(const std::filesystem::path& home) {
  std::string key;
  fs::path folder;
  bool shared = false;
  if (!home.empty()) {
    // One home reached through a link, a relative path or with a trailing
    // separator is still one home.
    std::error_code ec;
    fs::path p = fs::weakly_canonical(home, ec);
    if (ec) p = home;
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    key = p.string();
    folder = socketFolder(&shared);
  }
  Instance& i = inst();
  std::lock_guard<std::mutex> g(i.m);
  i.folder = folder;
  i.folderShared = shared;
  i.home = key;
}

std::filesystem::path instanceSocketPath(const std::string& className) {
  Instance& i = inst();
  std::lock_guard<std::mutex> g(i.m);
  if (i.folder.empty() || className.empty()) return {};
  return socketPath(i, className);
}

bool publishWindow(WindowId w) {
  if (w == 0 || (w & kRemoteWindow) || !isWindow(w)) return false;
  const std::string cls = windowClass(w);
  Instance& i = inst();
  std::unique_lock<std::mutex> lk(i.m);
  if (i.folder.empty() || cls.empty()) return false;
  if (i.published.count(w)) return true;
  const fs::path path = socketPath(i, cls);
  for (const auto& [other, p] : i.published)
    if (p->path == path) return false;  // another window of ours has the class
  sockaddr_un a;
  if (!fillAddress(path, a)) {
    debug::out("ui: instance socket path too long: %s\n", path.c_str());
    return false;
  }
  if (!socketFolderReady(i)) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return false;
    int fd = connectTo(path, nullptr);
    if (fd >= 0) {
      ::close(fd);
      return false;  // a live window of another process answers there
    }
    ::unlink(path.c_str());  // left behind by a process that ended
  }
  auto p = std::make_unique<Published>();
  p->window = w;
  p->path = path;
  p->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  p->wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (p->listenFd < 0 || p->wakeFd < 0 || ::bind(p->listenFd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    debug::out("ui: cannot publish window %u at %s: %s\n", w, path.c_str(), std::strerror(errno));
    closeFd(p->listenFd);
    closeFd(p->wakeFd);
    return false;
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(p->listenFd, 16) != 0 || ::lstat(path.c_str(), &st) != 0) {
    closeFd(p->listenFd);
    closeFd(p->wakeFd);
    ::unlink(path.c_str());
    return false;
  }
  p->inode = st.st_ino;
  try {
    p->listener = std::thread(listenLoop, w, p->listenFd, p->wakeFd);
    sync::nameThread(p->listener, "instance");
  } catch (const std::exception& e) {
    debug::out("ui: cannot start the listener of window %u: %s\n", w, e.what());
    closeFd(p->listenFd);
    closeFd(p->wakeFd);
    ::unlink(path.c_str());
    return false;
  }
  i.published.emplace(w, std::move(p));
  return true;
}

namespace detail {

void unpublish(WindowId w) {
  std::unique_ptr<Published> p;
  {
    Instance& i = inst();
    std::lock_guard<std::mutex> g(i.m);
    auto it = i.published.find(w);
    if (it == i.published.end()) return;
    p = std::move(it->second);
    i.published.erase(it);
  }
  takeDown(std::move(p));
}

WindowId findRemoteWindow(const std::string& className) {
  Instance& i = inst();
  fs::path path;
  {
    std::lock_guard<std::mutex> g(i.m);
    if (i.folder.empty() || className.empty()) return 0;
    path = socketPath(i, className);
  }
  int pid = 0;
  const int fd = connectTo(path, &pid);
  if (fd < 0) return 0;
  ::close(fd);
  std::lock_guard<std::mutex> g(i.m);
  for (size_t k = 0; k < i.remotes.size(); ++k)
    if (i.remotes[k].path == path && i.remotes[k].pid == pid) return kRemoteWindow | static_cast<WindowId>(k + 1);
  if (i.remotes.size() + 1 >= kRemoteWindow) return 0;
  i.remotes.push_back(Remote{path, className, pid});
  return kRemoteWindow | static_cast<WindowId>(i.remotes.size());
}

bool remotePost(WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  const int fd = connectRemote(w);
  if (fd < 0) return false;
  unsigned char req[kRequestSize];
  encodeRequest(req, msg, wParam, lParam, false);
  const bool ok = writeAll(fd, req, sizeof req);
  ::close(fd);
  return ok;
}

intptr_t remoteSend(WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  const int fd = connectRemote(w);
  if (fd < 0) return 0;
  unsigned char req[kRequestSize];
  encodeRequest(req, msg, wParam, lParam, true);
  intptr_t result = 0;
  if (writeAll(fd, req, sizeof req)) {
    unsigned char reply[kReplySize];
    const auto end = SteadyClock::now() + std::chrono::milliseconds(clock::scaledMs(kReplyWaitMs));
    // Messages sent to this thread meanwhile are handled, as in a local send:
    // the other process may be sending to us while it handles ours.
    if (readAll(fd, reply, sizeof reply, end, -1, [] { handleSentMessages(); })) {
      int64_t r;
      std::memcpy(&r, reply, sizeof r);
      result = static_cast<intptr_t>(r);
    }
  }
  ::close(fd);
  return result;
}

bool remoteIsWindow(WindowId w) {
  const int fd = connectRemote(w);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int remoteProcessId(WindowId w) {
  Remote r;
  return remoteEntry(w, r) ? r.pid : 0;
}

std::string remoteClass(WindowId w) {
  Remote r;
  return remoteEntry(w, r) ? r.cls : std::string();
}

}  // namespace detail
}  // namespace qv::ui
