// The built-in site rules written into a fresh `Filters` key: which sites
// get keys, what their lists hold afterwards, and the ad-list change time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/built_in_sites.h"
#include "filter/default_ad_list.h"
#include "filter/filter_fixture.h"

namespace qv::filter::test {
namespace {

class BuiltInSitesTest : public FilterFixture {
 protected:
  BuiltInSitesTest() {
    settings.rec.FILTER = FLAG_ADS | FLAG_BLINK;
    settings.rec.Prefetch = 1;
    // A global list with the off-site switch, so that its removal shows.
    copyText(settings.AdList, std::string(kDefaultAdList) + " <offsite>");
    copyText(settings.PrefetchPhraseList, "next");
  }
  std::string without(std::string list, const std::string& word) {
    size_t at = (" " + list + " ").find(" " + word + " ");
    EXPECT_NE(at, std::string::npos) << word;
    list.erase(at == 0 ? 0 : at - 1, word.size() + 1);
    return list;
  }
};

TEST_F(BuiltInSitesTest, RegistersTheSevenSitesAndTheirRules) {
  ASSERT_EQ(sites.createFiltersKey(), 1);
  fakeNow = 4242;
  registerBuiltInSiteRules(sites);

  EXPECT_EQ(sites.siteNames(), (std::vector<std::string>{kTechNewsSite, kLocalTvNewsSite, kYahooSite, kNewspaperSite,
                                                          kTvNewsNetworkSite, kTvListingsSite, kDutchNewspaperSite}));
  const std::string global = settings.AdList;
  struct Expect {
    const char* site;
    std::string ads;
    std::string phrases;
  };
  const Expect expected[] = {
      {kTechNewsSite, global, "next,[>>]"},
      {kLocalTvNewsSite, without(global, "<offsite>"), "next"},
      {kYahooSite, global, "next,\"mbnav\" Selection #2"},
      {kNewspaperSite, without(without(global, "/banner"), "<offsite>"), "next"},
      {kTvNewsNetworkSite, without(global, "&ad="), "next"},
      {kTvListingsSite, global + " rbitmap", "next"},
      {kDutchNewspaperSite, global + " cp:begin+oas+tag|einde+oas+tag", "next"},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.site);
    EXPECT_EQ(siteList(e.site, kAdListValue), e.ads);
    EXPECT_EQ(siteList(e.site, kPrefetchListValue), e.phrases);
    // Every flag as the global settings had it.
    EXPECT_EQ(sites.getSiteFilter(e.site, FLAG_ALL), FLAG_ADS | FLAG_BLINK | FLAG_PREFETCH);
    for (const FilterFlag& f : kFilterFlags) EXPECT_TRUE(openSite(e.site)->getDword(f.valueName)) << f.valueName;
  }
  // The global lists stay as they were; the ad lists changed, so the time did.
  EXPECT_EQ(std::string(settings.AdList), global);
  EXPECT_STREQ(settings.PrefetchPhraseList, "next");
  EXPECT_EQ(settings.rec.LastAdKWModTime, 4242);
  EXPECT_EQ(savedRecord().LastAdKWModTime, 4242);
}

TEST_F(BuiltInSitesTest, RemovingAWordTheListLacksChangesNothing) {
  copyText(settings.AdList, "/x");
  registerBuiltInSiteRules(sites);
  EXPECT_EQ(siteList(kLocalTvNewsSite, kAdListValue), "/x");
  EXPECT_EQ(siteList(kNewspaperSite, kAdListValue), "/x");
  EXPECT_EQ(siteList(kTvListingsSite, kAdListValue), "/x rbitmap");
}

}  // namespace
}  // namespace qv::filter::test
