// The resume-from-suspend watcher: listens on the system bus for
// systemd-logind's PrepareForSleep signal and reports the wake-up half of it.
// It is built on sd-bus when the build links libsystemd (QV_HAVE_SDBUS);
// otherwise, and whenever there is no system bus, it watches nothing.
#include "platform/power.h"

#include "platform/debug.h"
#include "platform/sync.h"

#if defined(QV_HAVE_SDBUS) && __has_include(<systemd/sd-bus.h>)
#define QV_POWER_SDBUS 1
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <thread>
#endif

namespace qv::power {

#ifdef QV_POWER_SDBUS

struct ResumeWatcher::Impl {
  std::function<void()> onResume;
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  int wakeFd = -1;  // written by the destructor to end the thread's wait
  std::atomic<bool> watching{false};
  std::thread thread;

  static int onSignal(sd_bus_message* m, void* self, sd_bus_error*) {
    int sleeping = 0;
    if (sd_bus_message_read(m, "b", &sleeping) < 0) return 0;
    auto* impl = static_cast<Impl*>(self);
    if (!sleeping && impl->onResume) {
      debug::out("power: the machine resumed\n");
      try {
        impl->onResume();
      } catch (...) {
        debug::out("power: the resume handler threw\n");
      }
    }
    return 0;
  }

  // Runs the bus until it fails or the destructor says stop.
  void run() {
    for (;;) {
      int r = sd_bus_process(bus, nullptr);
      if (r < 0) {
        debug::out("power: system bus lost: %s\n", std::strerror(-r));
        break;
      }
      if (r > 0) continue;  // more may be ready at once
      const int events = sd_bus_get_events(bus);
      if (events < 0) break;
      uint64_t usec = UINT64_MAX;
      int timeout = -1;
      if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
        timeout = usec <= now ? 0 : static_cast<int>(std::min<uint64_t>((usec - now + 999) / 1000, 60000));
      }
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wakeFd, POLLIN, 0}};
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) return;
    }
    watching = false;
  }
};

ResumeWatcher::ResumeWatcher(std::function<void()> onResume) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.onResume = std::move(onResume);
  int r = sd_bus_open_system(&d.bus);
  if (r < 0) {
    debug::out("power: no system bus (%s): resume from suspend is not watched\n", std::strerror(-r));
    d.bus = nullptr;
    return;
  }
  r = sd_bus_match_signal(d.bus, &d.slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "PrepareForSleep", &Impl::onSignal, &d);
  d.wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (r < 0 || d.wakeFd < 0) {
    debug::out("power: cannot watch PrepareForSleep: %s\n", std::strerror(r < 0 ? -r : errno));
    return;  // the destructor frees what was made
  }
  d.watching = true;
  try {
    d.thread = std::thread([&d] { d.run(); });
    sync::nameThread(d.thread, "power");
  } catch (const std::exception& e) {
    debug::out("power: cannot start the watcher thread: %s\n", e.what());
    d.watching = false;
  }
}

ResumeWatcher::~ResumeWatcher() {
  Impl& d = *impl_;
  if (d.thread.joinable()) {
    const uint64_t one = 1;
    if (::write(d.wakeFd, &one, sizeof one) < 0) debug::out("power: cannot wake the watcher thread\n");
    d.thread.join();
  }
  if (d.slot) sd_bus_slot_unref(d.slot);
  if (d.bus) sd_bus_flush_close_unref(d.bus);
  if (d.wakeFd >= 0) ::close(d.wakeFd);
}

bool ResumeWatcher::watching() const { return impl_->watching; }

#else  // no sd-bus in this build

struct ResumeWatcher::Impl {};

ResumeWatcher::ResumeWatcher(std::function<void()>) : impl_(std::make_unique<Impl>()) {
  debug::out("power: built without sd-bus: resume from suspend is not watched\n");
}

ResumeWatcher::~ResumeWatcher() = default;

bool ResumeWatcher::watching() const { return false; }

#endif

}  // namespace qv::power
