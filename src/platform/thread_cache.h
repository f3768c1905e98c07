// The threads behind sync::Thread::start, kept for reuse.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace qv::sync {

// The role a thread is named for while it waits for a task.
inline constexpr std::string_view kIdleThreadRole = "idle";

// Runs `fn` on an idle thread, or on a new one that waits for further tasks
// once done (ending when none comes for a while); named for `role` either
// way. false when no thread could be started (fn never runs).
bool startCached(std::function<void()> fn, std::string_view role);
// Ends the idle threads now, and from then on a thread ends with its task:
// for the program's end, so that no idle thread outlives it.
void endIdleThreads();
// Threads waiting for a task right now.
size_t idleThreadCount();

}  // namespace qv::sync
