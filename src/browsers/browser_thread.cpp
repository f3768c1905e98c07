// The browser thread and its request slot. One slot, one request at a time:
// a caller waits until the slot is free (at most the slot wait), puts its
// request there and wakes the thread; a check also waits for its answer.
// The conversations with browsers are the desktop seam's calls, made only
// from this thread.
#include "browsers/browser_thread.h"

#include <chrono>
#include <exception>
#include <thread>

#include "browsers/default_browser.h"
#include "common/fixed_text.h"
#include "common/html_entities.h"
#include "common/text_search.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/ui.h"

namespace qv::browsers {
namespace {

constexpr char kHttpScheme[] = "http://";
constexpr char kMailtoScheme[] = "mailto:";
// How often the connection to a just-started browser is tried.
constexpr int kLaunchConnectAttempts = 5;
// The longest single lock attempt while waiting for the slot, so that a
// thread that ends meanwhile is noticed.
constexpr uint32_t kSlotStepMs = 50;

}  // namespace

int ddeOpen(browser::Desktop& desktop, const std::string& url, const std::string& browserPath, bool checkMode,
            bool newWindow) {
  // Who answers: Netscape's heirs first, then (not for a check) the
  // Chromium family, then Opera. A new window never goes to a running one.
  std::string service;
  if (!newWindow) {
    if (desktop.serviceRunning(browser::kServiceNetscape))
      service = browser::kServiceNetscape;
    else if (!checkMode && desktop.serviceRunning(browser::kServiceExplorer))
      service = browser::kServiceExplorer;
    else if (desktop.serviceRunning(browser::kServiceOpera))
      service = browser::kServiceOpera;
  }
  if (checkMode) return service.empty() ? 0 : 1;

  if (!service.empty()) {
    desktop.openUrl(service, url);
    // activate() finds the browser again before raising it, as a second
    // conversation would have to be opened first.
    desktop.activate(service);
    return 0;
  }

  // Nobody answered (or a new window is wanted): start the default browser
  // with the URL on its command line. A start that fails shows nothing.
  const std::string commandLine = "\"" + browserPath + "\" " + url;
  if (!desktop.launch(commandLine)) return 0;
  if (!newWindow) {
    // The page is already on the command line: the started browser is only
    // looked for, never asked anything.
    const std::string launched = browser::serviceNameOf(browserPath);
    for (int i = 0; i < kLaunchConnectAttempts; ++i)
      if (desktop.serviceRunning(launched)) break;
  }
  return 0;
}

BrowserThread::BrowserThread(registry::Registry& reg, uint32_t slotWaitMs) : reg_(reg), slotWaitMs_(slotWaitMs) {}

BrowserThread::~BrowserThread() { StopBrowserThread(); }

bool BrowserThread::alive() const { return started_.load() && !exitEv_.isSet(); }

bool BrowserThread::running() const { return alive(); }

std::string BrowserThread::defaultBrowserPath() const {
  std::lock_guard<std::mutex> g(pathMutex_);
  return defaultPath_;
}

bool BrowserThread::StartBrowserThread() {
  std::lock_guard<std::recursive_mutex> g(lifecycle_);
  if (started_) {
    if (!exitEv_.isSet()) return true;
    thread_.join();  // ended by a stop request of some caller
    started_ = false;
  }
  slot_.lock();
  work_.reset();
  resultEv_.reset();
  exitEv_.reset();
  slotUrl_[0] = '\0';
  answered_ = lastTicket_;  // nothing older is waited for any more
  started_ = true;
  slot_.unlock();
  thread_ = sync::Thread([this] { run(); }, "launcher");
  if (!thread_.joinable()) {
    started_ = false;
    return false;
  }
  return true;
}

void BrowserThread::StopBrowserThread() {
  std::lock_guard<std::recursive_mutex> g(lifecycle_);
  if (!started_) return;
  // The stop request waits for the slot as long as it takes: the thread has
  // to end before it can be joined, and each request it serves is short.
  const char stop[] = {kStopPrefix, '\0'};
  if (place(stop, false, sync::kInfinite, nullptr) == Placed::Yes)
    ui::waitFor([this](uint32_t slice) { return exitEv_.wait(slice); }, sync::kInfinite);
  thread_.join();
  started_ = false;
}

BrowserThread::Placed BrowserThread::place(std::string_view text, bool newWindow, uint32_t waitMs,
                                           uint64_t* ticket) {
  Placed outcome = Placed::GaveUp;
  // Obtained: the slot mutex is held and no request waits in the slot.
  auto tryPlace = [&](uint32_t sliceMs) -> bool {
    const uint32_t begin = clock::tickCount();
    for (;;) {
      if (!alive()) {
        outcome = Placed::Stopped;
        return true;
      }
      uint32_t step = kSlotStepMs;
      if (sliceMs != sync::kInfinite) {
        const uint32_t elapsed = clock::tickCount() - begin;
        step = elapsed >= sliceMs ? 0 : std::min(step, sliceMs - elapsed);
      }
      bool pending = false;
      if (slot_.lock(step)) {
        if (!work_.isSet()) {
          outcome = Placed::Yes;
          return true;
        }
        // The previous request was put there but not yet taken up.
        slot_.unlock();
        pending = true;
      }
      if (sliceMs != sync::kInfinite && clock::tickCount() - begin >= sliceMs) return false;
      if (pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  ui::waitFor(tryPlace, waitMs);
  if (outcome != Placed::Yes) return outcome;

  copyText(slotUrl_, text);
  slotNewWindow_ = newWindow;
  if (ticket) {
    *ticket = slotTicket_ = ++lastTicket_;
    resultEv_.reset();  // an answer nobody collected is stale
  }
  work_.set();
  slot_.unlock();
  return Placed::Yes;
}

std::string BrowserThread::fileUrl(const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : std::filesystem::absolute(file).string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

int BrowserThread::OpenLocalPage(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return 1;
  const std::string url = fileUrl(file);
  if (url.size() > kMaxUrl) return 1;
  place(url, false, slotWaitMs_, nullptr);
  return 0;
}

int BrowserThread::OpenUrl(std::string_view url, bool newWindow) {
  if (url.empty() || url.size() > kMaxUrl) return 1;
  const bool check = url == kBrowserCheck;
  const bool stop = url.front() == kStopPrefix;

  std::string text(url);
  if (!check && !stop) {
    char buf[kMaxUrl + 1];
    copyText(buf, url);
    text.assign(buf, decodeEntities(buf, sizeof buf));
    if (!startsWithNoCase(text, kHttpScheme) && !startsWithNoCase(text, kMailtoScheme)) text = kHttpScheme + text;
    // The slot holds kMaxUrl characters; a URL that outgrows it with its
    // scheme is refused like any other that is too long, never cut.
    if (text.size() > kMaxUrl) return 1;
  }

  uint64_t ticket = 0;
  if (place(text, newWindow, slotWaitMs_, check ? &ticket : nullptr) != Placed::Yes) return 0;
  if (stop) {
    ui::waitFor([this](uint32_t slice) { return exitEv_.wait(slice); }, sync::kInfinite);
    return 0;
  }
  if (!check) return 0;
  // Several checkers may wait at once and each resets the event when it has
  // its answer, so the event only wakes us: our ticket being answered is
  // what counts, and no single wait is long enough to miss it for good.
  ui::waitFor([this, ticket](uint32_t slice) {
    const uint32_t begin = clock::tickCount();
    for (;;) {
      if (answered_.load() >= ticket || !alive()) return true;
      uint32_t step = kSlotStepMs;
      if (slice != sync::kInfinite) {
        const uint32_t elapsed = clock::tickCount() - begin;
        if (elapsed >= slice) return false;
        step = std::min(step, slice - elapsed);
      }
      resultEv_.wait(step);
    }
  }, sync::kInfinite);
  const int answer = answered_.load() >= ticket ? result_.load() : 0;
  resultEv_.reset();
  return answer;
}

int BrowserThread::IsBrowserRunning() {
  // When nothing answers, Windows browsers of old left Netscape windows
  // (title "netscape", class "afx:") whose processes had to be ended here.
  // No browser on a Linux desktop makes such windows, so there is nothing to
  // end and the answer is returned as it is.
  return OpenUrl(kBrowserCheck, false);
}

void BrowserThread::run() {
  std::string path;
  DetectDefaultBrowser(reg_, path);
  {
    std::lock_guard<std::mutex> g(pathMutex_);
    defaultPath_ = path;
  }
  for (;;) {
    work_.wait();
    slot_.lock();
    if (slotUrl_[0] == kStopPrefix) break;
    try {
      const std::string url = slotUrl_;
      if (url == kBrowserCheck) {
        result_ = ddeOpen(browser::desktop(), url, path, true, slotNewWindow_);
        answered_ = slotTicket_;
        resultEv_.set();
      } else {
        ddeOpen(browser::desktop(), url, path, false, slotNewWindow_);
      }
    } catch (const std::exception& e) {
      // Out of memory while building a command: the request is dropped. A
      // waiting check gets "nothing runs" rather than waiting for ever.
      debug::out("browser thread: request dropped: %s\n", e.what());
      if (std::string_view(slotUrl_) == kBrowserCheck) {
        result_ = 0;
        answered_ = slotTicket_;
        resultEv_.set();
      }
    }
    work_.reset();
    slot_.unlock();
  }
  slot_.unlock();
  exitEv_.set();
}

}  // namespace qv::browsers
