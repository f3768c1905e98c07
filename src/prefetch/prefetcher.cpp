// The prefetcher's triggers and depth rule, the pass that chooses a page's
// links under the store mutex, and the waiting links that become background
// fetches as slots come free.
#include "prefetch/prefetcher.h"

#include <algorithm>
#include <iterator>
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

struct Prefetcher::Pass {
  store::ClientHeaders headers;  // of the page the links were found on
  std::string referrer;          // that page's key
  uint32_t depth = 0;            // the request depth of its fetches
};

namespace {

// What a trigger needs of an entry, read under the store mutex.
struct EntryFacts {
  bool present = false;
  uint32_t prefetch = 0;
  bool crawl = false;
  int32_t respcode = -1;
  bool page = false;  // a page state with links to choose from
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
  f.page = m->H != nullptr;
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
  std::vector<std::string> chosen;
  std::shared_ptr<Pass> pass;
  PageLinks page;
  {
    // Only the copy is made under the store mutex; the choice, which looks
    // at every link, runs without it.
    store::ResourceStore& st = engine_.store;
    std::lock_guard<sync::RecursiveMutex> g(st.csRMD());
    store::MEMFILE* m = isHandle ? st.entryOfHandle(memfile) : st.entry(memfile);
    if (!m || !m->H) return 0;
    // A page still arriving may be under its writer's scan.
    std::lock_guard<std::mutex> scanning(m->scanLock);
    try {
      pass = std::make_shared<Pass>();
      if (!copyPageLinks(*m, page)) return 0;
      pass->referrer.assign(m->tag.view());
    } catch (const std::bad_alloc&) {
      return 0;
    }
    pass->headers.copyFrom(m->clientHeaders);
    pass->depth = depth;
  }
  choosePrefetchLinks(page, url, siteFilters_, engine_.settings.prefetch_max.load(), chosen);
  // The entry is not touched again: a started fetch may meet a stored page
  // and prefetch from there, which changes the store.
  if (chosen.empty()) return 0;
  enqueue(chosen, pass);
  return startWaiting();
}

void Prefetcher::enqueue(std::vector<std::string>& chosen, const std::shared_ptr<const Pass>& pass) {
  std::vector<WaitingLink> links;
  try {
    links.reserve(chosen.size());
    for (std::string& url : chosen) links.push_back(WaitingLink{std::move(url), pass});
    std::lock_guard<std::mutex> g(waitingMutex_);
    // A page the user asked for goes before every waiting link: it is the
    // one being looked at. The links of a prefetched page go after those
    // of its depth, so that each level keeps the order it was found in.
    const uint32_t depth = pass->depth;
    auto at = std::find_if(waiting_.begin(), waiting_.end(),
                           [depth](const WaitingLink& w) { return depth == 0 || w.pass->depth > depth; });
    waiting_.insert(at, std::make_move_iterator(links.begin()), std::make_move_iterator(links.end()));
    while (waiting_.size() > kWaitingLinksMax) waiting_.pop_back();
  } catch (const std::bad_alloc&) {
    // Out of memory: the pass's links are not fetched.
  }
}

proxy::BackgroundStart Prefetcher::start(const WaitingLink& link) {
  auto* record = new (std::nothrow) proxy::REQUEST;
  if (!record) return proxy::BackgroundStart::NotStarted;
  if (!proxy::parseURL(link.url, *record)) {
    delete record;
    return proxy::BackgroundStart::NotStarted;
  }
  record->depth = link.pass->depth;
  return proxy::tryBackgroundFetch(engine_, record, &link.pass->headers, nullptr, link.pass->referrer.c_str(),
                                   kPrefetchHops);
}

int Prefetcher::startWaiting() {
  std::unique_lock<std::mutex> g(waitingMutex_);
  if (starting_) {
    startAgain_ = true;
    return 0;
  }
  starting_ = true;
  int started = 0;
  do {
    startAgain_ = false;
    while (!waiting_.empty()) {
      // Once background fetches are stopped none will ever start.
      if (engine_.store.backgroundFetchesForbidden()) {
        waiting_.clear();
        break;
      }
      WaitingLink link = std::move(waiting_.front());
      waiting_.pop_front();
      g.unlock();
      const proxy::BackgroundStart r = start(link);
      g.lock();
      if (r == proxy::BackgroundStart::NoSlot) {
        try {
          waiting_.push_front(std::move(link));  // first again, for the next free slot
        } catch (const std::bad_alloc&) {
          // Out of memory: this link is not fetched.
        }
        break;
      }
      if (r == proxy::BackgroundStart::Started) ++started;
    }
  } while (startAgain_);
  starting_ = false;
  return started;
}

size_t Prefetcher::waitingLinks() {
  std::lock_guard<std::mutex> g(waitingMutex_);
  return waiting_.size();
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
  if (f.page && f.prefetch < maxDepth(f.key)) prefetchLinks(handle, true, f.key, f.prefetch);
}

void Prefetcher::claimedComplete(int index) {
  EntryFacts f = factsOf(engine_.store, index, false);
  if (f.page) prefetchLinks(index, false, f.key, 0);
}

void Prefetcher::linkedAgain(int index, uint32_t requestDepth) {
  EntryFacts f = factsOf(engine_.store, index, false);
  if (f.page && requestDepth + 1 < maxDepth(f.key)) prefetchLinks(index, false, f.key, requestDepth + 1);
}

void Prefetcher::attach() {
  engine_.fetchHooks.endOfFetch = [this](int handle, const char*) { endOfFetch(handle); };
  engine_.fetchHooks.linkedAgain = [this](int index, uint32_t depth) { linkedAgain(index, depth); };
  engine_.fetchHooks.backgroundSlotFreed = [this] { startWaiting(); };
}

}  // namespace qv::prefetch
