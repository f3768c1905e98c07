// The ad rewriter's decision and replacement on single tags: the candidate
// rules, the verdict cache in both directions, the ad test's verdicts, the
// four display modes, ad slots and their limit, block_images, frames and
// layers, and the count of removals with its save.
#include "filter/ad_rewriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "filter/ad_filter.h"
#include "filter/ad_tag_facts.h"
#include "filter/blanked_tag.h"
#include "filter/filter_fixture.h"

namespace qv::filter::test {
namespace {

const std::string kBanner = "<img src=/ads/b.gif width=468 height=60 alt='Buy now'>";
const std::string kBannerUrl = "http://h:80/ads/b.gif";

class AdRewriterTest : public FilterFixture {
 protected:
  AdRewriterTest() {
    settings.rec.LastAdKWModTime = 500;
    ads.initAdCache();
    EXPECT_EQ(initPageState(*st, "http://h:80/dir/page.html", "/ads/ /banner"), 1);
    rewriter.hooks().showAdBlockedIcon = [this](int n) { iconUpdates.push_back(n); };
    rewriter.hooks().refreshTrayTip = [this] { ++tips; };
  }
  ~AdRewriterTest() override { ads.endAdCache(); }

  void openLink(const char* url) {
    copyText(st->linkUrl, url);
    st->linkDepth = 1;
  }
  // Runs the rewriter over `tag` as the scanner would; `tag` holds the
  // result. A tag at offset 100 of its page.
  int rewrite(std::string& tag, int mode, bool image = true) {
    std::string buf = tag + '\0';
    int r = rewriter.rewriteAdTag(*st, buf.data(), static_cast<int32_t>(tag.size()), mode, image ? &points() : nullptr,
                                  100);
    EXPECT_EQ(buf.back(), '\0');  // the byte after the tag is as it was
    tag = buf.substr(0, tag.size());
    return r;
  }
  RewritePoints& points() { return st->points; }
  int cached(const std::string& url) { return ads.adCacheLookup(url.data(), url.size()); }

  AdFilter ads{sites, {}, [this] { return fakeNow; }};
  AdRewriter rewriter{settings, ads};
  std::unique_ptr<PAGESTATE> st = std::make_unique<PAGESTATE>();
  std::vector<int> iconUpdates;
  int tips = 0;
};

TEST_F(AdRewriterTest, BuyNowBannerInEachDisplayMode) {
  struct Case {
    int8_t display;
    std::string label;
  } cases[] = {{1, "[AD: Buy now]"}, {5, "[AD: Buy now]"}, {-1, "[AD]"}, {-2, ""}};
  openLink("http://shop/");
  int16_t count = 0;
  for (const Case& c : cases) {
    settings.rec.NoDynamicAds = c.display;
    std::string tag = kBanner;
    EXPECT_EQ(rewrite(tag, 1), 1);
    EXPECT_EQ(tag, blankedTag(kBanner.size(), c.label)) << int(c.display);
    EXPECT_EQ(points().adCount, 0);  // label modes record no slot
    EXPECT_EQ(savedRecord().AdsBlocked, ++count);
  }
  // Slot mode: the tag becomes spaces and a line feed, the slot keeps the facts.
  settings.rec.NoDynamicAds = ADS_SLOT;
  std::string tag = kBanner;
  EXPECT_EQ(rewrite(tag, 1), 1);
  EXPECT_EQ(tag, blankedTag(kBanner.size(), ""));
  ASSERT_EQ(points().adCount, 1);
  const AdSlot& s = points().adSlots[0];
  EXPECT_EQ(s.offset, 100);
  EXPECT_STREQ(s.name, "qvi_0");
  EXPECT_STREQ(s.alt, "Buy now");
  EXPECT_EQ(s.width, 468);
  EXPECT_EQ(s.height, 60);
  EXPECT_EQ(s.imageUrl.view(), kBannerUrl);
  EXPECT_EQ(s.link.view(), "http://shop/");
  EXPECT_EQ(s.linkFlag, 1);
  EXPECT_EQ(rewriter.nameCounter(), 1u);
  EXPECT_EQ(savedRecord().AdsBlocked, count + 1);
  // Every removal showed the ad-blocked picture for five updates and a new tip.
  EXPECT_EQ(iconUpdates, std::vector<int>(5, 5));
  EXPECT_EQ(tips, 5);
}

TEST_F(AdRewriterTest, DescriptionModeWithoutAltUsesTheDefaultLabel) {
  settings.rec.NoDynamicAds = 1;
  openLink("http://shop/");
  std::string tag = "<img src=/ads/c.gif>";
  EXPECT_EQ(rewrite(tag, 1), 1);
  EXPECT_EQ(tag, blankedTag(20, "[AD]"));
  settings.rec.block_images = 1;
  tag = "<img src=/pics/cat.gif>";
  EXPECT_EQ(rewrite(tag, 0), 1);
  EXPECT_EQ(tag, blankedTag(23, "[IMAGE]"));
}

TEST_F(AdRewriterTest, ImagesThatLeadNowhereAreLeftAloneAndCachedAsNoAd) {
  std::string tag = kBanner;
  EXPECT_EQ(rewrite(tag, 0), 0);
  EXPECT_EQ(tag, kBanner);
  // The key that URL blocking looks up says not an ad.
  EXPECT_EQ(cached("h:80/ads/b.gif"), 1);
  // Once cached, the same image inside a link stays too.
  openLink("http://shop/");
  EXPECT_EQ(rewrite(tag, 1), 0);
  EXPECT_EQ(settings.rec.AdsBlocked, 0);
  EXPECT_EQ(settings.saveCount(), 0u);  // nothing counted, nothing saved
}

TEST_F(AdRewriterTest, OnmouseoverIsNeverAnAd) {
  openLink("http://shop/");
  std::string tag = "<img src=/ads/m.gif onMouseOver='x()'>";
  const std::string before = tag;
  EXPECT_EQ(rewrite(tag, 1), 0);
  EXPECT_EQ(tag, before);
  EXPECT_EQ(cached("http://h:80/ads/m.gif"), 1);
}

TEST_F(AdRewriterTest, CandidatesAndVerdicts) {
  settings.rec.NoDynamicAds = -1;
  struct Case {
    const char* words;
    std::string tag;
    int mode;
    bool form;
    const char* link;  // the open link, "" none
    int want;
  } cases[] = {
      {"/ads/", "<img src=/ads/a1.gif usemap='#m'>", 0, false, "", 1},        // an image map leads somewhere
      {"/ads/", "<img src=/ads/a2.gif ismap>", 0, false, "", 0},             // ismap without a link: no ad
      {"/ads/", "<img src=/ads/a3.gif>", 0, true, "", 1},                    // inside a tracked form
      {"/ads/", "<img src=/pics/a4.gif>", 1, false, "http://shop/", 0},     // no list word
      {"<offsite>", "<img src=/pics/a5.gif>", 1, false, "http://shop/", 1},  // no site is known
      {"<size>", "<img src=/p/a6.gif width=468 height=60>", 1, false, "http://s/", 1},
      {"<size>", "<img src=/p/a7.gif width=300 height=60>", 1, false, "http://s/", 0},
      {"/ads/", "<img src=/ads/a8.gif>", 1, false, "", 1},                   // a frame's mode counts alone
  };
  for (const Case& c : cases) {
    copyText(st->siteAdWords, c.words);
    st->form.formState = c.form ? 1 : 0;
    st->linkDepth = 0;
    if (*c.link) openLink(c.link);
    std::string tag = c.tag;
    EXPECT_EQ(rewrite(tag, c.mode, c.mode == 0 || *c.link), c.want) << c.tag;
    EXPECT_EQ(tag == c.tag, c.want == 0) << c.tag;
    char url[kAdUrlSize];
    ASSERT_TRUE(adImageURL(*st, c.tag, url));
    EXPECT_EQ(cached(url), c.want ? 0 : 1) << c.tag;
  }
}

TEST_F(AdRewriterTest, LinksLongerThan1024AreNoAds) {
  const std::string longLink = "http://shop/" + std::string(1013, 'x');  // 1025 characters
  openLink(longLink.c_str());
  std::string tag = "<img src=/ads/long.gif>";
  EXPECT_EQ(rewrite(tag, 1), 0);
  EXPECT_EQ(cached("http://h:80/ads/long.gif"), 1);
  openLink(longLink.substr(1).c_str());  // 1024: an ad
  tag = "<img src=/ads/long2.gif>";
  EXPECT_EQ(rewrite(tag, 1), 1);
}

TEST_F(AdRewriterTest, CachedVerdictsDecideBeforeTheList) {
  openLink("http://shop/");
  const std::string unlisted = "http://h:80/pics/p.gif";
  ads.adCacheStore(unlisted.data(), unlisted.size(), 0);
  std::string tag = "<img src=/pics/p.gif>";
  EXPECT_EQ(rewrite(tag, 1), 1);
  ads.adCacheStore(kBannerUrl.data(), kBannerUrl.size(), 1);
  tag = kBanner;
  EXPECT_EQ(rewrite(tag, 1), 0);
}

TEST_F(AdRewriterTest, SlotLinksAndNames) {
  // An image map's value is the link, marked by where it came from.
  std::string tag = "<img src=/ads/u.gif usemap=\"#top\" name=banner>";
  EXPECT_EQ(rewrite(tag, 0), 1);
  tag = "<img src=/ads/i.gif ismap='/cgi/map'>";
  EXPECT_EQ(rewrite(tag, 0), 1);
  // Inside a link the link wins, still marked when the image has a map.
  openLink("http://shop/");
  tag = "<img src=/ads/v.gif usemap='#x'>";
  EXPECT_EQ(rewrite(tag, 1), 1);
  ASSERT_EQ(points().adCount, 3);
  EXPECT_EQ(points().adSlots[0].link.view(), "[UM]#top");
  EXPECT_STREQ(points().adSlots[0].name, "banner");
  EXPECT_EQ(points().adSlots[0].linkFlag, 0);
  EXPECT_EQ(points().adSlots[1].link.view(), "[IM]/cgi/map");
  EXPECT_STREQ(points().adSlots[1].name, "qvi_1");  // every recorded slot raised the counter
  EXPECT_EQ(points().adSlots[2].link.view(), "[UM]http://shop/");
  EXPECT_STREQ(points().adSlots[2].name, "qvi_2");
  EXPECT_EQ(rewriter.nameCounter(), 3u);
}

TEST_F(AdRewriterTest, FramesLayersAndTheSlotLimit) {
  std::string tag = "<iframe src=/ads/f.html width=468>";
  EXPECT_EQ(rewrite(tag, 1, false), 1);
  EXPECT_EQ(tag, blankedTag(tag.size(), ""));
  tag = "<layer src=/ads/l.html>";
  EXPECT_EQ(rewrite(tag, 1, false), 1);
  EXPECT_EQ(points().adCount, 0);
  // After 129 slots in one scan an ad image goes without a placeholder.
  openLink("http://shop/");
  points().adCount = kAdSlots;
  tag = kBanner;
  EXPECT_EQ(rewrite(tag, 1), 1);
  EXPECT_EQ(tag, blankedTag(kBanner.size(), ""));
  EXPECT_EQ(rewriter.nameCounter(), 0u);
  points().adCount = 0;
  EXPECT_EQ(savedRecord().AdsBlocked, 3);
}

TEST_F(AdRewriterTest, BlockImagesRemovesEveryImageWithoutTheCache) {
  settings.rec.block_images = 1;
  std::string tag = "<img src=/pics/cat.gif alt='A cat' width=40>";
  EXPECT_EQ(rewrite(tag, 0), 1);
  EXPECT_EQ(tag, blankedTag(tag.size(), ""));
  ASSERT_EQ(points().adCount, 1);
  EXPECT_STREQ(points().adSlots[0].alt, "A cat");
  EXPECT_TRUE(points().adSlots[0].link.empty());
  EXPECT_EQ(cached("http://h:80/pics/cat.gif"), -1);
  // A cached not-an-ad verdict does not save it; inside a link the slot links there.
  ads.adCacheStore(kBannerUrl.data(), kBannerUrl.size(), 1);
  openLink("http://shop/");
  tag = kBanner;
  EXPECT_EQ(rewrite(tag, 1), 1);
  EXPECT_EQ(points().adSlots[1].link.view(), "http://shop/");
  // A frame gets the image label over its first bytes.
  tag = "<iframe src=/x.html>";
  EXPECT_EQ(rewrite(tag, 1, false), 1);
  EXPECT_EQ(tag, blankedTag(tag.size(), "[IMAGE]"));
  // Tags without "src=" and images that react to the mouse stay.
  for (std::string t : {"<img width=3>", "<img src=a.gif onmouseover=f()>"}) {
    const std::string before = t;
    EXPECT_EQ(rewrite(t, 0), 0);
    EXPECT_EQ(t, before);
  }
}

TEST_F(AdRewriterTest, TheCountStopsAtItsLargestValue) {
  settings.rec.AdsBlocked = 32766;
  openLink("http://shop/");
  for (const char* t : {"<img src=/ads/1.gif>", "<img src=/ads/2.gif>"}) {
    std::string tag = t;
    EXPECT_EQ(rewrite(tag, 1), 1);
  }
  EXPECT_EQ(settings.rec.AdsBlocked, 32767);
  EXPECT_EQ(savedRecord().AdsBlocked, 32767);
}

}  // namespace
}  // namespace qv::filter::test
