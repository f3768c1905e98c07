// The placeholder markup of an ad slot, byte for byte: the script, the
// anchor with its hover timer, the label picture's URL and the image tag in
// its four size forms, with and without a link or an image map.
#include "filter/ad_markup.h"

#include <gtest/gtest.h>

#include <string>

#include "common/fixed_text.h"

namespace qv::filter::test {
namespace {

AdSlot slot(const char* name, const char* alt, int32_t w, int32_t h, const char* url, const char* link, int32_t flag) {
  AdSlot s;
  s.offset = 0;
  copyText(s.name, name);
  copyText(s.alt, alt);
  s.width = w;
  s.height = h;
  s.imageUrl.assign(url);
  s.link.assign(link);
  s.linkFlag = flag;
  return s;
}

std::string head(const std::string& n, const std::string& u) {
  return "\n\n<!-- BEGIN Quorvanta Ad Blocker //-->\n <script language='javascript'>\n <!--\n var qvtm_" + n +
         "; function qvic_" + n + "() { document." + n + ".src=\"" + u + "/adokay/\"; }\n //-->\n </script>\n ";
}
std::string anchor(const std::string& href, const std::string& n, int ms, const std::string& alt) {
  return "<a href='" + href + "' onmouseover='qvtm_" + n + "=self.setTimeout(\"qvic_" + n + "()\"," +
         std::to_string(ms) + ")' onmouseout='window.clearTimeout(qvtm_" + n + ")' target='_top' alt='" + alt +
         "'>\n ";
}
const std::string kTail = "<!-- END Quorvanta Ad Blocker //-->\n\n";

TEST(AdMarkup, LinkedBannerWithAltAndBothSizes) {
  const char* u = "http://h:80/ads/b.gif";
  AdSlot s = slot("qvi_0", "Buy now", 468, 60, u, "http://shop/", 1);
  EXPECT_EQ(adMarkup(s, 750),
            head("qvi_0", u) + anchor("http://shop/", "qvi_0", 750, "Buy now") +
                "<img  name='qvi_0' src='http://www.quorvanta.com/AD=Buy+now!X!468!Y!60' border=0 width=468 "
                "height=60 ></a>\n" +
                kTail);
}

TEST(AdMarkup, WithoutAltOrSizes) {
  const char* u = "http://h:80/x.gif";
  // AdTimeout 0 hovers for 1000 ms; no link flag: the anchor leads nowhere.
  AdSlot s = slot("pic", "", -1, -1, u, "http://shop/", 0);
  EXPECT_EQ(adMarkup(s, 0), head("pic", u) + anchor("javascript:void(0);", "pic", 1000, "Quorvanta Ad Blocker") +
                                "<img  name='pic' src='http://www.quorvanta.com/AD=[AD]!X!-1!Y!-1' ></a>\n" + kTail);
}

TEST(AdMarkup, ImageTagSizeForms) {
  struct Case {
    int32_t w, h;
    std::string tail;
  } cases[] = {
      {120, -1, "!X!120!Y!-1' border=0 width=120 ></a>\n"},
      {0, 90, "!X!0!Y!90' border=0 height=90 ></a>\n"},
      {0, 0, "!X!0!Y!0' ></a>\n"},
  };
  for (const Case& c : cases) {
    std::string m = adMarkup(slot("n", "a b", c.w, c.h, "u", "", 0), 1);
    const std::string pic = "src='http://www.quorvanta.com/AD=a+b";
    ASSERT_NE(m.find(pic), std::string::npos) << m;
    EXPECT_EQ(m.substr(m.find(pic) + pic.size()), c.tail + kTail);
  }
}

TEST(AdMarkup, ImageMapsAndLongLabels) {
  // A usemap link gives the map attribute; the link itself only with the flag.
  std::string m = adMarkup(slot("n", "", 5, 5, "u", "[UM]#map1", 0), 1);
  EXPECT_NE(m.find("href='javascript:void(0);'"), std::string::npos);
  EXPECT_NE(m.find("<img usemap='#map1'  name='n' "), std::string::npos) << m;
  // Inside a link as well: the href is the link without its prefix.
  m = adMarkup(slot("n", "", 5, 5, "u", "[IM]http://shop/", 1), 1);
  EXPECT_NE(m.find("href='http://shop/'"), std::string::npos) << m;
  EXPECT_NE(m.find("<img ismap='http://shop/'  name='n' "), std::string::npos) << m;
  // The label is form-encoded and cut to 63 characters, never inside an escape.
  const std::string alt = std::string(20, 'a') + std::string(40, '.');
  m = adMarkup(slot("n", alt.c_str(), 5, 5, "u", "", 0), 1);
  const std::string label = std::string(20, 'a') + [] {
    std::string e;
    for (int i = 0; i < 14; ++i) e += "%2E";
    return e;
  }();
  EXPECT_EQ(label.size(), 62u);
  EXPECT_NE(m.find("/AD=" + label + "!X!5!Y!5'"), std::string::npos) << m;
  EXPECT_EQ(placeholderPictureURL(slot("n", "Buy now", 468, 60, "u", "", 0)),
            "http://www.quorvanta.com/AD=Buy+now!X!468!Y!60");
}

}  // namespace
}  // namespace qv::filter::test
