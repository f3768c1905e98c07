// Stop signals through a signalfd watched by one thread; an eventfd wakes the
// thread when the watcher is destroyed, so it always ends and is joined.
#include "platform/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <thread>

#include "platform/sync.h"

namespace qv::signals {
namespace {

// Blocks the three stop signals, so that they stay pending instead of ending the process, and
// reads them as records from a descriptor. The watcher's thread sleeps in poll on that descriptor
// and on a second one, which the destructor writes to. blockStopSignals has to run before other
// threads start, since a new thread inherits the mask and one left unblocked could take a signal
// itself.
sigset_t stopSet() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGHUP);
  return s;
}

}  // namespace

void blockStopSignals() {
  sigset_t s = stopSet();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

struct StopSignalWatcher::Impl {
  int sigFd = -1;
  int wakeFd = -1;
  std::thread thread;
};

StopSignalWatcher::StopSignalWatcher(std::function<void(int)> onSignal) : impl_(std::make_unique<Impl>()) {
  blockStopSignals();
  sigset_t s = stopSet();
  impl_->sigFd = signalfd(-1, &s, SFD_CLOEXEC);
  impl_->wakeFd = eventfd(0, EFD_CLOEXEC);
  if (impl_->sigFd < 0 || impl_->wakeFd < 0) return;
  impl_->thread = std::thread([fd = impl_->sigFd, wake = impl_->wakeFd, cb = std::move(onSignal)] {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      // Looked at first, so a stop wins over a signal that arrived with it.
      if (p[1].revents) return;
      if (p[0].revents & POLLIN) {
        signalfd_siginfo info;
        if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && cb) cb(static_cast<int>(info.ssi_signo));
      }
    }
  });
  sync::nameThread(impl_->thread, "signals");
}

StopSignalWatcher::~StopSignalWatcher() {
  if (impl_->thread.joinable()) {
    uint64_t one = 1;
    (void)!write(impl_->wakeFd, &one, sizeof one);
    // Joined before the closes, so the thread never polls a closed descriptor.
    impl_->thread.join();
  }
  if (impl_->sigFd >= 0) close(impl_->sigFd);
  if (impl_->wakeFd >= 0) close(impl_->wakeFd);
}

}  // namespace qv::signals
