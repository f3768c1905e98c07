// Waiting on the window layer's thread: the calling thread's messages are
// dispatched while a test waits for what they bring about.
#pragma once

#include <chrono>
#include <thread>

#include "platform/ui.h"

namespace qv::test {

// Dispatches the calling thread's messages until `done` holds or `ms` real
// milliseconds passed; returns its last value.
template <typename Pred>
bool pumpUntil(Pred done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ui::dispatchPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qv::test
