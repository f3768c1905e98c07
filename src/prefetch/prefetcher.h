// The prefetcher: when the links of a page are chosen and fetched ahead of
// the user (at the end of a fetch, when a browser claims a complete stored
// page, when a stored page is linked again), how deep prefetching goes from
// the user's page, and the hand-over of crawl pages to their crawl. It owns
// the chosen links that wait for a free background slot, so that a page
// with hundreds of them costs no thread or store entry until each one's
// turn; the fetches are the fetcher's, the entries the store's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::proxy {
struct Engine;
enum class BackgroundStart;
}
namespace qv::filter {
class SiteFilters;
}

namespace qv::prefetch {

// The maximum depth of a message-board message page.
inline constexpr uint32_t kMessagePageDepth = 5;
// Redirects a prefetched page may still follow.
inline constexpr uint32_t kPrefetchHops = 1;
// Chosen links that may wait for a background slot at once: a page's every
// link record and its form URL. Past it the least urgent waiting ones go.
inline constexpr size_t kWaitingLinksMax = 513;

// Calls into parts that are not the prefetcher's. Empty members do nothing
// (or answer 0).
struct PrefetchHooks {
  // 1 when the storage key is a message-board message page.
  std::function<int(std::string_view key)> isMessagePage;
  // A crawl's page with response code 200 has ended: its crawl takes the
  // page's links (the writer handle is still open).
  std::function<void(int handle)> ferretFollowLinks;
};

class Prefetcher {
 public:
  Prefetcher(proxy::Engine& engine, filter::SiteFilters& siteFilters, PrefetchHooks hooks = {});
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  PrefetchHooks& hooks() { return hooks_; }

  // Under the store mutex: one selection pass over the resource's page
  // (a handle when `isHandle`, else an entry index). Then a background
  // fetch for every chosen URL that parses, with the resource's
  // ClientHeaders and `depth` as the request depth, as background slots
  // allow: the chosen URLs join the waiting links and the waiting links
  // start while slots are free (startWaiting). Nothing when the resource
  // has no page state. Returns the number of fetches this call started.
  int prefetchLinks(int memfile, bool isHandle, std::string_view url, uint32_t depth);

  // Starts waiting links, most urgent first, while background slots are
  // free; bound to the fetcher's slot-freed hook. The links of a page the
  // user asked for (request depth 0) come first, the newest page's first;
  // then those of prefetched pages, level by level, each level in the order
  // its links were found; every page's links in their own order. One thread
  // starts them at a time: a call while another runs leaves the work to
  // that one. Returns the number of fetches it started.
  int startWaiting();
  // How many chosen links wait for a slot (for the diagnostics and tests).
  size_t waitingLinks();

  // How deep prefetching goes from a page with this key: 5 for a
  // message-board message page, else PrefetchDepth (at least 1).
  uint32_t maxDepth(std::string_view key);

  // The three triggers.
  // A fetch has ended (its writer handle still open).
  void endOfFetch(int handle);
  // A browser was answered from the complete stored entry `index`.
  void claimedComplete(int index);
  // A background request of depth `requestDepth` met the stored entry `index`.
  void linkedAgain(int index, uint32_t requestDepth);

  // Binds the three triggers to the fetcher's hooks (the connection loop's
  // claim hook is bound by its owner, with claimedComplete).
  void attach();

 private:
  struct Pass;  // what one selection pass's fetches share
  struct WaitingLink {
    std::string url;
    std::shared_ptr<const Pass> pass;
  };
  // Puts a pass's chosen links among the waiting ones at their place.
  void enqueue(std::vector<std::string>& chosen, const std::shared_ptr<const Pass>& pass);
  proxy::BackgroundStart start(const WaitingLink& link);

  proxy::Engine& engine_;
  filter::SiteFilters& siteFilters_;
  PrefetchHooks hooks_;
  // A leaf lock: nothing else is taken while it is held.
  std::mutex waitingMutex_;
  std::deque<WaitingLink> waiting_;
  bool starting_ = false;      // a thread is in startWaiting
  bool startAgain_ = false;    // a slot may have come free meanwhile
};

}  // namespace qv::prefetch
