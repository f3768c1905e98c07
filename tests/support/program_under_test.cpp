// Starting, watching and stopping the program under test. The counts come
// from /proc, so they hold for the real process whatever it prints.
#include "support/program_under_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread_cache.h"
#include "support/executables.h"
#include "support/ports.h"

namespace qv::test {
namespace {

// Launches the program on a port, takes it as ready once kRunning is in its output, and ends it
// with SIGINT. startProgram and stopProgram report through test assertions, while ProgramUnderTest
// records failure in up_ and returns descriptions. Its constructor notes the thread and descriptor
// counts of the idle program, and settled compares later counts with them. A reader thread shares
// child_ under outputLock_, so it has to be joined before stop uses the child without the lock.
constexpr int kStartMs = 60000;
constexpr int kStartAttempts = 5;  // starts on another port when one was taken meanwhile
constexpr char kRunning[] = "8.65 running";
constexpr char kNotListening[] = "not listening";

// The error_code overloads keep a vanished process from throwing: a folder that cannot be opened
// or read to the end gives -1 instead of a partial count.
int countEntries(const std::filesystem::path& dir) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? -1 : n;
}

}  // namespace

// port is both input and result: after a retry the caller finds the port really in use there. A
// failed ASSERT only returns from this function, so the caller goes on unless it checks for the
// failure.
void startProgram(std::unique_ptr<ChildProcess>& program, const std::string& binary, const std::filesystem::path& home,
                  int& port, const std::vector<std::string>& env) {
  std::vector<std::string> all = {"QUORVANTA_NO_BROWSER=1"};
  all.insert(all.end(), env.begin(), env.end());
  for (int attempt = 1;; ++attempt) {
    program = std::make_unique<ChildProcess>(
        std::vector<std::string>{binary, "--home", home.string(), "--port", std::to_string(port)}, all);
    ASSERT_TRUE(program->waitForOutput(kRunning, kStartMs)) << program->output();
    // The output is looked at once, so this relies on the not-listening text being there by the
    // time kRunning appears.
    if (program->output().find(kNotListening) == std::string::npos) return;
    // Attempts 1 to 4 may go on to another port; the fifth fails here, which makes five starts at
    // most.
    ASSERT_LT(attempt, kStartAttempts) << program->output();
    stopProgram(*program);
    port = freePort();
  }
}

void stopProgram(ChildProcess& program) {
  program.signal(SIGINT);
  // A time-out fails this check too, because wait then returns -1.
  EXPECT_EQ(program.wait(kStartMs), 0) << program.output();
}

int curlThroughProxy(int port, const std::vector<std::string>& args, std::string* out) {
  // The empty --noproxy list overrides a no_proxy setting of the tester, so that requests to local
  // addresses also go through the proxy.
  std::vector<std::string> argv = {findExecutable("curl"), "-sS", "--noproxy", "", "-x",
                                   "http://127.0.0.1:" + std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess c(argv, {"http_proxy=", "https_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=", "ALL_PROXY=", "NO_PROXY="});
  const int rc = c.wait(kStartMs);
  // Error messages are part of this text, since the child's stderr shares the pipe with its
  // stdout.
  if (out) *out = c.output();
  return rc;
}

ProgramUnderTest::ProgramUnderTest(const std::string& binary, const std::string& timeScale, const std::string& hosts)
    : port_(freePort()) {
  std::vector<std::string> env = {"QUORVANTA_HOSTS=" + hosts, "QUORVANTA_NO_BROWSER=1", "QUORVANTA_NO_SET_CLOCK=1",
                                  "QUORVANTA_DEBUG=1"};
  if (!timeScale.empty()) env.push_back("QUORVANTA_TIME_SCALE=" + timeScale);
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{binary, "--home", home_.dir().string(), "--port", std::to_string(port_)}, env);
    // A program that never reports running is not retried; up_ stays false for the caller to see.
    if (!child_->waitForOutput(kRunning, kStartMs)) return;
    up_ = child_->output().find(kNotListening) == std::string::npos;
    if (up_) break;
    // Another test took the port meanwhile: again on another.
    child_->signal(SIGINT);
    child_->wait(kStartMs);
    port_ = freePort();
  }
  if (!up_) return;
  // The threads of start-up settle first (the watcher, timers).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  baseThreads_ = threads();
  baseFiles_ = openFiles();
  // Keeps the pipe empty during the test so that the program cannot block on its own output. The
  // text waited for never comes, so each call just collects for up to 20 ms, and the lock is free
  // between calls for output().
  reader_ = std::thread([this] {
    while (!stopReading_) {
      std::lock_guard<std::mutex> g(outputLock_);
      child_->waitForOutput("\x01 never printed", 20);
    }
  });
}

ProgramUnderTest::~ProgramUnderTest() { stopReader(); }

void ProgramUnderTest::stopReader() {
  stopReading_ = true;
  // stop and the destructor both come here; joinable makes the second call harmless, and
  // destroying an unjoined thread would end the test process.
  if (reader_.joinable()) reader_.join();
}

std::string ProgramUnderTest::output() const {
  // The reader appends to the same string, so the copy is made under the lock.
  std::lock_guard<std::mutex> g(outputLock_);
  return child_->output();
}

int ProgramUnderTest::threads() const {
  const std::filesystem::path tasks = "/proc/" + std::to_string(child_->pid()) + "/task";
  const std::string idle = sync::threadName(sync::kIdleThreadRole);
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "comm");
    std::string comm;
    // Threads parked under the idle role's name are left out. One that ends before its name can be
    // read still counts, which a later look by settled corrects.
    if (!std::getline(in, comm) || comm != idle) ++n;
  }
  return ec ? -1 : n;
}

int ProgramUnderTest::openFiles() const {
  return countEntries("/proc/" + std::to_string(child_->pid()) + "/fd");
}

long ProgramUnderTest::peakRssKb() const {
  std::ifstream in("/proc/" + std::to_string(child_->pid()) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

bool ProgramUnderTest::settled(int waitMs, std::string* why) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const int t = threads(), f = openFiles();
    // Both counts must equal the start values in the same look; fewer is not settled either. The
    // deadline is tested afterwards, so a waitMs of 0 still gets one look.
    if (t == baseThreads_ && f == baseFiles_) return true;
    if (std::chrono::steady_clock::now() >= end) {
      if (why) {
        std::ostringstream s;
        s << "threads " << t << " (at start " << baseThreads_ << "), descriptors " << f << " (at start "
          << baseFiles_ << ")";
        *why = s.str();
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ProgramUnderTest::stop() {
  stopReader();
  child_->signal(SIGINT);
  // wait reads the pipe to its end once the program has exited, so the closing lines searched for
  // below have arrived. An empty result means that all three checks passed.
  const int rc = child_->wait(kStartMs);
  std::string wrong;
  if (rc != 0) wrong += "exit code " + std::to_string(rc) + "; ";
  const std::string& out = child_->output();
  if (out.find(kNothingLeft) == std::string::npos) wrong += "store, records or workers left; ";
  if (out.find(kNoThreadLeft) == std::string::npos) wrong += "threads left; ";
  return wrong;
}

}  // namespace qv::test
