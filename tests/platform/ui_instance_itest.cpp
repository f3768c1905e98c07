// Tests for windows published to other processes: a child process (this test
// binary, running only the helper test below) publishes a window for a home
// whose path is longer than any socket address, and the parent finds it,
// sends and posts to it. Also the socket names of homes and classes, the wire
// records themselves, stale and live socket files, and the refusal of other
// users.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/ui.h"
#include "platform/ui_instance.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr char kChildClass[] = "QvInstanceChild";
constexpr char kParentClass[] = "QvInstanceParent";
constexpr uint32_t kMsgAnswer = kMsgUser + 1;   // returns wParam * 3 + lParam
constexpr uint32_t kMsgAskBack = kMsgUser + 2;  // sends to the parent's window, returns its answer + 1
constexpr uint32_t kMsgExit = kMsgUser + 3;     // quits with wParam
constexpr uint32_t kMsgParent = kMsgUser + 4;   // the parent's window: returns wParam * 100

// The child's side: runs only when the parent starts this binary for it.
TEST(UiInstanceChild, DISABLED_ServesAWindowUntilToldToExit) {
  const char* home = std::getenv("QV_UI_INSTANCE_HOME");
  ASSERT_NE(home, nullptr);
  setInstanceHome(home);
  WindowId w = createWindow(kChildClass, "child", [](WindowId, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
    switch (msg) {
      case kMsgAnswer: return static_cast<intptr_t>(wp) * 3 + lp;
      case kMsgAskBack: return send(findWindow(kParentClass), kMsgParent, wp) + 1;
      case kMsgExit: postQuit(static_cast<int>(wp)); return 0;
      default: return 0;
    }
  });
  ASSERT_TRUE(publishWindow(w));
  std::printf("<ready pid=%d>\n<ready-end>\n", process::currentPid());
  std::fflush(stdout);
  const int code = runMessageLoop();
  destroyWindow(w);
  std::printf("<loop ended with %d>\n", code);
  std::fflush(stdout);
}

// Waits for the child's "<ready pid=N>" line; returns N, or "" when it never came.
std::string waitForReady(test::ChildProcess& child) {
  if (!child.waitForOutput("<ready-end>", 30000)) return {};
  std::smatch m;
  const std::string out = child.output();
  return std::regex_search(out, m, std::regex("<ready pid=([0-9]+)>")) ? std::string(m[1]) : std::string();
}

// A home deeper than a socket address is long (sun_path holds 108 bytes).
fs::path longHomeIn(const fs::path& dir) {
  const fs::path home = dir / std::string(120, 'h') / std::string(120, 'o') / std::string(80, 'm');
  fs::create_directories(home);
  return home;
}

TEST(UiInstance, AnotherProcessesWindowIsFoundSentToAndPosted) {
  test::TempDir runtime("qvrun");
  test::TempDir homes("qvinst");
  const fs::path home = longHomeIn(homes.path());
  ASSERT_GT(home.native().size(), 300u);
  // Both processes keep their sockets in the test's own runtime folder.
  test::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().c_str());
  setInstanceHome(home);
  // The parent's own published window, for the child to send back to while
  // the parent waits in its send.
  WindowId mine = createWindow(kParentClass, "", [](WindowId, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
    return msg == kMsgParent ? static_cast<intptr_t>(wp) * 100 : 0;
  });
  ASSERT_TRUE(publishWindow(mine));

  test::ChildProcess child({process::executablePath().string(),
                            "--gtest_filter=UiInstanceChild.DISABLED_ServesAWindowUntilToldToExit",
                            "--gtest_also_run_disabled_tests"},
                           {"QV_UI_INSTANCE_HOME=" + home.string()});
  ASSERT_TRUE(child.started());
  const std::string pid = waitForReady(child);
  ASSERT_FALSE(pid.empty()) << child.output();

  const WindowId remote = findWindow(kChildClass);
  ASSERT_NE(remote & kRemoteWindow, 0u) << remote;
  EXPECT_TRUE(isWindow(remote));
  EXPECT_EQ(windowProcessId(remote), std::stoi(pid));
  EXPECT_EQ(windowClass(remote), kChildClass);
  EXPECT_EQ(findWindow(kChildClass), remote);  // the same process: the same id

  struct { uintptr_t wp; intptr_t lp; intptr_t want; } cases[] = {
      {14, 5, 47}, {0, 0, 0}, {1000000, -7, 2999993}, {uintptr_t{1} << 40, 1, (intptr_t{3} << 40) + 1}};
  for (const auto& c : cases) EXPECT_EQ(send(remote, kMsgAnswer, c.wp, c.lp), c.want) << c.wp;
  EXPECT_EQ(send(remote, kMsgAskBack, 4), 401);

  EXPECT_TRUE(post(remote, kMsgExit, 9));
  EXPECT_EQ(child.wait(30000), 0) << child.output();
  EXPECT_NE(child.output().find("<loop ended with 9>"), std::string::npos) << child.output();

  // Gone with its process: nothing answers, and its socket file went too.
  EXPECT_FALSE(isWindow(remote));
  EXPECT_FALSE(post(remote, kMsgAnswer));
  EXPECT_EQ(send(remote, kMsgAnswer, 1, 1), 0);
  EXPECT_EQ(findWindow(kChildClass), 0u);
  EXPECT_FALSE(fs::exists(instanceSocketPath(kChildClass)));
  destroyWindow(mine);
  EXPECT_FALSE(fs::exists(instanceSocketPath(kParentClass)));
  setInstanceHome({});
}

// The socket names: one per home and class, the same however the home is
// spelt, always short, in $XDG_RUNTIME_DIR when they fit there.
TEST(UiInstance, EachHomeAndClassHasAShortSocketOfItsOwn) {
  test::TempDir runtime("qvrun");
  test::TempDir homes("qvinst");
  const fs::path a = homes.path() / "a", b = longHomeIn(homes.path());
  fs::create_directories(a);
  fs::create_symlink(a, homes.path() / "link");
  test::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto socketOf = [](const fs::path& home, const std::string& cls) {
    setInstanceHome(home);
    return instanceSocketPath(cls);
  };
  const fs::path mine = socketOf(a, "Quorvanta");
  EXPECT_EQ(mine.parent_path(), runtime.path());
  EXPECT_LT(mine.native().size(), sizeof(sockaddr_un::sun_path));
  EXPECT_EQ(socketOf(b, "Quorvanta").parent_path(), runtime.path());
  EXPECT_LT(socketOf(b, "Quorvanta").native().size(), sizeof(sockaddr_un::sun_path));
  struct { const char* what; fs::path home; std::string cls; bool same; } cases[] = {
      {"the same home again", a, "Quorvanta", true},
      {"with a trailing separator", a.string() + "/", "Quorvanta", true},
      {"through a link", homes.path() / "link", "Quorvanta", true},
      {"with a dot step", homes.path() / "." / "a", "Quorvanta", true},
      {"another class", a, "FloatStatus", false},
      {"another home", b, "Quorvanta", false},
      {"a home inside it", a / "a", "Quorvanta", false},
  };
  for (const auto& c : cases) EXPECT_EQ(socketOf(c.home, c.cls) == mine, c.same) << c.what;

  // No runtime folder, or one whose sockets would not fit: /tmp/quorvanta-<uid>.
  const fs::path fallback = fs::path("/tmp") / ("quorvanta-" + std::to_string(::getuid()));
  {
    test::ScopedEnv none("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(socketOf(a, "Quorvanta").parent_path(), fallback);
  }
  {
    const std::string deep = "/run/" + std::string(100, 'r');
    test::ScopedEnv tooLong("XDG_RUNTIME_DIR", deep.c_str());
    EXPECT_EQ(socketOf(a, "Quorvanta").parent_path(), fallback);
  }
  setInstanceHome({});
  EXPECT_TRUE(instanceSocketPath("Quorvanta").empty());
}

// ---- the wire, spoken by hand ----

sockaddr_un addressOf(const fs::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
  return a;
}

int connectRaw(const fs::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = addressOf(p);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes one request; for a send, returns the number of answer bytes read
// (8, or 0 when the connection closed unanswered) with the answer in *result.
int request(int fd, uint32_t msg, uint64_t wp, int64_t lp, bool isSend, int64_t* result = nullptr) {
  unsigned char b[21];
  std::memcpy(b, &msg, 4);
  std::memcpy(b + 4, &wp, 8);
  std::memcpy(b + 12, &lp, 8);
  b[20] = isSend;
  if (::send(fd, b, sizeof b, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof b)) return -1;
  if (!isSend) return 0;
  unsigned char r[8];
  size_t got = 0;
  while (got < sizeof r) {
    ssize_t n = ::recv(fd, r + got, sizeof r - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof r && result) std::memcpy(result, r, 8);
  return static_cast<int>(got);
}

// Pumps this thread's messages until cond() or ten seconds.
bool pumpUntil(const std::function<bool()>& cond) {
  const auto limit = SteadyClock::now() + 10s;
  Message m;
  while (!cond() && SteadyClock::now() < limit) {
    if (peekMessage(m))
      dispatch(m);
    else
      std::this_thread::sleep_for(1ms);
  }
  return cond();
}

// How many entries a /proc/self folder has (open fds, running threads).
size_t entries(const char* dir) {
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

struct Seen {
  uint32_t msg = 0;
  uintptr_t wp = 0;
  intptr_t lp = 0;
  int count = 0;
};

TEST(UiInstance, PublishReplacesAStaleSocketFileAndServesRecords) {
  test::TempDir dir("qvinst");
  setInstanceFolder(dir.path());
  const fs::path path = instanceSocketPath("QvStale");
  ASSERT_EQ(path.parent_path(), dir.path());
  {
    // What a crashed instance leaves: a socket file nobody listens on.
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = addressOf(path);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
    ASSERT_TRUE(fs::exists(path));
    ASSERT_EQ(connectRaw(path), -1);
  }
  const size_t fdsBefore = entries("/proc/self/fd");
  const size_t threadsBefore = process::programThreadCount();
  Seen seen;
  const std::thread::id self = std::this_thread::get_id();
  WindowId w = createWindow("QvStale", "", [&](WindowId, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
    EXPECT_EQ(std::this_thread::get_id(), self);  // on the window's own thread
    seen = {msg, wp, lp, seen.count + 1};
    return static_cast<intptr_t>(wp) - lp;
  });
  ASSERT_TRUE(publishWindow(w));
  EXPECT_TRUE(publishWindow(w));  // once published stays published
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  int fd = connectRaw(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(request(fd, kMsgUser + 7, 5, -3, false), 0);
  ::close(fd);
  ASSERT_TRUE(pumpUntil([&] { return seen.count == 1; }));
  EXPECT_EQ(seen.msg, kMsgUser + 7);
  EXPECT_EQ(seen.wp, 5u);
  EXPECT_EQ(seen.lp, -3);

  std::atomic<int> got{-1};
  int64_t result = 0;
  std::thread client([&] {
    int c = connectRaw(path);
    got = c < 0 ? -1 : request(c, kMsgUser + 8, 50, 8, true, &result);
    if (c >= 0) ::close(c);
  });
  ASSERT_TRUE(pumpUntil([&] { return got.load() >= 0; }));  // the send runs here
  client.join();
  EXPECT_EQ(got.load(), 8);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(seen.msg, kMsgUser + 8);

  destroyWindow(w);
  EXPECT_FALSE(fs::exists(path));
  // The listener was joined and every connection closed.
  EXPECT_EQ(process::settledProgramThreadCount(threadsBefore), threadsBefore);
  EXPECT_EQ(entries("/proc/self/fd"), fdsBefore);
}

TEST(UiInstance, ALiveSocketOfAnotherListenerIsLeftAlone) {
  test::TempDir dir("qvinst");
  setInstanceFolder(dir.path());
  const fs::path path = instanceSocketPath("QvTaken");
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = addressOf(path);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  struct stat before{};
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);

  WindowId w = createWindow("QvTaken", "", nullptr);
  EXPECT_FALSE(publishWindow(w));
  struct stat after{};
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  destroyWindow(w);
  EXPECT_TRUE(fs::exists(path));  // not ours to remove
  ::close(s);
}

TEST(UiInstance, PublishNeedsAFolderAndALiveLocalWindow) {
  test::TempDir dir("qvinst");
  setInstanceFolder({});
  WindowId w = createWindow("QvNoFolder", "", nullptr);
  EXPECT_FALSE(publishWindow(w));
  setInstanceFolder(dir.path());
  EXPECT_FALSE(publishWindow(0));
  EXPECT_FALSE(publishWindow(kRemoteWindow | 3));
  WindowId second = createWindow("QvNoFolder", "", nullptr);
  EXPECT_TRUE(publishWindow(w));
  EXPECT_FALSE(publishWindow(second));  // the class is taken by w
  destroyWindow(w);
  EXPECT_FALSE(publishWindow(w));
  EXPECT_TRUE(publishWindow(second));
  destroyWindow(second);
  EXPECT_FALSE(fs::exists(instanceSocketPath("QvNoFolder")));
  EXPECT_EQ(findWindow("QvNoFolder"), 0u);
  // Unknown remote ids reach nothing.
  EXPECT_FALSE(isWindow(kRemoteWindow | 999));
  EXPECT_FALSE(post(kRemoteWindow | 999, kMsgUser));
  EXPECT_EQ(send(kRemoteWindow | 999, kMsgUser), 0);
  EXPECT_EQ(windowProcessId(kRemoteWindow | 999), 0);
}

TEST(UiInstance, ConnectionsFromOtherUsersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir("qvinst");
  // Let another user reach the socket at all, so that only the window's own
  // check stands in the way.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  setInstanceFolder(dir.path());
  const fs::path path = instanceSocketPath("QvGuarded");
  int handled = 0;
  WindowId w = createWindow("QvGuarded", "", [&](WindowId, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg == kMsgUser) ++handled;
    return 5;
  });
  ASSERT_TRUE(publishWindow(w));
  fs::permissions(path, fs::perms::all);

  // The child turns into "nobody", asks for a send and reports how many
  // answer bytes it got (exit 100 + n), or that it could not even connect (1).
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = connectRaw(path);
    if (fd < 0) ::_exit(1);
    int got = request(fd, kMsgUser, 1, 1, true);
    ::_exit(100 + (got < 0 ? 0 : got));
  }
  int status = 0;
  std::atomic<bool> done{false};
  std::thread reaper([&] {
    ::waitpid(pid, &status, 0);
    done = true;
  });
  pumpUntil([&] { return done.load(); });
  reaper.join();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 100);  // connected, and closed unanswered
  Message m;
  while (peekMessage(m)) dispatch(m);
  EXPECT_EQ(handled, 0);
  destroyWindow(w);
}

}  // namespace
}  // namespace qv::ui
