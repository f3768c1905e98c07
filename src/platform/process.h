// Processes: the running one (its executable's path and id), starting other
// programs detached from us, replacing this process by another program, and
// finding, watching and ending processes by id.
#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::process {

std::filesystem::path executablePath();  // resolved /proc/self/exe
std::filesystem::path executableDir();
int currentPid();
// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they were
// closed), so that no socket is ever descriptor 0, which means "none".
void ensureStandardDescriptors();
// The number of threads that the program itself started and that are still
// there: those named with sync::kThreadNamePrefix. Threads of a runtime or a
// library (a sanitizer starts its own when it needs them) and the main
// thread are not counted, so the count is the same under every build.
size_t programThreadCount();
// The same once it is no more than `atMost`, or after `ms` milliseconds
// (real time) at the latest: a thread that has been joined can still be
// listed for a moment while the system reaps it.
size_t settledProgramThreadCount(size_t atMost, uint32_t ms = 2000);

// Starts `exe` with `args` (the arguments after argv[0], which is `exe`
// itself) in a session of its own, with stdin, stdout and stderr on
// /dev/null, default signal handling and none of our descriptors. A name
// without '/' is looked up on PATH. No shell is involved. The child is reaped
// by a watcher when it ends, so it never stays a zombie. Returns its pid, or
// -1 when it could not be started (including an executable that is missing
// or cannot be run).
int start(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Replaces this process by `exe` with `args` (argv[0] is `exe`): the pid stays.
// Signals are unblocked and our descriptors beyond stderr close on the exec.
// Returns only on failure, with false (the process carries on unchanged).
bool replaceWith(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Whether the process exists and has not ended (a zombie has ended).
bool isRunning(int pid);

// Waits up to ms (scaled by the time scale) for the process to end; true when
// it is gone.
bool waitExit(int pid, uint32_t ms);

// Asks the process to end (SIGTERM) and gives it graceMs (scaled) to do so;
// then kills it (SIGKILL) and waits up to one more second. True when it is
// gone; false when it could not be signalled (no such process, not ours) or
// is still there.
inline constexpr uint32_t kTerminateGraceMs = 1000;
bool terminate(int pid, uint32_t graceMs = kTerminateGraceMs);

struct ProcessInfo {
  int pid = 0;
  std::string comm;     // the kernel's name of it (/proc/<pid>/comm, at most 15 chars)
  std::string exeName;  // file name of its executable; empty when unreadable (others' processes, kernel threads)
  unsigned uid = 0;     // real user id
  char state = '?';     // /proc state letter: 'R', 'S', 'Z', ...
};
// Every process visible in /proc, in pid order.
std::vector<ProcessInfo> list();
std::optional<ProcessInfo> info(int pid);
// Full path of a process's executable (empty when unreadable).
std::filesystem::path exePathOf(int pid);

// Runs `exe` with `args` (no shell; stdin and stderr on /dev/null) and returns
// what it wrote on stdout, at most maxBytes. Nothing when it cannot be started,
// exits with a non-zero status or does not finish within timeoutMs (it is
// then killed). Meant for short queries such as a settings tool.
std::optional<std::string> readOutput(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                      uint32_t timeoutMs, size_t maxBytes = 65536);

}  // namespace qv::process
