// The ad verdict cache: 100 recent ad-test verdicts keyed by the CRC-16 of
// the URL, shared by URL blocking and the ad image rewriter. Every verdict
// stored before the last change of any ad list counts as unknown, so a list
// change makes the whole cache stale at once. Guarded by its own lock, held
// only around the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

#include "platform/sync.h"

namespace qv::settings {
class Settings;
}

namespace qv::filter {

inline constexpr int kAdCacheEntries = 100;

// One cached verdict. A key of 0 marks the first free entry.
struct AdVerdict {
  uint16_t key = 0;
  uint8_t verdict = 0;  // 0 ad, 1 not an ad
  uint32_t stored = 0;  // seconds since 1970
};

class AdVerdictCache {
 public:
  // `now` gives the current time in seconds since 1970 (tests pass their own).
  explicit AdVerdictCache(settings::Settings& settings, std::function<time_t()> now = {});

  // Start-up: the table starts empty and lookups and stores work from now
  // on; a `LastAdKWModTime` of 0 becomes the current time and is saved.
  void initAdCache();
  // Shutdown: lookups answer unknown and stores are dropped from now on.
  void endAdCache();

  // -1 unknown, 0 ad, 1 not an ad.
  int adCacheLookup(const char* url, size_t length);
  // Records a verdict: `notAd` 1 for not an ad, 0 for an ad.
  void adCacheStore(const char* url, size_t length, int notAd);
  int adCacheLookup(std::string_view url) { return adCacheLookup(url.data(), url.size()); }
  void adCacheStore(std::string_view url, int notAd) { adCacheStore(url.data(), url.size(), notAd); }

  // The key of a URL: the CRC-16 of the text after a leading "http://".
  static uint16_t keyOf(const char* url, size_t length);

  // A copy of one entry, for diagnostics and tests.
  AdVerdict entry(int i);

 private:
  settings::Settings& settings_;
  std::function<time_t()> now_;
  sync::CriticalSection cs_;
  bool active_ = false;
  AdVerdict table_[kAdCacheEntries];
};

}  // namespace qv::filter
