// The domain registration tool: for a name under com, org, gov or edu the
// registry's whois page opens in a new browser window; for any other name
// (country domains, dotted IPv4 addresses) an information window opens and a
// lookup thread of its own asks the registries' whois services and shows the
// answer there. DomainLookups owns those threads: it counts them, stops them
// promptly and joins them at shutdown. The name rules are pure functions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"
#include "platform/ui.h"
#include "proxy/read_all.h"
#include "tools/whois_client.h"

namespace qv::settings {
class Settings;
}

namespace qv::tools {

class InfoWindows;

// The whois page of a name on the registry's web service (the error page's
// whois host setting, control::loadErrorPageSettings).
inline constexpr char kWhoisPageScheme[] = "http://";
inline constexpr char kWhoisPagePath[] = "/cgi-bin/whois/whois/?STRING=%s";

inline constexpr char kInvalidHostStatus[] = "Invalid hostname (%s)";
inline constexpr char kNotReadStatus[] = "Could not read information.";
// The status line once the answer is shown, naming the server that gave it;
// the notes say that it was cut at the limit, or that a referral failed.
inline constexpr char kAnsweredStatus[] = "Information from %s";
inline constexpr char kTruncatedNote[] = "only the first %d bytes";
inline constexpr char kUnansweredNote[] = "%s did not answer";
// The registration-information reply's own status line (at most 127
// characters of it), and the header it follows.
inline constexpr char kInfoLinePrefix[] = "INFO: ";
inline constexpr size_t kInfoLineMax = 127;

// ---- the name rules ----

// What lookupDomain does with a host.
enum class LookupAction { WhoisPage, InfoWindow, Nothing };
struct LookupPlan {
  LookupAction action = LookupAction::Nothing;
  std::string name;  // the name whose whois page opens (WhoisPage)
};
// lookupDomain's steps 1 to 4 (a trailing root dot does not count): no dot:
// the page of "%s.com"; a last label that is not generic: an information
// window; a generic one after fewer than two characters: nothing; else the
// page of the last two labels. A host that is not plain (isPlainHost) gets an
// information window, whose lookup says it is invalid.
LookupPlan planLookup(std::string_view host);

// Four decimal numbers of at most three digits, each up to 255, with three
// dots between them.
bool isDottedIPv4(std::string_view host);

// The registered name the lookup thread asks about (a trailing root dot does
// not count): a dotted IPv4 address whole; else the last two labels (the
// whole host when it has only one dot), the last three when the top-level
// label begins with "uk" in any case. Nothing for a host that is not plain,
// has no dot, or whose last dot is its first character.
std::optional<std::string> registeredName(std::string_view host);

// "http://" + whoisHost + "/cgi-bin/whois/whois/?STRING=" + the name
// (percent-encoded where it is not a plain host's character).
std::string whoisPageUrl(const std::string& whoisHost, const std::string& name);

// The reply's parts as the information window shows them: when it has a
// "Content-type" line (any case), the body begins after that line and the
// line breaks after it, and a body beginning with "INFO: " gives the rest
// of that line (at most 127 characters) as the status line, the body then
// beginning after the line breaks that follow; without one, the whole
// reply is the body.
struct ReplyParts {
  std::optional<std::string> info;
  std::string body;
};
ReplyParts splitReply(std::string_view reply);

// The status line for an answer shown.
std::string answeredStatus(const WhoisAnswer& answer);

// ---- the lookups ----

class DomainLookups {
 public:
  // Opens a URL in the user's browser (browsers::BrowserThread::OpenUrl).
  using OpenUrl = std::function<int(std::string_view url, bool newWindow)>;
  struct Options {
    // The name lookup of the whois servers; empty: net::lookup.
    std::function<std::vector<uint32_t>(const std::string& host)> resolve;
    // How long a whois answer may stay silent (program time).
    uint32_t silenceMs = proxy::kReadAllSilenceMs;
  };

  DomainLookups(settings::Settings& settings, InfoWindows& windows, OpenUrl openUrl, Options options);
  DomainLookups(settings::Settings& settings, InfoWindows& windows, OpenUrl openUrl)
      : DomainLookups(settings, windows, std::move(openUrl), Options()) {}
  // stop(), then joins every lookup (dispatching the calling thread's
  // messages meanwhile, as join does).
  ~DomainLookups();
  DomainLookups(const DomainLookups&) = delete;
  DomainLookups& operator=(const DomainLookups&) = delete;

  // The tool for the host a menu was opened for. UI thread. Nothing once
  // stop() was called.
  void lookupDomain(const std::string& host);

  // Makes every running lookup end promptly (its waits end within a slice)
  // without touching its window again; closes no window itself.
  void stop();
  // Waits up to ms (program time; sync::kInfinite for good) for every lookup
  // to end, handling the calling thread's messages meanwhile (a lookup may
  // be waiting for its window to take a text), and joins those that ended.
  // True when none is left. Call it on the windows' (the UI) thread.
  bool join(uint32_t ms = sync::kInfinite);
  // Lookups whose thread has not ended yet.
  int running() const { return running_.load(); }
  // Lookup threads started so far.
  int started() const { return started_.load(); }

 private:
  struct Worker {
    sync::Thread thread;
    std::atomic<bool> done{false};
  };
  void lookupThread(ui::WindowId w, const WhoisSettings& whois);
  void reap();

  settings::Settings& settings_;
  InfoWindows& windows_;
  OpenUrl openUrl_;
  Options options_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> running_{0};
  std::atomic<int> started_{0};
  std::mutex m_;  // around workers_ and for cv_
  std::condition_variable cv_;
  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace qv::tools
