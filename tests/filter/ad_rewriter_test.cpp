// The ad rewriter's decision and replacement on single tags: the candidate
// rules, the verdict cache in both directions, the ad test's verdicts, the
// four display modes, ad slots and their limit, block_images, frames and
// layers, and the count of removals with its save; hostile names and alt
// texts of the page where they land (the slot's name, the description label).
#include "filter/ad_rewriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "filter/ad_filter.h"
#include "filter/ad_markup.h"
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

TEST_F(AdRewriterTest, NamesThatCannotStandInTheScriptAreNamedLikeUnnamedImages) {
  openLink("http://shop/");
  struct Case {
    std::string tag;
    std::string name;  // the slot's
  } cases[] = {
      {"<img src=/ads/1.gif name=\"x&quot; onerror=&quot;alert(1)\">", "qvi_0"},
      {"<img src=/ads/2.gif name=a;alert(1)//>", "qvi_1"},
      {"<img src=/ads/3.gif name=</script><script>alert(1)</script>>", "qvi_2"},
      {"<img src=/ads/4.gif name=javascript:alert(1)>", "qvi_3"},
      {"<img src=/ads/5.gif name=delete>", "qvi_4"},
      {"<img src=/ads/6.gif name=>", "qvi_5"},
      {"<img src=/ads/7.gif name=\"a');alert(1);//\">", "a"},  // the name ends at the quote
      {"<img src=/ads/8.gif name='top$ad_2'>", "top$ad_2"},
      {"<img src=/ads/9.gif name=qvi_6>", "qvi_6"},  // a page's own name is kept as it is
      {"<img src=/ads/10.gif>", "qvi_9"},  // every slot raised the counter
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::string tag = c.tag;
    EXPECT_EQ(rewrite(tag, 1), 1);
    ASSERT_EQ(points().adCount, i + 1);
    const AdSlot& s = points().adSlots[i++];
    EXPECT_STREQ(s.name, c.name.c_str());
    // The markup refers to the picture by that name everywhere.
    const std::string m = rewriter.adMarkup(store::MEMFILE(), s);
    for (const std::string& use : {"var qvtm_" + c.name + ";", "function qvic_" + c.name + "()",
                                   "document." + c.name + ".src=", "\"qvic_" + c.name + "()\"",
                                   "clearTimeout(qvtm_" + c.name + ")", "name='" + c.name + "'"})
      EXPECT_NE(m.find(use), std::string::npos) << use << "\n" << m;
  }
  EXPECT_EQ(rewriter.nameCounter(), 10u);
}

TEST_F(AdRewriterTest, HostileLinksAndMapValuesReachTheSlotAsThePageWroteThem) {
  // The slot keeps what the page wrote; the markup escapes it (ad_markup_test).
  // (A tag that says "onmouseover" anywhere is never an ad.)
  std::string tag = "<img src=/ads/u.gif usemap=\"#m' onfocus='alert(1)\">";
  EXPECT_EQ(rewrite(tag, 0), 1);
  tag = "<img src=/ads/i.gif ismap='x\" onload=\"alert(1)'>";
  EXPECT_EQ(rewrite(tag, 0), 1);
  openLink("javascript:alert(1)");
  tag = "<img src=/ads/l.gif>";
  EXPECT_EQ(rewrite(tag, 1), 1);
  ASSERT_EQ(points().adCount, 3);
  EXPECT_EQ(points().adSlots[0].link.view(), "[UM]#m' onfocus='alert(1)");
  EXPECT_EQ(points().adSlots[1].link.view(), "[IM]x\" onload=\"alert(1)");
  EXPECT_EQ(points().adSlots[2].link.view(), "javascript:alert(1)");
  const std::string m0 = rewriter.adMarkup(store::MEMFILE(), points().adSlots[0]);
  EXPECT_NE(m0.find("<img usemap='#m&#39; onfocus=&#39;alert(1)'  name='qvi_0' "), std::string::npos) << m0;
  const std::string m1 = rewriter.adMarkup(store::MEMFILE(), points().adSlots[1]);
  EXPECT_NE(m1.find("<img ismap='x&quot; onload=&quot;alert(1)'  name='qvi_1' "), std::string::npos) << m1;
  const std::string m2 = rewriter.adMarkup(store::MEMFILE(), points().adSlots[2]);
  EXPECT_NE(m2.find("<a href='javascript:void(0);' "), std::string::npos) << m2;
  EXPECT_EQ(m2.find("alert"), std::string::npos) << m2;
}

TEST_F(AdRewriterTest, DescriptionLabelsAreEscapedPageText) {
  settings.rec.NoDynamicAds = 1;
  openLink("http://shop/");
  struct Case {
    std::string tag;
    std::string label;  // over the tag's first bytes
  } cases[] = {
      {"<img src=/ads/a.gif alt=\"<img src=x onerror=alert(1)//\">", "[AD: &lt;img src=x onerror=alert(1)//]"},
      {"<img src=/ads/a.gif alt='x\" onerror=\"alert(1)'>", "[AD: x onerror=alert(1)]"},  // quotes are dropped
      {"<img src=/ads/a.gif alt=\"</script><script>alert(1)</script>\">", "[AD: &lt;/script]"},  // ends at ">"
      {"<img src=/ads/a.gif alt=\"Tom &amp; Jerry &quot;live&quot;\">", "[AD: Tom &amp; Jerry &quot;live&quot;]"},
      {"<img src=/ads/a.gif alt=\"Tom & Jerry\">", "[AD: Tom &amp; Jerry]"},
      {"<img src=/ads/a.gif alt=\"a\nb\xE2\x80\xA8\">", "[AD: a b\xE2\x80\xA8]"},
      // Longer once escaped than the tag: cut before a whole reference, the
      // closing bracket kept.
      {"<img src=/ads/a.gif alt=<<<<<<<<<<<<>", "[AD: &lt;&lt;&lt;&lt;&lt;&lt;&lt;]"},
      {"<img src=/ads/a.gif alt=x&&&&&&&&&&&>", "[AD: x&amp;&amp;&amp;&amp;&amp;]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::string tag = c.tag;
    EXPECT_EQ(rewrite(tag, 1), 1);
    EXPECT_EQ(tag, blankedTag(c.tag.size(), c.label));
    EXPECT_EQ(tag.find('<'), std::string::npos);
  }
}

TEST_F(AdRewriterTest, TagsThatGoOnInsideAQuotedValueAreLeftAlone) {
  // The scanner's tag ends at the first ">", which here stands inside the
  // alt text: removing that much would leave the rest of the value, a script
  // element, as markup of the page. The tag stays as the page wrote it.
  openLink("http://shop/");
  for (int8_t display : {ADS_SLOT, int8_t{1}, ADS_LABEL, ADS_NOTHING}) {
    settings.rec.NoDynamicAds = display;
    for (std::string t : {"<img src=/ads/q.gif alt=\">", "<img src='/ads/q.gif' name='</script>"}) {
      const std::string before = t;
      EXPECT_EQ(rewrite(t, 1), 0) << before;
      EXPECT_EQ(t, before);
    }
    std::string frame = "<iframe src=/ads/f.html title='>";
    EXPECT_EQ(rewrite(frame, 1, false), 0);
  }
  EXPECT_EQ(points().adCount, 0);
  EXPECT_EQ(settings.rec.AdsBlocked, 0);
  EXPECT_EQ(cached("http://h:80/ads/q.gif"), -1);  // no verdict either way
}

}  // namespace
}  // namespace qv::filter::test
