// Processes as the rest of the program sees them: where our executable lives,
// starting programs detached from us, handing this process over to another
// program, and finding and ending processes by id. Linux-only by design: it
// reads /proc and starts children with posix_spawn; no shell is ever run.
#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/sync.h"

extern char** environ;

namespace qv::process {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string withoutDeletedMark(std::string s) {
  // After an upgrade replaced a binary the kernel reports "<path> (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.size() > kDeleted.size() && std::string_view(s).substr(s.size() - kDeleted.size()) == kDeleted)
    s.resize(s.size() - kDeleted.size());
  return s;
}

std::vector<char*> argvOf(std::vector<std::string>& strings) {
  std::vector<char*> v;
  v.reserve(strings.size() + 1);
  for (auto& s : strings) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

std::vector<std::string> argStrings(const fs::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(exe.string());
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// The attributes every child of ours gets: no blocked signals (we block the
// stop signals in every thread), default handling of every signal, and its
// own session when `session` is set, so a closed terminal does not reach it.
struct SpawnAttr {
  posix_spawnattr_t attr;
  explicit SpawnAttr(bool session) {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

int spawn(pid_t& pid, const fs::path& exe, const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* attr,
          std::vector<std::string>& args) {
  std::vector<char*> argv = argvOf(args);
  const std::string file = exe.string();
  if (file.empty()) return ENOENT;
  // A bare name is looked up on PATH; anything with a '/' is taken as it is.
  if (file.find('/') == std::string::npos) return posix_spawnp(&pid, file.c_str(), fa, attr, argv.data(), environ);
  return posix_spawn(&pid, file.c_str(), fa, attr, argv.data(), environ);
}

// Reaps the children that start() leaves running: one thread that sleeps on
// a pidfd per child (and an eventfd for news) and collects each child's exit
// status as soon as it ends. It is started with the first child and stopped
// and joined when the process exits.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper r;
    return r;
  }

  void adopt(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::lock_guard<std::mutex> g(m_);
    kids_.push_back({pid, pidfd});
    if (!thread_.joinable() && !stopping_) {
      if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      try {
        thread_ = std::thread([this] { run(); });
        sync::nameThread(thread_, "reaper");
      } catch (const std::system_error& e) {
        // Without the thread the children are still collected by every
        // later start(); say why, since nothing else would.
        std::fprintf(stderr, "quorvanta: cannot start the child reaper: %s\n", e.what());
      }
    }
    wake();
    sweepLocked();  // also collects children when the thread could not start
  }

  ~Reaper() {
    {
      std::lock_guard<std::mutex> g(m_);
      stopping_ = true;
      wake();
    }
    if (thread_.joinable()) thread_.join();
    for (const Kid& k : kids_)
      if (k.pidfd >= 0) ::close(k.pidfd);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

 private:
  struct Kid {
    pid_t pid;
    int pidfd;  // -1 when the kernel offers no pidfd: then the thread polls
  };

  Reaper() = default;

  void wake() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }

  // Collects every child that has ended; the caller holds m_.
  void sweepLocked() {
    for (size_t i = 0; i < kids_.size();) {
      const pid_t r = ::waitpid(kids_[i].pid, nullptr, WNOHANG);
      if (r == kids_[i].pid || (r < 0 && errno == ECHILD)) {
        if (kids_[i].pidfd >= 0) ::close(kids_[i].pidfd);
        kids_.erase(kids_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }

  void run() {
    // Signals are for the threads that handle them, never for this one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::vector<pollfd> fds;
    for (;;) {
      bool polling = false;
      {
        std::lock_guard<std::mutex> g(m_);
        if (stopping_) return;
        sweepLocked();
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        for (const Kid& k : kids_) {
          if (k.pidfd >= 0)
            fds.push_back(pollfd{k.pidfd, POLLIN, 0});
          else
            polling = true;
        }
      }
      if (::poll(fds.data(), fds.size(), polling ? 200 : -1) > 0 && (fds[0].revents & POLLIN)) {
        uint64_t n;
        (void)!::read(wakeFd_, &n, sizeof n);
      }
    }
  }

  std::mutex m_;
  std::vector<Kid> kids_;
  int wakeFd_ = -1;
  std::thread thread_;
  bool stopping_ = false;
};

// The state letter of /proc/<pid>/stat; '\0' when the process is gone.
char stateOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return '\0';
  // "pid (comm) S ...": the name may itself hold ')' and spaces.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return '\0';
  return line[close + 2];
}

std::chrono::milliseconds realMs(uint32_t ms) { return std::chrono::milliseconds(clock::scaledMs(ms)); }

}  // namespace

fs::path executablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::string s = p.native();
  fs::path stripped = withoutDeletedMark(s);
  if (stripped.native().size() != s.size() && !fs::exists(p, ec)) return stripped;
  return p;
}

fs::path executableDir() { return executablePath().parent_path(); }

int currentPid() { return static_cast<int>(::getpid()); }

int start(const fs::path& exe, const std::vector<std::string>& args) {
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.fa, 1, 2);
  // Our listening socket and files must not live on in a browser.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  SpawnAttr attr(true);
  std::vector<std::string> all = argStrings(exe, args);
  pid_t pid = -1;
  if (spawn(pid, exe, &fa.fa, &attr.attr, all) != 0 || pid <= 0) return -1;
  Reaper::instance().adopt(pid);
  return static_cast<int>(pid);
}

bool replaceWith(const fs::path& exe, const std::vector<std::string>& args) {
  if (exe.empty()) return false;
  std::vector<std::string> all = argStrings(exe, args);
  std::vector<char*> argv = argvOf(all);

  // The new program starts as a fresh one would: no blocked signals, none
  // ignored, and none of our descriptors beyond stderr. All of it is undone
  // when the exec fails (descriptors merely keep their close-on-exec mark).
  sigset_t none, oldMask;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &oldMask);
  std::vector<int> wasIgnored;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
      ::signal(sig, SIG_DFL);
      wasIgnored.push_back(sig);
    }
  }
  ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);

  ::execv(argv[0], argv.data());

  for (int sig : wasIgnored) ::signal(sig, SIG_IGN);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  return false;
}

bool isRunning(int pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const char s = stateOf(pid);
  return s != '\0' && s != 'Z' && s != 'X';
}

bool waitExit(int pid, uint32_t ms) {
  const bool forever = ms == 0xFFFFFFFFu;
  const auto deadline = Clock::now() + realMs(forever ? 0 : ms);
  for (;;) {
    if (!isRunning(pid)) return true;
    const auto now = Clock::now();
    if (!forever && now >= deadline) return false;
    auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(10));
    if (!forever && deadline - now < step) step = deadline - now;
    std::this_thread::sleep_for(step);
  }
}

bool terminate(int pid, uint32_t graceMs) {
  if (pid <= 0 || pid == currentPid()) return false;
  if (::kill(pid, SIGTERM) != 0) return false;
  if (waitExit(pid, graceMs)) return true;
  ::kill(pid, SIGKILL);
  return waitExit(pid, 1000);
}

std::optional<ProcessInfo> info(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  ProcessInfo p;
  p.pid = pid;
  p.state = stateOf(pid);
  if (p.state == '\0') return std::nullopt;
  {
    std::ifstream in(dir + "/comm");
    std::getline(in, p.comm);
  }
  {
    std::ifstream in(dir + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Uid:", 0) != 0) continue;
      size_t i = 4;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::from_chars(line.data() + i, line.data() + line.size(), p.uid);
      break;
    }
  }
  p.exeName = exePathOf(pid).filename().string();
  return p;
}

fs::path exePathOf(int pid) {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  return fs::path(withoutDeletedMark(p.native()));
}

std::vector<ProcessInfo> list() {
  std::vector<int> pids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int pid = 0;
    const auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err == std::errc() && ptr == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  std::vector<ProcessInfo> out;
  out.reserve(pids.size());
  for (int pid : pids)
    if (auto p = info(pid)) out.push_back(std::move(*p));  // gone meanwhile: skipped
  return out;
}

std::optional<std::string> readOutput(const fs::path& exe, const std::vector<std::string>& args, uint32_t timeoutMs,
                                      size_t maxBytes) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = -1;
  int rc;
  {
    FileActions fa;
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa.fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
    SpawnAttr attr(false);
    std::vector<std::string> all = argStrings(exe, args);
    rc = spawn(pid, exe, &fa.fa, &attr.attr, all);
  }
  ::close(fds[1]);
  if (rc != 0 || pid <= 0) {
    ::close(fds[0]);
    return std::nullopt;
  }

  const auto deadline = Clock::now() + realMs(timeoutMs);
  auto remainingMs = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1000)) : 0;
  };
  std::string out;
  bool complete = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int ms = remainingMs();
    if (ms == 0) break;
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;  // re-check the deadline
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = true;  // end of its output
      break;
    }
    // Beyond maxBytes it is read and dropped, so the program can finish.
    const size_t room = maxBytes - std::min(maxBytes, out.size());
    out.append(buf, std::min(static_cast<size_t>(n), room));
  }
  ::close(fds[0]);

  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && complete && remainingMs() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (r == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  if (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: this one.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

size_t programThreadCount() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A thread that ends meanwhile has no comm left to read: not counted.
    std::ifstream in(it->path() / "comm");
    std::string comm;
    if (std::getline(in, comm) && comm.starts_with(sync::kThreadNamePrefix)) ++n;
  }
  return n;
}

size_t settledProgramThreadCount(size_t atMost, uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const size_t n = programThreadCount();
    if (n <= atMost || std::chrono::steady_clock::now() >= until) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qv::process
