// lookupDomain, the name rules it and its threads follow, and the lookup
// thread: the host copy from its window, the title, the registered name, the
// whois request with its status lines, and the answer shown; the window's
// existence checked before every step, so a closed window is never touched.
#include "tools/domain_lookup.h"

#include <algorithm>
#include <chrono>

#include "common/host_name.h"
#include "common/html_escape.h"
#include "common/string_format.h"
#include "common/text_search.h"
#include "control/error_page.h"
#include "platform/clock.h"
#include "tools/info_window.h"

namespace qv::tools {
namespace {

// Sorts a host by its text alone into a whois web page, an information window or no action, and
// runs one worker thread for each lookup that has a window. lookupDomain follows planLookup; the
// worker reads the host back from the window, narrows it with registeredName, passes it to
// queryWhois and shows what splitReply and answeredStatus make of the reply. The worker list and
// each worker's end are guarded by m_, while stopping_ is polled without it. Shutdown needs stop()
// before join(), and join() has to keep dispatching messages because workers send requests to
// windows.
std::string_view withoutRootDot(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

// The text after the line break(s) that start at `pos` (CR and LF alike).
size_t afterLineBreaks(std::string_view text, size_t pos) {
  while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
  return pos;
}

}  // namespace

// ---- the name rules ----

bool isDottedIPv4(std::string_view host) {
  int parts = 0;
  size_t start = 0;
  for (;;) {
    size_t end = host.find('.', start);
    const std::string_view part = host.substr(start, end == std::string_view::npos ? host.npos : end - start);
    // The three-digit limit also keeps value at 999 or less, so the sum below cannot overflow. An
    // empty part rejects "1..2.3" and a trailing dot.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts == 4;
}

LookupPlan planLookup(std::string_view raw) {
  const std::string_view host = withoutRootDot(raw);
  if (!isPlainHost(host)) return {LookupAction::InfoWindow, {}};
  const size_t last = host.rfind('.');
  if (last == std::string_view::npos) return {LookupAction::WhoisPage, std::string(host) + ".com"};
  const std::string tld(host.substr(last + 1));
  if (!control::isGenericDomain(tld.c_str())) return {LookupAction::InfoWindow, {}};
  // "a.com" has its last dot at index 1 and ends here. Passing this test also keeps last - 1 from
  // wrapping in the next search.
  if (last < 2) return {LookupAction::Nothing, {}};
  const size_t prev = host.rfind('.', last - 1);
  std::string_view name = prev == std::string_view::npos ? host : host.substr(prev + 1);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  return {LookupAction::WhoisPage, std::string(name)};
}

std::optional<std::string> registeredName(std::string_view raw) {
  const std::string_view host = withoutRootDot(raw);
  if (!isPlainHost(host)) return std::nullopt;
  if (isDottedIPv4(host)) return std::string(host);
  const size_t last = host.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  size_t from = host.rfind('.', last - 1);
  if (startsWithNoCase(host.substr(last + 1), "uk") && from != std::string_view::npos)
    from = from == 0 ? std::string_view::npos : host.rfind('.', from - 1);
  return std::string(from == std::string_view::npos ? host : host.substr(from + 1));
}

std::string whoisPageUrl(const std::string& whoisHost, const std::string& name) {
  std::string url = kWhoisPageScheme + whoisHost;
  appendFormat(url, kWhoisPagePath, queryValue(name).c_str());
  return url;
}

ReplyParts splitReply(std::string_view reply) {
  ReplyParts parts;
  const size_t header = findNoCase(reply, "Content-type");
  if (header == npos) {
    parts.body = std::string(reply);
    return parts;
  }
  const size_t eol = reply.find_first_of("\r\n", header);
  // A header line with no line break after it leaves an empty body. For "Content-type: text/html",
  // a blank line, "INFO: ok" and "Text", info becomes "ok" and the body "Text".
  std::string_view body = eol == std::string_view::npos ? std::string_view() : reply.substr(afterLineBreaks(reply, eol));
  if (body.substr(0, sizeof kInfoLinePrefix - 1) == kInfoLinePrefix) {
    // min turns npos into the body's length, so an info line that ends the reply is still taken
    // whole.
    const size_t lineEnd = std::min(body.find_first_of("\r\n"), body.size());
    const std::string_view line = body.substr(sizeof kInfoLinePrefix - 1, lineEnd - (sizeof kInfoLinePrefix - 1));
    // Only the status text is cut to the limit; the body still resumes after the full line.
    parts.info = std::string(line.substr(0, kInfoLineMax));
    body = body.substr(afterLineBreaks(body, lineEnd));
  }
  parts.body = std::string(body);
  return parts;
}

std::string answeredStatus(const WhoisAnswer& answer) {
  std::string status;
  appendFormat(status, kAnsweredStatus, answer.server.c_str());
  std::string notes;
  if (answer.truncated) appendFormat(notes, kTruncatedNote, static_cast<int>(proxy::kReadAllLimit));
  if (!answer.unanswered.empty()) {
    if (!notes.empty()) notes += "; ";
    appendFormat(notes, kUnansweredNote, answer.unanswered.c_str());
  }
  // With both notes the line ends in one bracket, the truncation first and the unanswered server
  // after "; ".
  if (!notes.empty()) status += " (" + notes + ")";
  return status;
}

// ---- the lookups ----

DomainLookups::DomainLookups(settings::Settings& settings, InfoWindows& windows, OpenUrl openUrl, Options options)
    : settings_(settings), windows_(windows), openUrl_(std::move(openUrl)), options_(std::move(options)) {}

DomainLookups::~DomainLookups() {
  // The workers use this object's members, so they are told to end and are joined before any
  // member is destroyed.
  stop();
  join(sync::kInfinite);
}

void DomainLookups::lookupDomain(const std::string& host) {
  if (stopping_.load()) return;
  const LookupPlan plan = planLookup(host);
  switch (plan.action) {
    case LookupAction::Nothing: return;
    case LookupAction::WhoisPage: {
      const std::string url = whoisPageUrl(control::loadErrorPageSettings(settings_).whoisHost, plan.name);
      if (openUrl_) openUrl_(url, true);
      return;
    }
    case LookupAction::InfoWindow: break;
  }
  const ui::WindowId w = windows_.openInfoWindow(host);
  if (w == 0) return;
  // Has to run before m_ is taken below, since reap locks the same non-recursive mutex. Joining
  // ended workers here keeps the list from growing with each lookup.
  reap();
  const WhoisSettings whois = loadWhoisSettings(settings_);
  // Held until the worker is in the list: a thread that finishes at once waits for m_ before
  // setting done, so it cannot report its end while still unlisted.
  std::lock_guard<std::mutex> g(m_);
  auto worker = std::make_unique<Worker>();
  Worker* self = worker.get();
  // Raised before the thread exists, so the thread's own decrement cannot come first and take the
  // count below zero.
  running_.fetch_add(1);
  try {
    self->thread = sync::Thread(
        [this, self, w, whois] {
          lookupThread(w, whois);
          // The last touch of this object by the thread.
          std::lock_guard<std::mutex> done(m_);
          // Set under m_ as part of the last step; from then on reap may join the thread and free
          // this Worker.
          self->done = true;
          running_.fetch_sub(1);
          cv_.notify_all();
        },
        "whois");
  } catch (const std::exception&) {
    running_.fetch_sub(1);  // no thread: the window stays as it opened
    return;
  }
  started_.fetch_add(1);
  workers_.push_back(std::move(worker));
}

void DomainLookups::stop() {
  // Workers see this flag through alive and the stopped hook. The notification below only wakes a
  // thread waiting in join.
  stopping_.store(true);
  std::lock_guard<std::mutex> g(m_);
  cv_.notify_all();
}

void DomainLookups::reap() {
  std::list<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->done) {
        ended.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock, so other users of m_ are not held up. These threads have already
  // released m_ and have nothing left but to return, so the wait is short.
  for (auto& w : ended) w->thread.join();
}

bool DomainLookups::join(uint32_t ms) {
  const uint32_t start = clock::tickCount();
  for (;;) {
    reap();
    {
      std::lock_guard<std::mutex> g(m_);
      if (workers_.empty()) return true;
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. Since the list is checked first, join(0) still returns true when nothing is left.
    if (ms != sync::kInfinite && clock::tickCount() - start >= ms) return false;
    // A lookup may be waiting for its window to take a text.
    ui::dispatchPending();
    std::unique_lock<std::mutex> lk(m_);
    // The short limit brings the loop back to dispatching messages; a longer wait would stall a
    // worker whose request this thread has to handle.
    cv_.wait_for(lk, std::chrono::milliseconds(1));
  }
}

void DomainLookups::lookupThread(ui::WindowId w, const WhoisSettings& whois) {
  // Asked again after each blocking step, because the user may close the window or stop() may be
  // called while a request is under way.
  const auto alive = [this, w] { return !stopping_.load() && ui::isWindow(w); };
  // 1. The window and its host copy.
  if (!alive()) return;
  std::string host;
  if (!infoHost(w, &host) || !alive()) return;
  // 2. The title.
  setInfoTitle(w, host);
  // 3. The registered name.
  const std::optional<std::string> name = registeredName(host);
  if (!name) {
    if (!alive()) return;
    std::string status;
    appendFormat(status, kInvalidHostStatus, host.c_str());
    setInfoStatus(w, status);
    return;
  }
  // 4.-7. The whois request, its steps told in the status line.
  WhoisHooks hooks;
  hooks.status = [&](const std::string& status) {
    if (alive()) setInfoStatus(w, status);
  };
  // Lets queryWhois give up early when the window closes, not just at shutdown.
  hooks.stopped = [&] { return !alive(); };
  hooks.resolve = options_.resolve;
  hooks.silenceMs = options_.silenceMs;
  const WhoisAnswer answer = queryWhois(*name, whois, hooks);
  if (!alive()) return;
  switch (answer.end) {
    case WhoisEnd::Stopped:
    case WhoisEnd::NotConnected:
    case WhoisEnd::NotSent: return;  // the status line keeps its last text
    case WhoisEnd::NotRead: setInfoStatus(w, kNotReadStatus); return;
    case WhoisEnd::Answered: break;
  }
  // 8. The answer.
  const ReplyParts parts = splitReply(answer.text);
  if (!alive()) return;
  // The reply's own info line takes precedence over the status built from the server's name and
  // notes.
  setInfoStatus(w, parts.info ? *parts.info : answeredStatus(answer));
  if (!alive()) return;
  setInfoText(w, parts.body);
}

}  // namespace qv::tools
