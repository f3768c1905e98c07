// Which back end shows the user interface: the headless one (no display;
// questions answered by responders or their default, nothing shown) or the
// desktop one on Qt 6 Widgets. The program chooses once at start-up, on the
// thread that then runs the windows; everything else in the window layer
// works the same on either.
#pragma once

#include <cstdint>

namespace qv::ui {

enum class BackendKind { Headless, Qt };

// A desktop is there to show windows on: DISPLAY or WAYLAND_DISPLAY names a
// display that accepts a connection.
bool displayPresent();

// Starts the back end on the calling thread, which becomes the UI thread:
// the desktop one when `desktop` holds and it can start, else the headless
// one (which is also what runs when this is never called). Once per process;
// later calls return the kind already chosen.
BackendKind startBackend(bool desktop);
BackendKind backendKind();
// Ends the desktop back end (its windows, its connection to the display);
// nothing for the headless one. After every window of the UI thread is gone.
void stopBackend();

// How often another thread has woken the UI thread's loop: one wake-up for a
// burst of messages, however many it holds (for tests and diagnostics).
uint64_t wakeUps();

}  // namespace qv::ui
