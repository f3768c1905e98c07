// The accept watcher thread: poll on the listening socket and an eventfd;
// a readable socket becomes one posted message until rearmed.
#include "platform/accept_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/sync.h"

namespace qv::net {

struct AcceptWatcher::Impl {
  int socket = -1;
  int wakeFd = -1;
  ui::WindowId window = 0;
  uint32_t msg = 0;
  std::atomic<bool> armed{true};
  std::atomic<bool> stop{false};
  std::thread thread;

  void run() {
    while (!stop.load()) {
      pollfd p[2] = {{socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      // While a notification is outstanding only the wake-up is watched.
      nfds_t n = armed.load() ? 2 : 1;
      pollfd* set = armed.load() ? p : p + 1;
      if (poll(set, n, -1) < 0) continue;
      if (p[1].revents & POLLIN) {
        uint64_t v;
        (void)!read(wakeFd, &v, sizeof v);
        continue;  // rearmed or stopping: look again
      }
      if (armed.load() && (p[0].revents & (POLLIN | POLLERR | POLLHUP))) {
        armed.store(false);
        if (!ui::post(window, msg, static_cast<uintptr_t>(socket), 0)) return;  // the window is gone
      }
    }
  }

  void wake() {
    uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }
};

AcceptWatcher::AcceptWatcher(int socket, ui::WindowId window, uint32_t msg) : impl_(std::make_unique<Impl>()) {
  impl_->socket = socket;
  impl_->window = window;
  impl_->msg = msg;
  impl_->wakeFd = eventfd(0, EFD_CLOEXEC);
  if (impl_->wakeFd >= 0 && socket >= 0) {
    impl_->thread = std::thread([this] { impl_->run(); });
    sync::nameThread(impl_->thread, "accept");
  }
}

AcceptWatcher::~AcceptWatcher() {
  impl_->stop.store(true);
  if (impl_->thread.joinable()) {
    impl_->wake();
    impl_->thread.join();
  }
  if (impl_->wakeFd >= 0) close(impl_->wakeFd);
}

bool AcceptWatcher::running() const { return impl_->thread.joinable(); }

void AcceptWatcher::rearm() {
  impl_->armed.store(true);
  impl_->wake();
}

}  // namespace qv::net
