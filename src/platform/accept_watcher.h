// Accept notifications for the listening socket: a small thread watches the
// socket and, when a connection waits, posts a message (with the socket) to a
// window, so the window's thread accepts it without ever blocking. Like the
// socket layer's own notifications, the next one comes only after the
// window's thread has called rearm() (having accepted).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui.h"

namespace qv::net {

class AcceptWatcher {
 public:
  AcceptWatcher(int socket, ui::WindowId window, uint32_t msg);
  ~AcceptWatcher();  // stops and joins the thread
  AcceptWatcher(const AcceptWatcher&) = delete;
  AcceptWatcher& operator=(const AcceptWatcher&) = delete;

  bool running() const;
  // Allows the next notification.
  void rearm();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::net
