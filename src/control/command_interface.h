// The pseudo-host command interface: requests that the proxy answers itself
// instead of fetching them (placeholder pictures and redirects at the vendor
// host, the page scripts' commands on the pseudo-host, the crawler's pages,
// the reconfigure request). Owns the values those commands leave for other
// parts: the tools target host, the live-trace values and the frame count.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/relaxed.h"
#include "control/command_key.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "store/memfile.h"

namespace qv::settings {
class Settings;
}
namespace qv::store {
class ResourceStore;
}
namespace qv::filter {
class PlaceholderGenerator;
}
namespace qv::proxy {
struct REQUEST;
}

namespace qv::control {

// The host the injected page scripts talk to; it only has to occur in a host.
inline constexpr char kPseudoHost[] = "---quorvanta---";
// The host of the crawler's result pages. Those requests are recognised by
// their option marker alone; the name contains the pseudo-host so that the
// header logs pass them over like every other request of the program's own.
inline constexpr char kFerretHost[] = "ferret.---quorvanta---";

inline constexpr size_t kToolsHostSize = 1024;   // up to 1023 characters
inline constexpr size_t kLiveTraceTextSize = 129; // up to 128 characters
inline constexpr size_t kLiveTraceNumberMax = 32;
inline constexpr size_t kReconfigureValueMax = 256;
inline constexpr uint32_t kCommandHops = 3;

// Menu commands of the resource-bar window that run a tool on the tools
// target host, and the toolbar's ignore-list messages.
inline constexpr uint32_t IDM_PING = 40018;
inline constexpr uint32_t IDM_TRACEROUTE = 40019;
inline constexpr uint32_t IDM_DOMAIN_REGISTRATION = 40020;
inline constexpr uint32_t MSG_IGNORE_LIST_FILLED = 3000;
inline constexpr uint32_t MSG_IGNORE_LIST_EMPTIED = 3001;
inline constexpr uintptr_t IDB_IGNORE_LIST = 51008;

// Calls into parts the commands reach. Each empty member does nothing (or
// gives the neutral answer named).
struct CommandHooks {
  // Points every browser at the proxy or away from it.
  std::function<void(bool active)> setProxyActive;
  // Opens a URL in the user's browser.
  std::function<void(std::string_view url)> openUrl;
  // Starts the crawl with this option number for the request.
  std::function<void(proxy::REQUEST& request, const store::ClientHeaders& ch, std::string_view host,
                     uint32_t optionNumber)>
      startFerret;
  // The whole answer (status line, headers, page) of the crawl's result page
  // in mode 0 (progress) or 1 (cancel). Empty: the invalid-request page.
  std::function<std::string(uint32_t optionNumber, int mode)> ferretPage;
  // The message-board ignore list (empty: no user is on it).
  std::function<bool(std::string_view user)> isIgnored;
  std::function<void(std::string_view user)> unignoreUser;
  std::function<bool()> ignoreListEmpty;  // empty: true
  std::function<void(std::string_view profileAddress, std::string_view page)> ignoreFromLink;
  // A message to the toolbar window (wParam given, lParam 0).
  std::function<void(uint32_t msg, uintptr_t wParam)> notifyToolbar;
  // A menu command to the resource-bar window.
  std::function<void(uint32_t command)> resourceBarCommand;
};

class CommandInterface {
 public:
  CommandInterface(settings::Settings& settings, store::ResourceStore& store, filter::PlaceholderGenerator& placeholders,
                   CommandHooks hooks = {});
  CommandInterface(const CommandInterface&) = delete;
  CommandInterface& operator=(const CommandInterface&) = delete;

  CommandHooks& hooks() { return hooks_; }
  // The key the program's own command addresses carry; the commands that
  // change something are refused without it.
  const CommandKey& key() const { return key_; }

  // Answers the request when it is one of the program's own: 1 when it did
  // (one hold of `csRMD` released, the REQUEST released and the pointer
  // cleared, the reader in copy.handle unless no answer could be stored),
  // 0 when it is not a command (nothing changed). Called with `csRMD` held
  // twice.
  int handleCommand(proxy::REQUEST*& request, std::string_view key, net::Socket s, proxy::REQUEST& copy,
                    const store::ClientHeaders& clientHeaders, uint8_t optionFlags, uint32_t optionNumber);

  // ---- values the commands leave for other parts ----
  std::string toolsTargetHost() const;
  int32_t liveTraceNumber(int which) const { return which == 0 ? liveNumber_[0].load() : liveNumber_[1].load(); }
  std::string liveTraceText(int which) const;
  int32_t expectedFrames() const { return expectedFrames_; }
  int32_t receivedFrames() const { return receivedFrames_; }
  // The page-loaded event of the site-list player, nullptr while none runs.
  void setPageLoadedEvent(sync::Event* event) { pageLoaded_.store(event); }

 private:
  class Answer;
  void reconfigure(std::string_view path);
  void placeholderPicture(Answer& answer, std::string_view path);
  void ignoreListCommand(std::string_view path);
  void programCommand(std::string_view path);
  void liveTrace(std::string_view args);
  void frameLoaded(std::string_view args);
  void pageLoaded();

  settings::Settings& settings_;
  store::ResourceStore& store_;
  filter::PlaceholderGenerator& placeholders_;
  CommandHooks hooks_;
  CommandKey key_;

  mutable std::mutex textLock_;  // the texts below, read by the user-interface thread
  char toolsHost_[kToolsHostSize] = {};
  char liveText_[2][kLiveTraceTextSize] = {};
  Relaxed<int32_t> liveNumber_[2];
  // Written only by commands, which run inside `csRMD`.
  Relaxed<int32_t> expectedFrames_{-1};
  Relaxed<int32_t> receivedFrames_{0};
  std::atomic<sync::Event*> pageLoaded_{nullptr};
};

}  // namespace qv::control
