// The placeholder markup of an ad slot, byte for byte: the script, the
// anchor with its hover timer, the label picture's URL and the image tag in
// its four size forms, with and without a link or an image map; and hostile
// slot values at every spot they fill, each checked where it lands.
#include "filter/ad_markup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "common/fixed_text.h"

using namespace std::string_literals;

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

// The whole markup of a slot with both sizes 20 by 10, a hover time of
// 500 ms, and the given values where they land: the name N, the reveal
// string U, the anchor's href and alt, the map attribute and the picture's
// label.
std::string whole(const std::string& n, const std::string& u, const std::string& href, const std::string& alt,
                  const std::string& mapAttr, const std::string& label) {
  return head(n, u) + anchor(href, n, 500, alt) + "<img " + mapAttr + " name='" + n +
         "' src='http://www.quorvanta.com/AD=" + label + "!X!20!Y!10' border=0 width=20 height=10 ></a>\n" + kTail;
}

// Hostile texts a page may give a slot's values.
const std::string kQuoteBreak = "x\" onerror=\"alert(1)";
const std::string kJsBreak = "a');alert(1);//";
const std::string kScriptBreak = "</script><script>alert(1)</script>";
const std::string kJsUrl = "javascript:alert(1)";

TEST(AdMarkup, HostileNamesGiveWayToAGeneratedOne) {
  const char* u = "http://h:80/ads/b.gif";
  struct Case {
    std::string name;
    std::string used;  // the name in the script, the handlers and the picture
  } cases[] = {
      {kQuoteBreak, "qvimg77"},
      {kJsBreak, "qvimg77"},
      {kScriptBreak, "qvimg77"},
      {kJsUrl, "qvimg77"},
      {"a;alert(1)//", "qvimg77"},
      {"&quot;", "qvimg77"},
      {"'", "qvimg77"},
      {"\"", "qvimg77"},
      {"a\nb", "qvimg77"},
      {"a\xE2\x80\xA8" "b", "qvimg77"},
      {"delete", "qvimg77"},  // a reserved word
      {"class", "qvimg77"},
      {"1st", "qvimg77"},
      {"", "qvimg77"},
      {"banner", "banner"},  // an identifier stays
      {"$ad_1", "$ad_1"},
      {"qvi_7", "qvi_7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdSlot s = slot("", "Buy", 20, 10, u, "http://shop/", 1);
    copyText(s.name, c.name);
    s.offset = 77;
    EXPECT_EQ(slotScriptName(s), c.used);
    EXPECT_EQ(adMarkup(s, 500), whole(c.used, u, "http://shop/", "Buy", "", "Buy"));
  }
}

TEST(AdMarkup, HostileImageUrlsStayInsideTheRevealString) {
  struct Case {
    std::string url;
    std::string reveal;  // between the quotes of document.N.src="..."
  } cases[] = {
      {"http://h:80/ads/" + kQuoteBreak, "http://h:80/ads/x\\x22 onerror=\\x22alert(1)"},
      {"http://h:80/ads/" + kJsBreak, "http://h:80/ads/a\\x27);alert(1);//"},
      {"http://h:80/ads/" + kScriptBreak,
       "http://h:80/ads/\\x3C/script\\x3E\\x3Cscript\\x3Ealert(1)\\x3C/script\\x3E"},
      {"http://h:80/ads/&quot;", "http://h:80/ads/\\x26quot;"},
      {"http://h:80/ads/'`\"", "http://h:80/ads/\\x27\\x60\\x22"},
      {"http://h:80/ads/a\\", "http://h:80/ads/a\\\\"},
      {"http://h:80/ads/a\nb\r", "http://h:80/ads/a\\x0Ab\\x0D"},
      {"http://h:80/ads/a\xE2\x80\xA8" "b\xE2\x80\xA9", "http://h:80/ads/a\\u2028b\\u2029"},
      {kJsUrl, ""},  // a script is no picture: the reveal gets no URL
      {"javascript://x%0Aalert(1)", ""},
      {"data:text/html,x", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    AdSlot s = slot("qvi_0", "Buy", 20, 10, "", "http://shop/", 1);
    s.imageUrl.assign(c.url);
    EXPECT_EQ(adMarkup(s, 500), whole("qvi_0", c.reveal, "http://shop/", "Buy", "", "Buy"));
  }
}

TEST(AdMarkup, HostileLinksStayInsideTheHrefOrLeadNowhere) {
  const char* u = "http://h:80/ads/b.gif";
  const std::string none = "javascript:void(0);";
  struct Case {
    std::string link;
    std::string href;
  } cases[] = {
      {"x' onmouseover='alert(1)", "x&#39; onmouseover=&#39;alert(1)"},
      {kQuoteBreak, "x&quot; onerror=&quot;alert(1)"},
      {kJsBreak, "a&#39;);alert(1);//"},
      {"'></a>" + kScriptBreak, "&#39;&gt;&lt;/a&gt;&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"/go?a=1&amp;b=2", "/go?a=1&amp;b=2"},  // the page's reference reads as before
      {"/go?a=1&b=2", "/go?a=1&amp;b=2"},
      {"/say?&quot;hi&quot;", "/say?&quot;hi&quot;"},
      {"http://shop/a\nb", "http://shop/a\nb"},  // a line break cannot end a quoted value
      {"https://shop/", "https://shop/"},
      {kJsUrl, none},
      {"JAVASCRIPT:alert(1)", none},
      {" javascript:alert(1)", none},
      {"java\tscript:alert(1)", none},
      {"&#106;avascript:alert(1)", none},
      {"&#x6a;avascript:alert(1)", none},
      {"javascript&colon;alert(1)", none},
      {"vbscript:msgbox(1)", none},
      {"data:text/html,<script>alert(1)</script>", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    AdSlot s = slot("qvi_0", "Buy", 20, 10, u, c.link.c_str(), 1);
    EXPECT_EQ(adMarkup(s, 500), whole("qvi_0", u, c.href, "Buy", "", "Buy"));
  }
}

TEST(AdMarkup, HostileMapValuesStayInsideTheMapAttribute) {
  const char* u = "http://h:80/ads/b.gif";
  const std::string none = "javascript:void(0);";
  struct Case {
    std::string link;  // with its prefix
    int32_t flag;
    std::string href;
    std::string mapAttr;
  } cases[] = {
      {"[UM]#m' onmouseover='alert(1)", 0, none, "usemap='#m&#39; onmouseover=&#39;alert(1)' "},
      {"[UM]#m\"><script>alert(1)</script>", 0, none,
       "usemap='#m&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;' "},
      {"[UM]#m&amp;n", 0, none, "usemap='#m&amp;n' "},
      {"[IM]x' onload='alert(1)", 0, none, "ismap='x&#39; onload=&#39;alert(1)' "},
      {"[IM]" + kJsBreak, 1, "a&#39;);alert(1);//", "ismap='a&#39;);alert(1);//' "},
      // With the link flag the map's link is the href too, so a script is not.
      {"[UM]" + kJsUrl, 1, none, "usemap='javascript:alert(1)' "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    AdSlot s = slot("qvi_0", "Buy", 20, 10, u, c.link.c_str(), c.flag);
    EXPECT_EQ(adMarkup(s, 500), whole("qvi_0", u, c.href, "Buy", c.mapAttr, "Buy"));
  }
}

TEST(AdMarkup, HostileAltTextsStayInsideTheAltAndThePictureUrl) {
  const char* u = "http://h:80/ads/b.gif";
  struct Case {
    std::string alt;
    std::string anchorAlt;
    std::string label;  // in the picture URL, form-encoded
  } cases[] = {
      {"x' onerror='alert(1)", "x&#39; onerror=&#39;alert(1)", "x%27+onerror%3D%27alert%281%29"},
      {kQuoteBreak, "x&quot; onerror=&quot;alert(1)", "x%22+onerror%3D%22alert%281%29"},
      {"<b>", "&lt;b&gt;", "%3Cb%3E"},
      {"&quot;", "&quot;", "%26quot%3B"},
      {"Tom & Jerry", "Tom &amp; Jerry", "Tom+%26+Jerry"},
      {"Tom &amp; Jerry", "Tom &amp; Jerry", "Tom+%26amp%3B+Jerry"},
      {"a\nb", "a\nb", "a%0Ab"},
      {"\xE2\x80\xA8", "\xE2\x80\xA8", "%E2%80%A8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alt);
    AdSlot s = slot("qvi_0", c.alt.c_str(), 20, 10, u, "http://shop/", 1);
    EXPECT_EQ(adMarkup(s, 500), whole("qvi_0", u, "http://shop/", c.anchorAlt, "", c.label));
  }
}

TEST(AdMarkup, NoValueAddsAQuoteOrAnAngleBracket) {
  // Random values from the characters that matter: the markup always holds
  // exactly the quotes and angle brackets of its fixed texts, so no value
  // ended or opened anything; and the script's line holds no line break.
  const std::string alphabet = "'\"<>&\\\n\r\t =;/:#()ajvsx1`\xE2\x80\xA8\xA9";
  std::mt19937 random(20240611);
  auto text = [&](size_t most) {
    std::string t(random() % (most + 1), ' ');
    for (char& c : t) c = alphabet[random() % alphabet.size()];
    return t;
  };
  auto counts = [](const std::string& m) {
    std::string c;
    for (char k : {'\'', '"', '<', '>'}) c += std::to_string(std::count(m.begin(), m.end(), k)) + " ";
    return c;
  };
  const char* prefixes[] = {"", "[UM]", "[IM]"};
  for (int i = 0; i < 2000; ++i) {
    const char* prefix = prefixes[random() % 3];
    const int32_t flag = static_cast<int32_t>(random() % 2);
    const std::string name = text(32), alt = text(60), url = text(80), link = prefix + text(80);
    AdSlot s = slot("", "", 20, 10, "", "", flag);
    copyText(s.name, name);
    copyText(s.alt, alt);
    s.imageUrl.assign(url);
    s.link.assign(link);
    s.offset = i;
    const std::string m = adMarkup(s, 500);
    const std::string plain = adMarkup(slot("n", "a", 20, 10, "u", (std::string(prefix) + "l").c_str(), flag), 500);
    ASSERT_EQ(counts(m), counts(plain)) << "name " << name << "\nalt " << alt << "\nurl " << url << "\nlink " << link
                                        << "\n" << m;
    const size_t line = m.find(" var qvtm_");
    ASSERT_NE(line, std::string::npos);
    const std::string script = m.substr(line, m.find("\n //-->") - line);
    ASSERT_EQ(script.find_first_of("\r\n"), std::string::npos) << m;
    ASSERT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << m;
    ASSERT_EQ(script.find("\xE2\x80\xA9"), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace qv::filter::test
