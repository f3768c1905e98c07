// The facts the ad rewriter reads from a tag: the resolved image URL, the
// declared sizes, the image-map attributes, the alt text and the name; and
// what they read from hostile tags: the page's text as it stands, which the
// rewriter and the markup then escape where it lands.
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

TEST(AdTagFacts, HostileValuesAreReadAsThePageWroteThem) {
  auto st = pageAt("http://h:80/dir/page.html");
  struct Case {
    std::string tag;
    std::string url, name, alt, usemap;
  } cases[] = {
      {"<img src=\"/ads/x.gif\" name=\"x&quot; onerror=&quot;alert(1)\" alt=\"x' onerror='alert(1)\">",
       "http://h:80/ads/x.gif", "x&quot;", "x onerror=alert(1)", ""},
      {"<img src='/ads/a\xE2\x80\xA8.gif' name=a;alert(1)// usemap=\"#m' onfocus='alert(1)\">",
       "http://h:80/ads/a\xE2\x80\xA8.gif", "a;alert(1)//", "", "#m' onfocus='alert(1)"},
      {"<img src=\"/ads/</script <b.gif\" name=</script><script>", "http://h:80/ads/</script <b.gif", "</script",
       "", ""},
      {"<img src=javascript://x%0Aalert(1) alt=\"<img src=x onerror=alert(1)//\" usemap=#m onerror=alert(1)>",
       "javascript://x%0Aalert(1)", "", "<img src=x onerror=alert(1)//", "#m onerror=alert(1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    char url[kAdUrlSize], name[kAdNameSize], alt[kAdAltSize];
    EXPECT_TRUE(adImageURL(*st, c.tag, url));
    EXPECT_EQ(std::string(url), c.url);
    adTagName(c.tag, name);
    EXPECT_EQ(std::string(name), c.name);
    adAltText(c.tag, alt);
    EXPECT_EQ(std::string(alt), c.alt);
    EXPECT_EQ(mapAttribute(c.tag, "usemap").value, c.usemap);
  }
}

TEST(AdTagFacts, TagsThatEndInsideAQuotedValue) {
  // What the scanner hands over ends at the first ">"; a browser reads on
  // when that ">" stands inside quotes.
  struct Case {
    std::string tag;
    bool inside;
  } cases[] = {
      {"<img src=/ads/a.gif alt=\">", true},
      {"<img src=/ads/a.gif alt='a >", true},
      {"<img src=\"/ads/a.gif\" name=\"</script>", true},
      {"<img\nsrc=a alt = \"x>", true},
      {"<img src=a alt=\"it's\" title='>", true},
      {"<img src=a alt=\"x\"title=\">", true},
      {"<img src=a/ alt=\">", true},
      {"<img src=/ads/a.gif alt=\"x\">", false},
      {"<img src=/ads/a.gif alt='x'>", false},
      {"<img src=a alt=it's>", false},     // a quote inside an unquoted value
      {"<img src=a alt=x\"y title=z>", false},
      {"<img src=a title\"x\">", false},  // in a name a quote is just a character
      {"<img src=a title\"x=\">", true},   // ... until a value begins
      {"<img src=a =\">", false},
      {"<img src=a alt=>", false},
      {"<img src=a alt = >", false},
      {"<img/src=a/>", false},
      {"<img src=a alt=\"\">", false},
      {"< img src=a alt=\">", false},  // no tag for a browser: text
      {"<iframe src=/ads/f.html title='>", true},
      {"<layer src=/ads/l.html>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(endsInsideQuotedValue(c.tag), c.inside) << c.tag;
}

}  // namespace
}  // namespace qv::filter::test
