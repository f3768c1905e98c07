// The verdict table: first-free-slot filling, refresh of a key already
// present, and eviction of the oldest entry when all 100 are taken.
#include "filter/ad_verdict_cache.h"

#include <mutex>

#include "common/crc16.h"
#include "common/text_search.h"
#include "platform/clock.h"
#include "settings/settings.h"

namespace qv::filter {
namespace {

constexpr std::string_view kHttpScheme = "http://";

}  // namespace

AdVerdictCache::AdVerdictCache(settings::Settings& settings, std::function<time_t()> now)
    : settings_(settings), now_(now ? std::move(now) : std::function<time_t()>(clock::now)) {}

void AdVerdictCache::initAdCache() {
  {
    std::lock_guard<sync::CriticalSection> g(cs_);
    for (AdVerdict& e : table_) e = AdVerdict{};
    active_ = true;
  }
  if (settings_.rec.LastAdKWModTime == 0) {
    settings_.rec.LastAdKWModTime = static_cast<int32_t>(now_());
    settings_.SaveSettings();
  }
}

void AdVerdictCache::endAdCache() {
  std::lock_guard<sync::CriticalSection> g(cs_);
  active_ = false;
}

uint16_t AdVerdictCache::keyOf(const char* url, size_t length) {
  std::string_view u(url, length);
  if (startsWithNoCase(u, kHttpScheme)) u.remove_prefix(kHttpScheme.size());
  return crc16(u);
}

int AdVerdictCache::adCacheLookup(const char* url, size_t length) {
  uint16_t key = keyOf(url, length);
  // The list change time as a point in unsigned seconds, as the entries keep it.
  uint32_t changed = static_cast<uint32_t>(settings_.rec.LastAdKWModTime.load());
  std::lock_guard<sync::CriticalSection> g(cs_);
  if (!active_) return -1;
  for (const AdVerdict& e : table_) {
    if (e.key == 0) break;
    if (e.key == key) return e.stored > changed ? e.verdict : -1;
  }
  return -1;
}

void AdVerdictCache::adCacheStore(const char* url, size_t length, int notAd) {
  uint16_t key = keyOf(url, length);
  // A key of 0 would read as the end of the table: such a URL is not kept.
  if (key == 0) return;
  AdVerdict fresh{key, static_cast<uint8_t>(notAd ? 1 : 0), static_cast<uint32_t>(now_())};
  std::lock_guard<sync::CriticalSection> g(cs_);
  if (!active_) return;
  for (AdVerdict& e : table_) {
    if (e.key == key || e.key == 0) {
      e = fresh;
      return;
    }
  }
  for (int i = 1; i < kAdCacheEntries; ++i) table_[i - 1] = table_[i];
  table_[kAdCacheEntries - 1] = fresh;
}

AdVerdict AdVerdictCache::entry(int i) {
  std::lock_guard<sync::CriticalSection> g(cs_);
  return i >= 0 && i < kAdCacheEntries ? table_[i] : AdVerdict{};
}

}  // namespace qv::filter
