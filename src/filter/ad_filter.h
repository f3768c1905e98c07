// URL blocking of advertisements: the ad filter's state (the verdict cache
// and the calls into other parts) and the two steps that run as a response's
// headers complete: replacing an ad resource by a redirect to a placeholder
// picture, and marking redirect targets so that a redirect keeps the
// character (page-load notification, reveal) of the request it answers.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "filter/ad_keywords.h"
#include "filter/ad_verdict_cache.h"
#include "proxy/progress.h"
#include "store/memfile.h"

namespace qv::store {
struct ResponseHeaderHooks;
}

namespace qv::filter {

class SiteFilters;

// Calls into other parts; each empty member does nothing (or gives the
// neutral answer named).
struct AdFilterHooks {
  // 1 when the URL's site domain is known to the page-flags store (empty:
  // no domain is known).
  KnownDomainTest isKnownDomain;
  // A marker of `delta` bytes went into the buffer at `offset`: every
  // pending rewrite point that the page state holds at or after `offset`
  // moves by `delta`.
  std::function<void(PAGESTATE* H, int32_t offset, int32_t delta)> shiftRewritePoints;
  // The store's memory policy for buffer growth (empty: allowed).
  std::function<bool(size_t bytes)> mayGrow;
};

class AdFilter {
 public:
  // `now` gives the current time in seconds since 1970 (tests pass their own).
  explicit AdFilter(SiteFilters& sites, AdFilterHooks hooks = {}, std::function<time_t()> now = {});

  AdFilterHooks& hooks() { return hooks_; }
  AdVerdictCache& cache() { return cache_; }

  void initAdCache() { cache_.initAdCache(); }
  void endAdCache() { cache_.endAdCache(); }

  // The ad test with this filter's known-domain test (see ad_keywords.h).
  int classifyAdURL(std::string_view url, std::string_view words, int width, int height) const {
    return filter::classifyAdURL(url, words, width, height, hooks_.isKnownDomain);
  }
  int adCacheLookup(const char* url, size_t length) { return cache_.adCacheLookup(url, length); }
  void adCacheStore(const char* url, size_t length, int notAd) { cache_.adCacheStore(url, length, notAd); }

  // Replaces the response of an ad resource, once its headers are complete,
  // by a redirect to the empty placeholder and sets *blocked to 1. `blocked`
  // is null for a reveal fetch, which is never blocked. Runs with `csRMD`
  // held; `handle` and `index` are the writer and entry of `m`.
  void blockAdResponse(int handle, int index, store::MEMFILE& m, int* blocked);
  // What the ad test of blockAdResponse would find of the key, asked by its
  // writer before the hold (HeadMakings::adKey): 1 an ad, 0 not, -1 when
  // the test never gets that far for this key and user agent.
  int adVerdictBefore(std::string_view key, std::string_view userAgent);
  // Appends the notify or reveal marker to the response's "Location:" URL;
  // `location` is the offset of "Location:" in `buf`, -1 for none.
  void markRedirect(int32_t location, store::MEMFILE& m, int* blocked, proxy::PROGRESS* progress);

  // Binds the two steps above to the response header processing.
  void attach(store::ResponseHeaderHooks& hooks);

  // The whole redirect that replaces an ad resource.
  static const std::string& placeholderRedirect();
  // 1 when the key's last component may be an ad resource: no extension,
  // a longer one, a query part, or an image extension.
  static int extensionCandidate(std::string_view key);
  // The tests of blockAdResponse on the key and the user agent alone.
  static bool keyMayBeAd(std::string_view key, std::string_view userAgent);

 private:
  // Condition 9: the cached verdict, else the site's list decides (and the
  // verdict is cached).
  bool isAdKey(std::string_view key);
  bool insertAt(store::MEMFILE& m, int32_t at, std::string_view text);

  SiteFilters& sites_;
  AdFilterHooks hooks_;
  AdVerdictCache cache_;
};

}  // namespace qv::filter
