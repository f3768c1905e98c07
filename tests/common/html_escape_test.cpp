// The three escapes for outside text in generated pages: which bytes each
// one changes, into what, and that everything else passes as it is.
#include <gtest/gtest.h>

#include <string>

#include "common/html_escape.h"

namespace qv {
namespace {

using namespace std::string_literals;

struct EscapeCase {
  std::string in;
  std::string text;       // as text content
  std::string attribute;  // as an attribute value
  std::string query;      // as a query value
};

TEST(HtmlEscapeTest, EachPlaceEscapesWhatWouldEndOrChangeIt) {
  const EscapeCase cases[] = {
      {"www.example.com", "www.example.com", "www.example.com", "www.example.com"},
      {"a-b_c~d", "a-b_c~d", "a-b_c~d", "a-b_c~d"},
      {"<script>", "&lt;script&gt;", "&lt;script&gt;", "%3Cscript%3E"},
      {"a&b", "a&amp;b", "a&amp;b", "a%26b"},
      {"&amp;", "&amp;amp;", "&amp;amp;", "%26amp%3B"},  // an entity is text too
      {"'\"", "'\"", "&#39;&quot;", "%27%22"},
      {"x y/z?q=1#f", "x y/z?q=1#f", "x y/z?q=1#f", "x%20y%2Fz%3Fq%3D1%23f"},
      {"100%", "100%", "100%", "100%25"},
      {"\r\n\t", "\r\n\t", "\r\n\t", "%0D%0A%09"},
      {"\xE9\xFF\x7F"s, "\xE9\xFF\x7F"s, "\xE9\xFF\x7F"s, "%E9%FF%7F"},
      {"a\0b"s, "a\0b"s, "a\0b"s, "a%00b"},
      {"", "", "", ""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(htmlText(c.in), c.text);
    EXPECT_EQ(htmlAttribute(c.in), c.attribute);
    EXPECT_EQ(queryValue(c.in), c.query);
  }
}

TEST(HtmlEscapeTest, AppendsAfterWhatIsThere) {
  std::string out = "<b>";
  appendHtmlText(out, "<i>");
  appendHtmlAttribute(out, "'");
  appendQueryValue(out, " ");
  EXPECT_EQ(out, "<b>&lt;i&gt;&#39;%20");
}

TEST(HtmlEscapeTest, CharacterReferences) {
  struct Case {
    std::string text;
    size_t at;
    size_t length;
  } cases[] = {
      {"&amp;", 0, 5},     {"&#39;", 0, 5},    {"&#x3C;", 0, 6},   {"&#X3c;", 0, 6},  {"a&quot;b", 1, 6},
      {"&colon;", 0, 7},   {"&a1;", 0, 4},     {"&amp", 0, 0},     {"&;", 0, 0},      {"&#;", 0, 0},
      {"&#x;", 0, 0},      {"&#12a;", 0, 0},   {"&#xG;", 0, 0},    {"&1a;", 0, 0},    {"& amp;", 0, 0},
      {"&a-b;", 0, 0},     {"x", 0, 0},        {"&", 0, 0},        {"&amp;", 1, 0},   {"&amp;", 9, 0},
      {"&" + std::string(32, 'a') + ";", 0, 34}, {"&" + std::string(33, 'a') + ";", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(characterReferenceLength(c.text, c.at), c.length) << c.text << " @" << c.at;
}

TEST(HtmlEscapeTest, PageMarkupKeepsItsReferences) {
  struct Case {
    std::string in;
    std::string text;       // as text content
    std::string attribute;  // as an attribute value
  } cases[] = {
      {"Tom &amp; Jerry", "Tom &amp; Jerry", "Tom &amp; Jerry"},
      {"Tom & Jerry", "Tom &amp; Jerry", "Tom &amp; Jerry"},
      {"&quot;&#39;&#x27;", "&quot;&#39;&#x27;", "&quot;&#39;&#x27;"},  // the browser reads them, as text
      {"x\" onerror=\"alert(1)", "x\" onerror=\"alert(1)", "x&quot; onerror=&quot;alert(1)"},
      {"a');alert(1);//", "a');alert(1);//", "a&#39;);alert(1);//"},
      {"</script><script>alert(1)</script>", "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
       "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"&amp", "&amp;amp", "&amp;amp"},  // no ';': not a reference
      {"&lt;b&gt;", "&lt;b&gt;", "&lt;b&gt;"},
      {"a\nb\xE2\x80\xA8"s, "a\nb\xE2\x80\xA8"s, "a\nb\xE2\x80\xA8"s},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(htmlTextKeepingReferences(c.in), c.text);
    EXPECT_EQ(htmlAttributeKeepingReferences(c.in), c.attribute);
    EXPECT_EQ(htmlAttributeKeepingReferences(c.in).find_first_of("<>\"'"), std::string::npos);
  }
  std::string out = "<b>";
  appendHtmlTextKeepingReferences(out, "&amp;<");
  appendHtmlAttributeKeepingReferences(out, "'&#39;");
  EXPECT_EQ(out, "<b>&amp;&lt;&#39;&#39;");
}

TEST(HtmlEscapeTest, UrlsThatNameNoScript) {
  struct Case {
    std::string url;
    bool literal;    // isSafeURL
    bool attribute;  // isSafeURLAttribute
  } cases[] = {
      {"http://shop/", true, true},
      {"HTTPS://shop/", true, true},
      {"ftp://files/x", true, true},
      {"/go?a=1&amp;b=2", true, true},
      {"landing.html", true, true},
      {"//cdn/x.gif", true, true},
      {"#map", true, true},
      {"?q=javascript:x", true, true},
      {"", true, true},
      {":x", true, true},
      {"1a:b", true, true},            // a scheme starts with a letter: a relative path
      {"a b:c", true, true},
      {"java script:alert(1)", true, true},
      {"caf\xC3\xA9:x"s, true, true},
      {"javascript:alert(1)", false, false},
      {"JavaScript:alert(1)", false, false},
      {" \x01javascript:alert(1)"s, false, false},  // blanks and controls before it do not count
      {"java\tscr\nipt\r:alert(1)", false, false},  // nor tabs and line breaks inside it
      {"java\x01script:alert(1)"s, false, false},    // a control character: refused
      {"vbscript:msgbox(1)", false, false},
      {"data:text/html,<script>alert(1)</script>", false, false},
      {"livescript:x", false, false},
      {"x-y.z+w:q", false, false},
      {"&#106;avascript:alert(1)", true, false},  // the browser decodes the reference first
      {"&#x6A;avascript:alert(1)", true, false},
      {"&#0000106;avascript:alert(1)", true, false},
      {"javascript&colon;alert(1)", true, false},
      {"java&Tab;script:alert(1)", true, false},
      {"&NewLine;javascript:alert(1)", true, false},
      {"&#32;javascript:alert(1)", true, false},
      {"&fjlig;avascript:alert(1)", true, false},  // a name we cannot read: refused
      {"&#106avascript:alert(1)", true, true},       // no ';': the '&' is escaped, so it stays a '&'
      {"&amp;javascript:alert(1)", true, true},
      {"&quot;javascript:alert(1)", true, true},
      {"&#233;:x", true, true},
      {"&#0;javascript:x", true, true},
      {"&nbsp;javascript:x", true, true},
      {"http&colon;//shop/", true, true},
      {"/a&colon;b", true, true},  // references after the scheme's end do not matter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isSafeURL(c.url), c.literal);
    EXPECT_EQ(isSafeURLAttribute(c.url), c.attribute);
  }
}

}  // namespace
}  // namespace qv
