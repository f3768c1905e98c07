// The fatal-error handler: catches the signals that mean the process is
// broken (and std::terminate, for exceptions nothing caught), tells the user
// once in a line on stderr and lets the process end as it would have. All the
// work done in the signal handler is async-signal-safe: the text is formatted
// when the handler is installed.
#include "platform/fatal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/debug.h"

namespace qv::fatal {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

char gText[2048];
size_t gTextLen = 0;
// Set once at installation and never freed: a handler may run at any time
// until the process is gone, even during static destruction.
std::function<void()>* gOnFatal = nullptr;
std::atomic<int> gReported{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// Room to run the handler when the fault is a stack overflow.
alignas(16) char gAltStack[64 * 1024];

// Counts and reports the error, only the first time: an uncaught exception
// ends in abort, whose signal must not report it a second time.
void report() {
  if (gReported.exchange(1) != 0) return;
  if (gOnFatal && *gOnFatal) (*gOnFatal)();
  size_t done = 0;
  while (done < gTextLen) {
    const ssize_t w = ::write(STDERR_FILENO, gText + done, gTextLen - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

void onSignal(int sig) {
  report();
  // Hand the signal back to the system so the process ends with its usual
  // status (and core dump); it is delivered as soon as the handler returns.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void onTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      debug::out("fatal: uncaught exception: %s\n", x.what());
    } catch (...) {
      debug::out("fatal: uncaught exception of unknown type\n");
    }
  }
  report();
  std::abort();
}

}  // namespace

void installFatalErrorHandler(const std::string& caption, const std::string& text, std::function<void()> onFatal) {
  int n = std::snprintf(gText, sizeof gText, "%s: %s\n", caption.c_str(), text.c_str());
  if (n < 0) n = 0;
  gTextLen = static_cast<size_t>(n) < sizeof gText ? static_cast<size_t>(n) : sizeof gText - 1;
  if (gTextLen > 0) gText[gTextLen - 1] = '\n';  // a cut-off text still ends its line
  try {
    if (!gOnFatal)
      gOnFatal = new std::function<void()>(std::move(onFatal));
    else
      *gOnFatal = std::move(onFatal);
  } catch (...) {
    debug::out("fatal: no memory for the fatal-error callback\n");
  }

  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = gAltStack;
  ss.ss_size = sizeof gAltStack;
  if (::sigaltstack(&ss, nullptr) != 0) debug::out("fatal: no alternate signal stack\n");

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // Other fatal signals wait while one is being reported.
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_ONSTACK;
  for (int sig : kFatalSignals)
    if (::sigaction(sig, &sa, nullptr) != 0) debug::out("fatal: cannot catch signal %d\n", sig);

  std::set_terminate(onTerminate);
}

}  // namespace qv::fatal
