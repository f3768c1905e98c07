// Whole pages through the real store, response header processing, scanner,
// ad rewriter and page scripts, comparing the bytes a reader gets with the
// expected page: the placeholder markup of a linked banner, the label modes,
// an ad frame with its content, block_images, and the verdicts the rewriter
// leaves for URL blocking of the same images.
#include <gtest/gtest.h>

#include <string>

#include "common/fixed_text.h"
#include "filter/ad_filter.h"
#include "filter/ad_rewriter.h"
#include "filter/blanked_tag.h"
#include "filter/page_scan_fixture.h"
#include "filter/page_scripts.h"
#include "filter/site_filters.h"

namespace qv::filter::test {
namespace {

const std::string kBanner = "<img src=/ads/b.gif width=468 height=60 alt='Buy now'>";

class AdPagesTest : public PageScanFixture {
 protected:
  AdPagesTest() {
    settings.rec.LastAdKWModTime = 1;
    copyText(settings.AdList, "/ads/ /banner");
    ads.initAdCache();
    ads.attach(rh.hooks());
    rewriter.attach(scanner.hooks());
    scripts.attach(scanner.hooks(), store.hooks());
    options = FLAG_ADS;
  }
  ~AdPagesTest() override {
    store.hooks().closingScript = nullptr;
    ads.endAdCache();
  }

  SiteFilters sites{settings};
  AdFilter ads{sites};
  AdRewriter rewriter{settings, ads};
  PageScripts scripts;
};

TEST_F(AdPagesTest, LinkedBannerGetsThePlaceholder) {
  const std::string page = "<p>Hello <a href=http://shop/>" + kBanner + "</a> world</p>";
  const std::string markup =
      "\n\n<!-- BEGIN Quorvanta Ad Blocker //-->\n <script language='javascript'>\n <!--\n var qvtm_qvi_0; function "
      "qvic_qvi_0() { document.qvi_0.src=\"http://h:80/ads/b.gif/adokay/\"; }\n //-->\n </script>\n "
      "<a href='http://shop/' onmouseover='qvtm_qvi_0=self.setTimeout(\"qvic_qvi_0()\",1000)' "
      "onmouseout='window.clearTimeout(qvtm_qvi_0)' target='_top' alt='Buy now'>\n "
      "<img  name='qvi_0' src='http://www.quorvanta.com/AD=Buy+now!X!468!Y!60' border=0 width=468 height=60 "
      "></a>\n<!-- END Quorvanta Ad Blocker //-->\n\n";
  // Split inside the banner tag: the tag is judged whole with the next piece.
  FedPage& p = feedBody({page.substr(0, 40), page.substr(40)});
  EXPECT_EQ(p.body(), "<p>Hello <a href=http://shop/>" + markup + blankedTag(kBanner.size()) + "</a> world</p>");
  EXPECT_EQ(settings.rec.AdsBlocked, 1);
  EXPECT_EQ(settings.saveCount(), 1u);
  // A set AdTimeout is the hover time.
  settings.rec.AdTimeout = 300;
  const std::string second = scanned("<a href=/go>" + kBanner + "</a>");
  EXPECT_NE(second.find("self.setTimeout(\"qvic_qvi_1()\",300)"), std::string::npos) << second;
  EXPECT_NE(second.find("href='/go'"), std::string::npos) << second;
}

TEST_F(AdPagesTest, LabelModes) {
  struct Case {
    int8_t display;
    std::string label;
  } cases[] = {{1, "[AD: Buy now]"}, {-1, "[AD]"}, {-2, ""}};
  for (const Case& c : cases) {
    settings.rec.NoDynamicAds = c.display;
    EXPECT_EQ(scanned("<a href=/x>" + kBanner + "</a>"), "<a href=/x>" + blankedTag(kBanner.size(), c.label) + "</a>");
  }
  // An image without alt: the description mode shows the default label, and
  // the placeholder has the default anchor alt and picture label.
  const std::string plain = "<img src=/ads/n.gif>";
  settings.rec.NoDynamicAds = 1;
  EXPECT_EQ(scanned("<a href=/x>" + plain + "</a>"), "<a href=/x>" + blankedTag(plain.size(), "[AD]") + "</a>");
  settings.rec.NoDynamicAds = 0;
  const std::string got = scanned("<a href=/x>" + plain + "</a>");
  EXPECT_NE(got.find("alt='Quorvanta Ad Blocker'>"), std::string::npos) << got;
  EXPECT_NE(got.find("<img  name='qvi_0' src='http://www.quorvanta.com/AD=[AD]!X!-1!Y!-1' ></a>\n"), std::string::npos)
      << got;
  EXPECT_EQ(got.find("border=0"), std::string::npos);
}

TEST_F(AdPagesTest, AdFrameDisappearsWithItsContent) {
  const std::string frame = "<iframe src=/ads/f.html width=468>inner <b>bold</b> <img src=/ads/x.gif></iframe>";
  const std::string got = scanned("<p>" + frame + "after");
  const std::string tag = "<iframe src=/ads/f.html width=468>";
  EXPECT_EQ(got, "<p>" + blankedTag(tag.size()) + std::string(frame.size() - tag.size(), ' ') + "after");
  EXPECT_EQ(settings.rec.AdsBlocked, 1);  // the image inside the frame was blanked, not counted
  // A frame that is no ad stays as it is.
  const std::string ok = "<iframe src=/news.html>inner</iframe>";
  EXPECT_EQ(scanned(ok), ok);
}

TEST_F(AdPagesTest, BlockImagesGivesEveryImageAPlaceholder) {
  options = 0;  // no ad filter for the site; the global switch alone
  settings.rec.block_images = 1;
  const std::string cat = "<img src=cat.gif alt='A cat' width=40 height=30>";
  const std::string dog = "<img src=/dog.jpg>";
  const std::string got = scanned(cat + " and " + dog);
  const std::string catPicture = "src='http://www.quorvanta.com/AD=A+cat!X!40!Y!30' border=0 width=40 height=30 ></a>";
  const std::string dogPicture = "src='http://www.quorvanta.com/AD=[AD]!X!-1!Y!-1' ></a>";
  ASSERT_NE(got.find(catPicture), std::string::npos) << got;
  ASSERT_NE(got.find(dogPicture), std::string::npos) << got;
  EXPECT_NE(got.find("document.qvi_0.src=\"http://h:80/dir/cat.gif/adokay/\""), std::string::npos) << got;
  EXPECT_NE(got.find("document.qvi_1.src=\"http://h:80/dog.jpg/adokay/\""), std::string::npos) << got;
  // The page ends with the second image's blanked tag, after its markup.
  EXPECT_EQ(got.substr(got.size() - dog.size()), blankedTag(dog.size()));
  EXPECT_EQ(settings.rec.AdsBlocked, 2);
  // Beyond 129 images in one scan, the rest go without placeholder, labelled.
  std::string many;
  for (int i = 0; i < 131; ++i) many += dog;
  const std::string all = scanned(many);
  size_t placeholders = 0;
  for (size_t at = all.find(dogPicture); at != std::string::npos; at = all.find(dogPicture, at + 1)) ++placeholders;
  EXPECT_EQ(placeholders, 129u);
  EXPECT_EQ(all.substr(all.size() - 2 * dog.size()), blankedTag(dog.size(), "[IMAGE]") + blankedTag(dog.size(), "[IMAGE]"));
}

TEST_F(AdPagesTest, VerdictsCarryOverToUrlBlocking) {
  // A static ad (no link, map or form) stays, and so does its URL afterwards;
  // a linked one is replaced, and its URL is then blocked.
  const std::string page = "<img src=/ads/static.gif><a href=/go><img src=/ads/linked.gif></a>";
  const std::string got = scanned(page);
  EXPECT_EQ(got.substr(0, 25), "<img src=/ads/static.gif>");
  EXPECT_EQ(got.find("<img src=/ads/linked.gif>"), std::string::npos);
  auto fetchImage = [this](const char* key) {
    store::ClientHeaders ch;
    store::ClientHeaders::setField(ch.userAgent, "Mozilla/4.0 (compatible; MSIE 5.0)");
    int idx = -1;
    int h = store.openEntry(key, store::HANDLE_WRITER, 0, 0, &ch, nullptr, 0, &idx, 0, 0);
    EXPECT_GE(h, 0);
    const std::string r = "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\nGIF89a";
    int32_t n = 0;
    int blocked = 0;
    EXPECT_EQ(store.writeData(h, r.data(), static_cast<int32_t>(r.size()), &n, &blocked, nullptr), 1);
    store.closeHandle(h);
    return blocked;
  };
  copyText(settings.AdList, "/nothing/");  // the list alone would not block either now
  EXPECT_EQ(fetchImage("h:80/ads/static.gif"), 0);
  EXPECT_EQ(fetchImage("h:80/ads/linked.gif"), 1);
}

}  // namespace
}  // namespace qv::filter::test
