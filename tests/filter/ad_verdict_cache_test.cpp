// The ad verdict cache: its key, hits, the staleness of everything stored
// before an ad list changed, refresh in place, eviction of the oldest of
// 100 entries, and the start-up and shutdown of the table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/crc16.h"
#include "filter/ad_verdict_cache.h"
#include "filter/filter_fixture.h"

namespace qv::filter::test {
namespace {

class AdVerdictCacheTest : public FilterFixture {
 protected:
  AdVerdictCacheTest() {
    settings.rec.LastAdKWModTime = 500;
    cache.initAdCache();
  }

  // URLs with distinct, non-zero keys.
  std::vector<std::string> distinctUrls(size_t n) {
    std::vector<std::string> urls;
    std::set<uint16_t> keys;
    for (int i = 0; urls.size() < n; ++i) {
      std::string u = "h" + std::to_string(i) + ".com:80/ad.gif";
      uint16_t k = AdVerdictCache::keyOf(u.data(), u.size());
      if (k != 0 && keys.insert(k).second) urls.push_back(u);
    }
    return urls;
  }

  AdVerdictCache cache{settings, [this] { return fakeNow; }};
};

TEST_F(AdVerdictCacheTest, KeyIsTheCrcAfterTheScheme) {
  const std::string key = "h.com:80/a/b.gif";
  uint16_t k = crc16(key);
  for (std::string u : {key, "http://" + key, "HTTP://" + key})
    EXPECT_EQ(AdVerdictCache::keyOf(u.data(), u.size()), k) << u;
  // Only the given length counts.
  std::string longer = key + "?x";
  EXPECT_EQ(AdVerdictCache::keyOf(longer.data(), key.size()), k);
  EXPECT_NE(AdVerdictCache::keyOf("http:/x", 7), crc16("x"));
}

TEST_F(AdVerdictCacheTest, StoredVerdictsAreFoundUnderEitherForm) {
  EXPECT_EQ(cache.adCacheLookup("h.com:80/ad.gif"), -1);
  cache.adCacheStore("h.com:80/ad.gif", 0);
  cache.adCacheStore("http://h.com:80/logo.gif", 1);
  EXPECT_EQ(cache.adCacheLookup("http://h.com:80/ad.gif"), 0);
  EXPECT_EQ(cache.adCacheLookup("h.com:80/logo.gif"), 1);
  EXPECT_EQ(cache.adCacheLookup("h.com:80/other.gif"), -1);
}

TEST_F(AdVerdictCacheTest, AnAdListChangeMakesEveryVerdictUnknown) {
  cache.adCacheStore("a.com:80/x", 0);
  cache.adCacheStore("b.com:80/x", 1);
  ASSERT_EQ(cache.adCacheLookup("a.com:80/x"), 0);
  // A change in the same second as the store already counts.
  ASSERT_EQ(sites.addWord("", WordList::Ads, "/new"), 1);
  EXPECT_EQ(cache.adCacheLookup("a.com:80/x"), -1);
  EXPECT_EQ(cache.adCacheLookup("b.com:80/x"), -1);
  // Verdicts stored after the change count again.
  fakeNow += 1;
  cache.adCacheStore("a.com:80/x", 1);
  EXPECT_EQ(cache.adCacheLookup("a.com:80/x"), 1);
  EXPECT_EQ(cache.entry(0).key, AdVerdictCache::keyOf("a.com:80/x", 10));
  EXPECT_EQ(cache.entry(0).verdict, 1);
  EXPECT_EQ(cache.entry(2).key, 0);  // refreshed in place, no third entry
}

TEST_F(AdVerdictCacheTest, TheHundredAndFirstStoreDropsTheOldest) {
  std::vector<std::string> urls = distinctUrls(101);
  for (int i = 0; i < kAdCacheEntries; ++i) cache.adCacheStore(urls[i], i % 2);
  // Refreshing a present URL in a full table drops nothing.
  cache.adCacheStore(urls[0], 1);
  EXPECT_EQ(cache.adCacheLookup(urls[0]), 1);
  EXPECT_EQ(cache.adCacheLookup(urls[99]), 1);

  cache.adCacheStore(urls[100], 0);
  EXPECT_EQ(cache.adCacheLookup(urls[0]), -1);
  EXPECT_EQ(cache.adCacheLookup(urls[1]), 1);
  EXPECT_EQ(cache.adCacheLookup(urls[100]), 0);
  EXPECT_EQ(cache.entry(0).key, AdVerdictCache::keyOf(urls[1].data(), urls[1].size()));
  EXPECT_EQ(cache.entry(kAdCacheEntries - 1).key, AdVerdictCache::keyOf(urls[100].data(), urls[100].size()));
}

TEST_F(AdVerdictCacheTest, AUrlWhoseKeyIsZeroIsNotKept) {
  std::string zero;
  for (int i = 0; zero.empty(); ++i) {
    std::string u = "z" + std::to_string(i);
    if (AdVerdictCache::keyOf(u.data(), u.size()) == 0) zero = u;
  }
  cache.adCacheStore("a.com:80/x", 0);
  cache.adCacheStore(zero, 0);
  cache.adCacheStore("b.com:80/x", 1);
  EXPECT_EQ(cache.adCacheLookup("b.com:80/x"), 1);  // the table did not end early
  EXPECT_EQ(cache.adCacheLookup(zero), -1);
}

TEST_F(AdVerdictCacheTest, StartUpAndShutdown) {
  cache.adCacheStore("a.com:80/x", 0);
  cache.initAdCache();  // empties the table
  EXPECT_EQ(cache.adCacheLookup("a.com:80/x"), -1);
  EXPECT_EQ(settings.rec.LastAdKWModTime, 500);  // set already: kept

  cache.endAdCache();
  cache.adCacheStore("a.com:80/x", 0);
  EXPECT_EQ(cache.adCacheLookup("a.com:80/x"), -1);
  EXPECT_EQ(cache.entry(0).key, 0);

  // A change time of 0 becomes the current time, and is saved.
  settings.rec.LastAdKWModTime = 0;
  unsigned saves = settings.saveCount();
  cache.initAdCache();
  EXPECT_EQ(settings.rec.LastAdKWModTime, fakeNow);
  EXPECT_EQ(settings.saveCount(), saves + 1);
  EXPECT_EQ(savedRecord().LastAdKWModTime, fakeNow);
}

TEST(AdVerdictCacheBeforeStart, AnswersUnknownAndKeepsNothing) {
  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  AdVerdictCache cache{settings, [] { return time_t{1000}; }};
  cache.adCacheStore("a.com:80/x", 0);
  EXPECT_EQ(cache.adCacheLookup("a.com:80/x"), -1);
  EXPECT_EQ(cache.entry(0).key, 0);
}

}  // namespace
}  // namespace qv::filter::test
