// Shutdown after the message loop, strictly in order: the listener and the
// transfers first, then the user interface and the visited-sites list, the
// main window and the browser thread, and last the hand-over (restart).

#include "platform/debug.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/thread_cache.h"
#include "shell/program.h"

namespace qv {
std::vector<std::string> Program::restartArguments() const {
  // The same program again without switches, in the same home.
  std::vector<std::string> args;
  if (home.root()) args = {"--home", home.root()->string()};
  if (options.headless) args.push_back("--headless");
  return args;
}

int Program::shutDown() {
  // 1-2. The listener closes and the transfers are stopped; when threads are
  // still alive after that, nothing more is released and the process ends.
  if (!network.shutDown()) {
    debug::out("shutdown: %d worker threads still running\n", network.gWorkerThreads.load());
    workersLeftRunning = true;
    return 0;
  }

  debug::out("shutdown: %d entries, %d handles, %d progress records, %d workers left\n", engine.store.entriesInUse(),
             engine.store.handlesInUse(), engine.progress.inUse(), network.gWorkerThreads.load());

  // 3. The user interface's watchers.
  resumeWatcher_.reset();
  stopWatcher_.reset();

  // 4. The visited-sites list, and the settings whose counters change
  // without a save of their own (the seconds saved by prefetching).
  history.SaveHistory();
  settings.SaveSettings();

  // 5. The main window and the browser thread.
  if (mainWindow) ui::destroyWindow(mainWindow);
  mainWindow = 0;
  browserThread.StopBrowserThread();
  // 6. The page-flags store and the ad verdict cache.
  pageFlags.savePageFlagsStore();
  adFilter.endAdCache();
  // Only the program's own threads count, so that a runtime's (a
  // sanitizer's, say) never shows up here; those kept for reuse end first.
  sync::endIdleThreads();
  debug::out("shutdown: %d thread(s) left beyond those at start\n",
             static_cast<int>(process::settledProgramThreadCount(threadsAtStart_)) -
                 static_cast<int>(threadsAtStart_));

  // 7. Hand-over.
  if (restartRequested) {
    auto exe = process::executablePath();
    auto args = restartArguments();
    if (replaceProcess) replaceProcess(exe, args);
    else process::replaceWith(exe, args);
  }
  return 0;
}

}  // namespace qv
