// Hostile pages through the real store, scanner, ad rewriter and markup:
// names, links, map values, image URLs and alt texts written to break out of
// the placeholder markup and its scripts. What the browser would receive is
// read back with a small HTML tokenizer (start tags, attributes, comments,
// script text) and must hold no element, attribute or script but the
// page's own (less its ads) and the placeholders' fixed ones, every handler
// and script in its fixed form around an identifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "filter/ad_filter.h"
#include "filter/ad_rewriter.h"
#include "filter/page_scan_fixture.h"
#include "filter/site_filters.h"

namespace qv::filter::test {
namespace {

// One start tag as a browser reads it.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // values with their references as written
  std::string text;  // a script's text
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// The start tags of a page, as the HTML tokenizer finds them (comments and
// end tags skipped, a script's text up to its end tag).
std::vector<Element> elements(const std::string& page) {
  std::vector<Element> out;
  size_t p = 0;
  while ((p = page.find('<', p)) != std::string::npos) {
    if (page.compare(p, 4, "<!--") == 0) {
      const size_t e = page.find("-->", p + 4);
      p = e == std::string::npos ? page.size() : e + 3;
      continue;
    }
    const bool end = p + 1 < page.size() && page[p + 1] == '/';
    const size_t nameAt = p + (end ? 2 : 1);
    if (nameAt >= page.size() || !isLetter(page[nameAt])) {
      ++p;
      continue;
    }
    Element el;
    size_t q = nameAt;
    while (q < page.size() && !isSpace(page[q]) && page[q] != '/' && page[q] != '>') el.name += page[q++];
    el.name = lower(el.name);
    for (;;) {
      while (q < page.size() && (isSpace(page[q]) || page[q] == '/')) ++q;
      if (q >= page.size() || page[q] == '>') break;
      std::string attr(1, page[q++]);
      while (q < page.size() && !isSpace(page[q]) && page[q] != '/' && page[q] != '>' && page[q] != '=')
        attr += page[q++];
      while (q < page.size() && isSpace(page[q])) ++q;
      std::string value;
      if (q < page.size() && page[q] == '=') {
        ++q;
        while (q < page.size() && isSpace(page[q])) ++q;
        if (q < page.size() && (page[q] == '"' || page[q] == '\'')) {
          const size_t close = page.find(page[q], q + 1);
          value = page.substr(q + 1, close == std::string::npos ? std::string::npos : close - q - 1);
          q = close == std::string::npos ? page.size() : close + 1;
        } else {
          while (q < page.size() && !isSpace(page[q]) && page[q] != '>') value += page[q++];
        }
      }
      el.attributes.emplace_back(lower(attr), value);
    }
    p = q + 1;
    if (end) continue;
    if (el.name == "script") {
      // Script data up to "</script" (the placeholders' scripts open no
      // "<script" after their "<!--", which the checks below make sure of).
      const size_t close = lower(page).find("</script", p);
      el.text = page.substr(p, close == std::string::npos ? std::string::npos : close - p);
      p = close == std::string::npos ? page.size() : close;
    }
    out.push_back(std::move(el));
  }
  return out;
}

const std::string kId = "[A-Za-z_$][A-Za-z0-9_$]*";
// A placeholder's script: the reveal string holds no quote, no "<" and no
// line break, only escapes.
const std::regex kScript("\n <!--\n var qvtm_(" + kId + "); function qvic_\\1\\(\\) \\{ document\\.\\1\\.src=\"" +
                         "([^\"'<>&\\\\\n\r]|\\\\\\\\|\\\\x[0-9A-F]{2}|\\\\u202[89])*/adokay/\"; \\}\n //-->\n ");
const std::regex kOver("qvtm_(" + kId + ")=self\\.setTimeout\\(\"qvic_\\1\\(\\)\",[0-9]+\\)");
const std::regex kOut("window\\.clearTimeout\\(qvtm_(" + kId + ")\\)");

constexpr char kBegin[] = "<!-- BEGIN Quorvanta Ad Blocker //-->";
constexpr char kEnd[] = "<!-- END Quorvanta Ad Blocker //-->";

// The placeholders of a page, each from its BEGIN to its END comment; `rest`
// gets the page without them.
std::vector<std::string> placeholders(const std::string& page, std::string& rest) {
  std::vector<std::string> out;
  rest.clear();
  size_t from = 0;
  for (size_t at = page.find(kBegin); at != std::string::npos; at = page.find(kBegin, from)) {
    const size_t end = page.find(kEnd, at);
    if (end == std::string::npos) break;
    rest += page.substr(from, at - from);
    from = end + std::strlen(kEnd);
    out.push_back(page.substr(at, from - at));
  }
  rest += page.substr(from);
  return out;
}

bool operator==(const Element& a, const Element& b) {
  return a.name == b.name && a.attributes == b.attributes && a.text == b.text;
}

// Checks one placeholder as a browser would read it: its anchor, picture and
// script, nothing else, each attribute once and from the fixed set, the
// handlers and the script in their fixed forms. Returns the picture's name.
std::string checkPlaceholder(const std::string& markup) {
  static const std::set<std::string> allowed = {"href", "onmouseover", "onmouseout", "target", "alt",  "name",
                                                "src",  "border",      "width",      "height", "usemap", "ismap",
                                                "language"};
  const std::vector<Element> els = elements(markup);
  EXPECT_EQ(els.size(), 3u) << markup;
  if (els.size() != 3u) return "";
  EXPECT_EQ(els[0].name, "script");
  EXPECT_EQ(els[1].name, "a");
  EXPECT_EQ(els[2].name, "img");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(els[0].text, m, kScript)) << els[0].text;
  const std::string name = m.empty() ? "" : std::string(m[1]);
  for (const Element& el : els) {
    std::map<std::string, int> seen;
    for (const auto& [attr, value] : el.attributes) {
      SCOPED_TRACE(el.name + " " + attr + "=" + value);
      EXPECT_TRUE(allowed.count(attr)) << "an attribute of its own";
      EXPECT_EQ(++seen[attr], 1) << "twice";
      std::smatch h;
      if (attr == "onmouseover") {
        EXPECT_TRUE(std::regex_match(value, h, kOver));
        EXPECT_EQ(h.empty() ? "" : std::string(h[1]), name) << "a handler without its script";
      }
      if (attr == "onmouseout") {
        EXPECT_TRUE(std::regex_match(value, h, kOut));
        EXPECT_EQ(h.empty() ? "" : std::string(h[1]), name);
      }
      if (attr == "href") {
        EXPECT_TRUE(lower(value).find("javascript") == std::string::npos || value == "javascript:void(0);");
        EXPECT_EQ(lower(value).find("&#106;avascript"), std::string::npos);
      }
      if (attr == "name") {
        EXPECT_EQ(value, name);
      }
    }
  }
  return name;
}

// The hostile page: each ad hides a payload that is inert in the page as
// written and would run if the proxy pasted it into its markup unescaped.
const std::string kHostilePage =
    "<p>start</p>\n"
    "<a href=\"/l1.html\"><img src=\"/ads/1.gif\" name=a;window.__pwned=1;// width=40 height=20 alt=\"One\"></a>\n"
    "<a href=\"x' onmouseover='window.__pwned=2' id='pwned\"><img src=\"/ads/2.gif\" width=40 height=20 "
    "alt=\"Two\"></a>\n"
    "<a href=\"javascript:window.__pwned=3\"><img src=\"/ads/3.gif\" width=40 height=20 alt=\"Three\"></a>\n"
    "<img src=\"/ads/4.gif\" usemap=\"#m' onload='window.__pwned=4' id='pwned\" width=40 height=20 alt=\"Four\">\n"
    "<img src=\"/ads/5.gif\" ismap=\"x' onload='window.__pwned=5\" width=40 height=20>\n"
    "<a href=\"/l6.html\"><img src=\"/ads/6.gif&quot;);window.__pwned=6;//</script <b.gif\" name=\"delete\" "
    "width=40 height=20 alt=\"&lt;b&gt;Six&quot; &#39;\"></a>\n"
    "<a href=\"&#106;avascript:window.__pwned=7\"><img src=\"/ads/7.gif\" "
    "name=\"x&quot; onerror=&quot;window.__pwned=7\" width=40 height=20></a>\n"
    "<a href=\"/l8.html\"><img src=\"/ads/8.gif\" alt=\"<img src=x onerror=window.__pwned=8//\" width=40 "
    "height=20></a>\n"
    "<a href=\"/l9.html\"><img src=\"/ads/9.gif\" alt=\"x>y\" name=\"</script><script>window.__pwned=9</script>\" "
    "width=40 height=20></a>\n"
    "<p>end</p>\n";

class AdInjectionPagesTest : public PageScanFixture {
 protected:
  AdInjectionPagesTest() {
    settings.rec.LastAdKWModTime = 1;
    copyText(settings.AdList, "/ads/");
    ads.initAdCache();
    ads.attach(rh.hooks());
    rewriter.attach(scanner.hooks());
    options = FLAG_ADS;
  }
  ~AdInjectionPagesTest() override { ads.endAdCache(); }

  SiteFilters sites{settings};
  AdFilter ads{sites};
  AdRewriter rewriter{settings, ads};
};

TEST_F(AdInjectionPagesTest, ThePageAsWrittenHoldsNoScript) {
  // The tokenizer sees the payloads inside their values, as a browser does.
  for (const Element& el : elements(kHostilePage)) {
    EXPECT_NE(el.name, "script");
    for (const auto& [attr, value] : el.attributes) {
      EXPECT_NE(attr.substr(0, 2), "on") << attr;
      EXPECT_NE(attr, "id");
    }
  }
}

TEST_F(AdInjectionPagesTest, PlaceholdersHoldNothingOfThePageButText) {
  const std::string got = scanned(kHostilePage);
  // Eight ads replaced; the ninth, whose ">" stands inside its alt text,
  // stays as the page wrote it.
  size_t count = 0;
  for (size_t at = got.find(kBegin); at != std::string::npos; at = got.find(kBegin, at + 1)) ++count;
  EXPECT_EQ(count, 8u) << got;
  EXPECT_NE(got.find("<img src=\"/ads/9.gif\" alt=\"x>y\" name=\"</script><script>window.__pwned=9</script>\" "),
            std::string::npos);
  std::string rest;
  std::vector<std::string> pictures;
  for (const std::string& markup : placeholders(got, rest)) pictures.push_back(checkPlaceholder(markup));
  // Outside them, the page's own elements as the page wrote them, less its
  // ads.
  const std::vector<Element> own = elements(kHostilePage);
  for (const Element& el : elements(rest)) EXPECT_NE(std::find(own.begin(), own.end(), el), own.end()) << el.name;
  // The names: generated where the page's would not do, the page's own else.
  EXPECT_EQ(pictures, (std::vector<std::string>{"qvi_0", "qvi_1", "qvi_2", "qvi_3", "qvi_4", "qvi_5", "qvi_6",
                                                "qvi_7"}));
  // Where the payloads landed, as text.
  for (const char* piece : {
           "<a href='x&#39; onmouseover=&#39;window.__pwned=2&#39; id=&#39;pwned' onmouseover=",
           "<a href='javascript:void(0);' onmouseover='qvtm_qvi_2=",
           "<img usemap='#m&#39; onload=&#39;window.__pwned=4&#39; id=&#39;pwned'  name='qvi_3' ",
           "<img ismap='x&#39; onload=&#39;window.__pwned=5'  name='qvi_4' ",
           "document.qvi_5.src=\"http://h:80/ads/6.gif\\x26quot;);window.__pwned=6;//\\x3C/script \\x3Cb.gif/adokay/\"",
           "alt='&lt;b&gt;Six&quot; &#39;'>",
           "<a href='javascript:void(0);' onmouseover='qvtm_qvi_6=",
           "alt='&lt;img src=x onerror=window.__pwned=8//'>",
       })
    EXPECT_NE(got.find(piece), std::string::npos) << piece << "\n" << got;
}

TEST_F(AdInjectionPagesTest, DescriptionLabelsHoldNothingOfThePageButText) {
  settings.rec.NoDynamicAds = 1;
  const std::string got = scanned(kHostilePage);
  EXPECT_NE(got.find("[AD: &lt;img src=x onerror=window.__pwned=8//]"), std::string::npos) << got;
  EXPECT_NE(got.find("[AD: &lt;b&gt;Six&quot; &#39;]"), std::string::npos) << got;
  // Nothing but the page's own elements, less its ads.
  const std::vector<Element> own = elements(kHostilePage);
  for (const Element& el : elements(got)) EXPECT_NE(std::find(own.begin(), own.end(), el), own.end()) << el.name;
  EXPECT_EQ(elements(got).size(), own.size() - 8);
}

}  // namespace
}  // namespace qv::filter::test
