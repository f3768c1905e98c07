// The site-list player: opens the sites of a text file in the browser one
// after another, each once the page before it has said that it finished
// loading (or three minutes later). Pages ask for that notice while a run is
// active; one run at most, from its first start to the program's end.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/sync.h"

namespace qv::shell {

inline constexpr char kSiteListTitle[] = "Find your Site List";
inline constexpr char kSiteListFilter[] = "Text Files (*.txt)";
inline constexpr char kSiteListPattern[] = "*.txt";
// The option that asks a page for its page-loaded notice.
inline constexpr char kPageLoadOption[] = "?_qvopt_0_n_";
// How long a site waits for the page before it: 1800 waits of 100 ms.
inline constexpr int kPageLoadWaits = 1800;
inline constexpr uint32_t kPageLoadWaitMs = 100;
inline constexpr uint32_t kBetweenSitesMs = 1000;

// The address a word of the list becomes ("" for an empty word).
std::string siteListUrl(std::string_view word);

class SiteListPlayer {
 public:
  struct Hooks {
    // Asks the user for the list (UI thread); nothing when they cancelled.
    std::function<std::optional<std::filesystem::path>()> chooseList;
    // Opens a site in the browser (the player's thread).
    std::function<void(const std::string& url)> openUrl;
    // The page-loaded event is made: page notices are to set it.
    std::function<void(sync::Event*)> eventMade;
  };
  // `waitSliceMs` is one of the kPageLoadWaits waits for a page (tests
  // shorten it to see the give-up).
  explicit SiteListPlayer(Hooks hooks = {}, uint32_t waitSliceMs = kPageLoadWaitMs);
  ~SiteListPlayer();  // ends a run and joins its thread
  SiteListPlayer(const SiteListPlayer&) = delete;
  SiteListPlayer& operator=(const SiteListPlayer&) = delete;

  Hooks& hooks() { return hooks_; }

  // "Open a SiteList" (UI thread): during a run the player goes on to its
  // next site at once; otherwise the user is asked for the list and, when
  // it opens, the run starts on a thread of its own.
  void PlaySiteList();
  // The site-list run flag: set from a run's start on.
  bool running() const { return running_.load(); }
  // The page-loaded event; null before the first run.
  sync::Event* pageLoadedEvent() { return event_.get(); }
  // Ends the run's thread (shutdown); the flag stays as it was.
  void stop();

 private:
  void run(std::ifstream list);
  bool pause(uint32_t ms);  // false once stop() was called

  Hooks hooks_;
  uint32_t waitSliceMs_;
  std::unique_ptr<sync::Event> event_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::mutex threadMutex_;
  std::thread thread_;
};

}  // namespace qv::shell
