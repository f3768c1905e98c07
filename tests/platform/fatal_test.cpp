// Tests for the fatal-error handler, as death tests: each fatal signal and an
// uncaught exception must run the callback, print "caption: text" once and
// end the process as the signal (or abort) would.
#include "platform/fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace qv::fatal {
namespace {

std::atomic<int> gFatalCount{0};

// What the program's callback does (count), plus a mark on stderr so the
// tests see that it ran, and ran before the message.
void install() {
  installFatalErrorHandler("Quorvanta", "A fatal error occurred and the program must close.", [] {
    gFatalCount.fetch_add(1);
    const char mark[] = "[callback]";
    if (::write(STDERR_FILENO, mark, sizeof mark - 1) < 0) return;
  });
}

// The callback's mark followed by the message, exactly once.
testing::Matcher<const std::string&> reportedOnce() {
  return testing::Truly([](const std::string& err) {
    const std::string line = "[callback]Quorvanta: A fatal error occurred and the program must close.\n";
    const size_t at = err.find(line);
    return at != std::string::npos && err.find(line, at + 1) == std::string::npos &&
           err.find("[callback]", at + 1) == std::string::npos;
  });
}

class FatalDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalDeathTest, FatalSignalsAreReportedAndEndTheProcessWithTheSignal) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          install();
          ::raise(sig);
        },
        testing::KilledBySignal(sig), reportedOnce());
  }
}

// Recurses until the stack runs out; the volatile frame keeps each call's
// stack in use and the addition keeps it from becoming a loop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return overflow(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// (The sanitizers watch the stack themselves and report an overflow their way.)
TEST_F(FatalDeathTest, AStackOverflowIsReportedToo) {
  EXPECT_EXIT(
      {
        install();
        overflow(0);
      },
      testing::KilledBySignal(SIGSEGV), reportedOnce());
}
#endif

TEST_F(FatalDeathTest, AnUncaughtExceptionIsReportedOnceAndAborts) {
  EXPECT_EXIT(
      {
        install();
        std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
      },
      testing::KilledBySignal(SIGABRT), reportedOnce());
}

TEST_F(FatalDeathTest, AnExplicitTerminateIsReportedOnce) {
  EXPECT_EXIT(
      {
        install();
        std::terminate();
      },
      testing::KilledBySignal(SIGABRT), reportedOnce());
}

}  // namespace
}  // namespace qv::fatal
