// The program's life from the outside: it listens, one copy per home
// replaces another (also when both start at the same moment, and for a home
// path longer than any socket address), "terminate" ends the running copy, a
// home that cannot be written is refused, a port in use leaves it running
// without a listener, Ctrl-C shuts it down with no thread left, and a
// restart comes back as the same executable without switches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/net.h"
#include "platform/ui.h"
#include "platform/ui_instance.h"
#include "shell/commands.h"
#include "support/child_process.h"
#include "support/executables.h"
#include "support/ports.h"
#include "support/temp_home.h"

namespace qv {
namespace {

constexpr int kMs = 20000;

// Counts the occurrences of `what` in `text`.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ShellE2E : public ::testing::Test {
 protected:
  test::TempHome tmp;
  std::filesystem::path home = tmp.dir();
  int port = test::freePort();
  const std::vector<std::string> env = {"QUORVANTA_HOSTS=/dev/null", "QUORVANTA_NO_BROWSER=1", "QUORVANTA_DEBUG=1"};

  std::vector<std::string> programArgs(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv = {QV_BINARY, "--home", home.string(), "--port", std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  std::unique_ptr<test::ChildProcess> start(std::vector<std::string> extra = {}) {
    return std::make_unique<test::ChildProcess>(programArgs(extra), env);
  }

  // Connects to the proxy and sends nothing; true when it accepted the
  // connection and closed it when the browser side ended.
  bool acceptedAndClosed() {
    net::Socket c = net::createTcp();
    bool ok = net::connectStart(c, {net::kLoopbackAddress, static_cast<uint16_t>(port)}) != net::ConnectResult::Failed &&
              net::waitWritable(c, 5000) == net::Wait::Ready && net::pendingError(c) == 0 &&
              net::shutdownSend(c) &&  // no request will come: the proxy closes at once
              net::waitReadable(c, 5000) == net::Wait::Ready;
    char b;
    ok = ok && net::recv(c, &b, 1) <= 0;
    net::close(c);
    return ok;
  }
};

TEST_F(ShellE2E, ListensAndCtrlCShutsDownWithNoThreadLeft) {
  auto p = start();
  ASSERT_TRUE(p->waitForOutput("8.65 running", kMs)) << p->output();
  EXPECT_TRUE(acceptedAndClosed());
  p->signal(SIGINT);
  EXPECT_EQ(p->wait(kMs), 0) << p->output();
  EXPECT_NE(p->output().find("shutdown: 0 thread(s) left beyond those at start"), std::string::npos) << p->output();
}

TEST_F(ShellE2E, SecondCopyReplacesTheFirst) {
  auto first = start();
  ASSERT_TRUE(first->waitForOutput("8.65 running", kMs)) << first->output();
  auto second = start();
  EXPECT_EQ(first->wait(kMs), 0) << first->output();
  ASSERT_TRUE(second->waitForOutput("8.65 running", kMs)) << second->output();
  EXPECT_NE(second->output().find("port " + std::to_string(port) + ")"), std::string::npos) << second->output();
  EXPECT_TRUE(acceptedAndClosed());
  second->signal(SIGTERM);
  EXPECT_EQ(second->wait(kMs), 0) << second->output();
}

TEST_F(ShellE2E, TerminateEndsTheRunningCopyAndStartsNothing) {
  auto first = start();
  ASSERT_TRUE(first->waitForOutput("8.65 running", kMs)) << first->output();
  test::ChildProcess t({QV_BINARY, "--home", tmp.dir().string(), "terminate"}, {"QUORVANTA_HOSTS=/dev/null", "QUORVANTA_NO_BROWSER=1"});
  EXPECT_EQ(t.wait(kMs), 0) << t.output();
  EXPECT_EQ(t.output().find("8.65 running"), std::string::npos) << t.output();
  EXPECT_EQ(first->wait(kMs), 0) << first->output();
}

// Homes of two kinds: a short one, and one whose path is longer than any
// socket address (sun_path holds 108 bytes).
struct HomeCase {
  const char* what;
  bool deep;
};
void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.what; }

class OneCopyPerHome : public ShellE2E, public ::testing::WithParamInterface<HomeCase> {
 protected:
  void SetUp() override {
    if (!GetParam().deep) return;
    home = tmp.dir() / std::string(120, 'h') / std::string(120, 'o') / std::string(80, 'm');
    std::filesystem::create_directories(home);
    ASSERT_GT(home.native().size(), 300u);
  }
};

TEST_P(OneCopyPerHome, TwoCopiesStartedAtOnceLeaveExactlyOneRunningAndListening) {
  std::unique_ptr<test::ChildProcess> copies[2] = {start(), start()};
  // The copy that holds the home last closes the other, which exits as a
  // closed copy does.
  int ended = -1, code = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMs);
  while (ended < 0 && std::chrono::steady_clock::now() < deadline)
    for (int i = 0; i < 2 && ended < 0; ++i)
      if ((code = copies[i]->wait(20)) != -1) ended = i;
  ASSERT_GE(ended, 0) << copies[0]->output() << "\n----\n" << copies[1]->output();
  EXPECT_EQ(code, 0) << copies[ended]->output();
  test::ChildProcess& survivor = *copies[1 - ended];
  ASSERT_TRUE(survivor.waitForOutput("8.65 running", kMs)) << survivor.output();
  EXPECT_EQ(survivor.output().find("not listening"), std::string::npos) << survivor.output();
  EXPECT_TRUE(acceptedAndClosed());

  // Its window is the home's, found through the instance socket.
  ui::setInstanceHome(home);
  const ui::WindowId w = ui::findWindow(shell::kMainClass);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(ui::windowProcessId(w), survivor.pid());
  ui::setInstanceHome({});
  test::ChildProcess t({QV_BINARY, "--home", home.string(), "terminate"}, env);
  EXPECT_EQ(t.wait(kMs), 0) << t.output();
  EXPECT_EQ(survivor.wait(kMs), 0) << survivor.output();
}

INSTANTIATE_TEST_SUITE_P(Homes, OneCopyPerHome,
                         ::testing::Values(HomeCase{"short", false}, HomeCase{"longerThanASocketAddress", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Gives the owner's write permission on `dir` and everything in it (or takes it away).
void setWritable(const std::filesystem::path& dir, bool writable) {
  namespace fs = std::filesystem;
  const auto how = writable ? fs::perm_options::add : fs::perm_options::remove;
  fs::permissions(dir, fs::perms::owner_write, how);
  for (const auto& e : fs::recursive_directory_iterator(dir)) fs::permissions(e.path(), fs::perms::owner_write, how);
}

// A home the program cannot write: by its permission bits, or (as root, whom
// the bits do not stop) as a read-only bind in a mount namespace of the
// program's own, so that nothing else sees it. A fresh home and one that
// already holds the program's files are both refused.
TEST_F(ShellE2E, AHomeThatCannotBeWrittenIsRefusedWithAMessage) {
  const bool root = ::geteuid() == 0;
  const std::string unshare = test::findExecutable("unshare");
  if (root && ::access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << "as root this needs unshare(1) for a read-only bind";
  constexpr char kBindMade[] = "read-only bind made";
  const std::string reason = std::strerror(root ? EROFS : EACCES);
  struct { const char* what; bool populated; } cases[] = {{"fresh", false}, {"populated", true}};
  for (const auto& c : cases) {
    home = tmp.dir() / c.what;
    std::filesystem::create_directories(home);
    if (c.populated) {
      auto p = start();
      ASSERT_TRUE(p->waitForOutput("8.65 running", kMs)) << p->output();
      p->signal(SIGINT);
      ASSERT_EQ(p->wait(kMs), 0) << p->output();
    }
    std::vector<std::string> argv = programArgs();
    if (root) {
      std::vector<std::string> bind = {unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                                       std::string("mount --bind -o ro \"$0\" \"$0\" && echo '") + kBindMade +
                                           "' && exec \"$@\"",
                                       home.string()};
      argv.insert(argv.begin(), bind.begin(), bind.end());
    } else {
      setWritable(home, false);
    }
    test::ChildProcess p(argv, env);
    const int rc = p.wait(kMs);
    if (!root) setWritable(home, true);
    if (root && p.output().find(kBindMade) == std::string::npos)
      GTEST_SKIP() << "no read-only bind can be made here: " << p.output();
    const std::string& out = p.output();
    EXPECT_NE(rc, 0) << c.what << ": " << out;
    EXPECT_NE(rc, -1) << c.what << ": " << out;
    EXPECT_EQ(out.find("8.65 running"), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find(home.string()), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find(reason), std::string::npos) << c.what << ": " << out;
  }
}

TEST_F(ShellE2E, PortInUseShowsTheBindMessageAndKeepsRunning) {
  net::Socket other = net::createTcp();
  ASSERT_TRUE(net::bind(other, {0, static_cast<uint16_t>(port)}));
  ASSERT_TRUE(net::listen(other, 1));
  auto p = start();
  ASSERT_TRUE(p->waitForOutput("8.65 running", kMs)) << p->output();
  EXPECT_NE(p->output().find("Error: Could not bind to the loopback device."), std::string::npos) << p->output();
  EXPECT_NE(p->output().find("not listening"), std::string::npos) << p->output();
  p->signal(SIGHUP);
  EXPECT_EQ(p->wait(kMs), 0) << p->output();
  net::close(other);
}

TEST_F(ShellE2E, RestartComesBackAsTheSameExecutableWithoutSwitches) {
  auto p = start({"INSTALLING"});
  ASSERT_TRUE(p->waitForOutput("8.65 running", kMs)) << p->output();
  ui::setInstanceHome(tmp.dir());
  ui::WindowId w = ui::findWindow(shell::kMainClass);
  ASSERT_NE(w, 0u);
  int pid = ui::windowProcessId(w);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ui::post(w, ui::kMsgCommand, shell::IDM_RESTART, 0));
  // The same process (replaced, not a child) comes up a second time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMs);
  while (count(p->output(), "8.65 running") < 2 && std::chrono::steady_clock::now() < deadline) p->waitForOutput("\x01", 100);
  ASSERT_EQ(count(p->output(), "8.65 running"), 2u) << p->output();
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args.find("INSTALLING"), std::string::npos);
  EXPECT_EQ(args.find("--port"), std::string::npos);
  EXPECT_NE(args.find(tmp.dir().string()), std::string::npos);
  EXPECT_TRUE(acceptedAndClosed());  // the stored port is used again
  p->signal(SIGINT);
  EXPECT_EQ(p->wait(kMs), 0) << p->output();
}

}  // namespace
}  // namespace qv
