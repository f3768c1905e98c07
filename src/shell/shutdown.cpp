// Shutdown after the message loop, strictly in order: the listener and the
// transfers first, then the user interface and the visited-sites list, the
// main window and the browser thread, and last the hand-over (restart).
// Every wait shares the one time limit the network's shutdown starts; what
// did not end within it, or did not save, makes the exit code and one line
// on stderr.

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/thread_cache.h"
#include "shell/commands.h"
#include "shell/program.h"

namespace qv {
namespace {

// The longest wait for ended threads to leave the system's list, for the
// count of threads left.
constexpr uint32_t kThreadSettleMs = 2000;
// How long the domain lookups get to end once told to (their waits end
// within a slice).
constexpr uint32_t kToolsJoinMs = 5000;

// What a shutdown could not finish.
struct Leftovers {
  int workers = 0;  // connection and fetcher threads
  int tunnels = 0;
  int lookups = 0;
  int domainLookups = 0;  // the domain registration tool's
  std::vector<std::string> unsaved;

  bool anyThreads() const { return workers > 0 || tunnels > 0 || lookups > 0 || domainLookups > 0; }

  // 0 when nothing was left; else the line on stderr and the exit code.
  int report() const {
    std::vector<std::string> parts;
    if (workers > 0) parts.push_back(std::to_string(workers) + " worker thread(s) running");
    if (tunnels > 0) parts.push_back(std::to_string(tunnels) + " tunnel thread(s) running");
    if (lookups > 0) parts.push_back(std::to_string(lookups) + " name lookup(s) running");
    if (domainLookups > 0) parts.push_back(std::to_string(domainLookups) + " domain lookup(s) running");
    for (const std::string& what : unsaved) parts.push_back(what + " unsaved");
    if (parts.empty()) return 0;
    std::string line = "quorvanta: shutdown left ";
    for (size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
    std::fprintf(stderr, "%s\n", line.c_str());
    return kIncompleteShutdownExit;
  }
};

// Whether a save succeeded; one that reports nothing counts as done.
template <typename Save>
bool saved(Save save) {
  if constexpr (std::is_void_v<std::invoke_result_t<Save>>) {
    save();
    return true;
  } else {
    return static_cast<bool>(save());
  }
}

}  // namespace

std::vector<std::string> Program::restartArguments() const {
  // The same program again without switches, in the same home.
  std::vector<std::string> args;
  if (home.root()) args = {"--home", home.root()->string()};
  if (options.headless) args.push_back("--headless");
  return args;
}

int Program::shutDown() {
  Leftovers left;
  // 1-2. The listener closes, the transfers are stopped and the workers
  // waited for; the engine is released only when every worker ended.
  if (network.shutDown()) {
    debug::out("shutdown: %d entries, %d handles, %d progress records, %d workers left\n", engine.store.entriesInUse(),
               engine.store.handlesInUse(), engine.progress.inUse(), network.gWorkerThreads.load());
  } else {
    left.workers = network.gWorkerThreads.load();
    debug::out("shutdown: %d worker threads still running\n", left.workers);
  }
  // Tunnels and name lookups were told to stop and waited for with the
  // engine's release; those still running now are left.
  left.tunnels = browserService.tunnels.live();
  left.lookups = engine.origin.resolver().liveLookups();
  // Threads left use the engine: it is not released, and the process ends
  // without destroying it. What the steps below read or end (the settings,
  // the visited-sites list, the page flags, the windows, the browser thread
  // and the ad verdict cache) outlives the engine and is guarded by its own
  // lock, which those threads take too; so every step still runs.
  threadsLeftRunning = left.anyThreads();

  // 3. The user interface's watchers, the tick and the tray icon.
  resumeWatcher_.reset();
  stopWatcher_.reset();
  if (mainWindow) ui::killTimer(mainWindow, shell::TIMER_RECOUNT);
  bars.destroy();
  floatWindow = 0;
  toolbar.setSearchBox(nullptr);
  toolbar.destroy();
  // The network tools and lookups end their threads; their windows go.
  networkTools.stop();
  domainLookups.stop();
  if (!domainLookups.join(kToolsJoinMs)) left.domainLookups = domainLookups.running();
  infoWindows.closeAll();
  tray.RemoveTrayIcon();
  dropPopup.reset();
  // The site-list player opens pages through the browser thread, which ends
  // below; page notices no longer reach its event.
  siteList.stop();
  commands.setPageLoadedEvent(nullptr);

  // 4. The visited-sites list, and the settings whose counters change
  // without a save of their own (the seconds saved by prefetching).
  if (!saved([this] { return history.SaveHistory(); })) left.unsaved.push_back("history.dat");
  if (!saved([this] { return settings.SaveSettings(); })) left.unsaved.push_back("the settings");

  // 5. The About window, the main window and the browser thread.
  about.close();
  blockFilter.hide();
  if (mainWindow) ui::destroyWindow(mainWindow);
  mainWindow = 0;
  browserThread.StopBrowserThread();
  // 6. The page-flags store and the ad verdict cache.
  if (!saved([this] { return pageFlags.savePageFlagsStore(); })) left.unsaved.push_back("the page flags");
  adFilter.endAdCache();
  // Everything saved into the registry reaches its files now, not with the
  // writer's next round: the process may end or be replaced right after.
  if (!registry.flush()) left.unsaved.push_back("the settings");
  // Only the program's own threads count, so that a runtime's (a
  // sanitizer's, say) never shows up here; those kept for reuse end first.
  // Ended threads get what is left of the time limit to leave the list.
  sync::endIdleThreads();
  const uint32_t settleMs = left.anyThreads() ? 0 : std::min(kThreadSettleMs, clock::scaledMs(network.shutdownMsLeft()));
  debug::out("shutdown: %d thread(s) left beyond those at start\n",
             static_cast<int>(process::settledProgramThreadCount(threadsAtStart_, settleMs)) -
                 static_cast<int>(threadsAtStart_));
  const int exitCode = left.report();

  // 7. Hand-over: a restart replaces the process, threads left or not.
  if (restartRequested) {
    auto exe = process::executablePath();
    auto args = restartArguments();
    if (replaceProcess) replaceProcess(exe, args);
    else process::replaceWith(exe, args);
  }
  return exitCode;
}

}  // namespace qv
