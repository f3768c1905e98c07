// The browser thread: the one worker that opens pages in the user's browser
// and answers whether a browser runs. Callers on any thread put one request
// at a time into its slot; pages open asynchronously, checks wait for the
// answer. Browsers are reached through the platform's Desktop seam.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <filesystem>
#include <string_view>

#include "browsers/default_browser.h"
#include "platform/browser.h"
#include "platform/registry.h"
#include "platform/sync.h"

namespace qv::browsers {

// The request that asks whether a browser runs; a request beginning with
// kStopPrefix ends the thread.
inline constexpr char kBrowserCheck[] = "BROWSERCHECK";
inline constexpr char kStopPrefix = '*';
inline constexpr size_t kMaxUrl = 259;
// How long a caller waits for the slot before it drops its request.
inline constexpr uint32_t kSlotWaitMs = 10000;

// One open on the desktop, as the thread runs it for each request: ask a
// running browser (unless newWindow), else start `browserPath` with the URL.
// In check mode only whether Netscape or Opera runs is answered (1 or 0) and
// nothing is opened. Returns that answer, 0 otherwise.
int ddeOpen(browser::Desktop& desktop, const std::string& url, const std::string& browserPath, bool checkMode,
            bool newWindow);

class BrowserThread {
 public:
  // `slotWaitMs` is how long callers wait for a busy slot (tests shorten it).
  explicit BrowserThread(registry::Registry& reg, uint32_t slotWaitMs = kSlotWaitMs);
  ~BrowserThread();  // stops and joins the thread when it still runs
  BrowserThread(const BrowserThread&) = delete;
  BrowserThread& operator=(const BrowserThread&) = delete;

  // Creates the slot's state and starts the thread, which first detects the
  // default browser. False when the thread could not be started. Starting a
  // running thread does nothing.
  bool StartBrowserThread();
  // Sends the stop request, waits for the thread to end and joins it. Safe
  // to call when the thread is not running.
  void StopBrowserThread();

  // Opens `url` in the browser (a new window when newWindow is set), from any
  // thread. 1 when the URL is empty or too long (nothing done); for
  // kBrowserCheck the check's answer; 0 otherwise (also when the slot stayed
  // busy for the slot wait and the request was dropped, or the thread is not
  // running). Waits on the UI thread dispatch pending messages.
  int OpenUrl(std::string_view url, bool newWindow = false);
  // Opens a page of the program's own, a file on this machine, as its
  // file:// address (OpenUrl makes Web addresses of everything else); 1 when
  // the file is not there or its address is too long, else 0.
  int OpenLocalPage(const std::filesystem::path& file);
  // The file:// address of a file, every byte outside the unreserved ones
  // and "/" percent-encoded.
  static std::string fileUrl(const std::filesystem::path& file);

  // Non-zero while a Firefox-family browser (Netscape's heir) or Opera runs.
  int IsBrowserRunning();

  bool running() const;
  // The default browser the thread detected when it started ("" before that
  // or when none is registered).
  std::string defaultBrowserPath() const;

 private:
  enum class Placed { Yes, GaveUp, Stopped };
  // Puts a request into the slot; a check gets its ticket in *ticket.
  Placed place(std::string_view text, bool newWindow, uint32_t waitMs, uint64_t* ticket);
  void run();
  bool alive() const;

  registry::Registry& reg_;
  const uint32_t slotWaitMs_;

  // The request slot, guarded by slot_.
  sync::RecursiveMutex slot_;
  char slotUrl_[kMaxUrl + 1] = {};
  bool slotNewWindow_ = false;
  uint64_t slotTicket_ = 0;  // the check in the slot
  uint64_t lastTicket_ = 0;  // the last check put in
  // The newest check answer and the ticket it answered: a checker whose
  // ticket is answered takes result_, whoever reset the event meanwhile.
  std::atomic<int> result_{0};
  std::atomic<uint64_t> answered_{0};

  sync::Event work_{true, false};    // a request waits in the slot
  sync::Event resultEv_{true, false};  // a check has its answer
  sync::Event exitEv_{true, false};  // the thread has ended

  std::atomic<bool> started_{false};
  std::recursive_mutex lifecycle_;  // start and stop (a stop may dispatch messages that stop again)
  sync::Thread thread_;

  mutable std::mutex pathMutex_;
  std::string defaultPath_;
};

}  // namespace qv::browsers
