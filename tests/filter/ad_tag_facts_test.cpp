// The facts the ad rewriter reads from a tag: the resolved image URL, the
// declared sizes, the image-map attributes, the alt text and the name.
#include "filter/ad_tag_facts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/fixed_text.h"

namespace qv::filter::test {
namespace {

std::unique_ptr<PAGESTATE> pageAt(std::string_view url) {
  auto st = std::make_unique<PAGESTATE>();
  EXPECT_EQ(initPageState(*st, url, ""), 1);
  return st;
}

TEST(AdTagFacts, ImageUrlIsResolvedWithTheDefaultPort) {
  auto st = pageAt("http://h:80/dir/page.html");
  struct Case {
    const char* tag;
    bool found;
    const char* url;
  } cases[] = {
      {"<img src=/ads/b.gif width=468>", true, "http://h:80/ads/b.gif"},
      {"<img SRC = 'b.gif'>", true, "http://h:80/dir/b.gif"},
      {"<img src=\"../x/b.gif\" alt=x>", true, "http://h:80/x/b.gif"},
      {"<img src=http://ads.example/b.gif>", true, "http://ads.example:80/b.gif"},
      {"<img srcset=a.gif src=b.gif>", true, "http://h:80/dir/b.gif"},  // the first "src" that has "="
      {"<img lowsrc src>", false, ""},
      {"<iframe width=3>", false, ""},
  };
  for (const Case& c : cases) {
    char out[kAdUrlSize];
    EXPECT_EQ(adImageURL(*st, c.tag, out), c.found) << c.tag;
    EXPECT_STREQ(out, c.url) << c.tag;
  }
  // A page on another port keeps it for paths from the root; a base tag
  // without a port gives the default one.
  auto other = pageAt("http://h:8080/dir/page.html");
  char out2[kAdUrlSize];
  ASSERT_TRUE(adImageURL(*other, "<img src=/ads/b.gif>", out2));
  EXPECT_STREQ(out2, "http://h:8080/ads/b.gif");
  ASSERT_TRUE(adImageURL(*other, "<img src=../b.gif>", out2));
  EXPECT_STREQ(out2, "http://h:8080/b.gif");
  copyText(other->baseHost, "http://o");
  copyText(other->basePath, "/x/");
  ASSERT_TRUE(adImageURL(*other, "<img src=/b.gif>", out2));
  EXPECT_STREQ(out2, "http://o:80/b.gif");
  ASSERT_TRUE(adImageURL(*other, "<img src=c.gif>", out2));
  EXPECT_STREQ(out2, "http://o:80/x/c.gif");
  copyText(other->baseHost, "http://o:81");
  ASSERT_TRUE(adImageURL(*other, "<img src=c.gif>", out2));
  EXPECT_STREQ(out2, "http://o:81/x/c.gif");
  // A URL that would not fit in 4095 characters counts as none.
  char out[kAdUrlSize];
  EXPECT_FALSE(adImageURL(*st, "<img src=" + std::string(4100, 'a') + ">", out));
}

TEST(AdTagFacts, DeclaredSizes) {
  struct Case {
    const char* tag;
    int32_t width, height;
  } cases[] = {
      {"<img src=a width=468 height=60>", 468, 60},
      {"<img WIDTH = \"100%\" height=' 7'>", 100, 7},
      {"<img width height=5>", -1, 5},
      {"<img src=/width/a.gif width=30>", 30, -1},  // an earlier "width" without "=" is not the attribute
      {"<img width=abc height=>", 0, 0},
      {"<img src=a>", -1, -1},
      {"<img width=99999999999999>", 100000000, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(declaredSize(c.tag, "width"), c.width) << c.tag;
    EXPECT_EQ(declaredSize(c.tag, "height"), c.height) << c.tag;
  }
}

TEST(AdTagFacts, MapAttributes) {
  struct Case {
    const char* tag;
    bool present;
    const char* value;
  } cases[] = {
      {"<img src=a usemap='#m1' border=0>", true, "#m1"},
      {"<img src=a usemap = \"#m1>", true, ""},  // no closing quote: no value
      {"<img src=a usemap=#m1 border=0>", true, "#m1 border=0"},  // unquoted: to the end of the tag
      {"<img src=a USEMAP>", true, ""},
      {"<img src=a>", false, ""},
  };
  for (const Case& c : cases) {
    MapAttribute a = mapAttribute(c.tag, "usemap");
    EXPECT_EQ(a.present, c.present) << c.tag;
    EXPECT_EQ(a.value, c.value) << c.tag;
  }
  EXPECT_TRUE(mapAttribute("<img ismap src=a>", "ismap").present);
  EXPECT_EQ(mapAttribute("<img ismap='/cgi/map' src=a>", "ismap").value, "/cgi/map");
}

TEST(AdTagFacts, AltText) {
  const std::string sixty(60, 'x');
  struct Case {
    std::string tag;
    std::string alt;
  } cases[] = {
      {"<img src=a alt='Buy now'>", "Buy now"},
      {"<img src=a ALT = \"Joe's \r\nshop\">", "Joes   shop"},
      {"<img src=a alt=Buy now width=4>", "Buy now width=4"},  // unquoted: to the end of the tag
      {"<img src=salt.gif>", ""},
      {"<img\talt=x>", ""},  // " alt" needs its blank
      {"<img src=a alt=''>", ""},
      {"<img src=a alt='" + sixty + "yz'>", sixty + "..."},
  };
  for (const Case& c : cases) {
    char out[kAdAltSize];
    EXPECT_EQ(adAltText(c.tag, out), c.alt.size()) << c.tag;
    EXPECT_EQ(std::string(out), c.alt) << c.tag;
  }
}

TEST(AdTagFacts, Name) {
  struct Case {
    std::string tag;
    std::string name;
  } cases[] = {
      {"<img src=a name='top1' width=3>", "top1"},
      {"<img src=a NAME = \"b\">", "b"},
      {"<img src=a name=banner>", "banner"},  // the tag's ">" is no part of it
      {"<img src=a name=" + std::string(40, 'n') + ">", std::string(32, 'n')},
      {"<img src=a>", ""},
      {"<img src=a name=''>", ""},
  };
  for (const Case& c : cases) {
    char out[kAdNameSize];
    EXPECT_EQ(adTagName(c.tag, out), c.name.size()) << c.tag;
    EXPECT_EQ(std::string(out), c.name) << c.tag;
  }
}

}  // namespace
}  // namespace qv::filter::test
