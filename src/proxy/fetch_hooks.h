// What the fetcher calls in other subsystems (activity log, prefetcher, error
// page, site map, Web Tools list, clock adjuster) and the fetcher's own state
// per engine: the background-fetch slots and the daily check. Every empty
// hook does nothing, so the fetcher works before the parts it calls exist.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/sync.h"
#include "proxy/progress.h"

namespace qv::filter {
struct PAGESTATE;  // the page scanner's per-page record
}

namespace qv::proxy {

// The events a fetch reports through logTransfer; each is also the
// completion status the activity log records for it.
enum : int {
  FETCH_EV_SENDING = 1,
  FETCH_EV_SENT = 2,
  FETCH_EV_SOCKET = 4,
  FETCH_EV_END = 8,
  FETCH_EV_DONE = 128,  // the last event of every fetch
  FETCH_EV_SELECT_ERROR = 256,
  FETCH_EV_DISCARDED = 512,
  FETCH_EV_SERVER_CLOSED = 1024,
  FETCH_EV_STORE_REFUSED = 2048,
  FETCH_EV_RECV_ERROR = 4096,
  FETCH_EV_CONNECT_FAILED = 8192,
  FETCH_EV_NO_MEMORY = 16384,
};

// Running background fetches (depth not 0) under the fetch-slot section.
// `waiting` counts fetcher threads waiting for a slot; `peak` is the most
// that ever ran at once. Both are also for the diagnostics and tests.
struct FetchSlots {
  sync::CriticalSection cs;
  int running = 0;
  int waiting = 0;
  int peak = 0;
  // Counts one more fetch in when fewer than `limit` run, and no thread is
  // waiting for a slot (that one is owed the next free slot); else false.
  bool tryTake(int limit) {
    std::lock_guard<sync::CriticalSection> g(cs);
    if (running + waiting >= limit) return false;
    running += 1;
    if (running > peak) peak = running;
    return true;
  }
  int snapshotRunning() {
    std::lock_guard<sync::CriticalSection> g(cs);
    return running;
  }
  int snapshotWaiting() {
    std::lock_guard<sync::CriticalSection> g(cs);
    return waiting;
  }
  int snapshotPeak() {
    std::lock_guard<sync::CriticalSection> g(cs);
    return peak;
  }
};

// The once-a-day check run when a fetch receives its first data: a count of
// fetches since the last daily reset (up to 1000) and that reset's time, kept
// in memory only. The user interface's creation sets `lastReset` to now.
struct DailyCheck {
  std::mutex m;
  int counter = 0;
  time_t lastReset = 0;  // 0 until the program (or a test) sets it
  void markReset(time_t now) {
    std::lock_guard<std::mutex> g(m);
    lastReset = now;
  }
};

struct FetchHooks {
  // The activity log's record of a fetch's events (handle, event).
  std::function<void(int handle, int event)> logTransfer;
  // End of a fetch: the prefetcher chooses the page's links, or hands the
  // page to its crawl. Runs while the writer handle is still open.
  std::function<void(int handle, const char* host)> endOfFetch;
  // Answers a failed connection with the explanatory page (appends it and
  // finishes the entry). Empty: the entry is finished as it is.
  std::function<void(int handle, PROGRESS* progress)> writeErrorPage;
  // A background fetch found its page already stored at `index`: the
  // prefetcher may go one level deeper from there.
  std::function<void(int index, uint32_t referrerDepth)> linkedAgain;
  // A background slot may have come free (a fetch left its slot, or a
  // thread stopped waiting for one): the prefetcher starts the links it
  // keeps waiting. Runs on the thread that freed it, which may hold the
  // store mutex (a start that failed inside a store hook).
  std::function<void()> backgroundSlotFreed;
  // A background fetch started: the site map marks the page's nodes, the Web
  // Tools window lists the entry.
  std::function<void(std::string_view key)> markPrefetched;
  // A prefetch request has gone out (the tray icon flashes).
  std::function<void()> prefetchSent;
  std::function<void(std::string_view key, int index)> addPrefetchEntry;
  // The day's transfer rate window (`gTotalTime`) is reset with gTotalBytes.
  std::function<void()> resetRateWindow;
  // Starts the clock adjuster; does nothing until it exists.
  std::function<void()> startClockAdjuster;
  // The page scanner's state for a page stored under `key`, made before the
  // hold that processes the page's headers, and the freeing of one no page
  // took (PageScanner::makePageState, dropPageState).
  std::function<filter::PAGESTATE*(std::string_view key)> makePageState;
  std::function<void(filter::PAGESTATE*)> dropPageState;
  // Whether the resource under `key`, fetched for a browser with this user
  // agent, is an ad by its address: 1 or 0, -1 when the ad test would not
  // ask (AdFilter::adVerdictBefore). Asked before the hold that processes
  // its headers, where the test then takes the answer.
  std::function<int(std::string_view key, std::string_view userAgent)> adVerdict;

  FetchSlots slots;
  DailyCheck daily;
};

}  // namespace qv::proxy
