// The prefetcher: when the links of a page are chosen and fetched ahead of
// the user (at the end of a fetch, when a browser claims a complete stored
// page, when a stored page is linked again), how deep prefetching goes from
// the user's page, and the hand-over of crawl pages to their crawl. Owns no
// table of its own: the fetches are the fetcher's, the entries the store's.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace qv::proxy {
struct Engine;
}
namespace qv::filter {
class SiteFilters;
}

namespace qv::prefetch {

// The maximum depth of a message-board message page.
inline constexpr uint32_t kMessagePageDepth = 5;
// Redirects a prefetched page may still follow.
inline constexpr uint32_t kPrefetchHops = 1;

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
  // (a handle when `isHandle`, else an entry index) and a background fetch
  // for every chosen URL that parses, with the resource's ClientHeaders and
  // `depth` as the request depth. Nothing when the resource has no page
  // state. Returns the number of fetches started.
  int prefetchLinks(int memfile, bool isHandle, std::string_view url, uint32_t depth);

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
  proxy::Engine& engine_;
  filter::SiteFilters& siteFilters_;
  PrefetchHooks hooks_;
};

}  // namespace qv::prefetch
