// The prefetcher's triggers and depth rule, and the pass that turns a page's
// chosen links into background fetches under the store mutex.
#include "prefetch/prefetcher.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "filter/site_filters.h"
#include "prefetch/link_selection.h"
#include "proxy/engine.h"
#include "proxy/fetcher.h"
#include "proxy/request.h"
#include "proxy/url_parser.h"
#include "settings/settings.h"

namespace qv::prefetch {
namespace {

// What a trigger needs of an entry, read under the store mutex.
struct EntryFacts {
  bool present = false;
  uint32_t prefetch = 0;
  bool crawl = false;
  int32_t respcode = -1;
  std::string key;
};

EntryFacts factsOf(store::ResourceStore& st, int memfile, bool isHandle) {
  EntryFacts f;
  std::lock_guard<sync::RecursiveMutex> g(st.csRMD());
  store::MEMFILE* m = isHandle ? st.entryOfHandle(memfile) : st.entry(memfile);
  if (!m) return f;
  try {
    f.key.assign(m->tag.view());
  } catch (const std::bad_alloc&) {
    return f;
  }
  f.present = true;
  f.prefetch = m->prefetch;
  f.crawl = m->ownedByCrawl();
  f.respcode = m->respcode;
  return f;
}

}  // namespace

Prefetcher::Prefetcher(proxy::Engine& engine, filter::SiteFilters& siteFilters, PrefetchHooks hooks)
    : engine_(engine), siteFilters_(siteFilters), hooks_(std::move(hooks)) {}

uint32_t Prefetcher::maxDepth(std::string_view key) {
  if (hooks_.isMessagePage && hooks_.isMessagePage(key)) return kMessagePageDepth;
  return static_cast<uint32_t>(std::max<int>(engine_.settings.PrefetchDepth.load(), 1));
}

int Prefetcher::prefetchLinks(int memfile, bool isHandle, std::string_view url, uint32_t depth) {
  store::ResourceStore& st = engine_.store;
  std::lock_guard<sync::RecursiveMutex> g(st.csRMD());
  store::MEMFILE* m = isHandle ? st.entryOfHandle(memfile) : st.entry(memfile);
  if (!m || !m->H) return 0;
  std::vector<std::string> chosen;
  std::string referrer;
  store::ClientHeaders headers;
  try {
    choosePrefetchLinks(*m, url, siteFilters_, engine_.settings.prefetch_max.load(), chosen);
    referrer.assign(m->tag.view());
  } catch (const std::bad_alloc&) {
    return 0;
  }
  headers.copyFrom(m->clientHeaders);
  // The entry is not touched again: a started fetch may meet a stored page
  // and prefetch from there, which changes the store.
  int started = 0;
  for (const std::string& link : chosen) {
    auto* record = new (std::nothrow) proxy::REQUEST;
    if (!record) break;
    if (!proxy::parseURL(link, *record)) {
      delete record;
      continue;
    }
    record->depth = depth;
    started += proxy::startBackgroundFetch(engine_, record, &headers, nullptr, referrer.c_str(), kPrefetchHops);
  }
  return started;
}

void Prefetcher::endOfFetch(int handle) {
  EntryFacts f = factsOf(engine_.store, handle, true);
  if (!f.present) return;
  // A crawl's page belongs to its crawl, whatever the prefetch depth: its
  // links are the crawl's to follow.
  if (f.crawl) {
    if (f.respcode == 200 && hooks_.ferretFollowLinks) hooks_.ferretFollowLinks(handle);
    return;
  }
  if (f.prefetch < maxDepth(f.key)) prefetchLinks(handle, true, f.key, f.prefetch);
}

void Prefetcher::claimedComplete(int index) {
  EntryFacts f = factsOf(engine_.store, index, false);
  if (f.present) prefetchLinks(index, false, f.key, 0);
}

void Prefetcher::linkedAgain(int index, uint32_t requestDepth) {
  EntryFacts f = factsOf(engine_.store, index, false);
  if (f.present && requestDepth + 1 < maxDepth(f.key)) prefetchLinks(index, false, f.key, requestDepth + 1);
}

void Prefetcher::attach() {
  engine_.fetchHooks.endOfFetch = [this](int handle, const char*) { endOfFetch(handle); };
  engine_.fetchHooks.linkedAgain = [this](int index, uint32_t depth) { linkedAgain(index, depth); };
}

}  // namespace qv::prefetch
