// The seams between the pieces of the headless user-interface back end: the
// window layer (ui_windows.cpp) reaches windows of other processes through
// the instance layer (ui_instance.cpp), and the instance layer hands requests
// from other processes to the window layer. Not for use outside src/platform/ui_*.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/ui.h"

namespace qv::ui::detail {

// ---- provided by the window layer ----

// Completion of a message sent without waiting: the handler's result, and
// whether a handler ran at all (false when the window or its thread went away).
using SendDone = std::function<void(intptr_t result, bool handled)>;

// Queues a sent message for the window's thread and returns at once; `done`
// runs exactly once, on the thread that handled (or dropped) the message.
// False (and `done` not called) when the window is unknown.
bool sendAsync(WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam, SendDone done);

// Handles the messages other threads have sent to the calling thread, without
// waiting; for waits outside the window layer that must not block senders.
void handleSentMessages();

// What dispatchPending does when no dispatcher is installed.
void dispatchPendingMessages();

// Whether the window is one of the calling thread's (false for a window that
// is gone or of another process).
bool ownedByCallingThread(WindowId w);

// ---- provided by the questions and waits (ui_headless.cpp) ----

// The thread setUiThread marked; a default id while none is.
std::thread::id uiThreadId();

// ---- provided by the instance layer ----

WindowId findRemoteWindow(const std::string& className);
bool remotePost(WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam);
intptr_t remoteSend(WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam);
bool remoteIsWindow(WindowId w);
int remoteProcessId(WindowId w);
std::string remoteClass(WindowId w);
// Takes the window off the instance folder when it is published there.
void unpublish(WindowId w);

}  // namespace qv::ui::detail
