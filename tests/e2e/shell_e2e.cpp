// The program's life from the outside: it listens, one copy per home
// replaces another, "terminate" ends the running copy, a port in use leaves
// it running without a listener, Ctrl-C shuts it down with no thread left,
// and a restart comes back as the same executable without switches.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "platform/net.h"
#include "platform/ui.h"
#include "shell/commands.h"
#include "support/child_process.h"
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
  int port = test::freePort();

  std::unique_ptr<test::ChildProcess> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {QV_BINARY, "--home", tmp.dir().string(), "--port", std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<test::ChildProcess>(argv, std::vector<std::string>{"QUORVANTA_HOSTS=/dev/null", "QUORVANTA_NO_BROWSER=1", "QUORVANTA_DEBUG=1"});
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
  ui::setInstanceFolder(tmp.home().runtimeDir());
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
